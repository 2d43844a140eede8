#pragma once

#include "Integrations/GoogleEndpoints.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Models/Integrations/GoogleService.h"
#include "Models/Integrations/GoogleTokens.h"
#include "Net/OAuth/OAuthRequest.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Clock;
class UserDefaults;

class GoogleAuthError final : public Error
{
public:
    enum class Kind {
        server,
        http,
        missingClientID,
        missingClientSecret,
        noServicesSelected,
        badClientID,
        cancelled,
        noCode,
        stateMismatch,
        notConnected,
    };

    // Google's OAuth error code and its optional description.
    static GoogleAuthError server(QString code, std::optional<QString> description);
    // `text` in place of the bare status, for an answer that says what happened.
    static GoogleAuthError http(int status, std::optional<QString> text = std::nullopt);
    static GoogleAuthError missingClientID();
    static GoogleAuthError missingClientSecret();
    static GoogleAuthError notConnected();
    static GoogleAuthError noServicesSelected();
    static GoogleAuthError badClientID();
    // The wait for the browser ended; nothing is shown for it.
    static GoogleAuthError cancelled();
    static GoogleAuthError noCode();
    static GoogleAuthError stateMismatch();

    Kind kind() const { return m_kind; }
    // The OAuth error code of `server`; empty otherwise.
    const QString &oauthCode() const { return m_code; }
    const std::optional<QString> &oauthDescription() const { return m_description; }
    // The response status of `http` (0 for a success without an access token).
    int status() const { return m_status; }
    // The token endpoint refused the grant or the app itself ("invalid_grant", "invalid_client",
    // "unauthorized_client", or a 401): the saved grant is worth nothing.
    bool refusesGrant() const;

private:
    GoogleAuthError(Kind kind, QString message);

    Kind m_kind;
    QString m_code;
    std::optional<QString> m_description;
    int m_status = 0;
};

// The result of a sign-in: the tokens and the raw values of the services the granted scope covers.
struct GoogleAuthorizationGrant
{
    GoogleTokens tokens;
    QSet<QString> grantedServices;
};

struct GoogleAuthOptions
{
    GoogleEndpoints endpoints = GoogleEndpoints::google();
    Clock *clock = nullptr; // the system clock when null
    // The sign-in's token request; the shared session when null.
    QNetworkAccessManager *session = nullptr;
    // The browser, the app's activation and the backend of the done page.
    LoopbackRedirectServer::Options receiver = {};
    // The loopback port of an attempt; uniformly random in 49500...64500 when empty.
    std::function<quint16()> portPicker = {};
    // Where the user's enabled services are read; the app's defaults when null.
    const UserDefaults *defaults = nullptr;
    // The deadline and idle limit of each token request, as for every sign-in.
    OAuthRequest::Limits requestLimits = {};
};

// The Google Workspace grant: the installed-app sign-in (authorization code with PKCE S256 in
// the default browser, back through a one-time receiver on 127.0.0.1), refreshing an access
// token at Google's OAuth token endpoint and revoking a refresh token. Main thread; the network
// and browser waits suspend.
class GoogleAuth final
{
    Q_DISABLE_COPY_MOVE(GoogleAuth)

public:
    using Options = GoogleAuthOptions;

    explicit GoogleAuth(Options options = {});
    ~GoogleAuth();

    // Signs in with the services the user enabled. Throws GoogleAuthError (missingClientID,
    // badClientID, missingClientSecret and noServicesSelected before the browser opens; cancelled
    // when the wait is cancelled or a newer authorize replaced it; server, stateMismatch, noCode
    // for the callback; the token endpoint's errors), the receiver's portBusy, timeout and
    // browserUnavailable, or the token request's transport errors. A request without this
    // attempt's state is answered "Not found." and the wait goes on.
    QCoro::Task<GoogleAuthorizationGrant> authorize(
        TaskContext context, QString clientID, QString clientSecret, double timeout);
    // The receiver of the sign-in waiting for the browser; none when idle.
    const std::shared_ptr<LoopbackRedirectServer> &activeLoopback() const { return m_activeLoopback; }

    // The scope string of the consent page for the services enabled in `defaults`.
    static QString scope(const UserDefaults &defaults);
    // The raw values of the requestable services whose scopes are all in the granted scope.
    static QSet<QString> servicesGranted(const std::optional<QString> &grantedScope);
    // Ends in the suffix of Google's OAuth client ids and is more than that suffix.
    static bool isClientID(const QString &trimmedClientID);
    // The browser wait of a Google sign-in and the code of its callback, which must carry
    // `state`. Throws GoogleAuthError (cancelled for a cancelled wait; server for an OAuth error,
    // which is read first, then stateMismatch, then noCode) or the receiver's other errors.
    static QCoro::Task<QString> browserCode(TaskContext context, std::shared_ptr<LoopbackRedirectServer> &active,
        quint16 port, LoopbackRedirectServer::Options receiver, QString state, QUrl consent, double timeout,
        LoopbackRedirectServer::Flow flow);

    // client_id, client_secret, refresh_token, grant_type "refresh_token".
    static QHash<QString, QString> refreshTokenForm(
        const QString &clientID, const QString &clientSecret, const QString &refreshToken);
    // client_id, client_secret, code, code_verifier, grant_type "authorization_code", redirect_uri.
    static QHash<QString, QString> authorizationCodeTokenForm(const QString &clientID, const QString &clientSecret,
        const QString &code, const QString &verifier, const QString &redirectURI);
    // `server` for a JSON object body whose "error" is a string; none otherwise.
    static std::optional<GoogleAuthError> oauthError(const QByteArray &body);

    // The current tokens while they expire more than 60 seconds from now or have no refresh
    // token; otherwise refreshed ones (the old refresh token kept when Google sends none).
    // Throws GoogleAuthError (notConnected without tokens, missingClientID or missingClientSecret
    // before any request, server for Google's OAuth error, http for any other refusal), the
    // transport errors, or CancellationError.
    static QCoro::Task<GoogleTokens> validTokens(TaskContext context, QString clientID, QString clientSecret,
        std::optional<GoogleTokens> current, QNetworkAccessManager &session, Options options = {});

    // Posts a non-empty token to the revocation endpoint and reads no answer: any status ends it;
    // throws URLTransportError when no answer came (offline, timed out) and CancellationError.
    static QCoro::Task<void> revoke(TaskContext context, std::optional<QString> refreshToken,
        QNetworkAccessManager &session, GoogleEndpoints endpoints = GoogleEndpoints::google());

private:
    Options m_options;
    std::shared_ptr<LoopbackRedirectServer> m_activeLoopback;
};

} // namespace velmora
