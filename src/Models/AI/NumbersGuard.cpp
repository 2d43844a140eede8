/*
 * Reduces a written figure to one comparable text: lower-case, strip decoration, take off a
 * magnitude suffix, parse, multiply, print. "$1.5M" is stripped to "1.5m", parsed as 1.5 and
 * multiplied by 1e6, giving "1500000", the same as "1,500,000".
 */
#include "NumbersGuard.h"

#include "Platform/Text/UnicodeText.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::NumbersGuard {

namespace {

bool isRemoved(char32_t c)
{
    return c == U'$' || c == U'€' || c == U'£' || c == U',' || c == U'%'
        || u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// The whole text as a decimal floating-point number (an optional sign, digits, a fraction, an
// exponent, or inf/nan), or none.
std::optional<double> parseDouble(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // std::from_chars takes no leading plus, so one is skipped here.
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end || *begin == '+')
        return std::nullopt;
    double value = 0;
    const auto [rest, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Trailing characters or a value out of range make the whole text no number.
    if (error != std::errc() || rest != end)
        return std::nullopt;
    return value;
}

QString shortestText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

QString canonical(const QString &input)
{
    const QString lower = text::lowercased(input);
    const QString trimmed = text::trimmedSpacesAndTabs(lower);
    // Noted before the loop below strips the sign.
    const bool percent = trimmed.endsWith(u'%');

    QString stripped;
    stripped.reserve(trimmed.size());
    for (const char32_t c : trimmed.toUcs4()) {
        if (!isRemoved(c))
            stripped.append(QString::fromUcs4(&c, 1));
    }

    struct Suffix
    {
        QStringView text;
        double factor;
    };
    // The order matters: with "m" tried before "mm", "5mm" would be cut to "5m" and fail to parse.
    static constexpr Suffix suffixes[] = { { u"bn", 1e9 }, { u"mm", 1e6 }, { u"m", 1e6 }, { u"k", 1e3 } };
    double factor = 1;
    for (const Suffix &suffix : suffixes) {
        if (stripped.endsWith(suffix.text)) {
            stripped.chop(suffix.text.size());
            factor = suffix.factor;
            break;
        }
    }

    const std::optional<double> number = parseDouble(stripped);
    if (!number)
        return lower;
    const double value = *number * factor;
    // Below the bound the integer conversion is exact. It also keeps a million as "1000000", where
    // the shortest text would be "1e+06".
    const QString digits = std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15
        ? QString::number(qint64(value))
        : shortestText(value);
    return percent ? digits + u'%' : digits;
}

} // namespace velmora::NumbersGuard
