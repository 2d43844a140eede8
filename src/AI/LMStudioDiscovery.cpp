#include "AI/LMStudioDiscovery.h"

#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::LMStudioDiscovery {

QString Model::label() const
{
    const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.constLast().isEmpty())
        return id;
    return pieces.constLast();
}

Failure::Failure(Kind kind, std::optional<UserDefaults> settings, QString detail)
    : Error(u"local model server probe failed"_s)
    , m_kind(kind)
    , m_settings(std::move(settings))
    , m_detail(std::move(detail))
{ }

Failure Failure::unreachable(UserDefaults settings, QString detail)
{
    return Failure(Kind::unreachable, std::move(settings), std::move(detail));
}

Failure Failure::notLMStudio(UserDefaults settings)
{
    return Failure(Kind::notLMStudio, std::move(settings), {});
}

Failure Failure::noModelsLoaded()
{
    return Failure(Kind::noModelsLoaded, std::nullopt, {});
}

QString Failure::userMessage() const
{
    const QString address = m_settings ? Config::lmStudioBaseURL(*m_settings) : QString();
    switch (m_kind) {
    case Kind::unreachable:
        return u"Can't reach LM Studio at "_s + address + u". "_s + u"Start it and turn on its local server. ("_s
            + m_detail + u")"_s;
    case Kind::notLMStudio:
        return u"Something answered at "_s + address + u", but it isn't "_s + u"an LM Studio server."_s;
    case Kind::noModelsLoaded:
        return u"LM Studio is running but has no model loaded. Load one in LM Studio, then check again."_s;
    }
    return {};
}

QList<Model> parse(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data = document.isObject() ? document.object().value(u"data"_s) : QJsonValue();
    QList<Model> result;
    if (!data.isArray())
        return result;
    QSet<QString> seen;
    for (const QJsonValue &entry : data.toArray()) {
        const QJsonValue id = entry.toObject().value(u"id"_s);
        if (!id.isString())
            continue;
        const QString trimmed = text::trimmed(id.toString());
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        result.append({ trimmed });
    }
    return result;
}

QList<LLMModel> catalogue(const QList<Model> &models)
{
    QList<LLMModel> result;
    for (const Model &model : models)
        result.append({ model.id, model.label(), LLMProvider::lmStudio, false, std::nullopt, std::nullopt });
    return result;
}

QCoro::Task<QList<Model>> models(TaskContext context, QString baseURL, UserDefaults settings,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout, bool remoteConfirmed)
{
    const QUrl url = Config::lmStudioURL(u"models"_s, baseURL);
    // The local route reaches past this machine only where the user said so.
    if (!remoteConfirmed && !Config::isLoopback(url.toString()))
        throw Failure::unreachable(settings, u"only a server on this machine can be used"_s);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer ll-server");
    request.setTransferTimeout(int(timeout.count()));
    HttpReply reply;
    try {
        reply = co_await Http::send(context, session, request, "GET");
    } catch (const URLTransportError &transport) {
        throw Failure::unreachable(settings, transport.userMessage());
    }
    if (!reply.status)
        throw Failure::notLMStudio(settings);
    if (!reply.isSuccess())
        throw Failure::unreachable(settings, u"HTTP "_s + QString::number(*reply.status));
    const QList<Model> found = parse(reply.body);
    if (!found.isEmpty())
        co_return found;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue data = document.isObject() ? document.object().value(u"data"_s) : QJsonValue();
    bool listOfObjects = data.isArray();
    for (const QJsonValue &entry : data.toArray())
        listOfObjects = listOfObjects && entry.isObject();
    if (listOfObjects)
        throw Failure::noModelsLoaded();
    throw Failure::notLMStudio(settings);
}

} // namespace velmora::LMStudioDiscovery
