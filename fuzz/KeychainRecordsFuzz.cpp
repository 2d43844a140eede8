// The JSON records kept in the keychain: the Google grant envelope and the account session. Each
// is decoded, encoded and decoded again; both reads must encode alike.
#include "FuzzSupport.h"

#include "Config/ConfigCredentials.h"
#include "Models/KestromSession.h"

using namespace velmora;
using Config::PersistedGoogleGrantEnvelope;

namespace {

void grantEnvelope(const QByteArray &bytes)
{
    PersistedGoogleGrantEnvelope first;
    try {
        first = PersistedGoogleGrantEnvelope::decode(bytes);
    } catch (const DecodingError &) {
        return;
    }
    const std::optional<QByteArray> encoded = first.encoded();
    if (!encoded)
        return;
    PersistedGoogleGrantEnvelope second;
    try {
        second = PersistedGoogleGrantEnvelope::decode(*encoded);
    } catch (const DecodingError &) {
        fuzz::fail("a grant envelope's own encoding does not decode");
    }
    fuzz::require(second.encoded() == encoded, "a grant envelope changes through encode and decode");
}

void session(const QByteArray &bytes)
{
    const CodingOptions plain { DateStrategy::ReferenceSeconds };
    KestromSession first;
    try {
        first = KestromSession::fromJson(json::parse(bytes), plain);
    } catch (const DecodingError &) {
        return;
    }
    const QByteArray encoded = json::serialize(first.toJson(plain));
    KestromSession second;
    try {
        second = KestromSession::fromJson(json::parse(encoded), plain);
    } catch (const DecodingError &) {
        fuzz::fail("a session's own encoding does not decode");
    }
    fuzz::require(sameKestromSession(first, second), "a session changes through encode and decode");
    fuzz::require(json::serialize(second.toJson(plain)) == encoded, "a session's encoding is not stable");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the record, the rest is its JSON.
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    if (data[0] & 1)
        session(bytes);
    else
        grantEnvelope(bytes);
    return 0;
}
