/*
 * Posts one request to the backend and joins the streamed pieces into the answer. The address is
 * built and checked first, then the token is fetched and the request opened, so no token is asked
 * for when the address is refused. Payloads are decoded by BackendGateway, so both routes read the
 * same event format.
 */
#include "AI/OrchestrateService.h"

#include "AI/BackendGateway.h"
#include "Net/Credentials.h"
#include "Net/EventStream.h"
#include "Net/LLMError.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::OrchestrateService {

namespace {
const QString orchestrateName = u"Orchestrate"_s;

// Gives the "error" member only when it is a string; for other bodies the caller falls back to the
// raw text.
std::optional<QString> errorString(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(u"error"_s).isString())
        return std::nullopt;
    return document.object().value(u"error"_s).toString();
}
} // namespace

QCoro::Task<QString> stream(TaskContext context, QString level, QString system, QString user,
    std::optional<int> maxOutputTokens, QString baseURL, QNetworkAccessManager &session, TokenSource token,
    DeltaHandler onDelta, std::chrono::milliseconds timeout)
{
    if (EventStream::mustHopTo(session)) {
        // The session is captured by reference and must outlive the call; the other arguments are
        // copied.
        co_return co_await async::runOn(mainExecutor(), context, [=, &session](TaskContext inner) {
            return stream(inner, level, system, user, maxOutputTokens, baseURL, session, token, onDelta, timeout);
        });
    }
    QString base = text::trimmed(baseURL);
    if (base.isEmpty())
        throw LLMError::missingKey(u"Backend (BACKEND_URL)"_s);
    // A base with or without its closing slash leads to the same path.
    if (base.endsWith(u'/'))
        base.chop(1);
    // Strict parsing makes a malformed base an invalid URL instead of a repaired one that might
    // point elsewhere.
    const QUrl url(base + u"/api/orchestrate"_s, QUrl::StrictMode);
    if (!Net::mayCarryCredentials(url))
        throw LLMError::badResponse(orchestrateName);

    QNetworkRequest request(url);
    // The policy is applied with or without a token source; without one it gets no token.
    ManagedBackendRequestPolicy::apply(request, token ? co_await token(context) : std::nullopt);
    QJsonObject body { { u"level"_s, level }, { u"system"_s, system }, { u"user"_s, user } };
    // An absent cap is left out of the body, so the backend chooses; a given 100 is sent as 256.
    if (maxOutputTokens)
        body.insert(u"maxOutputTokens"_s, std::clamp(*maxOutputTokens, 256, 8000));
    EventStreamOptions options;
    options.inactivityTimeout = timeout;
    std::unique_ptr<EventStreamReply> reply = co_await EventStreamReply::open(
        context, session, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), options);
    if (!reply->status())
        throw LLMError::badResponse(orchestrateName);
    if (!reply->isSuccess()) {
        const QByteArray errorBody = co_await reply->readBodyLines(context);
        const QString message = errorString(errorBody).value_or(QString::fromUtf8(errorBody));
        // The raw body may be a whole page, so the message is cut to 300 characters.
        throw LLMError::http(orchestrateName, *reply->status(), text::prefixCharacters(message, 300));
    }
    QString answer;
    co_await reply->readAnswer(context, orchestrateName, [&](QByteArrayView payload) {
        return BackendGateway::decodeEvent(payload, orchestrateName).applyTo(answer, onDelta);
    });
    co_return answer;
}

} // namespace velmora::OrchestrateService
