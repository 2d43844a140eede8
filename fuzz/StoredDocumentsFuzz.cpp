// The other stored documents beside the saved call: the chat archive (entries and summaries) and
// the history-import batches. Each is decoded, encoded and decoded again; both reads must encode
// alike.
#include "FuzzSupport.h"

#include "Models/Persistence/ChatArchiveEntry.h"
#include "Models/Persistence/HistoryImportBatch.h"

using namespace velmora;

namespace {

template<typename Document> void roundTrip(const QByteArray &bytes)
{
    const CodingOptions options { DateStrategy::Iso8601 };
    Document first;
    try {
        first = Document::fromJson(json::parse(bytes), options);
    } catch (const DecodingError &) {
        return;
    }
    const QByteArray encoded = json::serialize(first.toJson(options));
    Document second;
    try {
        second = Document::fromJson(json::parse(encoded), options);
    } catch (const DecodingError &) {
        fuzz::fail("a document's own encoding does not decode");
    }
    fuzz::require(json::serialize(second.toJson(options)) == encoded, "a document changes through encode and decode");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // The rest is the picked document's JSON.
    return fuzz::pickReader(
        data, size, { roundTrip<ChatArchiveEntry>, roundTrip<ChatArchiveSummary>, roundTrip<HistoryImportBatch> });
}
