// What connector sign-in reads from outside: a stored connector descriptor, a stored OAuth token
// record, the two generation ledgers and the loopback receiver's request line. Each stored value
// that decodes must encode to something that decodes to the same value again.
#include "FuzzSupport.h"

#include "Integrations/LoopbackRedirectServer.h"
#include "MCP/MCPGenerationLedgers.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/MCP/MCPServerDescriptor.h"

using namespace velmora;

namespace {

// The first decoded value is the reference, not the input bytes, since outside JSON may differ in
// spacing or key order and still mean the same descriptor.
void descriptor(const QByteArray &bytes)
{
    MCPServerDescriptor first;
    try {
        first = MCPServerDescriptor::decode(json::parse(bytes));
    } catch (const DecodingError &) {
        return;
    }
    const QByteArray encoded = json::serialize(first.toJson());
    MCPServerDescriptor second;
    // The same exception that ends the run quietly above is a failure here, because these bytes
    // come from the descriptor's own toJson.
    try {
        second = MCPServerDescriptor::decode(json::parse(encoded));
    } catch (const DecodingError &) {
        fuzz::fail("a descriptor's own encoding does not decode");
    }
    fuzz::require(second == first, "a descriptor changes through encode and decode");
}

// A record that decodes but yields no encoding is let through, unlike in ledger, where that is a
// failure.
void token(const QByteArray &bytes)
{
    const std::optional<MCPOAuthToken> first = MCPOAuthToken::decode(bytes);
    if (!first)
        return;
    const std::optional<QByteArray> encoded = first->encoded();
    if (!encoded)
        return;
    const std::optional<MCPOAuthToken> second = MCPOAuthToken::decode(*encoded);
    fuzz::require(second.has_value(), "a token record's own encoding does not decode");
    // Compares the two encodings byte for byte instead of the records, so the encoding itself must
    // be stable.
    fuzz::require(second->encoded() == encoded, "a token record changes through encode and decode");
}

// State needs a static decode and an encoded method that both return optionals, and an equality
// operator.
template<typename State> void ledger(const QByteArray &bytes)
{
    const std::optional<State> first = State::decode(bytes);
    if (!first)
        return;
    const std::optional<QByteArray> encoded = first->encoded();
    fuzz::require(encoded.has_value(), "a readable ledger cannot be encoded");
    // Both sides are optionals and first holds a value, so a second decode that gives nothing
    // fails here too.
    fuzz::require(State::decode(*encoded) == first, "a ledger changes through encode and decode");
}

// Gives the template a plain function with the signature the reader table takes.
void tokenLedger(const QByteArray &bytes)
{
    ledger<MCPTokenGenerationLedger::State>(bytes);
}

void providerLedger(const QByteArray &bytes)
{
    ledger<MCPProviderGenerationLedger::State>(bytes);
}

// Most inputs are expected to give no callback; one that does must point at the loopback address
// with the very port passed in.
void requestLine(const QByteArray &bytes)
{
    const std::optional<QUrl> callback = LoopbackRedirectServer::callbackURL(QString::fromUtf8(bytes), 52843);
    if (!callback)
        return;
    fuzz::require(callback->scheme() == QLatin1String("http") && callback->host() == QLatin1String("127.0.0.1")
            && callback->port() == 52843,
        "a callback leaves the receiver's own address");
    // path leaves out the query, so /callback?code=x compares as /callback.
    const QString path = callback->path(QUrl::FullyEncoded);
    fuzz::require(
        path == QLatin1String("/callback") || path == QLatin1String("/picked"), "a callback names another path");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { descriptor, token, tokenLedger, providerLedger, requestLine };
    return fuzz::pickReader(data, size, readers);
}
