/*
 * Probes a local OpenAI-compatible server for its models and turns what goes wrong into a Failure
 * with a text for the user. models() checks the address, fetches the list and passes the body to
 * parse; when ids are found, noteContexts asks for their context sizes and stores them through
 * LocalModelGateway before the list is returned. When none are found, the body is looked at again
 * to tell a server without models from something else. catalogue turns the result into LLMModel
 * entries.
 */
#include "AI/LMStudioDiscovery.h"

#include "AI/LocalModelGateway.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::LMStudioDiscovery {

QString Model::label() const
{
    // "org/model-7b" gives "model-7b", and a trailing slash changes nothing since empty parts are
    // skipped. An id of slashes only leaves no pieces and is shown whole.
    const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.constLast().isEmpty())
        return id;
    return pieces.constLast();
}

// The base message is a fixed text; the address and the detail appear only in userMessage.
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
    // The address is worked out from the held settings when the message is asked for; the baseURL
    // that was probed isn't kept in the failure.
    const QString address = m_settings ? Config::lmStudioBaseURL(*m_settings) : QString();
    switch (m_kind) {
    case Kind::unreachable:
        return u"Can't reach a local model server at "_s + address
            + u". Start your OpenAI-compatible server (llama.cpp's server, LM Studio, vLLM or Ollama) with a model "_s
              u"loaded. ("_s
            + m_detail + u")"_s;
    case Kind::notLMStudio:
        return u"Something answered at "_s + address + u", but it isn't an OpenAI-compatible model server."_s;
    case Kind::noModelsLoaded:
        return u"The local model server is running but has no model loaded. Load one in it, then check again."_s;
    }
    return {};
}

// An unreadable body and a list without usable ids both give an empty result, which models() tells
// apart afterwards.
QList<Model> parse(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data = document.isObject() ? document.object().value(u"data"_s) : QJsonValue();
    QList<Model> result;
    if (!data.isArray())
        return result;
    QSet<QString> seen;
    for (const QJsonValue &entry : data.toArray()) {
        // toObject() gives an empty object for an entry of another type, so such an entry has no
        // id and is skipped.
        const QJsonValue id = entry.toObject().value(u"id"_s);
        if (!id.isString())
            continue;
        const QString trimmed = text::trimmed(id.toString());
        // Compared after trimming and with letter case: " a " and "a" are one model, "A" is
        // another. The first occurrence sets the place in the list.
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

namespace {

// A count of tokens: a whole positive number, nothing else.
std::optional<qint64> tokenCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The negated range also refuses NaN, and the upper bound keeps the cast to qint64 exact. 4096
    // passes, while 0 and 4096.5 give nullopt.
    if (!(number >= 1 && number <= 1e12) || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}

// A server built on llama.cpp: "n_ctx" of its default generation settings (newer ones also name
// it at the top level), the context of the one model it serves. None when it names none.
std::optional<qint64> propsContext(const QByteArray &body, bool &malformed)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        malformed = true;
        return std::nullopt;
    }
    const QJsonObject props = document.object();
    const QJsonValue settings = props.value(u"default_generation_settings"_s);
    // The nested value goes first: 8192 there and 32768 at the top level gives 8192. An unusable
    // nested value sets `malformed`, but the top level is still tried and may supply the answer.
    for (const QJsonValue &value : { settings.toObject().value(u"n_ctx"_s), props.value(u"n_ctx"_s) }) {
        if (value.isUndefined() || value.isNull())
            continue;
        if (const std::optional<qint64> tokens = tokenCount(value))
            return tokens;
        malformed = true;
    }
    return std::nullopt;
}

// LM Studio's own model list: each loaded model's context as loaded, else the most it takes.
QHash<QString, qint64> loadedContexts(const QByteArray &body, bool &malformed)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data = document.isObject() ? document.object().value(u"data"_s) : QJsonValue();
    QHash<QString, qint64> contexts;
    if (!data.isArray()) {
        malformed = true;
        return contexts;
    }
    for (const QJsonValue &entry : data.toArray()) {
        const QJsonObject model = entry.toObject();
        const QJsonValue id = model.value(u"id"_s);
        // A bad entry is marked and passed over, and the good ones around it still count.
        if (!entry.isObject() || !id.isString()) {
            malformed = true;
            continue;
        }
        // An entry with no "state" or another one is skipped without being marked malformed.
        if (model.value(u"state"_s) != QJsonValue(u"loaded"_s))
            continue;
        const QJsonValue loaded = model.value(u"loaded_context_length"_s);
        std::optional<qint64> tokens = tokenCount(loaded);
        // The maximum stands in only when the loaded length is absent or null. Loaded 4096 with a
        // maximum of 131072 gives 4096; a loaded length of 0 is unusable, so the entry is marked
        // malformed and not stored.
        if (!tokens && (loaded.isUndefined() || loaded.isNull()))
            tokens = tokenCount(model.value(u"max_context_length"_s));
        // Trimmed the same way as in parse, so that the lookup by model.id in noteContexts finds
        // it.
        if (tokens)
            contexts.insert(text::trimmed(id.toString()), *tokens);
        else
            malformed = true;
    }
    return contexts;
}

