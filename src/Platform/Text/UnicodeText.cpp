#include "UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace velmora::text {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Swift's whitespacesAndNewlines: the White_Space property, which covers Z*, tabs and breaks.
bool isWhiteSpaceOrNewline(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// Whether every UTF-16 unit is a cluster of its own: in ASCII only CR LF joins, and nothing
// outside ASCII is taken on trust. Most transcript text is ASCII, and ICU's iterator is costly.
bool unitsAreClusters(QStringView text)
{
    const auto joins = [](char16_t unit) { return unit >= 0x80 || unit == u'\r'; };
    // A block at a time with no early way out inside it, which the compiler runs many units a
    // step: a transcript's head of thousands of units is cleared in a few hundred steps.
    constexpr qsizetype block = 64;
    const char16_t *const units = text.utf16();
    qsizetype at = 0;
    for (; text.size() - at >= block; at += block) {
        bool found = false;
        for (qsizetype unit = 0; unit < block; ++unit)
            found |= joins(units[at + unit]);
        if (found)
            return false;
    }
    return std::none_of(units + at, units + text.size(), joins);
}

// UTF-16 offsets of every cluster boundary, first 0 and last text.size().
std::vector<qsizetype> clusterBoundaries(const QString &text)
{
    std::vector<qsizetype> result;
    if (unitsAreClusters(text)) {
        result.resize(size_t(text.size()) + 1);
        std::iota(result.begin(), result.end(), qsizetype(0));
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status)) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            result.push_back(i);
        return result;
    }
    const icu::UnicodeString icuText = toIcu(text);
    iterator->setText(icuText);
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        result.push_back(at);
    if (result.empty())
        result.push_back(0);
    return result;
}

// The code point starting at `at`, and its length in UTF-16 units; an unpaired surrogate is
// taken as itself, so it is never trimmed and never rewritten.
char32_t codePointAt(const QString &text, qsizetype at, qsizetype end, qsizetype *length)
{
    const QChar unit = text.at(at);
    if (unit.isHighSurrogate() && at + 1 < end && text.at(at + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(unit, text.at(at + 1));
    }
    *length = 1;
    return unit.unicode();
}

// The code point ending just before `end`, and its length in UTF-16 units.
char32_t codePointBefore(const QString &text, qsizetype begin, qsizetype end, qsizetype *length)
{
    const QChar unit = text.at(end - 1);
    if (unit.isLowSurrogate() && end - 2 >= begin && text.at(end - 2).isHighSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(text.at(end - 2), unit);
    }
    *length = 1;
    return unit.unicode();
}

template<typename Predicate> qsizetype leadingEnd(const QString &text, Predicate isTrimmable)
{
    qsizetype begin = 0;
    qsizetype length = 0;
    while (begin < text.size() && isTrimmable(codePointAt(text, begin, text.size(), &length)))
        begin += length;
    return begin;
}

// Walks in from both ends only: trimming a long text costs its edges, not a copy of it.
template<typename Predicate> QString trimWith(const QString &text, Predicate isTrimmable)
{
    const qsizetype begin = leadingEnd(text, isTrimmable);
    qsizetype end = text.size();
    qsizetype length = 0;
    while (end > begin && isTrimmable(codePointBefore(text, begin, end, &length)))
        end -= length;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmed(const QString &text)
{
    return trimWith(text, isWhiteSpaceOrNewline);
}

QString trimmedSpacesAndTabs(const QString &text)
{
    return trimWith(text, [](char32_t c) { return c == U'\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR; });
}

bool isBlank(const QString &text)
{
    return leadingEnd(text, isWhiteSpaceOrNewline) == text.size();
}

QString trimmedOrEmpty(const QString *text)
{
    return text ? trimmed(*text) : QString();
}

qsizetype characterCount(const QString &text)
{
    const auto joinable = [](QChar unit) { return unit.unicode() >= 0x80 || unit == u'\r'; };
    const auto first = std::find_if(text.cbegin(), text.cend(), joinable);
    if (first == text.cend())
        return text.size();
    // Every unit before the one ahead of the first joinable unit is a cluster of its own; ICU
    // counts only from there (a long ASCII text with a mark at its end costs little).
    const qsizetype from = std::max<qsizetype>(first - text.cbegin() - 1, 0);
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status))
        return text.size();
    const icu::UnicodeString rest(
        false, reinterpret_cast<const UChar *>(text.utf16()) + from, int32_t(text.size() - from));
    iterator->setText(rest);
    qsizetype clusters = from;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE)
        ++clusters;
    return clusters;
}

QString prefixCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    // Never more clusters than units.
    if (count >= text.size())
        return text;
    // Only the head is looked at: a cut of a long text costs what it keeps. The first `count`
    // units are as many clusters when the unit after them, too, is one that nothing joins.
    if (unitsAreClusters(QStringView(text).first(count + 1)))
        return text.left(count);
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status))
        return text.left(count);
    // A read-only alias: the text is not copied.
    const icu::UnicodeString icuText(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    iterator->setText(icuText);
    int32_t at = iterator->first();
    for (qsizetype taken = 0; taken < count; ++taken) {
        at = iterator->next();
        if (at == icu::BreakIterator::DONE)
            return text;
    }
    return text.left(at);
}

