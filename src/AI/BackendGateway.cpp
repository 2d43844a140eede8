/*
 * Posts one chat prompt to the managed backend and gathers the streamed reply into a single answer
 * string. streamChat moves to the main executor when the session requires it, then run checks the
 * input, obtains the token, sends the request, repeats it at most once after a 401 and feeds each
 * stream payload through decodeEvent. Failures come back to streamChat, which logs them and
 * rewords those where the backend could not be reached. One request id ties together the log lines
 * and diagnostics records of a call. Token, origins and account lookups are callables in the
 * options, filled with defaults at construction.
 */
#include "AI/BackendGateway.h"

#include "AI/PromptResearchScope.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Integrations/KestromAuth.h"
#include "Models/AI/ImageMime.h"
#include "Models/AI/PromptOriginContext.h"
#include "Net/Credentials.h"
#include "Net/DomainError.h"
#include "Net/EventStream.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString backendName = u"Backend"_s;

// Absent, empty and whitespace-only tokens all become nullopt, so callers have a single "no token"
// case to test.
std::optional<QString> trimmedToken(const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    const QString trimmed = text::trimmed(*token);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

qint64 elapsedMilliseconds(const QElapsedTimer &since)
{
    return std::max<qint64>(0, since.elapsed());
}

// Fills only the fields left empty, so a caller may replace one callable and keep the defaults for
// the rest. The other methods call these fields without testing them, which makes this step
// necessary before the options are stored.
BackendGateway::Options withDefaults(BackendGateway::Options options)
{
    if (!options.tokenProvider) {
        options.tokenProvider = [](TaskContext context) { return KestromAuth::validAccessToken(context, false); };
    }
    if (!options.unauthorizedRecovery) {
        options.unauthorizedRecovery = [](TaskContext context) { return KestromAuth::validAccessToken(context, true); };
    }
    if (!options.originsProvider) {
        options.originsProvider = [](TaskContext context) -> QCoro::Task<std::optional<QStringList>> {
            // The probe belongs to the store, which lives on the main thread.
            co_return co_await async::runOn(
                mainExecutor(), context, [](TaskContext) -> QCoro::Task<std::optional<QStringList>> {
                    // Three outcomes stay distinct: no probe gives nullopt (unknown), a probe
                    // answering false gives an empty list, and one answering true gives a list
                    // with one entry.
                    const auto &probe = PromptOriginContext::shared().carriesGoogleData;
                    if (!probe)
                        co_return std::nullopt;
                    co_return probe() ? std::optional<QStringList>(QStringList { u"google-workspace"_s })
                                      : std::optional<QStringList>(QStringList());
                });
        };
    }
    if (!options.accountScope)
        options.accountScope = [] { return KestromAuth::currentAccountScope(); };
    if (!options.diagnostics)
        options.diagnostics = DevCallDiagnostics::shared();
    return options;
}

} // namespace

// Works on a request that already carries headers, because run applies it a second time with the
// fresh token. Setting a raw header replaces its earlier value, and a null value drops it in Qt,
// so an old bearer does not linger.
void ManagedBackendRequestPolicy::apply(QNetworkRequest &request, const std::optional<QString> &token)
{
    request.setRawHeader("Content-Type", "application/json");
    if (const std::optional<QString> bearer = trimmedToken(token))
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    else
        request.setRawHeader("Authorization", QByteArray());
}

// The session is kept by reference and must outlive the gateway. An override, even an empty
// string, takes precedence over the configured backend URL.
BackendGateway::BackendGateway(QNetworkAccessManager &session, std::optional<QString> baseURL,
    std::chrono::milliseconds requestTimeout, Options options)
    : m_session(session)
    , m_baseURLOverride(std::move(baseURL))
    , m_requestTimeout(requestTimeout)
    , m_options(withDefaults(std::move(options)))
{ }

// Tries the shapes in a fixed order and returns the first that holds a string:
// {"error":{"message":" Busy "}} gives "Busy". Nullopt means that no shape matched, and run then
// shows the raw body instead.
std::optional<QString> BackendGateway::errorMessage(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue errorValue = object.value(u"error"_s);
    if (errorValue.isString())
        return text::trimmed(errorValue.toString());
    if (errorValue.isObject() && errorValue.toObject().value(u"message"_s).isString())
        return text::trimmed(errorValue.toObject().value(u"message"_s).toString());
    if (object.value(u"message"_s).isString())
        return text::trimmed(object.value(u"message"_s).toString());
    return std::nullopt;
}

