#pragma once

#include "AppState/AppState.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Platform/Async/Clock.h"
#include "support/NodePeer.h"
#include "support/RedirectBrowser.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace velmora::test {

// Google's sign-in against a real authorization server (oidc-provider on 127.0.0.1 at Google's
// paths, PKCE required, "revoked TOKEN" logged at its /revoke), its consent played by a browser that
// follows redirects. A store built over `wire`'s dependencies goes before this, as its sign-in's
// receiver calls the browser.
class GoogleSignInAtThePeer
{
public:
    // Empty once the peer is ready, else why it is not.
    QString start()
    {
        if (!peer.start(QStringLiteral("workspace-authorization-server.mjs"), {},
                QStringLiteral(R"(^peer ready (\d+) (\d+)$)")))
            return peer.error();
        authority = QUrl(QStringLiteral("http://127.0.0.1:") + peer.readyMatch().captured(1));
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
        return {};
    }
    // Points a store's Google hosts and client at the peer; its sign-in opens the browser.
    void wire(AppStateDependencies &dependencies, Clock &clock)
    {
        GoogleEndpoints endpoints = *dependencies.googleEndpoints;
        endpoints.oauth = authority;
        endpoints.accounts = authority;
        dependencies.googleEndpoints = std::make_shared<GoogleEndpoints>(endpoints);
        dependencies.googleClientIDOverride = QStringLiteral("1234-peer.apps.googleusercontent.com");
        dependencies.googleClientSecretOverride = QStringLiteral("GOCSPX-peer-secret");
        GoogleAuth::Options options;
        options.endpoints = endpoints;
        options.clock = &clock;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = QString();
        options.portPicker = &RedirectBrowser::freePort;
        auth = std::make_shared<GoogleAuth>(std::move(options));
        dependencies.googleAuth = auth;
    }
    // How many times the peer was asked to revoke `token`.
    qsizetype revocations(const QString &token) const
    {
        return peer.output().count(QStringLiteral("revoked ") + token + QLatin1Char('\n'));
    }

    NodePeer peer;
    QUrl authority;
    std::shared_ptr<GoogleAuth> auth;
    RedirectBrowser browser;
};

} // namespace velmora::test
