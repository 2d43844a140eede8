/*
 * Builds the multipart body for a chunk upload and turns the JSON reply into transcript text. An
 * engine sends formBody's bytes, then passes the reply through decodeText and recognisedText in
 * that order.
 */
#include "Transcription/UploadTranscription.h"

#include "Models/Coding/JsonCoding.h"
#include "Net/MultipartForm.h"
#include "Transcription/TranscriptArtifacts.h"

using namespace Qt::StringLiterals;

namespace velmora::UploadTranscription {

QString tooLargeMessage()
{
    return u"Audio is too large to transcribe (max ~25 MB / ~13 min). Use a shorter clip."_s;
}

QByteArray formBody(const MultipartForm &form, const QList<std::pair<QString, QString>> &fields, const QByteArray &wav)
{
    QByteArray body;
    QList<QByteArray> sections;
    for (const auto &[name, value] : fields)
        sections.append(form.textField(name, value));
    const QByteArray head = form.fileHead(u"file"_s, u"audio.wav"_s, u"audio/wav"_s);
    const QByteArray closing = form.closing();
    // All parts are built before the sum so the body can be reserved in full; otherwise appending
    // a WAV of up to 25 MiB could reallocate and copy it.
    qsizetype size = head.size() + wav.size() + MultipartForm::fileEnd().size() + closing.size();
    for (const QByteArray &section : sections)
        size += section.size();
    body.reserve(size);
    for (const QByteArray &section : sections)
        body += section;
    body += head;
    body += wav;
    body += MultipartForm::fileEnd();
    body += closing;
    return body;
}

QString decodeText(const QByteArray &body)
{
    const json::Reader reader(json::parse(body), CodingOptions {});
    return reader.string(u"text"_s);
}

QString recognisedText(const QString &text)
{
    const QString cleaned = TranscriptArtifacts::cleanInline(text);
    // The test runs on the cleaned text, so artefacts around a hallucinated line do not hide it.
    if (TranscriptArtifacts::isStandaloneHallucination(cleaned))
        return {};
    return cleaned;
}

} // namespace velmora::UploadTranscription