ModelStreamEvent BackendGateway::decodeEvent(QByteArrayView payload, const QString &providerName)
{
    // The end marker is compared before parsing because it is not a JSON object and would
    // otherwise be dropped as an empty event, leaving the end unnoticed.
    if (payload == EventStream::doneMarker)
        return { .ends = true };
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    // A payload that is not a JSON object becomes an empty event, which the reader passes over
    // without ending the stream.
    if (!document.isObject())
        return {};
    const QJsonObject event = document.object();
    // The HTTP status was already a success when the stream began, so a failure reported inside it
    // is given status 502. This test comes first: an error wins over a notice or a delta in the
    // same event.
    if (event.value(u"error"_s).isString())
        throw LLMError::http(providerName, 502, event.value(u"error"_s).toString());
    const QString notice = event.value(u"notice"_s).toString();
    if (!notice.isEmpty())
        return { .notice = notice };
    return { .piece = event.value(u"delta"_s).toString() };
}

// Reduces an error to a short category for the logs, such as "http_429" or "url_1" for a refused
// connection, without its message text. The pointer must not be null, since rethrowing a null
// exception_ptr is undefined.
QString BackendGateway::logKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        return u"url_"_s + QString::number(transport.code());
    } catch (const LLMError &llm) {
        switch (llm.kind()) {
        case LLMError::Kind::http:
            return u"http_"_s + QString::number(llm.httpStatus());
        case LLMError::Kind::missingKey:
            return u"configuration"_s;
        case LLMError::Kind::badResponse:
            return u"bad_response"_s;
        }
    } catch (...) { }
    return u"other"_s;
}

// Only transport errors count. An HTTP error status, even 502, arrives as LLMError and yields
// false, because something did answer. The pointer must not be null.
bool BackendGateway::isBackendUnreachable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        switch (QNetworkReply::NetworkError(transport.code())) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::SslHandshakeFailedError:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

QString BackendGateway::unreachableBody(const QString &root)
{
    const QUrl url(root);
    const QString host = url.host().toLower();
    if (url.isValid()
        && (host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s || host == u"0.0.0.0"_s)) {
        return u"This build points at "_s + Http::displayURL(url) + u" and nothing is listening there. "_s
            + u"It was built against a local API server that is not running — "_s
            + u"start it, or rebuild without BRINDOVE_BACKEND_URL to call the providers directly. "_s
            + u"No AI provider was contacted, so this is not a provider or billing problem."_s;
    }
    // A root without a scheme, such as "api.example", parses as a path with no host and falls
    // through to the generic text.
    if (url.isValid() && !host.isEmpty()) {
        return u"Can't reach the Brindove backend at "_s + host + u". Check the connection, or rebuild "_s
            + u"without BRINDOVE_BACKEND_URL to use your own provider keys or the local model server."_s;
    }
    return u"Bad Gateway"_s;
}

QCoro::Task<QString> BackendGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    // The hop comes before the id is created and anything is logged, so a call that hops is still
    // reported once. The lambda copies the arguments because they are used later on another
    // executor, but it holds the gateway by pointer: the gateway must stay alive until the task
    // ends.
    if (EventStream::mustHopTo(m_session)) {
        co_return co_await async::runOn(mainExecutor(), context, [=, this](TaskContext inner) {
            return streamChat(inner, system, user, images, model, maxOutputTokens, onDelta);
        });
    }
    // Created once per call and handed to run, so a retry after a 401 is logged under the same id
    // as the first attempt.
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QElapsedTimer started;
    started.start();
    qCInfo(Log::network,
        "event=backend_chat_prepare request_id=%s model=%s system_chars=%lld user_chars=%lld image_count=%lld",
        qUtf8Printable(requestID), qUtf8Printable(model.id), qlonglong(text::characterCount(system)),
        qlonglong(text::characterCount(user)), qlonglong(images.size()));
    std::exception_ptr failure;
    // Success returns from inside the try, so everything after the handler deals with a failed
    // call and `failure` is set there.
    try {
        co_return co_await run(context, requestID, system, user, images, model, maxOutputTokens, onDelta);
    } catch (...) {
        failure = std::current_exception();
    }
    const qint64 elapsed = elapsedMilliseconds(started);
    // Taken from the original error, before the rewording below, so the log shows the transport
    // code and not the substituted 502.
    const QString kind = logKind(failure);
    qCCritical(Log::network, "event=backend_chat_failed request_id=%s elapsed_ms=%lld error_kind=%s",
        qUtf8Printable(requestID), qlonglong(elapsed), qUtf8Printable(kind));
    m_options.diagnostics->record(u"backend_chat_terminal"_s,
        { { u"backendRequestID"_s, requestID }, { u"outcome"_s, u"failed"_s }, { u"latencyMs"_s, elapsed },
            { u"errorKind"_s, kind } });
    // A cancellation is rethrown unchanged, so that callers can still recognise it and no
    // connection message is shown for it.
    if (!isCancellation(failure) && isBackendUnreachable(failure))
        throw LLMError::http(backendName, 502, unreachableBody(m_baseURLOverride.value_or(Config::backendBaseURL())));
    std::rethrow_exception(failure);
}

