/*
 * Fetches the backend's model list and swaps it into the catalogue only when the whole body
 * decodes. hydrate builds the address, sends one GET and hands a successful body to
 * decodeModelList; models() then turns the decoded rows into catalogue models. Each early exit
 * comes before setHydratedModels, the single write here.
 */
#include "AI/LLMCatalogHydration.h"

#include "Net/HttpExchange.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::LLMCatalog {

std::optional<std::pair<QList<CatalogEntry>, std::optional<RoutingAdvert>>> decodeModelList(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject() || !document.object().value(u"models"_s).isArray())
        return std::nullopt;
    const QJsonObject root = document.object();
    QList<CatalogEntry> rows;
    for (const QJsonValue &value : root.value(u"models"_s).toArray()) {
        const QJsonObject row = value.toObject();
        // One bad row rejects the whole list: "supportsVision" given as the string "true" yields
        // nullopt even when earlier rows were fine. An empty array still decodes, to no rows.
        if (!value.isObject() || !row.value(u"id"_s).isString() || !row.value(u"provider"_s).isString()
            || !row.value(u"supportsVision"_s).isBool())
            return std::nullopt;
        rows.append({ row.value(u"id"_s).toString(), row.value(u"provider"_s).toString(),
            row.value(u"supportsVision"_s).toBool() });
    }
    std::optional<RoutingAdvert> routing;
    const QJsonValue advert = root.value(u"routing"_s);
    // A missing or null advert means no routing, while one that is present but malformed fails the
    // whole decode, rows included.
    if (!advert.isUndefined() && !advert.isNull()) {
        const QJsonObject object = advert.toObject();
        const QJsonValue sentinel = object.value(u"sentinel"_s);
        if (!advert.isObject() || !object.value(u"auto"_s).isBool()
            || !(sentinel.isUndefined() || sentinel.isNull() || sentinel.isString()))
            return std::nullopt;
        routing = RoutingAdvert { object.value(u"auto"_s).toBool(),
            sentinel.isString() ? std::optional<QString>(sentinel.toString()) : std::nullopt };
    }
    return std::pair { rows, routing };
}

QCoro::Task<void> hydrate(TaskContext context, QString baseURL, QNetworkAccessManager &session)
{
    QString base = text::trimmed(baseURL);
    if (base.isEmpty())
        co_return;
    // Otherwise "host/" would become "host//api/llm/models". Only one slash is taken off.
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + u"/api/llm/models"_s, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        co_return;
    HttpReply reply;
    try {
        reply = co_await Http::send(context, session, QNetworkRequest(url), "GET");
    } catch (const Error &) {
        co_return;
    }
    if (!reply.isSuccess())
        co_return;
    const auto decoded = decodeModelList(reply.body);
    if (!decoded)
        co_return;
    // When no row converts to a model, the current list stays, and the decoded routing advert is
    // dropped with the rows.
    const QList<LLMModel> converted = models(decoded->first);
    if (!converted.isEmpty())
        setHydratedModels(converted, decoded->second);
}

} // namespace velmora::LLMCatalog
