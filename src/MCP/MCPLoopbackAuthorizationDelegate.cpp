#include "MCPLoopbackAuthorizationDelegate.h"

namespace velmora {

MCPLoopbackAuthorizationDelegate::MCPLoopbackAuthorizationDelegate(
    quint16 port, LoopbackRedirectServer::Options options, double timeoutSeconds)
    : m_port(port)
    , m_options(std::move(options))
    , m_timeoutSeconds(timeoutSeconds)
{ }

QCoro::Task<QUrl> MCPLoopbackAuthorizationDelegate::authorize(
    TaskContext context, QUrl authorizationURL, QUrl redirectURI, QString state)
{
    Q_UNUSED(redirectURI)
    co_return co_await LoopbackRedirectServer::awaitSignInCallback(
        context, m_active, m_port, m_options, state, authorizationURL, m_timeoutSeconds);
}

} // namespace velmora
