#pragma once

#include "Transcription/TranscriptionService.h"

#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

// The speech-API route: each chunk is uploaded in the OpenAI audio-transcriptions form with the
// user's own key. The engine factory builds it with an empty key, so in this build every chunk
// fails at once (401) with the text that points to the on-device default.
//
// Its own failures are DomainErrors of errorDomain (401 no key, 413 chunk too large, else the
// HTTP status or -1 for a reply that is not HTTP); transport and decoding failures pass unwrapped.
class WhisperAPITranscription final : public TranscriptionService
{
public:
    static const QString errorDomain; // "Whisper"
    static QUrl defaultEndpoint(); // https://api.openai.com/v1/audio/transcriptions

    // `session` must outlive the engine.
    WhisperAPITranscription(QUrl endpoint, QNetworkAccessManager &session, QString apiKey, QString model,
        QString language, QString glossary);

    // The "language" form value: the setting trimmed; none when that is empty or exactly "multi".
    static std::optional<QString> languageField(const QString &language);

    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;

private:
    const QUrl m_endpoint;
    QNetworkAccessManager &m_session;
    const QString m_apiKey;
    const QString m_model;
    const QString m_language;
    const QString m_glossary;
};

} // namespace velmora
