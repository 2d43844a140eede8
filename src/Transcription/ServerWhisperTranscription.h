#pragma once

#include "Config/ConfigEnvironment.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Transcription/TranscriptionService.h"

#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace velmora {

// The engine of the backend ("server") route: each chunk is uploaded on its own to
// /api/transcribe under the recording's managed authorization, and the recognised text comes
// back. It never serves a recording alone; ServerFallbackTranscription wraps it.
//
// Its own failures are DomainErrors of errorDomain (503 no backend, 401 authorization gone, 413
// chunk too large, -1 no endpoint or a reply that is not HTTP, else the HTTP status); transport
// failures arrive as URLTransportError and an unreadable 2xx reply as DecodingError, unwrapped:
// the fallback decides on domain and code alone. Fields never change, so calls may overlap.
class ServerWhisperTranscription final : public TranscriptionService
{
public:
    static const QString errorDomain; // "BrindoveWhisper"

    // `session` (the backend's, BackendPinning::shared() in the app) must outlive the engine.
    ServerWhisperTranscription(QNetworkAccessManager &session, QString language, QString glossary,
        std::optional<ManagedAudioAuthorization> authorization,
        Config::Environment environment = Config::Environment::current());

    using TranscriptionService::transcribe;
    QCoro::Task<QString> transcribe(TaskContext context, QByteArray wav) override;

    const QString &language() const { return m_language; }
    const QString &glossary() const { return m_glossary; }

private:
    QNetworkAccessManager &m_session;
    const QString m_language;
    const QString m_glossary;
    const std::optional<ManagedAudioAuthorization> m_authorization;
    const Config::Environment m_environment;
};

} // namespace velmora
