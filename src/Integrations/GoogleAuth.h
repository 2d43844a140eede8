#pragma once

#include "Integrations/GoogleEndpoints.h"
#include "Models/Integrations/GoogleTokens.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Clock;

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
    static GoogleAuthError http(int status);
    static GoogleAuthError missingClientID();
    static GoogleAuthError missingClientSecret();
    static GoogleAuthError notConnected();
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

private:
    GoogleAuthError(Kind kind, QString message);

    Kind m_kind;
    QString m_code;
    std::optional<QString> m_description;
    int m_status = 0;
};

struct GoogleAuthOptions
{
    GoogleEndpoints endpoints = GoogleEndpoints::google();
    Clock *clock = nullptr; // the system clock when null
};

// The token side of the Google workspace grant: refreshing an access token at Google's OAuth
// token endpoint and revoking a refresh token. Main thread; the network waits suspend.
class GoogleAuth final
{
public:
    using Options = GoogleAuthOptions;

    // client_id, client_secret, refresh_token, grant_type "refresh_token".
    static QHash<QString, QString> refreshTokenForm(
        const QString &clientID, const QString &clientSecret, const QString &refreshToken);
    // client_id, client_secret, code, code_verifier, grant_type "authorization_code", redirect_uri.
    static QHash<QString, QString> authorizationCodeTokenForm(const QString &clientID, const QString &clientSecret,
        const QString &code, const QString &verifier, const QString &redirectURI);
    // `server` for a JSON object body whose "error" is a string; none otherwise.
    static std::optional<GoogleAuthError> oauthError(const QByteArray &body);
    // The pairs as an application/x-www-form-urlencoded body: only letters, digits and "-._~"
    // stay literal.
    static QByteArray formBody(const QHash<QString, QString> &form);

    // The current tokens while they expire more than 60 seconds from now or have no refresh
    // token; otherwise refreshed ones (the old refresh token kept when Google sends none).
    // Throws GoogleAuthError (notConnected without tokens, missingClientID or missingClientSecret
    // before any request, server for Google's OAuth error, http for any other refusal), the
    // transport errors, or CancellationError.
    static QCoro::Task<GoogleTokens> validTokens(TaskContext context, QString clientID, QString clientSecret,
        std::optional<GoogleTokens> current, QNetworkAccessManager &session, Options options = {});

    // Posts a non-empty token to the revocation endpoint; never fails and reads no answer.
    static QCoro::Task<void> revoke(TaskContext context, std::optional<QString> refreshToken,
        QNetworkAccessManager &session, GoogleEndpoints endpoints = GoogleEndpoints::google());
};

} // namespace velmora
