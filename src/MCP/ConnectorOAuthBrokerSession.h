#pragma once

#include "MCP/ConnectorOAuthBrokerService.h"
#include "Net/OAuth/RequestInterception.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The sign-in network of one brokered connect attempt (HubSpot, Zoom): the OAuth client's token
// request to the provider's token endpoint never leaves; its form goes to the handler (the broker)
// and the handler's answer comes back as if the endpoint had answered: 200 with the token JSON,
// or the provider's OAuth error status with {"error": code}. The session's interceptor is
// registered under its own name; releasing the session retires it, and a retired interceptor
// refuses everything.
class ConnectorOAuthBrokerSession final
{
public:
    using Fields = QMap<QString, QString>;
    using Handler = std::function<QCoro::Task<QByteArray>(TaskContext, Fields)>;

    // Throws URLTransportError (badURL) for a provider that is not valid.
    ConnectorOAuthBrokerSession(QUuid id, ConnectorOAuthBrokerProvider provider, Handler handler);
    ~ConnectorOAuthBrokerSession();
    Q_DISABLE_COPY_MOVE(ConnectorOAuthBrokerSession)

    const QUuid &id() const { return m_id; }
    // "BrindoveBroker_" and 32 upper-case hex digits, never repeated.
    const QString &interceptorName() const { return m_name; }
    InterceptingNetworkAccessManager &oauthSession() { return *m_network; }

    // Whether a request goes to the broker: a POST whose absolute URL is a brokered provider's
    // token endpoint.
    static bool claims(const InterceptedRequest &request);
    // The token form: unique names, each with a value, no "client_secret", at most 64 KiB of
    // UTF-8, "+" read as a blank. None when it breaks any of these.
    static std::optional<Fields> fields(const QByteArray &body);
    // Whether an interceptor of that name is registered (not retired).
    static bool isRegistered(const QString &name);

private:
    QUuid m_id;
    QString m_name;
    std::unique_ptr<InterceptingNetworkAccessManager> m_network;
};

} // namespace velmora
