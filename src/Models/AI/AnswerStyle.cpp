/*
 * Turns an answer style into its stored name and into an instruction that is added to a prompt.
 * One table row per style holds both texts, and rawValue(), instruction() and through it applied()
 * reach that row with rowOf(). JSON coding uses the raw value in both directions, and decoding
 * throws instead of falling back to a default.
 */
#include "AnswerStyle.h"

#include "Models/Coding/RawValueEnum.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct StyleRow
{
    AnswerStyle::Value value;
    QStringView raw;
    QStringView instruction;
};

// The rows stand in the order of AnswerStyle::Value, because rowOf() uses the enum value as the
// index: formal is 3 and must stay the fourth row. An empty instruction means that nothing is
// added to the prompt.
constexpr StyleRow styleRows[] = {
    { AnswerStyle::standard, u"standard", {} },
    { AnswerStyle::concise, u"concise",
        u"Write as briefly as the question allows. Keep every required section and every required field — shorten "
        u"the wording inside them, never the structure." },
    { AnswerStyle::explanatory, u"explanatory",
        u"Show the reasoning that leads to each conclusion, not only the conclusion. Keep the required structure "
        u"exactly; add the explanation inside it rather than around it." },
    { AnswerStyle::formal, u"formal",
        u"Use a neutral professional register: no contractions, no asides, no rhetorical questions. Do not change "
        u"the required structure or drop any required field." },
};

const StyleRow &rowOf(AnswerStyle style)
{
    return styleRows[int(style.value)];
}

} // namespace

QString AnswerStyle::rawValue() const
{
    return rowOf(*this).raw.toString();
}

std::optional<AnswerStyle> AnswerStyle::fromRawValue(const QString &raw)
{
    return enumFromRawValue<AnswerStyle>(raw);
}

QList<AnswerStyle> AnswerStyle::allCases()
{
    return { standard, concise, explanatory, formal };
}

std::optional<QString> AnswerStyle::instruction() const
{
    const QStringView text = rowOf(*this).instruction;
    if (text.isEmpty())
        return std::nullopt;
    return text.toString();
}

QString AnswerStyle::applied(const QString &prompt) const
{
    const auto line = instruction();
    // Without an instruction the prompt goes back as it came, outer white space included; with
    // one, "  Hi " becomes "Hi", a blank line and the instruction.
    if (!line)
        return prompt;
    const QString trimmed = text::trimmed(prompt);
    if (trimmed.isEmpty())
        return prompt;
    return trimmed + u"\n\n"_s + *line;
}

QJsonValue AnswerStyle::toJson(const CodingOptions &) const
{
    return rawValue();
}

AnswerStyle AnswerStyle::fromJson(const QJsonValue &value, const CodingOptions &, const QString &path)
{
    // A number or null ends here as TypeMismatch, while a string that names no style ends below as
    // DataCorrupted.
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, u"expected a string"_s);
    if (auto style = fromRawValue(value.toString()))
        return *style;
    throw DecodingError(
        DecodingError::Kind::DataCorrupted, path, u"unknown answer style \"%1\""_s.arg(value.toString()));
}

} // namespace velmora
