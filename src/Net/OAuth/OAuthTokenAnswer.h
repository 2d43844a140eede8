#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora {

// What a failed sign-in says of the saved credential, as the status and the OAuth code tell it.
enum class OAuthFailureClass {
    // The server refused the grant or the client, or the browser sign-in did not verify: the
    // credential is worth nothing and a new sign-in may well succeed.
    refused,
    // Nothing was refused (a rate limit, a server briefly away, an answer that is not one): the
    // credential stays.
    passing,
    // The server cannot sign Brindove in as it is (no PKCE for a browser sign-in, a token that is
    // not a bearer token): the credential goes, and connecting again alone does not help.
    permanent,
};

// A sign-in server's answer that refuses nothing: a rate limit, a time-out, a page in place of an
// answer (a network's sign-in portal), a server that is briefly unavailable. The credential it
// was asked about stays; the text says what happened and to try again.
class OAuthServiceUnavailableError final : public Error
{
public:
    explicit OAuthServiceUnavailableError(QString message, std::optional<qint64> retryAfterSeconds = std::nullopt);
    // The wait the server asked for, in seconds; none when it named none.
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    std::optional<qint64> m_retryAfterSeconds;
};

// How every sign-in of the app (connectors, Google, Microsoft) reads an answer of a token
// endpoint or of a sign-in server's metadata that is not what was asked for.
namespace OAuthTokenAnswer {

struct Answer
{
    // None when no HTTP answer came.
    std::optional<int> status;
    QByteArray retryAfter;
    QByteArray body;
};

// The OAuth "error" code of a JSON object body; empty for any other body.
QString errorCode(const QByteArray &body);
// Whether the answer says the grant itself is worth nothing: the token endpoint answered 401, or
// named the grant or the client as refused ("invalid_grant", "invalid_client",
// "unauthorized_client"). Only such an answer retires a saved sign-in.
bool refusesCredential(std::optional<int> status, const QString &errorCode);
// The wait of a "Retry-After" header, as whole seconds (at most nine digits) or an HTTP date after
// `now` in any of its three forms (IMF-fixdate, the obsolete RFC 850 form, asctime); none for
// anything else.
std::optional<qint64> retryAfterSeconds(const QByteArray &header, const QDateTime &now);
// A body that is not a JSON document: a web page or plain text, whatever its media type says.
bool isPage(const Answer &answer);
// An answer that says only "not now" or "not here": a rate limit, a time-out, a redirect, or a
// success that is a page rather than JSON.
bool isPassing(const Answer &answer);
// A wait as a person reads it: "1 second", "45 seconds", "3 minutes", "2 hours", "3 days";
// "more than a month" beyond 30 days.
QString readableWait(qint64 seconds);
// The failure of an answer that refuses nothing, naming `where` (the server or its address):
// the rate limit with its wait, the time-out, the unavailable server, the empty answer, the page
// in place of an answer, the answer without a token, or the status and code otherwise.
OAuthServiceUnavailableError passingFailure(const QString &where, const Answer &answer, const QDateTime &now);

} // namespace OAuthTokenAnswer

} // namespace velmora
