#pragma once

#include "support/LoopbackHttpServer.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>

namespace velmora::test {

// The account a peer signs in. Empty members are left out of the answer's "user" object.
struct PeerAccount
{
    QString id;
    QString email;
    QString displayName;
};

// The backend's account service on a loopback server, as the app relies on it: every POST takes
// a flat JSON object of strings and answers a token response or {"error": "..."}; refresh tokens
// rotate and a revoked one is refused with 401; DELETE /auth/account checks its bearer and
// recognises a repeated idempotency key; the browser start of Apple sign-in redirects to its
// "app_redirect" with a one-time hand-off code. Scripted answers per path replace the service's
// own for one request each. Every request is recorded. Lives on the thread that creates it.
class AccountServicePeer final
{
public:
    using Body = QMap<QString, QString>;

    AccountServicePeer();
    Q_DISABLE_COPY_MOVE(AccountServicePeer)

    LoopbackHttpServer &server() { return m_server; }
    // "http://127.0.0.1:<port>", no trailing slash.
    QString baseURL() const;

    // {"access_token", "refresh_token", "expires_in" (left out when absent), "user" (left out when absent)}.
    static QByteArray tokenResponse(const QString &accessToken, const QString &refreshToken,
        std::optional<double> expiresIn = 3600, const std::optional<PeerAccount> &user = std::nullopt);
    // {"error": message} with the status.
    static Response refusal(int status, const QString &message);
    // The body of a request when it is a JSON object whose values are all strings.
    static std::optional<Body> stringBody(const RecordedRequest &request);

    // What sign-ins answer with. Default: {"user-1", "person@example.com", "Pat Example"}, 3600 s.
    void setAccount(std::optional<PeerAccount> account) { m_account = std::move(account); }
    void setExpiresIn(std::optional<double> seconds) { m_expiresIn = seconds; }
    // The one code the e-mail and phone verifications accept (default "123456") and the one
    // password login accepts (default "correct horse").
    void setCode(QString code) { m_code = std::move(code); }
    void setPassword(QString password) { m_password = std::move(password); }
    // While set, the service's own answers hold their body until server().releaseHeldParts().
    void setHoldAnswers(bool hold) { m_holdAnswers = hold; }

    // Scripted answers, one per request to the path, before the service's own.
    void enqueue(QByteArrayView method, QByteArrayView path, Response response);
    void enqueue(QByteArrayView path, Response response) { enqueue("POST", path, std::move(response)); }

    // The service's state: tokens issued, refresh tokens still valid, the account deleted.
    QStringList issuedAccessTokens() const { return m_accessTokens; }
    bool isRefreshTokenValid(const QString &token) const { return m_validRefreshTokens.contains(token); }
    // Signs a session in without a request: its (access, refresh) pair.
    std::pair<QString, QString> issueSession();
    void revokeAll();
    bool accountDeleted() const { return m_accountDeleted; }

    QList<RecordedRequest> requests(QByteArrayView path) const;
    int requestCount(QByteArrayView path) const { return int(requests(path).size()); }
    int requestCount() const { return m_server.requestCount(); }

private:
    // An answer of the service itself: a status and a JSON body (none for 204).
    struct Answer
    {
        int status = 200;
        QByteArray json;
    };
    using Handler = Answer (AccountServicePeer::*)(const Body &);

    void route(QByteArrayView path, QStringList keys, QStringList optionalKeys, Handler handler);
    Response dispatch(
        const RecordedRequest &request, const QStringList &keys, const QStringList &optionalKeys, Handler handler);
    std::optional<Response> scripted(const RecordedRequest &request);
    Answer tokens();
    Response respond(const Answer &answer) const;
    static Answer refused(int status, const QString &message);

    Answer codeSent(const Body &);
    Answer verifyCode(const Body &);
    Answer registerPassword(const Body &);
    Answer loginPassword(const Body &);
    Answer idTokenSignIn(const Body &);
    Answer appleHandoff(const Body &);
    Answer refresh(const Body &);
    Answer logout(const Body &);
    Answer deleteAccount(const RecordedRequest &request);
    Response appleStart(const RecordedRequest &request);

    LoopbackHttpServer m_server;
    QHash<QByteArray, std::deque<Response>> m_scripts;
    std::optional<PeerAccount> m_account { PeerAccount {
        QStringLiteral("user-1"), QStringLiteral("person@example.com"), QStringLiteral("Pat Example") } };
    std::optional<double> m_expiresIn = 3600;
    QString m_code = QStringLiteral("123456");
    QString m_password = QStringLiteral("correct horse");
    bool m_holdAnswers = false;
    int m_issued = 0;
    QStringList m_accessTokens;
    QSet<QString> m_validAccessTokens;
    QSet<QString> m_validRefreshTokens;
    QSet<QString> m_handoffCodes;
    QSet<QString> m_registered;
    QSet<QString> m_deletionKeys;
    bool m_accountDeleted = false;
};

} // namespace velmora::test