QString suffixCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (unitsAreClusters(text))
        return text.right(count);
    const auto boundaries = clusterBoundaries(text);
    const qsizetype clusters = qsizetype(boundaries.size()) - 1;
    if (clusters <= count)
        return text;
    return text.mid(boundaries[size_t(clusters - count)]);
}

qsizetype scalarCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString prefixScalars(const QString &text, qsizetype count)
{
    qsizetype scalars = 0;
    qsizetype i = 0;
    while (i < text.size() && scalars < count) {
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        ++scalars;
    }
    return text.left(i);
}

qsizetype utf8Length(const QString &text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

QString prefixUtf8Bytes(const QString &text, qsizetype bytes)
{
    if (utf8Length(text) <= bytes)
        return text;
    const auto boundaries = clusterBoundaries(text);
    qsizetype best = 0;
    for (size_t i = 1; i < boundaries.size(); ++i) {
        if (utf8Length(text.left(boundaries[i])) > bytes)
            break;
        best = boundaries[i];
    }
    return text.left(best);
}

QString lowercased(const QString &text)
{
    icu::UnicodeString value = toIcu(text);
    value.toLower(icu::Locale::getRoot());
    return fromIcu(value);
}

QString uppercased(const QString &text)
{
    icu::UnicodeString value = toIcu(text);
    value.toUpper(icu::Locale::getRoot());
    return fromIcu(value);
}

QString caseFolded(const QString &text)
{
    icu::UnicodeString value = toIcu(text);
    value.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(value);
}

QString folded(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return caseFolded(text);
    icu::UnicodeString value = toIcu(text);
    value.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString decomposed = nfd->normalize(value, status);
    if (U_FAILURE(status))
        return fromIcu(value);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    return fromIcu(stripped);
}

bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return caseFolded(a) == caseFolded(b);
}

bool containsIgnoringCase(const QString &haystack, const QString &needle)
{
    return caseFolded(haystack).contains(caseFolded(needle));
}

int compareByScalars(const QString &a, const QString &b)
{
    // Without surrogates UTF-16 order is scalar order: only astral text needs decoding.
    const auto hasSurrogate = [](const QString &text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar unit) { return unit.isSurrogate(); });
    };
    if (!hasSurrogate(a) && !hasSurrogate(b)) {
        const int order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const std::u32string left = a.toStdU32String();
    const std::u32string right = b.toStdU32String();
    return left < right ? -1 : (right < left ? 1 : 0);
}

bool isLineBreak(char16_t unit)
{
    switch (unit) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

} // namespace velmora::text
