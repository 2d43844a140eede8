#pragma once

#include "Integrations/LoopbackRedirectServer.h"
#include "Platform/Async/TaskContext.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velmora {

// Google's hosts of the account sign-in: the authorization page the browser opens and the OAuth
// host whose /token the code is exchanged at. Loopback peers in tests.
struct GoogleAccountEndpoints
{
    QUrl authorization;
    QUrl oauth;

    static GoogleAccountEndpoints google();
};

struct GoogleAccountAuthOptions
{
    GoogleAccountEndpoints endpoints = GoogleAccountEndpoints::google();
    // The token request's network; the shared plain session when null.
    QNetworkAccessManager *session = nullptr;
    // The browser, the app's activation and the backend of the done page.
    LoopbackRedirectServer::Options receiver;
    // The loopback port of an attempt; LoopbackRedirectServer::randomPort when empty.
    std::function<quint16()> portPicker;
};

// The Google identity of the account sign-in: an OpenID Connect authorization-code flow with
// PKCE (S256) in the default browser, back through a one-time loopback receiver, ending in
// Google's id_token, which only the backend reads. Asks for "openid email profile" only and
// grants no workspace access. Main thread.
class GoogleAccountAuth final
{
public:
    using Options = GoogleAccountAuthOptions;

    explicit GoogleAccountAuth(Options options = {});
    // The one instance of the run, created on first use and never released.
    static GoogleAccountAuth &shared();

    // Google's id_token for the account the user picks in the browser. Throws GoogleAuthError
    // (cancelled for a cancelled wait, which nothing shows), the receiver's portBusy and timeout,
    // or the token request's transport errors. A redirect whose state is not this attempt's is
    // answered "Not found." and the wait goes on.
    QCoro::Task<QString> authorizeIDToken(TaskContext context, QString clientID, QString clientSecret, double timeout);

    // The receiver the current attempt waits on; none when no attempt waits for the browser.
    const std::shared_ptr<LoopbackRedirectServer> &activeLoopback() const { return m_activeLoopback; }

    // The unpadded base64url SHA-256 of the verifier's UTF-8 bytes: 43 characters.
    static QString codeChallenge(const QString &verifier);

private:
    static QString randomState(int length);
    QCoro::Task<QString> exchangeIDToken(TaskContext context, QString code, QString verifier, QString clientID,
        QString clientSecret, QString redirectURI);

    Options m_options;
    std::shared_ptr<LoopbackRedirectServer> m_activeLoopback;
};

} // namespace velmora
