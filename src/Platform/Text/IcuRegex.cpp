#include "IcuRegex.h"

#include <algorithm>

#include <unicode/regex.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace velmora::text {

namespace {

// A read-only alias of the QString's buffer; the QString must outlive it.
icu::UnicodeString aliasOf(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

} // namespace

IcuRegex::IcuRegex(std::shared_ptr<const icu::RegexPattern> pattern)
    : m_pattern(std::move(pattern))
{ }

std::optional<IcuRegex> IcuRegex::compile(const QString &pattern, bool caseInsensitive)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (!compiled || U_FAILURE(status))
        return std::nullopt;
    return IcuRegex(std::shared_ptr<const icu::RegexPattern>(std::move(compiled)));
}

QString IcuRegex::escaped(const QString &text)
{
    QString result;
    result.reserve(text.size() * 2);
    for (const uint scalar : text.toUcs4()) {
        const auto c = char32_t(scalar);
        if (c < 0x80 && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            result += QChar(char16_t(c));
        else if (c >= 0x80 && (QChar::isLetterOrNumber(c) || QChar::isMark(c)))
            result += QString::fromUcs4(&c, 1);
        else
            result += u"\\x{"_s + QString::number(uint(c), 16) + u'}';
    }
    return result;
}

QList<IcuRegex::Match> IcuRegex::matches(const QString &text) const
{
    QList<Match> result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (!matcher || U_FAILURE(status))
        return result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status))
            break;
        result.append({ start, end });
    }
    return result;
}

bool IcuRegex::matchesWhole(const QString &text) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (!matcher || U_FAILURE(status))
        return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

std::optional<bool> IcuRegex::foundIn(const QString &text, int timeLimit) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (!matcher || U_FAILURE(status))
        return std::nullopt;
    matcher->setTimeLimit(std::max(timeLimit, 1), status);
    const bool found = matcher->find(0, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return found;
}

QString IcuRegex::replacingLiterally(const QString &text, const QString &replacement) const
{
    const QList<Match> found = matches(text);
    if (found.isEmpty())
        return text;
    QString result;
    qsizetype last = 0;
    for (const Match &match : found) {
        result += QStringView(text).mid(last, match.start - last);
        result += replacement;
        last = match.end;
    }
    result += QStringView(text).mid(last);
    return result;
}

} // namespace velmora::text
