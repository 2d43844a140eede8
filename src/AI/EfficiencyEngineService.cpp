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

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::EfficiencyEngineService {

namespace {

constexpr int contractsTimeoutMs = 20000;
constexpr int followUpTimeoutMs = 120000;
constexpr qsizetype followUpSourceCap = 12000;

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
    if (!envelope.boolean(u"success"_s))
        throw Failure::malformed();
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
    const QJsonValue fields = followUp.object().value(u"fields"_s);
    if (!fields.isObject())
        throw Failure::malformed();
    decoded.fields = fields.toObject();
    decoded.actionItems = json::toList(followUp.array(u"actionItems"_s, decodeItem));
    decoded.efficiencyScore = followUp.number(u"efficiencyScore"_s);
    decoded.model = followUp.optionalString(u"model"_s);
    return decoded;
}

QString scoreBar(double score)
{
    const double steps = score < 1 ? 5 * std::max(score, 0.0) : 5;
    const int filled = std::clamp(int(std::round(steps)), 0, 5);
    return QString(filled, u'█') + QString(5 - filled, u'░');
}

} // namespace

Failure Failure::http(int status, const QString &message)
{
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

QCoro::Task<QList<Contract>> contracts(
    TaskContext context, QString base, QString token, DecisionLogService::Backend backend)
{
    const QNetworkRequest request = followUpRequest(base, u"api/goal-contracts"_s, token, backend, contractsTimeoutMs);
    const HttpReply reply = co_await Http::send(context, sessionOf(backend), request, "GET");
    if (reply.status && !reply.isSuccess())
        throw Failure::http(*reply.status, {});
    co_return decodeContracts(reply.body);
}

QCoro::Task<FollowUp> generate(TaskContext context, QString decisionID, std::optional<QString> goalType,
    std::optional<QString> sourceText, QString base, QString token, DecisionLogService::Backend backend)
{
    // The id came from a reply: it may only ever be one plain path segment.
    const std::optional<QString> segment = Http::safePathSegment(decisionID);
    if (!segment)
        throw Failure::malformed();
    QNetworkRequest request
        = followUpRequest(base, u"api/decisions/"_s + *segment + u"/follow-up"_s, token, backend, followUpTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    QJsonObject body;
    if (goalType && !goalType->isEmpty())
        body.insert(u"goalType"_s, *goalType);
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
        throw Failure::malformed();
    }
}

FollowUp decodeFollowUp(const QByteArray &body)
{
    try {
        return followUpOf(envelopeData(body));
    } catch (const DecodingError &) {
        throw Failure::malformed();
    }
}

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
    const qsizetype headLength = text::scalarAt(first, 0).width;
    first = first.left(headLength).toUpper() + first.mid(headLength);
    return pieces.join(u' ');
}

std::optional<QString> inlineText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString trimmed = text::trimmed(value.toString());
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    }
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (number == std::round(number) && std::abs(number) < 9.2e18)
            return QString::number(qint64(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? u"yes"_s : u"no"_s;
    case QJsonValue::Array: {
        QStringList texts;
        for (const QJsonValue &element : value.toArray())
            if (const std::optional<QString> text = inlineText(element))
                texts.append(*text);
        return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.join(u"; "_s));
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        QStringList texts;
        for (const QString &key : keys)
            if (const std::optional<QString> text = inlineText(object.value(key)))
                texts.append(humanize(key) + u": "_s + *text);
        return texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.join(u" · "_s));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

QString render(const FollowUp &followUp, const QStringList &fieldOrder)
{
    QStringList lines { u"### Follow-up — "_s + followUp.label };
    QStringList keys;
    for (const QString &key : fieldOrder)
        if (followUp.fields.contains(key))
            keys.append(key);
    QStringList rest;
    for (const QString &key : followUp.fields.keys())
        if (!fieldOrder.contains(key))
            rest.append(key);
    std::sort(rest.begin(), rest.end());
    keys += rest;
    const QString none = u"_none recorded_"_s;
    for (const QString &key : std::as_const(keys)) {
        const QString label = humanize(key);
        const QJsonValue value = followUp.fields.value(key);
        if (value.isArray() && value.toArray().size() >= 2) {
            QStringList texts;
            for (const QJsonValue &element : value.toArray())
                if (const std::optional<QString> text = inlineText(element))
                    texts.append(*text);
            if (texts.isEmpty()) {
                lines.append(u"- **"_s + label + u":** "_s + none);
                continue;
            }
            lines.append(u"- **"_s + label + u":**"_s);
            for (const QString &text : std::as_const(texts))
                lines.append(u"  - "_s + text);
            continue;
        }
        lines.append(u"- **"_s + label + u":** "_s + inlineText(value).value_or(none));
    }
    lines.append(QString());
    if (followUp.actionItems.isEmpty()) {
        lines.append(u"_No action items were supported by the transcript._"_s);
        return lines.join(u'\n');
    }
    lines.append(u"**Action items** — scored on owner, date, and one clear ask"_s);
    for (const ActionItem &item : followUp.actionItems) {
        QString line = u"- "_s + scoreBar(item.efficiency.score) + u" "_s + item.title;
        QStringList details;
        if (item.owner && !item.owner->isEmpty())
            details.append(*item.owner);
        if (item.due && !item.due->isEmpty())
            details.append(u"due "_s + *item.due);
        if (!details.isEmpty())
            line += u" — "_s + details.join(u", "_s);
        lines.append(line);
        if (!item.efficiency.missing.isEmpty()) {
            QStringList needs;
            for (const QString &missing : item.efficiency.missing)
                needs.append(humanize(missing));
            lines.append(u"  - _needs: "_s + needs.join(u", "_s) + u"_"_s);
        }
    }
    return lines.join(u'\n');
}

} // namespace velmora::EfficiencyEngineService
