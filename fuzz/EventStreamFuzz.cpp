// The event-stream line splitter: the same bytes cut into arbitrary chunks must give the same lines
// (and the same refusal of an over-long line) as the bytes fed at once.
#include "FuzzSupport.h"

#include "Net/EventStream.h"

#include <QList>

using namespace velmora;

namespace {

struct Outcome
{
    QList<QByteArray> lines;
    bool tooLong = false;
    bool operator==(const Outcome &) const = default;
};

constexpr qsizetype maxLine = 64;

Outcome split(QByteArrayView bytes, const QList<qsizetype> &cuts)
{
    Outcome outcome;
    EventStreamLineSplitter splitter(maxLine);
    const auto collect = [&](QByteArrayView line) {
        fuzz::require(line.size() <= maxLine, "a line past the cap was handed on");
        outcome.lines.append(line.toByteArray());
        if (const auto payload = EventStream::dataPayload(line))
            fuzz::require(payload->size() <= line.size() - 5, "a data payload longer than its line");
        return true;
    };
    try {
        qsizetype at = 0;
        for (const qsizetype cut : cuts) {
            splitter.feed(bytes.sliced(at, cut - at), collect);
            at = cut;
        }
        splitter.feed(bytes.sliced(at), collect);
        if (std::optional<QByteArray> last = splitter.finish())
            collect(*last);
    } catch (const EventStreamLineTooLong &) {
        outcome.tooLong = true;
    }
    return outcome;
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk lengths, the rest is the stream.
    const uint8_t pattern = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QList<qsizetype> cuts;
    qsizetype at = 0;
    for (int step = 0;; ++step) {
        at += 1 + ((pattern >> (step % 8)) & 0x7);
        if (at >= bytes.size())
            break;
        cuts.append(at);
    }
    const Outcome whole = split(bytes, {});
    const Outcome chunked = split(bytes, cuts);
    if (whole.tooLong || chunked.tooLong)
        fuzz::require(whole.tooLong == chunked.tooLong, "chunking changed whether a line is too long");
    else
        fuzz::require(whole == chunked, "chunking changed the lines");
    return 0;
}
