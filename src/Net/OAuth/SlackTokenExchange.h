#pragma once

#include "RequestInterception.h"

#include "Platform/Async/Errors.h"

#include <QStringList>

#include <memory>

namespace velmora {

// Slack's user-token answers as standard OAuth token answers: only the access token, "Bearer",
// the granted scopes and a positive lifetime, after checking that every granted scope is on the
// least-privilege list.
namespace SlackMCPTokenResponse {

class Rejected final : public Error
{
public:
    enum class Kind {
        providerError = 1,
        missingAccessToken,
        unexpectedTokenType,
        missingScope,
        scopesOutsideAllowlist,
        transport,
        secretOrHeaderPresent,
        // An answer that refuses nothing (a rate limit, Slack briefly down, a page in place of
        // an answer): the saved sign-in stays.
        unavailable,
    };
    static inline const char *domain = "Velmora.SlackMCPTokenResponse.Rejected";

    // Slack's error code: a refusal of the grant or the app names it; any other reads as
    // `unavailable`.
    static Rejected providerError(const QString &code);
    static Rejected pageInsteadOfAnswer();
    static Rejected missingAccessToken();
    static Rejected unexpectedTokenType(const QString &type);
    static Rejected missingScope();
    static Rejected scopesOutsideAllowlist(const QStringList &scopes);
    // A 401 is a refusal; any other status is `unavailable`, with what happened and the wait.
    static Rejected transport(int status, const QByteArray &body = {}, const QByteArray &retryAfter = {});
    // Slack's codes that say the grant, the code or the app is refused.
    static bool refusesCredential(const QString &code);
    static Rejected secretOrHeaderPresent();

    Kind kind() const { return m_kind; }
    int code() const { return int(m_kind); }

private:
    Rejected(Kind kind, QString message);
    Kind m_kind;
};

// Throws Rejected.
QByteArray normalized(const QByteArray &body, bool isRefresh);

} // namespace SlackMCPTokenResponse

// Claims the POST to Slack's user-token method, refuses to let a client secret or an
// Authorization header (or a body over 64 KiB) leave, forwards it without following redirects
// and answers with the normalised token answer or the rejection.
class SlackTokenInterceptor final : public RequestInterceptor
{
public:
    static inline const QString webAPIHost = QStringLiteral("slack.com");
    static inline const QString tokenPath = QStringLiteral("/api/oauth.v2.user.access");
    static constexpr qsizetype maximumBodyBytes = 65536;

    // Tests aim it at a loopback peer; the app uses Slack's host and port 443.
    explicit SlackTokenInterceptor(QString host = webAPIHost, int port = 443);
    // "https://slack.com/api/oauth.v2.user.access" for the app's host.
    QUrl tokenEndpoint() const;

    bool claims(const InterceptedRequest &request) const override;
    void start(InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &network) override;

private:
    QString m_host;
    int m_port;
};

// The sign-in network of a connector: branding for every server, with the Slack adapter asked
// first for "slack".
std::unique_ptr<InterceptingNetworkAccessManager> makeOAuthSessionNetwork(
    const QString &serverID, std::shared_ptr<SlackTokenInterceptor> slack = std::make_shared<SlackTokenInterceptor>());

} // namespace velmora
