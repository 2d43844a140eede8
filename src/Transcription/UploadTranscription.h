#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace velmora {

class MultipartForm;

// What the two chunk upload engines share: the size limit, the form body and the treatment of
// recognised text.
namespace UploadTranscription {

inline constexpr qsizetype maximumChunkBytes = 26214400; // 25 MiB; exactly this much is sent
QString tooLargeMessage();

// Text fields in order, then the file field "file" ("audio.wav", audio/wav), then the closing
// delimiter. Throws MultipartFieldError for a value with a line break.
QByteArray formBody(const MultipartForm &form, const QList<std::pair<QString, QString>> &fields, const QByteArray &wav);

// The required string member "text" of a 2xx reply; throws DecodingError otherwise.
QString decodeText(const QByteArray &body);

// Artefacts removed; the empty text when the rest is a whole-line hallucination.
QString recognisedText(const QString &text);

} // namespace UploadTranscription

} // namespace velmora
