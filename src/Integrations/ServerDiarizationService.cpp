/*
 * Sends a call recording to the backend as one multipart form and turns the JSON answer into
 * labelled utterances. diarize settles the endpoint and the token first, opens the audio only
 * after that, waits for the reply and passes a successful body to decodeUtterances. The form text
 * around the audio comes from two helpers that multipartBody shares, so the in-memory body and the
 * streamed one are laid out alike.
 */
#include "Integrations/ServerDiarizationService.h"

#include "Models/Coding/JsonCoding.h"
#include "Net/BackendEndpoints.h"
#include "Net/HttpExchange.h"
#include "Net/MultipartForm.h"
#include "Net/UploadBodyDevice.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::ServerDiarizationService {

Failure::Failure(Kind kind, int status, QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_status(status)
{ }

Failure Failure::http(int status, QString message)
{
    // The caller's text wins; without one, status 503 reads "Speaker labelling failed (503).".
    if (message.isEmpty())
        message = u"Speaker labelling failed ("_s + QString::number(status) + u")."_s;
    return Failure(Kind::http, status, std::move(message));
}

Failure Failure::notConfigured()
{
    return Failure(
        Kind::notConfigured, 0, u"Speaker labels need a backend — set BACKEND_URL, or use a BYO AssemblyAI key."_s);
}

Failure Failure::notSignedIn()
{
    return Failure(Kind::notSignedIn, 0, u"Sign in to label speakers — the pass runs on Brindove's cloud."_s);
}

Failure Failure::badResponse()
{
    return Failure(Kind::badResponse, 0, u"Speaker labelling returned an unreadable response."_s);
}

namespace {

// Decides both whether diarize checks the value and whether tail writes the field, so the two
// cannot disagree. The comparison with "multi" is case-sensitive.
bool sendsLanguage(const std::optional<QString> &language)
{
    return language && !language->isEmpty() && *language != u"multi"_s;
}

QByteArray fileHead(const MultipartForm &form)
{
    return form.fileHead(u"file"_s, u"call.wav"_s, u"audio/wav"_s);
}

// Everything after the file's bytes.
QByteArray tail(const MultipartForm &form, const std::optional<QString> &language)
{
    QByteArray bytes = MultipartForm::fileEnd();
    if (sendsLanguage(language))
        bytes += form.textField(u"language"_s, *language);
    return bytes + form.closing();
}

} // namespace

QList<DiarizedUtterance> decodeUtterances(const QByteArray &body)
{
    // A single malformed utterance rejects the whole reply: the DecodingError leaves the loop over
    // the array and becomes badResponse, so callers see only this service's own error type for a
    // bad body.
    try {
        const json::Reader reader(json::parse(body), CodingOptions {});
        const auto decoded = reader.optionalArray(
            u"utterances"_s, [](const QJsonValue &value, const CodingOptions &options, const QString &path) {
                const json::Reader utterance(value, options, path);
                return DiarizedUtterance { utterance.string(u"speaker"_s), utterance.string(u"text"_s),
                    utterance.integer(u"startMs"_s), utterance.optionalInteger(u"endMs"_s) };
            });
        return decoded ? json::toList(*decoded) : QList<DiarizedUtterance> {};
    } catch (const DecodingError &) {
        throw Failure::badResponse();
    }
}

QByteArray multipartBody(const QByteArray &wav, const std::optional<QString> &language, const QByteArray &boundary)
{
    const MultipartForm form(boundary);
    return fileHead(form) + wav + tail(form, language);
}

QCoro::Task<QList<DiarizedUtterance>> diarize(TaskContext context, QString wavPath, std::optional<QString> language,
    QString accessToken, QNetworkAccessManager &session, Config::Environment environment)
{
    const std::optional<QString> root = BackendEndpoints::root(environment);
    if (!root)
        throw Failure::notConfigured();
    const std::optional<QUrl> endpoint = BackendEndpoints::endpoint(*root, BackendEndpoints::diarizePath);
    if (!endpoint)
        throw Failure::notConfigured();
    // A token of blanks alone counts as signed out, and that is settled before the file is
    // touched.
    const QString token = text::trimmed(accessToken);
    if (token.isEmpty())
        throw Failure::notSignedIn();

    const MultipartForm form(Http::makeBoundary("brindove."));
    if (sendsLanguage(language))
        MultipartForm::checkValue(u"language"_s, *language);
    // The device lives in the coroutine frame, so the pointer given to Http::send stays valid
    // across the co_await. `session` is only a reference and has to outlive the task.
    UploadBodyDevice body(fileHead(form), wavPath, tail(form, language));
    if (!body.openForUpload())
        throw Error(u"The call audio could not be read."_s);

    QNetworkRequest request(*endpoint);
    request.setTransferTimeout(600000);
    request.setRawHeader("Authorization", BackendEndpoints::bearer(token));
    request.setRawHeader("Content-Type", form.contentType());
    // The length covers the form text as well as the audio, so it comes from the whole body device
    // and not from the file's size.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

    const HttpReply reply = co_await Http::send(context, session, request, "POST", &body);
    // This has to come before the success check, because the http failure below dereferences the
    // status.
    if (!reply.status)
        throw Failure::badResponse();
    if (!reply.isSuccess())
        throw Failure::http(*reply.status, Http::flatErrorText(reply.body));
    co_return decodeUtterances(reply.body);
}

} // namespace velmora::ServerDiarizationService