// Performs the request itself and reports failure only by throwing; streamChat does the failure
// logging. The size and address checks come before the first co_await, so rejected input costs
// neither a token lookup nor any traffic.
QCoro::Task<QString> BackendGateway::run(TaskContext context, QString requestID, QString system, QString user,
    ImageList images, LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    QElapsedTimer started;
    started.start();
    // Both limits are inclusive: eight images pass and nine fail, and an image of exactly
    // 20,971,520 bytes passes.
    bool imagesTooLarge = images.size() > maxImages;
    for (const QByteArray &image : images)
        imagesTooLarge = imagesTooLarge || image.size() > maxImageBytes;
    if (imagesTooLarge) {
        throw LLMError::http(backendName, 413,
            u"Attach at most "_s + QString::number(maxImages) + u" images, each no larger than 20 MB."_s);
    }

    QString base = text::trimmed(m_baseURLOverride.value_or(Config::backendBaseURL()));
    if (base.isEmpty())
        throw LLMError::missingKey(u"Backend (BACKEND_URL)"_s);
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + u"/api/llm/chat"_s, QUrl::StrictMode);
    // The bearer token goes only over https, or plain http to this machine.
    if (!Net::mayCarryCredentials(url))
        throw LLMError::badResponse(backendName);

    // Read before the first suspension. The account can change during any later co_await, and the
    // 401 branch compares against this value.
    const std::optional<QString> accountAtStart = m_options.accountScope();
    // Having no token does not stop the call: the request goes out without a bearer, and a 401 can
    // still bring one through the recovery callable.
    const std::optional<QString> token = co_await m_options.tokenProvider(context);
    QNetworkRequest request(url);
    ManagedBackendRequestPolicy::apply(request, token);

    QJsonObject body { { u"model"_s, model.id }, { u"system"_s, system }, { u"user"_s, user } };
    QJsonArray encodedImages;
    for (const QByteArray &image : images)
        encodedImages.append(ImageMime::dataURL(image));
    body.insert(u"images"_s, encodedImages);
    // Out-of-range limits are moved to the nearest bound: 100 becomes 256 and 20000 becomes 8000.
    // Without a limit the key is left out.
    if (maxOutputTokens)
        body.insert(u"maxOutputTokens"_s, std::clamp(*maxOutputTokens, 256, 8000));
    const std::optional<QStringList> origins
        = PromptResearchOrigins::declaration(context, co_await m_options.originsProvider(context));
    // Nullopt omits the key, while an empty list is sent as an empty array.
    if (origins)
        body.insert(u"dataOrigins"_s, QJsonArray::fromStringList(*origins));
    // Serialised once, so the retry sends the same bytes as the first attempt.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

    // Images appear only as a count and the bearer is left out. The output limit is the caller's
    // own value, so it can read 100 where the body carries 256.
    m_options.diagnostics->record(u"backend_chat_request"_s,
        { { u"backendRequestID"_s, requestID }, { u"method"_s, u"POST"_s }, { u"host"_s, url.host() },
            { u"path"_s, u"/api/llm/chat"_s },
            { u"requestBody"_s,
                QVariantMap { { u"model"_s, model.id }, { u"provider"_s, model.provider.rawValue() },
                    { u"system"_s, system }, { u"user"_s, user }, { u"imageCount"_s, images.size() },
                    { u"maxOutputTokens"_s, maxOutputTokens ? QVariant(*maxOutputTokens) : QVariant() } } } });
    qCInfo(Log::network,
        "event=backend_chat_start request_id=%s method=POST host=%s path=/api/llm/chat timeout_ms=%lld body_bytes=%lld",
        qUtf8Printable(requestID), qUtf8Printable(url.host()), qlonglong(m_requestTimeout.count()),
        qlonglong(payload.size()));

    EventStreamOptions streamOptions;
    streamOptions.inactivityTimeout = m_requestTimeout;
    std::unique_ptr<EventStreamReply> reply
        = co_await EventStreamReply::open(context, m_session, request, "POST", payload, streamOptions);
    if (!reply->status())
        throw LLMError::badResponse(backendName);
    qCInfo(Log::network, "event=backend_chat_response request_id=%s status=%d", qUtf8Printable(requestID),
        *reply->status());

    if (*reply->status() == 401) {
        const std::optional<QString> fresh = trimmedToken(co_await m_options.unauthorizedRecovery(context));
        // A token of another account never carries this request: the account may have switched
        // while the first attempt was under way.
        const bool sameAccount = m_options.accountScope() == accountAtStart;
        // Repeating the request makes sense only with a token different from the one just refused.
        // If any condition fails, the first reply is kept and its 401 is reported below like other
        // error statuses. This is an `if` and not a loop, so a second 401 is final.
        if (fresh && sameAccount && (!trimmedToken(token) || *fresh != *trimmedToken(token))) {
            // Drops the refused reply before the second one is opened.
            reply.reset();
            ManagedBackendRequestPolicy::apply(request, fresh);
            qCInfo(Log::network, "event=backend_chat_retry_after_401 request_id=%s", qUtf8Printable(requestID));
            reply = co_await EventStreamReply::open(context, m_session, request, "POST", payload, streamOptions);
            if (!reply->status())
                throw LLMError::badResponse(backendName);
            qCInfo(Log::network, "event=backend_chat_response request_id=%s status=%d", qUtf8Printable(requestID),
                *reply->status());
        }
    }

    // Belongs to whichever reply is current, the first or the repeated one.
    const int status = *reply->status();
    if (!reply->isSuccess()) {
        const QByteArray errorBody = co_await reply->readBodyLines(context);
        // Without a recognised message the raw body is shown, cut to 300 characters so that a long
        // error page does not become the error text.
        const QString message = errorMessage(errorBody).value_or(QString::fromUtf8(errorBody));
        throw LLMError::http(backendName, status, text::prefixCharacters(message, 300));
    }

    QString answer;
    qint64 pieces = 0;
    // Returns true to keep reading and false to stop. It captures locals by reference, which holds
    // because this coroutine awaits readAnswer while they are alive.
    const auto onPayload = [&](QByteArrayView payloadText) {
        const ModelStreamEvent event = decodeEvent(payloadText, backendName);
        // A notice is recorded but never joins the answer or reaches onDelta.
        if (!event.notice.isEmpty()) {
            m_options.diagnostics->record(u"backend_chat_route_notice"_s,
                { { u"backendRequestID"_s, requestID }, { u"notice"_s, event.notice } });
            qCInfo(Log::network, "event=backend_chat_notice request_id=%s detail=%s", qUtf8Printable(requestID),
                qUtf8Printable(Log::privateValue(event.notice)));
            return true;
        }
        if (!event.piece.isEmpty()) {
            answer += event.piece;
            ++pieces;
            // The handler is optional; the full answer is collected either way.
            if (onDelta)
                onDelta(event.piece);
        }
        return !event.ends;
    };
    co_await reply->readAnswer(context, backendName, onPayload);

    const qint64 elapsed = elapsedMilliseconds(started);
    qCInfo(Log::network,
        "event=backend_chat_complete request_id=%s status=%d elapsed_ms=%lld delta_count=%lld output_chars=%lld",
        qUtf8Printable(requestID), status, qlonglong(elapsed), qlonglong(pieces),
        qlonglong(text::characterCount(answer)));
    m_options.diagnostics->record(u"backend_chat_terminal"_s,
        { { u"backendRequestID"_s, requestID }, { u"status"_s, status }, { u"outcome"_s, u"succeeded"_s },
            { u"latencyMs"_s, elapsed }, { u"deltaCount"_s, pieces }, { u"response"_s, answer } });
    co_return answer;
}

} // namespace velmora
