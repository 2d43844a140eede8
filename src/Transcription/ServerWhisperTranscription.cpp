/*
 * Uploads one WAV chunk as a multipart form and returns the recognised text. The checks run from
 * cheap to costly: configuration, authorization, chunk size and endpoint come before the body is
 * built and sent. The authorization is asked for a token first, then confirmed right before and
 * right after the upload. The codes of the errors thrown here matter, because
 * ServerFallbackTranscription decides by them whether to leave the server route.
 */
#include "Transcription/ServerWhisperTranscription.h"

#include "Models/Glossary.h"
#include "Net/BackendEndpoints.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/MultipartForm.h"
#include "Transcription/UploadTranscription.h"
#include "Transcription/WhisperAPITranscription.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

const QString ServerWhisperTranscription::errorDomain = u"BrindoveWhisper"_s;

namespace {

DomainError failure(int code, const QString &description)
{
    return DomainError(ServerWhisperTranscription::errorDomain, code, description);
}

DomainError authorizationGone()
{
    return failure(401, u"This recording's managed transcription authorization is no longer current."_s);
}

// The server's "error" text, else the body as text, else "HTTP <status>" for a body that is
// not UTF-8.
QString refusalMessage(const HttpReply &reply)
{
    if (auto member = Http::nonEmptyStringMember(reply.body, u"error"_s))
        return Http::boundedMessage(*member);
    if (QByteArrayView(reply.body).isValidUtf8())
        return Http::boundedMessage(QString::fromUtf8(reply.body));
    return u"HTTP "_s + QString::number(reply.status.value_or(-1));
}

} // namespace

ServerWhisperTranscription::ServerWhisperTranscription(QNetworkAccessManager &session, QString language,
    QString glossary, std::optional<ManagedAudioAuthorization> authorization, Config::Environment environment)
    : m_session(session)
    , m_language(std::move(language))
    , m_glossary(std::move(glossary))
    , m_authorization(std::move(authorization))
    , m_environment(std::move(environment))
{ }

QCoro::Task<QString> ServerWhisperTranscription::transcribe(TaskContext context, QByteArray wav)
{
    // The code 503 lets the fallback treat a build without a backend like a server that is down.
    const std::optional<QString> root = BackendEndpoints::root(m_environment);
    if (!root)
        throw failure(503, u"Brindove Whisper needs BACKEND_URL configured in this build."_s);
    if (!m_authorization)
        throw authorizationGone();
    // Local copies, so that nothing after the first co_await reads a member: the engine may be
    // destroyed while the call is suspended. The session is only referenced and has to outlive the
    // call.
    const ManagedAudioAuthorization authorization = *m_authorization;
    QNetworkAccessManager &session = m_session;
    const QString language = m_language;
    const QString glossary = m_glossary;

    const std::optional<QString> token = co_await authorization.accessTokenIfCurrent(context);
    if (!token)
        throw authorizationGone();
    // A chunk of exactly the maximum size still passes. The check precedes the form body, which
    // would hold the audio a second time.
    if (wav.size() > UploadTranscription::maximumChunkBytes)
        throw failure(413, UploadTranscription::tooLargeMessage());
    const std::optional<QUrl> endpoint = BackendEndpoints::endpoint(*root, BackendEndpoints::transcribePath);
    if (!endpoint)
        throw failure(-1, u"Invalid BACKEND_URL for Brindove Whisper."_s);

    const MultipartForm form(Http::makeBoundary("velmora-"));
    QNetworkRequest request(*endpoint);
    // In milliseconds: Qt aborts the request when no bytes move for 90 s.
    request.setTransferTimeout(90000);
    request.setRawHeader("Authorization", BackendEndpoints::bearer(*token));
    request.setRawHeader("Content-Type", form.contentType());

    // The language and prompt fields are left out when there is nothing to put in them. Glossary
    // terms travel as one prompt, joined like "alpha, beta".
    QList<std::pair<QString, QString>> fields { { u"response_format"_s, u"json"_s } };
    if (auto field = WhisperAPITranscription::languageField(language))
        fields.append({ u"language"_s, *field });
    const QStringList terms = Glossary::terms(glossary);
    if (!terms.isEmpty())
        fields.append({ u"prompt"_s, terms.join(u", "_s) });
    const QByteArray body = UploadTranscription::formBody(form, fields, wav);

    // The authorization may have lapsed since the token was issued; this is the last point before
    // the audio is sent.
    if (!co_await authorization.currentValidator(context))
        throw authorizationGone();
    const HttpReply reply = co_await Http::send(context, session, request, "POST", body);
    // It may also lapse during the upload. Testing before the reply is looked at means that even a
    // successful text is then discarded, and the error is 401 whatever the server answered.
    if (!co_await authorization.currentValidator(context))
        throw authorizationGone();

    if (reply.isSuccess())
        co_return UploadTranscription::recognisedText(UploadTranscription::decodeText(reply.body));
    // A reply without a status gets -1, which the fallback counts as a reason to switch.
    throw failure(reply.status.value_or(-1), u"Brindove Whisper: "_s + refusalMessage(reply));
}

} // namespace velmora
