/*
 * Turns a recorded call into speaker-labelled utterances in three HTTP steps: diarize() uploads
 * the audio, creates a transcript job for the returned address, and polls the job by its id. Each
 * reply passes through a decode function that yields what the next step needs or throws
 * AssemblyAIError, so a failed step ends the whole run. The network session and the sleeper are
 * borrowed across every suspension and must outlive the task.
 */
#include "Integrations/AssemblyAIService.h"

#include "Models/Glossary.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/HttpJson.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

// The status has a meaning for Kind::http only; the other factories pass 0.
AssemblyAIError::AssemblyAIError(Kind kind, int status, QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_status(status)
{ }

AssemblyAIError AssemblyAIError::http(int status)
{
    return AssemblyAIError(Kind::http, status, u"AssemblyAI responded "_s + QString::number(status) + u"."_s);
}

AssemblyAIError AssemblyAIError::failed(const QString &message)
{
    return AssemblyAIError(Kind::failed, 0, u"AssemblyAI: "_s + Http::boundedMessage(message));
}

AssemblyAIError AssemblyAIError::missingKey()
{
    return AssemblyAIError(Kind::missingKey, 0, u"Speaker diarization isn't available in this build."_s);
}

AssemblyAIError AssemblyAIError::badURL()
{
    return AssemblyAIError(Kind::badURL, 0, u"Invalid AssemblyAI endpoint."_s);
}

AssemblyAIError AssemblyAIError::timedOut()
{
    return AssemblyAIError(Kind::timedOut, 0, u"AssemblyAI transcription timed out."_s);
}

namespace AssemblyAIService {

namespace {

QUrl endpoint(const QString &base, const QString &path)
{
    const QUrl url(base + path, QUrl::StrictMode);
    // The host check catches a base without a scheme, which parses as a valid relative path. The
    // path is appended as it is, so the base must not end in "/".
    if (!url.isValid() || url.host().isEmpty())
        throw AssemblyAIError::badURL();
    return url;
}

// The string member a request's reply must hold; `step` names the request in the failure.
QString requiredString(const QByteArray &body, const QString &key, const QString &step, const QString &missing)
{
    const auto object = Http::jsonObject(body);
    if (!object)
        throw AssemblyAIError::failed(step + u": invalid JSON response"_s);
    const QJsonValue value = object->value(key);
    // An absent member reads as undefined, so this covers both a missing value and one of another
    // type. The failure then reads like "create: missing transcript id".
    if (!value.isString())
        throw AssemblyAIError::failed(step + u": "_s + missing);
    return value.toString();
}

QCoro::Task<QString> upload(TaskContext context, const QString &base, const QString &wavPath, const QString &key,
    QNetworkAccessManager &session)
{
    QNetworkRequest request(endpoint(base, u"/v2/upload"_s));
    // Qt aborts after this long without transferred bytes, so ten minutes limit a stall and not
    // the length of the upload.
    request.setTransferTimeout(600000);
    request.setRawHeader("Authorization", key.toUtf8());
    request.setRawHeader("Content-Type", "application/octet-stream");
    // Lives in the coroutine's frame, so it stays open while send() is suspended and reads from
    // it.
    QFile file(wavPath);
    // This is a plain Error, which a handler for AssemblyAIError alone doesn't catch.
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"The call audio could not be read."_s);
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    const HttpReply reply = co_await Http::send(context, session, request, "POST", &file);
    // A reply that carries no status is reported as -1.
    if (!reply.isSuccess())
        throw AssemblyAIError::http(reply.status.value_or(-1));
    co_return decodeUploadURL(reply.body);
}

QCoro::Task<QString> createTranscript(TaskContext context, const QString &base, const QString &audioURL,
    const QString &key, std::optional<int> speakersExpected, const QStringList &keyterms, const QString &language,
    QNetworkAccessManager &session)
{
    QNetworkRequest request(endpoint(base, u"/v2/transcript"_s));
    request.setTransferTimeout(60000);
    request.setRawHeader("Authorization", key.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    const QByteArray body = QJsonDocument(transcriptPayload(audioURL, speakersExpected, keyterms, language))
                                .toJson(QJsonDocument::Compact);
    const HttpReply reply = co_await Http::send(context, session, request, "POST", body);
    if (!reply.isSuccess())
        throw AssemblyAIError::http(reply.status.value_or(-1));
    co_return decodeTranscriptID(reply.body);
}

QList<DiarizedUtterance> utterancesOf(const QJsonObject &job)
{
    QList<DiarizedUtterance> utterances;
    const QJsonArray elements = job.value(u"utterances"_s).toArray(); // anything else: none
    for (const QJsonValue &element : elements) {
        // An element that isn't an object becomes an empty one and is skipped by the check below.
        const QJsonObject utterance = element.toObject();
        const QJsonValue speaker = utterance.value(u"speaker"_s);
        const QJsonValue text = utterance.value(u"text"_s);
        // Skipped before the times are read, so an utterance without text can't fail the job
        // through a bad start.
        if (!speaker.isString() || !text.isString() || text.toString().isEmpty())
            continue;
        const std::optional<qint64> start = intOrNil(utterance.value(u"start"_s));
        // One missing or unusable start fails the whole job, whereas an unusable end just stays
        // empty.
        if (!start)
            throw AssemblyAIError::failed(u"malformed utterance (start not a number)"_s);
        utterances.append({ speaker.toString(), text.toString(), *start, intOrNil(utterance.value(u"end"_s)) });
    }
    return utterances;
}

QCoro::Task<QList<DiarizedUtterance>> poll(TaskContext context, const QString &base, const QString &id,
    const QString &key, QNetworkAccessManager &session, Sleeper &sleeper)
{
    // The id goes into the path as one segment of safe characters, or not at all.
    const std::optional<QString> segment = Http::safePathSegment(id);
    if (!segment)
        throw AssemblyAIError::badURL();
    QNetworkRequest request(endpoint(base, u"/v2/transcript/"_s + *segment));
    request.setTransferTimeout(30000);
    request.setRawHeader("Authorization", key.toUtf8());

    // Each round counts, including those lost to a transport error. With 200 rounds and 3 s after
    // each, the waits alone add up to 600 s before timedOut.
    for (int polls = 0;;) {
        // Stays empty after a transport error. The wait has to follow the try block, as co_await
        // isn't allowed inside a handler.
        std::optional<HttpReply> reply;
        try {
            reply = co_await Http::send(context, session, request, "GET");
        } catch (const URLTransportError &) {
            // Asked again after the usual wait.
        }
        if (reply) {
            // Unlike a lost connection, an HTTP error status ends the polling at once.
            if (!reply->isSuccess())
                throw AssemblyAIError::http(reply->status.value_or(-1));
            // Tests for a finished job, not for content: a completed job without utterances gives
            // an empty list and returns too.
            if (std::optional<QList<DiarizedUtterance>> utterances = decodeJob(reply->body))
                co_return std::move(*utterances);
        }
        co_await sleeper.sleep(context, 3s);
        if (++polls == maximumPolls)
            throw AssemblyAIError::timedOut();
    }
}

} // namespace

QString defaultBaseURL()
{
    return u"https://api.assemblyai.com"_s;
}

std::optional<QList<DiarizedUtterance>> decodeJob(const QByteArray &body)
{
    const auto job = Http::jsonObject(body);
    if (!job)
        throw AssemblyAIError::failed(u"poll: invalid JSON response"_s);
    const QJsonValue status = job->value(u"status"_s);
    if (status == QJsonValue(u"completed"_s))
        return utterancesOf(*job);
    if (status == QJsonValue(u"error"_s)) {
        const QJsonValue error = job->value(u"error"_s);
        throw AssemblyAIError::failed(error.isString() ? error.toString() : u"transcription error"_s);
    }
    // Any other status, even a missing one, counts as still running; the poll limit is what ends
    // such a job.
    return std::nullopt;
}

std::optional<qint64> intOrNil(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Cut before the range check: 1499.9 gives 1499 and -0.5 gives 0. The check must precede the
    // cast, because converting an out-of-range double to an integer is undefined.
    const double number = std::trunc(value.toDouble());
    // 2^63 itself is out of range; the bound is exact in double.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

QString decodeUploadURL(const QByteArray &body)
{
    return requiredString(body, u"upload_url"_s, u"upload"_s, u"missing upload_url"_s);
}

QString decodeTranscriptID(const QByteArray &body)
{
    return requiredString(body, u"id"_s, u"create"_s, u"missing transcript id"_s);
}

QJsonObject transcriptPayload(
    const QString &audioURL, std::optional<int> speakersExpected, const QStringList &keyterms, const QString &language)
{
    QJsonObject payload { { u"audio_url"_s, audioURL }, { u"speaker_labels"_s, true } };
    if (speakersExpected)
        payload.insert(u"speakers_expected"_s, *speakersExpected);
    // Detection and a fixed language exclude each other: "de" sends only language_code, while an
    // empty string or "multi" sends only the detection members.
    if (language.isEmpty() || language == u"multi"_s) {
        payload.insert(u"language_detection"_s, true);
        payload.insert(u"language_detection_options"_s, QJsonObject { { u"code_switching"_s, true } });
    } else {
        payload.insert(u"language_code"_s, language);
    }
    // The member is left out entirely when there are no terms.
    if (!keyterms.isEmpty())
        payload.insert(u"word_boost"_s, QJsonArray::fromStringList(keyterms));
    return payload;
}

// Strings, settings and options are taken by value, so the coroutine's frame owns them after the
// caller's arguments are gone.
QCoro::Task<QList<DiarizedUtterance>> diarize(TaskContext context, QString wavPath, QString apiKey,
    std::optional<int> speakersExpected, QString language, UserDefaults defaults, QNetworkAccessManager &session,
    Options options)
{
    // A key of blanks alone counts as missing, and that is found before anything is uploaded.
    const QString key = text::trimmed(apiKey);
    if (key.isEmpty())
        throw AssemblyAIError::missingKey();
    const QString base = options.baseURL.isEmpty() ? defaultBaseURL() : options.baseURL;
    Sleeper &sleeper = options.sleeper ? *options.sleeper : systemSleeper();

    // The helpers take references to locals of this frame, which is valid because each is awaited
    // here before the frame can end.
    const QString audioURL = co_await upload(context, base, wavPath, key, session);
    const QStringList terms = Glossary::terms(defaults.string(u"transcription.glossary"_s).value_or(QString()));
    const QString id
        = co_await createTranscript(context, base, audioURL, key, speakersExpected, terms, language, session);
    co_return co_await poll(context, base, id, key, session, sleeper);
}

} // namespace AssemblyAIService

} // namespace velmora