// Asks the server whose model list is at `models` (its root may carry a path of its own) what
// context its loaded models have, where it tells that up front, and keeps it for the answers'
// budgets. A server that tells nothing, or answers in another shape, leaves the budgets as they are.
QCoro::Task<void> noteContexts(TaskContext context, QUrl models, QString baseURL, QList<Model> found,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout)
{
    // Gives nullopt for a transport error or an unsuccessful status; other exceptions pass
    // through. It captures by reference, so each call has to be awaited inside this coroutine.
    const auto get = [&](const QString &path) -> QCoro::Task<std::optional<QByteArray>> {
        // Relative resolution keeps a path in front of the server's root: from "/proxy/v1/models",
        // "../props" leads to "/proxy/props".
        QNetworkRequest request(models.resolved(QUrl(path)));
        request.setRawHeader("Authorization", "Bearer ll-server");
        request.setTransferTimeout(int(timeout.count()));
        try {
            const HttpReply reply = co_await Http::send(context, session, request, "GET");
            if (reply.isSuccess())
                co_return reply.body;
        } catch (const URLTransportError &) { }
        co_return std::nullopt;
    };
    const auto unreadable = [](const char *path) {
        qCWarning(Log::general).noquote() << u"event=local_server_context_unreadable path="_s + QLatin1StringView(path);
    };
    // Asked first, because a usable answer settles it: its one figure is noted for every model
    // found and the second address isn't tried.
    if (const std::optional<QByteArray> body = co_await get(u"../props"_s)) {
        bool malformed = false;
        if (const std::optional<qint64> tokens = propsContext(*body, malformed)) {
            for (const Model &model : std::as_const(found))
                LocalModelGateway::noteContextTokens(baseURL, model.id, *tokens);
            co_return;
        }
        // Logged only when no usable figure came out; the next address is tried either way.
        if (malformed)
            unreadable("/props");
    }
    if (const std::optional<QByteArray> body = co_await get(u"../api/v0/models"_s)) {
        bool malformed = false;
        const QHash<QString, qint64> contexts = loadedContexts(*body, malformed);
        if (malformed)
            unreadable("/api/v0/models");
        // Only models present in both lists are noted, so one that is listed but not loaded gets
        // no figure here.
        for (const Model &model : std::as_const(found))
            if (const auto tokens = contexts.constFind(model.id); tokens != contexts.cend())
                LocalModelGateway::noteContextTokens(baseURL, model.id, *tokens);
    }
}

} // namespace

QCoro::Task<QList<Model>> models(TaskContext context, QString baseURL, UserDefaults settings,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout, bool remoteConfirmed)
{
    // The loopback test below is given this finished URL, the one the request goes to, not the raw
    // baseURL.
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
    // Something answered but gave no HTTP status, which is reported as a wrong kind of server, not
    // as an unreachable one.
    if (!reply.status)
        throw Failure::notLMStudio(settings);
    // A 503 becomes the detail "HTTP 503", shown in brackets at the end of the user's message.
    if (!reply.isSuccess())
        throw Failure::unreachable(settings, u"HTTP "_s + QString::number(*reply.status));
    const QList<Model> found = parse(reply.body);
    if (!found.isEmpty()) {
        // Awaited before returning, so any context sizes are stored by the time the caller has the
        // list. A transport error there doesn't lose the models.
        co_await noteContexts(context, url, baseURL, found, session, timeout);
        co_return found;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue data = document.isObject() ? document.object().value(u"data"_s) : QJsonValue();
    // {"data":[]} and {"data":[{"id":""}]} count as a server with nothing loaded; {"data":["x"]}
    // or a body without a "data" array counts as another kind of server. For a non-array,
    // toArray() is empty and the flag stays false.
    bool listOfObjects = data.isArray();
    for (const QJsonValue &entry : data.toArray())
        listOfObjects = listOfObjects && entry.isObject();
    if (listOfObjects)
        throw Failure::noModelsLoaded();
    throw Failure::notLMStudio(settings);
}

} // namespace velmora::LMStudioDiscovery
