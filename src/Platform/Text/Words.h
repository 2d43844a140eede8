#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Unicode scalars read off UTF-16 text, and words as runs of letters, numbers and marks.
namespace velmora::text {

// One scalar of UTF-16 text and the units it takes: a surrogate pair gives its code point (2
// units); a lone surrogate gives itself (1 unit), so it never swallows the unit after it.
struct Scalar
{
    char32_t value = 0;
    qsizetype width = 0;
};

// The scalar starting at `index` (0 <= index < text.size()).
inline Scalar scalarAt(QStringView text, qsizetype index)
{
    const QChar c = text[index];
    if (c.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return { QChar::surrogateToUcs4(c, text[index + 1]), 2 };
    return { c.unicode(), 1 };
}

// The scalar ending just before `end` (0 < end <= text.size()).
inline Scalar scalarBefore(QStringView text, qsizetype end)
{
    const QChar c = text[end - 1];
    if (c.isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate())
        return { QChar::surrogateToUcs4(text[end - 2], c), 2 };
    return { c.unicode(), 1 };
}

// A letter, a number or a combining mark, of any script.
bool isWordScalar(char32_t scalar);

enum class LeadingMarks {
    keep, // a mark after a separator starts a word
    drop, // a mark only continues a word begun by a letter or number
};

// The maximal runs of word scalars, in order; anything else separates them, a lone surrogate too.
QStringList words(const QString &text, LeadingMarks marks = LeadingMarks::keep);

} // namespace velmora::text
