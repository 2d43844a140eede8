#pragma once

#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/MicrosoftTokens.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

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
    };

    // The identity platform's OAuth error code and its optional description.
    static MicrosoftAuthError server(QString code, std::optional<QString> description);
    static MicrosoftAuthError http(int status);
    static MicrosoftAuthError notConnected();
    static MicrosoftAuthError missingClientID();
    static MicrosoftAuthError badTenant();

    Kind kind() const { return m_kind; }
    // The OAuth error code of `server`; empty otherwise.
    const QString &oauthCode() const { return m_code; }

private:
    MicrosoftAuthError(Kind kind, QString message);

    Kind m_kind;
    QString m_code;
};

struct MicrosoftAuthOptions
{
    // The identity platform's host, where "/<tenant>/oauth2/v2.0/token" lives.
    QUrl authority = QUrl(QStringLiteral("https://login.microsoftonline.com"));
    Clock *clock = nullptr; // the system clock when null
};

// The token side of the Microsoft 365 grant: a public client (no secret) refreshing its access
// token at the tenant's v2.0 token endpoint. Main thread; the network waits suspend.
class MicrosoftAuth final
{
public:
    using Options = MicrosoftAuthOptions;

    // The services' Graph permissions in case order, then "offline_access".
    static QString scope(const QSet<MicrosoftService> &services);

    // The current tokens while they expire more than 60 seconds from now or have no refresh
    // token; otherwise refreshed ones (the old refresh token kept when none is sent). Throws
    // MicrosoftAuthError (notConnected without tokens, missingClientID or badTenant before any
    // request, server for the platform's OAuth error such as "invalid_grant", http for any other
    // refusal), the transport errors, or CancellationError.
    static QCoro::Task<MicrosoftTokens> validTokens(TaskContext context, QString clientID, QString tenant,
        QSet<MicrosoftService> services, std::optional<MicrosoftTokens> current, QNetworkAccessManager &session,
        Options options = {});
};

} // namespace velmora
