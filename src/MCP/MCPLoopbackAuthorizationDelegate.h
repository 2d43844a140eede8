#pragma once

#include "Integrations/LoopbackRedirectServer.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

// A connector sign-in's browser step: the loopback receiver on the connector's port opens the
// authorization page (with the connector's extra query items) and waits for the callback that
// carries this attempt's state (any other is answered "Not found." and the wait goes on). The
// callback goes back to the OAuth client on the redirect URI the client registered, which may be
// the backend's hosted redirect rather than the loopback address the browser reached.
class MCPLoopbackAuthorizationDelegate final : public OAuthAuthorizationDelegate
{
public:
    static constexpr double defaultTimeoutSeconds = 300;
    using QueryItems = QList<std::pair<QString, QString>>;

    struct Extras
    {
        // The redirect URI the client registered; the one the client names when absent.
        std::optional<QUrl> registeredRedirectURI;
        // Added to every authorization URL that lacks an item of the same name.
        QueryItems extraQueryItems;
        // Called before the browser opens, on whatever thread the client asks from.
        std::function<void()> authorizationWillBegin;
    };

    MCPLoopbackAuthorizationDelegate(quint16 port, LoopbackRedirectServer::Options options = {},
        double timeoutSeconds = defaultTimeoutSeconds, Extras extras = {});

    QCoro::Task<QUrl> authorize(TaskContext context, QUrl authorizationURL, QUrl redirectURI, QString state) override;

    // `url` with the items whose name its query lacks appended in their order; `url` unchanged
    // when none is added or it cannot be split.
    static QUrl applying(const QueryItems &items, const QUrl &url);
    // The registered URI carrying the callback's query and no fragment; the callback itself
    // without a registered URI or when either cannot be split.
    static QUrl rebase(const QUrl &callback, const std::optional<QUrl> &registered);

private:
    quint16 m_port;
    LoopbackRedirectServer::Options m_options;
    double m_timeoutSeconds;
    Extras m_extras;
    std::shared_ptr<LoopbackRedirectServer> m_active;
};

} // namespace velmora
