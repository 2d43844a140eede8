// A saved-call file as the saved-calls list reads it: only the lines its outline needs are
// decoded. Whenever the whole call decodes, the listing's read must too, and must agree with the
// summary of the whole call.
#include "FuzzSupport.h"

#include "Models/Persistence/SavedSession.h"

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    std::optional<SavedSessionSummary> listed;
    try {
        listed = SavedSessionSummary::decoded(bytes);
    } catch (const DecodingError &) { }
    if (listed)
        fuzz::require(listed->session.entries.isEmpty(), "a listed call holds its lines");

    std::optional<SavedSession> whole;
    try {
        whole = SavedSession::decoded(bytes);
    } catch (const DecodingError &) { }
    if (!whole)
        return 0;
    if (!listed)
        fuzz::fail("a call that opens is missing from the list");
    const SavedSessionSummary expected = SavedSessionSummary::of(*whole);
    fuzz::require(listed->transcript == expected.transcript, "the listed outline differs from the whole call's");
    // Compared as stored: a fact claim gets a fresh id on every read.
    fuzz::require(
        listed->session.encoded() == expected.session.encoded(), "the listed call differs from the whole call");
    return 0;
}
