/*
 * Keeps one feedback answer as compact JSON in the user defaults and posts it to the backend.
 * record() writes the slot without a sent time, flush() picks it up through unsent(), and
 * markSent() adds the time that makes later flushes skip it. All reads go through stored(), where
 * a record that fails to parse counts as no answer. A process-wide flag lets a single flush
 * through at a time, and the slot itself is the only retry state.
 */
#include "Diagnostics/FirstMeetingFeedback.h"

#include "Config/Log.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/InternetDateTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString responseKey = u"feedback.firstMeeting.response"_s;
const QString askedKey = u"feedback.firstMeeting.asked"_s;
constexpr qint64 referenceEpochSeconds = 978'307'200; // 2001-01-01 UTC

double referenceSeconds(const QDateTime &at)
{
    // Milliseconds survive as a fraction: one and a half seconds past the reference instant gives
    // 1.5, and earlier times come out negative.
    return double(at.toMSecsSinceEpoch()) / 1000.0 - double(referenceEpochSeconds);
}

std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

namespace FirstMeetingPrompt {

QString rawValue(Rating rating)
{
    return rating == Rating::bad ? u"bad"_s : u"good"_s;
}

QByteArray Response::toJson() const
{
    QJsonObject object { { u"rating"_s, rawValue(rating) }, { u"at"_s, referenceSeconds(at) } };
    if (note)
        object.insert(u"note"_s, *note);
    if (email)
        object.insert(u"email"_s, *email);
    if (sentAt)
        object.insert(u"sentAt"_s, referenceSeconds(*sentAt));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Response> Response::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue rating = object.value(u"rating"_s);
    const QJsonValue at = object.value(u"at"_s);
    if (!rating.isString() || !at.isDouble())
        return std::nullopt;
    const std::optional<QDateTime> answeredAt = text::dateFromReferenceSeconds(at.toDouble());
    if (!answeredAt)
        return std::nullopt;
    Response response;
    // Response starts out as good, so an unknown rating has to be refused here or it would be read
    // as a positive answer.
    if (rating.toString() == u"good"_s)
        response.rating = Rating::good;
    else if (rating.toString() == u"bad"_s)
        response.rating = Rating::bad;
    else
        return std::nullopt;
    response.at = *answeredAt;
    // A present optional field of the wrong type makes the record unreadable, not silently shorter.
    for (const auto &[key, field] :
        { std::pair { u"note"_s, &response.note }, std::pair { u"email"_s, &response.email } }) {
        // A missing key reads as undefined; an explicit null is accepted as absent too.
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    const QJsonValue sentAt = object.value(u"sentAt"_s);
    if (!sentAt.isUndefined() && !sentAt.isNull()) {
        // An unusable sent time rejects the whole record. Dropping only the field would make a
        // delivered answer look unsent, and flush() would post it again.
        response.sentAt = sentAt.isDouble() ? text::dateFromReferenceSeconds(sentAt.toDouble()) : std::nullopt;
        if (!response.sentAt)
            return std::nullopt;
    }
    return response;
}

void record(UserDefaults &defaults, Rating rating, const std::optional<QString> &note,
    const std::optional<QString> &email, const QDateTime &at)
{
    // The empty sent time makes the new answer eligible for flush(), even when the one it replaces
    // was already delivered.
    const Response response { rating, trimmedOrNone(note), trimmedOrNone(email), at, std::nullopt };
    defaults.setData(responseKey, response.toJson());
    defaults.setBool(askedKey, true);
}

std::optional<Response> stored(const UserDefaults &defaults)
{
    const std::optional<QByteArray> data = defaults.data(responseKey);
    return data ? Response::fromJson(*data) : std::nullopt;
}

std::optional<Response> unsent(const UserDefaults &defaults)
{
    std::optional<Response> response = stored(defaults);
    return response && !response->sentAt ? response : std::nullopt;
}

void markSent(UserDefaults &defaults, const QDateTime &at)
{
    std::optional<Response> response = stored(defaults);
    if (!response)
        return;
    // The record is parsed, stamped and written back whole, so the rating, note, e-mail and answer
    // time stay in the slot.
    response->sentAt = at;
    defaults.setData(responseKey, response->toJson());
}

} // namespace FirstMeetingPrompt

namespace FeedbackUploader {

namespace {

std::atomic<bool> flushing { false };

} // namespace

// The context, defaults and options are taken by value and live in the coroutine's frame across
// the wait. The session is held by reference and must outlive the task.
QCoro::Task<bool> flush(TaskContext context, UserDefaults defaults, QNetworkAccessManager &session, Options options)
{
    const std::optional<FirstMeetingPrompt::Response> answer = FirstMeetingPrompt::unsent(defaults);
    if (!answer)
        co_return false;
    QString base = options.baseURL.trimmed();
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + u"/api/feedback"_s, QUrl::StrictMode);
    // A blank base would leave just the path, which is a valid relative URL, so the base and the
    // host are tested as well as the syntax.
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty())
        co_return false;
    // One at a time: a second flush while the first waits would post the same answer again.
    if (flushing.exchange(true))
        co_return false;
    // Clears the flag on each way out from here, including an exception that the handlers below
    // don't catch. It is declared after the exchange so that a call turned away there never clears
    // the flag of the flush in progress.
    struct Release
    {
        ~Release() { flushing = false; }
    } release;

    QNetworkRequest request(url);
    request.setTransferTimeout(int(options.timeout.count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QJsonObject body { { u"rating"_s, FirstMeetingPrompt::rawValue(answer->rating) },
        { u"source"_s, u"app-first-meeting"_s } };
    if (answer->note)
        body.insert(u"note"_s, *answer->note);
    if (answer->email)
        body.insert(u"email"_s, *answer->email);
    if (options.appVersion)
        body.insert(u"appVersion"_s, *options.appVersion);

    std::optional<int> status;
    try {
        const HttpReply reply = co_await Http::send(
            context, session, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
        status = reply.status;
    } catch (const URLTransportError &) {
        // The slot is untouched, so the next flush tries the same answer again.
        co_return false;
    } catch (const CancellationError &) {
        co_return false;
    }
    if (!status)
        co_return false;
    if (*status >= 200 && *status <= 299) {
        FirstMeetingPrompt::markSent(defaults, QDateTime::currentDateTimeUtc());
        co_return true;
    }
    // A 404 is stamped as sent so that unsent() stops offering it, yet the result stays false
    // because nothing was accepted. A 429 or a 503 skips this branch and remains unsent.
    if (*status >= 400 && *status <= 499 && *status != 429) {
        qCInfo(Log::network, "feedback rejected (%d) — not retrying", *status);
        FirstMeetingPrompt::markSent(defaults, QDateTime::currentDateTimeUtc());
    }
    co_return false;
}

} // namespace FeedbackUploader

} // namespace velmora
