#include "Models/Integrations/CsvText.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::CsvText {

namespace {

// The first unit at or after `at` that is one of `wanted`, or `size`: eight units a step where the
// processor compares them at once.
template<typename... Units> qsizetype nextOf(const char16_t *units, qsizetype at, qsizetype size, Units... wanted)
{
#if defined(__SSE2__)
    while (at + 8 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi16(block, _mm_set1_epi16(short(wanted))))), ...);
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return at + qsizetype(std::countr_zero(unsigned(mask)) / 2);
        at += 8;
    }
#endif
    while (at < size && ((units[at] != wanted) && ...))
        ++at;
    return at;
}

} // namespace

QList<QStringList> rows(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    const QChar *const data = text.constData();
    const qsizetype size = text.size();
    // A field is runs of the text between its quotes. One run is copied once when the field ends;
    // several are pieced together in a buffer kept across fields, so each field costs one
    // allocation of its own size.
    qsizetype run = 0;
    qsizetype heldStart = 0;
    qsizetype heldSize = 0;
    QString pieces;
    bool pieced = false;
    const auto flushRun = [&](qsizetype end) {
        if (end <= run)
            return;
        if (pieced) {
            pieces.append(data + run, end - run);
        } else if (heldSize == 0) {
            heldStart = run;
            heldSize = end - run;
        } else {
            pieces.append(data + heldStart, heldSize);
            pieces.append(data + run, end - run);
            pieced = true;
            heldSize = 0;
        }
    };
    const auto hasField = [&] { return pieced || heldSize > 0; };
    const auto endField = [&] {
        if (pieced) {
            row.append(QString(pieces.constData(), pieces.size()));
            pieces.resize(0);
            pieced = false;
        } else if (heldSize > 0) {
            row.append(QString(data + heldStart, heldSize));
            heldSize = 0;
        } else {
            row.append(QString());
        }
    };
    const auto endRow = [&] {
        const qsizetype width = row.size();
        rows.append(std::move(row));
        row = QStringList();
        row.reserve(width);
    };
    qsizetype i = 0;
    bool quoted = false;
    const char16_t *const units = reinterpret_cast<const char16_t *>(data);
    while (i < size) {
        if (quoted) {
            i = nextOf(units, i, size, u'"');
            if (i == size)
                break;
            if (i + 1 < size && data[i + 1] == u'"') {
                // A doubled quote is one quote of the field: the run goes on through the first.
                flushRun(i + 1);
                i += 2;
                run = i;
                continue;
            }
            // The closing quote; what follows is read outside quotes.
            flushRun(i);
            quoted = false;
            run = ++i;
            continue;
        }
        i = nextOf(units, i, size, u'"', u',', u'\n', u'\r');
        if (i == size)
            break;
        const QChar c = data[i];
        if (c == u'"') {
            flushRun(i);
            quoted = true;
            run = ++i;
        } else if (c == u',') {
            flushRun(i);
            endField();
            run = ++i;
        } else if (c == u'\n' || (c == u'\r' && i + 1 < size && data[i + 1] == u'\n')) {
            flushRun(i);
            i += c == u'\r' ? 2 : 1;
            endField();
            endRow();
            run = i;
        } else if (c == u'\r') {
            // A lone carriage return outside quotes is dropped.
            flushRun(i);
            run = ++i;
        }
    }
    flushRun(size);
    if (hasField() || !row.isEmpty()) {
        endField();
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace velmora::CsvText
