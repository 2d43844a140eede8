/*
 * Sends one WAV chunk to an OpenAI-style transcription endpoint and returns the cleaned text. A
 * missing key or an oversized chunk is refused before any request is made, using the HTTP-like
 * codes 401 and 413 in the same error domain as server failures, so callers can handle both alike.
 */
#include "Transcription/WhisperAPITranscription.h"

#include "Models/Glossary.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/MultipartForm.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/UploadTranscription.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

const QString WhisperAPITranscription::errorDomain = u"Whisper"_s;

QUrl WhisperAPITranscription::defaultEndpoint()
{
    return QUrl(u"https://api.openai.com/v1/audio/transcriptions"_s);
}

// The session is held by reference, as a QObject cannot be copied, so it must outlive this engine
// and its running requests.
WhisperAPITranscription::WhisperAPITranscription(
    QUrl endpoint, QNetworkAccessManager &session, QString apiKey, QString model, QString language, QString glossary)
    : m_endpoint(std::move(endpoint))
    , m_session(session)
    , m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_language(std::move(language))
    , m_glossary(std::move(glossary))
{ }

// " en " becomes "en", while blank text and "multi" give no value, so the request carries no
// language field.
std::optional<QString> WhisperAPITranscription::languageField(const QString &language)
{
    const QString trimmed = text::trimmed(language);
    if (trimmed.isEmpty() || trimmed == u"multi"_s)
        return std::nullopt;
    return trimmed;
}

QCoro::Task<QString> WhisperAPITranscription::transcribe(TaskContext context, QByteArray wav)
{
    if (m_apiKey.isEmpty())
        throw DomainError(errorDomain, 401,
            u"Cloud transcription isn't available in this build — the on-device engine (the default) needs no key."_s);
    if (wav.size() > UploadTranscription::maximumChunkBytes)
        throw DomainError(errorDomain, 413, UploadTranscription::tooLargeMessage());

    // The same form object must supply both the Content-Type header and the body, since the header
    // announces the boundary that separates the parts.
    const MultipartForm form(Http::makeBoundary("velmora-"));
    QNetworkRequest request(m_endpoint);
    request.setTransferTimeout(60000);
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", form.contentType());

    QList<std::pair<QString, QString>> fields { { u"model"_s, m_model }, { u"response_format"_s, u"json"_s } };
    if (auto field = languageField(m_language))
        fields.append({ u"language"_s, *field });
    // Glossary terms travel as one comma-separated prompt; without terms the field is left out
    // rather than sent empty.
    const QStringList terms = Glossary::terms(m_glossary);
    if (!terms.isEmpty())
        fields.append({ u"prompt"_s, terms.join(u", "_s) });
    const QByteArray body = UploadTranscription::formBody(form, fields, wav);

    const HttpReply reply = co_await Http::send(context, m_session, request, "POST", body);
    if (reply.isSuccess())
        co_return UploadTranscription::recognisedText(UploadTranscription::decodeText(reply.body));
    // An error body that is not valid UTF-8 is replaced by empty text instead of garbled
    // characters. The code is -1 when the reply carries no status.
    const QString text = QByteArrayView(reply.body).isValidUtf8() ? QString::fromUtf8(reply.body) : QString();
    throw DomainError(errorDomain, reply.status.value_or(-1), u"Whisper API error: "_s + Http::boundedMessage(text));
}

} // namespace velmora
