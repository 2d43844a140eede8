/*
 * Cuts text into words in one pass over its scalars, holding the open word as a start offset that
 * is -1 between words.
 */
#include "Words.h"

namespace velmora::text {

bool isWordScalar(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

QStringList words(const QString &text, LeadingMarks marks)
{
    QStringList result;
    qsizetype start = -1;
    const auto flush = [&](qsizetype end) {
        if (start >= 0)
            result.append(text.sliced(start, end - start));
        start = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        const Scalar scalar = scalarAt(text, i);
        // A proper pair is already decoded to a value above 0xFFFF, so one still in the surrogate
        // range is unpaired and ends the word.
        const bool lone = QChar::isSurrogate(scalar.value);
        if (!lone && QChar::isLetterOrNumber(scalar.value)) {
            if (start < 0)
                start = i;
        } else if (!lone && QChar::isMark(scalar.value)) {
            if (start < 0 && marks == LeadingMarks::keep)
                start = i;
        } else {
            flush(i);
        }
        i += scalar.width;
    }
    flush(text.size());
    return result;
}

} // namespace velmora::text
