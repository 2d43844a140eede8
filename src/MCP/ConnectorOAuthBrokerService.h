#pragma once

#include "Models/MCP/ConnectorOAuthBrokerProvider.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// The app's client of the backend's connector OAuth broker, which holds the pre-registered clients
// of HubSpot and Zoom and exchanges their codes and refresh tokens. Every call carries the
// account's bearer token over https only, follows no redirect, reads at most 64 KiB, and re-tests
// after every await that the account, the backend address and the caller's interest are unchanged.
// Main thread.
class ConnectorOAuthBrokerService final
{
public:
    class Failure final : public Error
    {
    public:
        enum class Kind { oauth, unavailable, accountChanged, invalidRequest, invalidResponse };
        // Its error domain, as a network interceptor reports it.
        static inline const QString domain = QStringLiteral("Velmora.ConnectorOAuthBrokerService.Failure");
        static Failure oauth(int status, const QString &code);
        static Failure unavailable();
        static Failure accountChanged();
        static Failure invalidRequest();
        static Failure invalidResponse();
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const QString &code() const { return m_code; }

    private:
        Failure(Kind kind, QString message, int status = 0, QString code = {});
        Kind m_kind;
        int m_status;
        QString m_code;
    };

    // One answer of the network: absent status when it was not an HTTP answer.
    struct Answer
    {
        std::optional<int> status;
        QUrl url;
        QByteArray body;
    };
    using IsCurrent = std::function<bool()>;
    struct Collaborators
    {
        std::function<QString()> baseURLProvider;
        std::function<QCoro::Task<std::optional<QString>>(TaskContext)> tokenProvider;
        std::function<std::optional<QString>()> lifecycleProvider;
        // Sends one request (no redirect followed); throws on a transport failure.
        std::function<QCoro::Task<Answer>(TaskContext, QNetworkRequest, QByteArray verb, QByteArray body)> send;
    };

    // Missing collaborators are the app's: the backend address, the account's token over the
    // system keyring, the account session's lifecycle key, the backend's pinned network.
    explicit ConnectorOAuthBrokerService(Collaborators collaborators = {});

    static constexpr qsizetype maximumAnswerBytes = 65536;

    // The valid brokered providers, in the broker's order, the first of each id.
    QCoro::Task<QList<ConnectorOAuthBrokerProvider>> providers(TaskContext context, IsCurrent isCurrent);
    // The broker's token answer, unchanged, for the token form the OAuth client sent.
    QCoro::Task<QByteArray> token(
        TaskContext context, ConnectorOAuthBrokerProvider provider, QMap<QString, QString> fields, IsCurrent isCurrent);

    // PKCE S256: unpadded base64url of SHA-256 of the verifier.
    static QString codeChallenge(const QString &verifier);
    // "<lifecycle revision>:<account scope id>" of the signed-in account; none without one.
    static std::optional<QString> lifecycleKey(quint64 lifecycleRevision, const std::optional<QString> &accountScopeID);

private:
    QCoro::Task<QByteArray> request(
        TaskContext context, QString path, std::optional<QMap<QString, QString>> body, IsCurrent isCurrent);
    static QByteArray acceptedTokenAnswer(const QByteArray &answer, const IsCurrent &stillCurrent);

    Collaborators m_collaborators;
};

} // namespace velmora
