// What the Slack adapter and the sign-in broker read from outside: Slack's user-token answers
// (first sign-in and refresh), the token form the OAuth client posts to a brokered provider, and
// the broker's provider list. A normalised Slack answer is a plain bearer answer within the
// least-privilege list that normalises to itself; a form that reads re-encodes to the same
// fields; every listed provider round-trips through its own encoding.
#include "FuzzSupport.h"

#include "MCP/ConnectorOAuthBrokerSession.h"
#include "Models/MCP/ConnectorOAuthBrokerProvider.h"
#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Net/OAuth/SlackTokenExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace velmora;

namespace {

// The flag matters twice: it steers both normalising calls, and it decides whether an answer may
// come without a scope.
void slackAnswer(const QByteArray &bytes, bool isRefresh)
{
    QByteArray answer;
    try {
        answer = SlackMCPTokenResponse::normalized(bytes, isRefresh);
    } catch (const SlackMCPTokenResponse::Rejected &) {
        return;
    }
    // Output that is not a JSON object turns into an empty object here and fails the token check
    // next.
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    fuzz::require(!object.value(QLatin1String("access_token")).toString().isEmpty(), "an answer lost its token");
    fuzz::require(object.value(QLatin1String("token_type")).toString() == QLatin1String("Bearer"),
        "an answer is not a bearer answer");
    fuzz::require(!object.contains(QLatin1String("refresh_token")), "an answer carries more than its token");
    if (object.contains(QLatin1String("scope"))) {
        const SlackLeastPrivilegeOAuthScopeSelector selector;
        const QSet<QString> scopes = selector.parse(object.value(QLatin1String("scope")).toString());
        // An empty set would pass the loop below without one comparison, so it is refused first.
        fuzz::require(!scopes.isEmpty(), "an answer grants an empty scope");
        for (const QString &scope : scopes)
            fuzz::require(SlackLeastPrivilegeOAuthScopeSelector::allowed().contains(scope),
                "an answer grants a scope outside the list");
    } else {
        fuzz::require(isRefresh, "a first sign-in's answer names no scope");
    }
    // The second pass must use the same isRefresh value, since an answer without a scope is
    // accepted only for a refresh. The result must match byte for byte, key order included.
    QByteArray again;
    try {
        again = SlackMCPTokenResponse::normalized(answer, isRefresh);
    } catch (const SlackMCPTokenResponse::Rejected &) {
        fuzz::fail("a normalised answer is refused");
    }
    fuzz::require(again == answer, "a normalised answer changes when normalised again");
}

// Fixes the flag so that the function fits the reader table, whose entries take only the bytes.
void slackSignIn(const QByteArray &bytes)
{
    slackAnswer(bytes, false);
}

void slackRefresh(const QByteArray &bytes)
{
    slackAnswer(bytes, true);
}

void brokerForm(const QByteArray &bytes)
{
    const std::optional<ConnectorOAuthBrokerSession::Fields> fields = ConnectorOAuthBrokerSession::fields(bytes);
    if (!fields)
        return;
    // The limit counts raw bytes: a form of 65536 may be read, one of 65537 must be refused.
    fuzz::require(bytes.size() <= 65536, "a form over 64 KiB is read");
    fuzz::require(!fields->contains(QLatin1String("client_secret")), "a form with a client secret is read");
    if (bytes.isEmpty())
        return;
    QByteArray encoded;
    // Every field adds at least its equals sign, so the text is empty only before the first one
    // and each later field gets its separator. The fields a = 1&2 and b = nothing become
    // a=1%262&b=.
    for (auto field = fields->cbegin(); field != fields->cend(); ++field) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(field.key()) + '=' + QUrl::toPercentEncoding(field.value());
    }
    // Percent-encoding can turn one byte into three, as * into %2A, so a form within the limit may
    // outgrow it here. A refusal would then say nothing about the round trip.
    if (encoded.size() > 65536)
        return;
    // Compares the fields, not the text, so the input may have used other escapes for the same
    // characters.
    fuzz::require(ConnectorOAuthBrokerSession::fields(encoded) == fields, "a form changes when encoded again");
}

// An empty list passes. Each provider goes through the single decode on its own, not through the
// envelope again, so a failure concerns that one entry's encoding.
void brokerProviders(const QByteArray &bytes)
{
    QList<ConnectorOAuthBrokerProvider> providers;
    try {
        providers = ConnectorOAuthBrokerProvider::decodeEnvelope(bytes);
    } catch (const DecodingError &) {
        return;
    }
    // as_const keeps the range loop from detaching the list, which would copy it if it were
    // shared.
    for (const ConnectorOAuthBrokerProvider &provider : std::as_const(providers)) {
        ConnectorOAuthBrokerProvider again;
        try {
            again = ConnectorOAuthBrokerProvider::decode(provider.toJson());
        } catch (const DecodingError &) {
            fuzz::fail("a provider's own encoding does not decode");
        }
        fuzz::require(again == provider, "a provider changes through encode and decode");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { slackSignIn, slackRefresh, brokerForm, brokerProviders };
    return fuzz::pickReader(data, size, readers);
}
