// A saved-call file: decode, encode what was read, decode again; both reads must store the same.
#include "FuzzSupport.h"

#include "Models/Persistence/SavedSession.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    SavedSession first;
    try {
        first = SavedSession::decoded(fuzz::bytesOf(data, size));
    } catch (const DecodingError &) {
        return 0;
    }
    const QByteArray bytes = first.encoded();
    SavedSession second;
    try {
        second = SavedSession::decoded(bytes);
    } catch (const DecodingError &) {
        fuzz::fail("a saved call's own encoding does not decode");
    }
    // Equal as stored: a fact claim gets a fresh id on every read and dates keep whole seconds.
    fuzz::require(second.encoded() == bytes, "a saved call changes through encode and decode");
    return 0;
}
