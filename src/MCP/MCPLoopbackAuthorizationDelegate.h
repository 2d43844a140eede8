#pragma once

#include "Integrations/LoopbackRedirectServer.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include <memory>

namespace velmora {

// A connector sign-in's browser step: the loopback receiver on the connector's port opens the
// authorization page and waits for the callback that carries this attempt's state (any other
// is answered "Not found." and the wait goes on).
class MCPLoopbackAuthorizationDelegate final : public OAuthAuthorizationDelegate
{
public:
    static constexpr double defaultTimeoutSeconds = 300;

    MCPLoopbackAuthorizationDelegate(
        quint16 port, LoopbackRedirectServer::Options options = {}, double timeoutSeconds = defaultTimeoutSeconds);

    QCoro::Task<QUrl> authorize(TaskContext context, QUrl authorizationURL, QUrl redirectURI, QString state) override;

private:
    quint16 m_port;
    LoopbackRedirectServer::Options m_options;
    double m_timeoutSeconds;
    std::shared_ptr<LoopbackRedirectServer> m_active;
};

} // namespace velmora
