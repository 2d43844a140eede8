#include "TokenEstimate.h"

#include <cmath>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// One decimal as C's printf writes it (ties of the binary value go to even), so 1,250 reads 1.2k.
QString oneDecimal(double value, char unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f%c", value, unit);
    return QString::fromLatin1(buffer);
}

} // namespace

qint64 TokenEstimate::tokens(qint64 chars)
{
    if (chars <= 0)
        return 0;
    // (chars + 3) / 4 without the addition, which would overflow near the top of the range.
    return chars / 4 + (chars % 4 != 0 ? 1 : 0);
}

qint64 TokenEstimate::totalTokens() const
{
    qint64 total = 0;
    for (const qint64 chars : { transcriptChars, contextChars, sourcesChars, instructionsChars })
        total = saturatingAdd(total, tokens(chars));
    return total;
}

qint64 TokenEstimate::tokensOverMark() const
{
    const qint64 total = totalTokens();
    return total > markTokens ? total - markTokens : 0;
}

QString TokenEstimate::label(qint64 count)
{
    if (count <= 999)
        return QString::number(count);
    if (count <= 999'999) {
        const double thousands = double(count) / 1000.0;
        if (thousands < 100.0)
            return oneDecimal(thousands, 'k');
        return QString::number(qint64(std::round(thousands))) + u'k';
    }
    return oneDecimal(double(count) / 1'000'000.0, 'M');
}

} // namespace velmora
