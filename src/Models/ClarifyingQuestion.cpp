/*
 * Turns a model's free-form reply into questions ready to show, and converts finished questions to
 * and from their own JSON form. decode() cuts the JSON out of the reply, reads it into the
 * Envelope, Wire and WireOption structures, and passes each entry to convert(), which trims,
 * checks, limits and assigns ids. toJson() and fromJson() use a separate form that carries the
 * ids, so they survive a round trip.
 */
#include "ClarifyingQuestion.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Limits the entries looked at, not the questions produced: when the first of three entries is
// unusable, the third is still not tried.
constexpr qsizetype maximumQuestions = 2;
constexpr qsizetype minimumOptions = 2;
constexpr qsizetype maximumOptions = 4;
constexpr qsizetype headerCharacterLimit = 14;

// The model's reply form: no ids, most keys optional.
struct WireOption
{
    QString label;
    std::optional<QString> detail;

    static WireOption fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        return { reader.string(u"label"_s), reader.optionalString(u"detail"_s) };
    }
};

struct Wire
{
    QString question;
    std::optional<QString> header;
    std::vector<WireOption> options;
    std::optional<bool> multiSelect;

    static Wire fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        return { reader.string(u"question"_s), reader.optionalString(u"header"_s),
            reader.array(u"options"_s, &WireOption::fromJson), reader.optionalBoolean(u"multiSelect"_s) };
    }
};

struct Envelope
{
    // Absent counts as yes; only an explicit false stops decode().
    std::optional<bool> needed;
    std::optional<std::vector<Wire>> questions;

    static Envelope fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        Envelope envelope { reader.optionalBoolean(u"needed"_s), std::nullopt };
        // Keeps a reply without the key apart from one with an empty list.
        if (reader.has(u"questions"_s))
            envelope.questions = reader.array(u"questions"_s, &Wire::fromJson);
        return envelope;
    }
};

// Folds blank text into "absent", so callers have one case to handle instead of two.
std::optional<QString> nonBlank(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString trimmedValue = text::trimmed(*value);
    if (trimmedValue.isEmpty())
        return std::nullopt;
    return trimmedValue;
}

std::optional<ClarifyingQuestion> convert(const Wire &wire)
{
    const QString question = text::trimmed(wire.question);
    if (question.isEmpty())
        return std::nullopt;
    QList<ClarifyingQuestion::Option> options;
    for (const WireOption &option : wire.options) {
        const QString label = text::trimmed(option.label);
        if (!label.isEmpty())
            options.append({ QUuid::createUuid(), label, nonBlank(option.detail) });
    }
    // Counted after blank labels are dropped: "Yes" and "  " leave one option, which is no choice,
    // so the whole question is discarded. Too many options are merely cut to the first four below.
    if (options.size() < minimumOptions)
        return std::nullopt;
    // A blank header gets the same default as a missing one.
    const QString header = text::prefixCharacters(nonBlank(wire.header).value_or(u"Clarify"_s), headerCharacterLimit);
    return ClarifyingQuestion { QUuid::createUuid(), question, header, options.mid(0, maximumOptions),
        wire.multiSelect.value_or(false) };
}

} // namespace

QJsonObject ClarifyingQuestion::Option::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id);
    writer.set(u"label"_s, label);
    writer.setOptional(u"detail"_s, detail);
    return writer.object();
}

ClarifyingQuestion::Option ClarifyingQuestion::Option::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return { reader.uuid(u"id"_s), reader.string(u"label"_s), reader.optionalString(u"detail"_s) };
}

QList<ClarifyingQuestion> ClarifyingQuestion::decode(const QString &reply)
{
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    // Also rejects a closing brace that comes before the opening one, as in "} {", where the
    // length computed below would not be positive.
    if (open < 0 || close < 0 || close <= open)
        return {};
    Envelope envelope;
    try {
        // The + 1 keeps the closing brace. The whole envelope is decoded inside this one try, so a
        // DecodingError from a single entry drops all questions, even if that entry lies past the
        // limit.
        envelope = Envelope::fromJson(json::parse(reply.mid(open, close - open + 1).toUtf8()), {}, {});
    } catch (const DecodingError &) {
        return {};
    }
    // Comparing the optional with false is true only when a value is present and false.
    if (envelope.needed == false || !envelope.questions)
        return {};
    QList<ClarifyingQuestion> questions;
    for (size_t i = 0; i < envelope.questions->size() && i < size_t(maximumQuestions); ++i) {
        if (auto question = convert(envelope.questions->at(i)))
            questions.append(*question);
    }
    return questions;
}

QJsonObject ClarifyingQuestion::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id);
    writer.set(u"question"_s, question);
    writer.set(u"header"_s, header);
    // The parameter hides the member of the same name, hence this->.
    writer.setArray(u"options"_s, this->options);
    writer.set(u"multiSelect"_s, multiSelect);
    return writer.object();
}

// Keeps the stored ids and does not apply the limits of decode() again.
ClarifyingQuestion ClarifyingQuestion::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    const auto decodedOptions = reader.array(u"options"_s, &Option::fromJson);
    return { reader.uuid(u"id"_s), reader.string(u"question"_s), reader.string(u"header"_s),
        QList<Option>(decodedOptions.begin(), decodedOptions.end()), reader.boolean(u"multiSelect"_s) };
}

// Either a picked option or typed text is enough to count as an answer.
bool ClarificationAnswer::isEmpty() const
{
    return selected.isEmpty() && text::isBlank(other);
}

} // namespace velmora
