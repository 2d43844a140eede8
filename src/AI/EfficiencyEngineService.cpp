/*
 * Asks a backend for goal contracts and for follow-ups to decisions, decodes the replies, and
 * renders a follow-up as Markdown. generate and contracts build their request through
 * followUpRequest, await the reply and pass its body to a decoder that unwraps the success
 * envelope. A follow-up body is read twice: once into JSON values, once by ExactNumberReader for
 * whole numbers too large for a double. Those are stored under JSON pointers relative to the
 * fields, and render rebuilds the same pointers to find them, so both sides must form paths alike.
 * Failures are thrown.
 */
#include "AI/EfficiencyEngineService.h"

#include "Models/Coding/JsonCoding.h"
#include "Net/BackendEndpoints.h"
#include "Net/BackendPinning.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::EfficiencyEngineService {

namespace {

constexpr int contractsTimeoutMs = 20000;
constexpr int followUpTimeoutMs = 120000;
// Measured in characters from the end of the source text, as generate sends its suffix.
constexpr qsizetype followUpSourceCap = 12000;

// Throws before anything is sent when the base is blank or just a slash, or when backendEndpoint
// gives no URL. The token is attached only once a URL has been accepted.
QNetworkRequest followUpRequest(const QString &base, const QString &path, const QString &token,
    const DecisionLogService::Backend &backend, int timeoutMs)
{
    if (text::trimmed(base).isEmpty() || text::trimmed(base) == u"/"_s)
        throw Failure::notConfigured();
    const std::optional<QUrl> url = DecisionLogService::backendEndpoint(base, path, backend.environment);
    if (!url)
        throw DecisionLogService::LedgerError::refusedEndpoint();
    QNetworkRequest request(*url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Authorization", BackendEndpoints::bearer(token));
    return request;
}

QNetworkAccessManager &sessionOf(const DecisionLogService::Backend &backend)
{
    return backend.session ? *backend.session : BackendPinning::shared();
}

// The envelope's `data` when `success` is true.
QJsonValue envelopeData(const QByteArray &body)
{
    const json::Reader envelope(json::parse(body), CodingOptions {});
    // A reply that says success is false ends as malformed here, even when its HTTP status was a
    // success.
    if (!envelope.boolean(u"success"_s))
        throw Failure::malformed();
    // Tells a missing key from one present with null; a null goes on to the decoder of the caller.
    if (!envelope.object().contains(u"data"_s))
        throw Failure::malformed();
    return envelope.object().value(u"data"_s);
}

Contract decodeContract(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader contract(value, options, path);
    return { contract.string(u"goalType"_s), contract.string(u"label"_s), contract.string(u"optimizes"_s),
        contract.strings(u"fields"_s) };
}

ActionItem decodeItem(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader item(value, options, path);
    ActionItem decoded;
    decoded.title = item.string(u"title"_s);
    decoded.owner = item.optionalString(u"owner"_s);
    decoded.due = item.optionalString(u"due"_s);
    decoded.ask = item.optionalString(u"ask"_s);
    // The nested score is decoded with the options and path handed in by the reader.
    decoded.efficiency = item.value(u"efficiency"_s, [](const QJsonValue &v, const CodingOptions &o, const QString &p) {
        const json::Reader score(v, o, p);
        return Efficiency { score.number(u"score"_s), score.strings(u"missing"_s), score.strings(u"reasons"_s) };
    });
    return decoded;
}

FollowUp followUpOf(const QJsonValue &value)
{
    const json::Reader followUp(value, CodingOptions {});
    FollowUp decoded;
    decoded.goalType = followUp.string(u"goalType"_s);
    decoded.label = followUp.string(u"label"_s);
    // Taken as a raw object instead of through named fields, because its keys are not fixed here;
    // render walks whatever keys it holds.
    const QJsonValue fields = followUp.object().value(u"fields"_s);
    if (!fields.isObject())
        throw Failure::malformed();
    decoded.fields = fields.toObject();
    decoded.actionItems = json::toList(followUp.array(u"actionItems"_s, decodeItem));
    decoded.efficiencyScore = followUp.number(u"efficiencyScore"_s);
    decoded.model = followUp.optionalString(u"model"_s);
    return decoded;
}

// Every score rounds half away from zero, as std::round does.
QString scoreBar(double score)
{
    // Limits the score before the conversion to int, which would be undefined for a huge value.
    // 0.5 gives 2.5 steps and so three filled blocks; a negative score gives none, and 1 or more
    // gives five.
    const double steps = score < 1 ? 5 * std::max(score, 0.0) : 5;
    const int filled = std::clamp(int(std::round(steps)), 0, 5);
    return QString(filled, u'█') + QString(5 - filled, u'░');
}

// The JSON pointer segment of a key.
QString pointerSegment(const QString &key)
{
    QString segment = key;
    // The tilde must be escaped first: "a/b~c" becomes "a/b~0c" and then "a~1b~0c". In the other
    // order the tilde of a fresh "~1" would be escaped again.
    return u"/"_s + segment.replace(u"~"_s, u"~0"_s).replace(u"/"_s, u"~1"_s);
}

// Walks a follow-up reply and keeps the text of every whole number under data.fields beyond
// 2^53, which the document model would round to a double.
class ExactNumberReader final : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Keyed by pointer below the fields, with its leading slash, such as "/targets/1".
    QHash<QString, QString> numbers;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return whole(value, std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return whole(value, std::to_string(value)); }
    bool number_float(number_float_t, const string_t &text) override
    {
        // Only an integer literal beyond the 64-bit range arrives here without "." or exponent.
        if (text.find_first_of(".eE") == string_t::npos)
            record(text);
        // Comes after record, which peeks at the current position; scalar then moves an enclosing
        // array on to its next element.
        return scalar();
    }
    bool string(string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t &key) override
    {
        // A key arrives only inside an object, so a frame exists. It names the value that follows
        // and is overwritten by the next key.
        m_frames.back().key = QString::fromStdString(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // One open container: the index is used by arrays, the key by objects.
    struct Frame
    {
        bool array = false;
        qsizetype index = 0;
        QString key;
    };

    // Segment of the value now starting. It advances the array index, so it must run exactly once
    // per value, whether scalar or container; peekSegment is the variant without that effect. The
    // root value has an empty segment.
    QString nextSegment()
    {
        if (m_frames.empty())
            return {};
        Frame &frame = m_frames.back();
        return frame.array ? u"/"_s + QString::number(frame.index++) : pointerSegment(frame.key);
    }
    bool scalar()
    {
        (void)nextSegment();
        return true;
    }
    template<typename T> bool whole(T value, const std::string &text)
    {
        // 2^53 is 9007199254740992. The next whole number, 9007199254740993, has no double of its
        // own and is recorded; the limit itself is exact and is not.
        constexpr T limit = T(1) << 53;
        if (value > limit || (std::is_signed_v<T> && value < -limit))
            record(text);
        return scalar();
    }
    void record(const std::string &text)
    {
        // Only the members of data.fields: "/data/fields" and at least one segment more.
        const QString at = m_path.join(QString()) + peekSegment();
        static const QString prefix = u"/data/fields/"_s;
        // For the second element of the array "targets" the full path is "/data/fields/targets/1".
        // Cutting one less than the prefix length keeps the slash, giving "/targets/1", the form
        // inlineAt looks up.
        if (at.startsWith(prefix))
            numbers.insert(at.mid(prefix.size() - 1), QString::fromStdString(text));
    }
    QString peekSegment() const
    {
        if (m_frames.empty())
            return {};
        const Frame &frame = m_frames.back();
        return frame.array ? u"/"_s + QString::number(frame.index) : pointerSegment(frame.key);
    }
    bool open(bool array)
    {
        // The segment is taken from the parent, so this has to happen before the new frame is
        // pushed. The root adds an empty string, which keeps the path and the frames equally long
        // for close.
        m_path.append(nextSegment());
        m_frames.push_back(Frame { array, 0, {} });
        return true;
    }
    bool close()
    {
        m_frames.pop_back();
        m_path.removeLast();
        return true;
    }

    std::vector<Frame> m_frames;
    QStringList m_path;
};

QHash<QString, QString> exactWholeNumbers(const QByteArray &body)
{
    ExactNumberReader reader;
    // On a parse error nothing is kept, and numbers then show as their double value.
    if (!nlohmann::json::sax_parse(body.cbegin(), body.cend(), &reader))
        return {};
    return reader.numbers;
}

bool scalarOrder(const QString &a, const QString &b)
{
    return text::compareByScalars(a, b) < 0;
}

QString numberText(double number)
{
    if (!std::isfinite(number))
        return QString::number(number);
    if (number == std::round(number)) {
        // Also catches negative zero, which would otherwise print with a minus sign.
        if (number == 0)
            return u"0"_s;
        // Whole numbers in full decimal, also beyond the 64-bit range, never with an exponent.
        std::array<char, 400> digits {};
        // The largest double has 309 digits before the point, so the buffer holds any finite whole
        // value with its sign.
        const auto written
            = std::to_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::fixed, 0);
        return QString::fromLatin1(digits.data(), written.ptr - digits.data());
    }
    // The fewest digits that read back as the same double, so 0.1 shows as "0.1".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString markdownText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A line break inside the text would end the list item or heading it is placed in, so it
        // becomes a blank.
        if (text::isLineBreak(unit)) {
            escaped.append(u' ');
            continue;
        }
        // A backslash before each of these makes Markdown show them literally: "a*b" becomes
        // "a\*b".
        if (QStringView(u"\\`*_[]<>|~#!&").contains(c))
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

QString unavailableMarkdown(const QString &description)
{
    // The description is escaped because an underscore in it could otherwise close the surrounding
    // emphasis early.
    return u"_Follow-up unavailable: "_s + markdownText(description) + u"_"_s;
}

Failure Failure::http(int status, const QString &message)
{
    // The message from the reply wins; without one, status 502 reads "Follow-up failed (502)."
    return Failure(message.isEmpty() ? u"Follow-up failed ("_s + QString::number(status) + u")."_s : message);
}

Failure Failure::notConfigured()
{
    return Failure(u"Follow-ups need a backend — set BACKEND_URL."_s);
}

Failure Failure::malformed()
{
    return Failure(u"The follow-up came back in an unreadable shape."_s);
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments while
// it is suspended.
QCoro::Task<QList<Contract>> contracts(
    TaskContext context, QString base, QString token, DecisionLogService::Backend backend)
{
    const QNetworkRequest request = followUpRequest(base, u"api/goal-contracts"_s, token, backend, contractsTimeoutMs);
    const HttpReply reply = co_await Http::send(context, sessionOf(backend), request, "GET");
    // A reply without any status is not treated as an HTTP failure here and goes on to decoding.
    // The empty message selects the generic text with the status number.
    if (reply.status && !reply.isSuccess())
        throw Failure::http(*reply.status, {});
    co_return decodeContracts(reply.body);
}

QCoro::Task<FollowUp> generate(TaskContext context, QString decisionID, std::optional<QString> goalType,
    std::optional<QString> sourceText, QString base, QString token, DecisionLogService::Backend backend)
{
    // The id came from a reply: it may only ever be one path segment, and a locally kept row has
    // no backend decision to follow up.
    const std::optional<QString> segment = DecisionLogService::rowPathSegment(decisionID);
    // Checked before the path is built, so an id that gives no segment fails without a request.
    if (!segment)
        throw Failure::malformed();
    QNetworkRequest request
        = followUpRequest(base, u"api/decisions/"_s + *segment + u"/follow-up"_s, token, backend, followUpTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    QJsonObject body;
    // An absent and an empty value are treated alike: the key is left out of the body.
    if (goalType && !goalType->isEmpty())
        body.insert(u"goalType"_s, *goalType);
    // Keeps the end of a long text and drops its beginning.
    if (sourceText && !sourceText->isEmpty())
        body.insert(u"text"_s, text::suffixCharacters(*sourceText, followUpSourceCap));
    const HttpReply reply
        = co_await Http::send(context, sessionOf(backend), request, "POST", json::serialize(QJsonValue(body)));
    if (reply.status && !reply.isSuccess())
        throw Failure::http(*reply.status, Http::flatErrorText(reply.body));
    co_return decodeFollowUp(reply.body);
}

QList<Contract> decodeContracts(const QByteArray &body)
{
    try {
        return json::toList(json::Reader::decodeArray(envelopeData(body), {}, {}, decodeContract));
    } catch (const DecodingError &) {
        // Callers see one kind of error for an unreadable reply; a Failure thrown by envelopeData
        // passes through unchanged.
        throw Failure::malformed();
    }
}

FollowUp decodeFollowUp(const QByteArray &body)
{
    try {
        FollowUp followUp = followUpOf(envelopeData(body));
        // Read from the original bytes, since the decoded values may already have lost the last
        // digits.
        followUp.exactNumbers = exactWholeNumbers(body);
        return followUp;
    } catch (const DecodingError &) {
        throw Failure::malformed();
    }
}

// "next_step-owner" becomes "Next step owner": both separators split, empty pieces from doubled
// separators vanish, and only the first piece is capitalised. A key made of separators alone comes
// back as it is.
QString humanize(const QString &key)
{
    QStringList pieces;
    for (const QString &piece : key.split(u'_'))
        for (const QString &part : piece.split(u'-'))
            if (!part.isEmpty())
                pieces.append(part);
    if (pieces.isEmpty())
        return key;
    QString &first = pieces.first();
    // The width of the first code point, so a letter stored as a surrogate pair is upper-cased
    // whole.
    const qsizetype headLength = text::scalarAt(first, 0).width;
    first = first.left(headLength).toUpper() + first.mid(headLength);
    return pieces.join(u' ');
}

namespace {

// The one-line text of the value at `pointer` under the follow-up's fields; a whole number that a
// double could not hold shows as sent.
std::optional<QString> inlineAt(
    const QJsonValue &value, const QString &pointer, const QHash<QString, QString> &exactNumbers)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString trimmed = text::trimmed(value.toString());
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    case QJsonValue::Double:
        if (const auto exact = exactNumbers.constFind(pointer); exact != exactNumbers.constEnd())
            return *exact;
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? u"yes"_s : u"no"_s;
    case QJsonValue::Array: {
        QStringList texts;
        const QJsonArray array = value.toArray();
        // The pointer uses the element's own index, also when blank elements before it were
        // dropped; a running count of the kept texts would miss the exact numbers.
        for (qsizetype i = 0; i < array.size(); ++i)
            if (const std::optional<QString> text
                = inlineAt(array.at(i), pointer + u"/"_s + QString::number(i), exactNumbers))
                texts.append(*text);
        return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.join(u"; "_s));
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // A fixed order makes the same object give the same text: {"owner": "Ana", "days": 3}
        // reads "Days: 3 · Owner: Ana".
        std::sort(keys.begin(), keys.end(), scalarOrder);
        QStringList texts;
        for (const QString &key : keys)
            if (const std::optional<QString> text
                = inlineAt(object.value(key), pointer + pointerSegment(key), exactNumbers))
                texts.append(humanize(key) + u": "_s + *text);
        return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.join(u" · "_s));
    }
    // No text for these, so lists and objects leave them out and render shows the field as not
    // recorded.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> inlineText(const QJsonValue &value)
{
    // No exact numbers are at hand here, so whole numbers beyond 2^53 show as their double value.
    return inlineAt(value, {}, {});
}

QString render(const FollowUp &followUp, const QStringList &fieldOrder)
{
    QStringList lines { u"### Follow-up — "_s + markdownText(followUp.label) };
    QStringList keys;
    // Known keys come first in the order asked for, and those absent from the reply are passed
    // over. Remaining keys follow below in scalar order, so no field is lost.
    for (const QString &key : fieldOrder)
        if (followUp.fields.contains(key))
            keys.append(key);
    QStringList rest;
    for (const QString &key : followUp.fields.keys())
        if (!fieldOrder.contains(key))
            rest.append(key);
    std::sort(rest.begin(), rest.end(), scalarOrder);
    keys += rest;
    const QString none = u"_none recorded_"_s;
    for (const QString &key : std::as_const(keys)) {
        const QString label = markdownText(humanize(key));
        const QJsonValue value = followUp.fields.value(key);
        // Built from the raw key, not from the humanized label, because the exact numbers are
        // stored under the raw key.
        const QString pointer = pointerSegment(key);
        // Two or more elements become nested bullets. An array of one reads better on the label's
        // own line and goes through inlineAt below, as does an empty one, which ends as none
        // recorded.
        if (value.isArray() && value.toArray().size() >= 2) {
            QStringList texts;
            const QJsonArray elements = value.toArray();
            for (qsizetype i = 0; i < elements.size(); ++i)
                if (const std::optional<QString> text
                    = inlineAt(elements.at(i), pointer + u"/"_s + QString::number(i), followUp.exactNumbers))
                    texts.append(markdownText(*text));
            // Elements can all be blank or null; the label then gets the placeholder instead of an
            // empty list.
            if (texts.isEmpty()) {
                lines.append(u"- **"_s + label + u":** "_s + none);
                continue;
            }
            lines.append(u"- **"_s + label + u":**"_s);
            for (const QString &text : std::as_const(texts))
                lines.append(u"  - "_s + text);
            continue;
        }
        const std::optional<QString> text = inlineAt(value, pointer, followUp.exactNumbers);
        lines.append(u"- **"_s + label + u":** "_s + (text ? markdownText(*text) : none));
    }
    // The blank line ends the bullet list, so the text after it starts a paragraph of its own.
    lines.append(QString());
    if (followUp.actionItems.isEmpty()) {
        lines.append(u"_No action items were supported by the transcript._"_s);
        return lines.join(u'\n');
    }
    lines.append(u"**Action items** — scored on owner, date, and one clear ask"_s);
    for (const ActionItem &item : followUp.actionItems) {
        QString line = u"- "_s + scoreBar(item.efficiency.score) + u" "_s + markdownText(item.title);
        QStringList details;
        if (item.owner && !item.owner->isEmpty())
            details.append(markdownText(*item.owner));
        if (item.due && !item.due->isEmpty())
            details.append(u"due "_s + markdownText(*item.due));
        // The dash appears only with an owner or a due date after it, as in "— Ana, due Friday".
        if (!details.isEmpty())
            line += u" — "_s + details.join(u", "_s);
        lines.append(line);
        // An indented bullet under the item naming what it lacks; an item with nothing missing
        // gets no second line.
        if (!item.efficiency.missing.isEmpty()) {
            QStringList needs;
            for (const QString &missing : item.efficiency.missing)
                needs.append(markdownText(humanize(missing)));
            lines.append(u"  - _needs: "_s + needs.join(u", "_s) + u"_"_s);
        }
    }
    return lines.join(u'\n');
}

} // namespace velmora::EfficiencyEngineService
