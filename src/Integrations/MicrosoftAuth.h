#pragma once

#include "Integrations/LoopbackRedirectServer.h"
#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/MicrosoftTokens.h"
#include "Net/OAuth/OAuthRequest.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Clock;

class MicrosoftAuthError final : public Error
{
public:
    enum class Kind {
        server,
        http,
        notConnected,
        missingClientID,
        badTenant,
        noServicesSelected,
        cancelled,
        noCode,
        stateMismatch,
    };

    // The identity platform's OAuth error code and its optional description.
    static MicrosoftAuthError server(QString code, std::optional<QString> description);
    // `text` in place of the bare status, for an answer that says what happened.
    static MicrosoftAuthError http(int status, std::optional<QString> text = std::nullopt);
    static MicrosoftAuthError notConnected();
    static MicrosoftAuthError missingClientID();
    static MicrosoftAuthError badTenant();
    static MicrosoftAuthError noServicesSelected();
    // The wait for the browser ended; nothing is shown for it.
    static MicrosoftAuthError cancelled();
    static MicrosoftAuthError noCode();
    static MicrosoftAuthError stateMismatch();

    Kind kind() const { return m_kind; }
    // The OAuth error code of `server`; empty otherwise.
    const QString &oauthCode() const { return m_code; }
    // An administrator has to approve the app: `server` with "consent_required", or a
    // description holding "AADSTS65001".
    bool isConsentRequired() const;
    // The status of `http` (0 for none, or a success without an access token).
    int status() const { return m_status; }
    // The token endpoint refused the grant or the app itself ("invalid_grant", "invalid_client",
    // "unauthorized_client", or a 401): the saved grant is worth nothing.
    bool refusesGrant() const;

private:
    MicrosoftAuthError(Kind kind, QString message);

    Kind m_kind;
    QString m_code;
    QString m_description;
    int m_status = 0;
};

struct MicrosoftAuthOptions
{
    // The identity platform's host, where "/<tenant>/oauth2/v2.0/token" lives.
    QUrl authority = QUrl(QStringLiteral("https://login.microsoftonline.com"));
    Clock *clock = nullptr; // the system clock when null
    // The sign-in's token request; the shared session when null.
    QNetworkAccessManager *session = nullptr;
    // The browser, the app's activation and the backend of the done page.
    LoopbackRedirectServer::Options receiver = {};
    // The loopback port of an attempt; uniformly random in 49152...65535 when empty.
    std::function<quint16()> portPicker = {};
    // The deadline and idle limit of each token request, as for every sign-in.
    OAuthRequest::Limits requestLimits = {};
};

// The result of a sign-in.
struct MicrosoftAuthorizationGrant
{
    MicrosoftTokens tokens;
    QSet<QString> grantedServices; // raw values of the services the granted scope covers
    MicrosoftAccountKind accountKind = MicrosoftAccountKind::unknown;
};

// The Microsoft 365 grant of a public client (no secret): the sign-in (authorization code with
// PKCE S256 in the default browser, back to a one-time receiver on 127.0.0.1 that the redirect
// names "localhost"), the refresh at the tenant's v2.0 token endpoint and the admin consent link.
// Main thread; the network and browser waits suspend.
class MicrosoftAuth final
{
    Q_DISABLE_COPY_MOVE(MicrosoftAuth)

public:
    using Options = MicrosoftAuthOptions;

    explicit MicrosoftAuth(Options options = {});
    ~MicrosoftAuth();

    // Signs in for `services`. Throws MicrosoftAuthError (missingClientID, badTenant and
    // noServicesSelected before the browser opens; cancelled when the wait is cancelled or a newer
    // authorize replaced it; server, stateMismatch, noCode for the callback; the token endpoint's
    // errors), the receiver's portBusy, timeout and browserUnavailable, or transport errors. A
    // request without this attempt's state is answered "Not found." and the wait goes on.
    QCoro::Task<MicrosoftAuthorizationGrant> authorize(
        TaskContext context, QString clientID, QString tenant, QList<MicrosoftService> services, double timeout);
    // The receiver of the sign-in waiting for the browser; none when idle.
    const std::shared_ptr<LoopbackRedirectServer> &activeLoopback() const { return m_activeLoopback; }

    // The baseline scopes, then the services' Graph permissions in the order given.
    static QString scope(const QList<MicrosoftService> &services);
    static QSet<QString> servicesGranted(const std::optional<QString> &grantedScope);
    // "organizations" for an empty, "common" or "consumers" tenant (any case, trimmed); else the
    // trimmed tenant.
    static QString adminConsentTenant(const QString &tenant);
    // The tenant-wide admin consent link for `services`; none when it cannot be formed.
    static std::optional<QUrl> adminConsentURL(const QString &clientID, const QString &tenant,
        const QList<MicrosoftService> &services, const QUrl &authority = MicrosoftAuthOptions().authority);

    // The current tokens while they expire more than 60 seconds from now or have no refresh
    // token; otherwise refreshed ones (the old refresh token kept when none is sent). Throws
    // MicrosoftAuthError (notConnected without tokens, missingClientID or badTenant before any
    // request, server for the platform's OAuth error such as "invalid_grant", http for any other
    // refusal), the transport errors, or CancellationError.
    static QCoro::Task<MicrosoftTokens> validTokens(TaskContext context, QString clientID, QString tenant,
        QSet<MicrosoftService> services, std::optional<MicrosoftTokens> current, QNetworkAccessManager &session,
        Options options = {});

private:
    Options m_options;
    std::shared_ptr<LoopbackRedirectServer> m_activeLoopback;
};

} // namespace velmora
