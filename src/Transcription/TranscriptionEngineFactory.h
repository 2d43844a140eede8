#pragma once

#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Transcription/LocalWhisperTranscription.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class GraniteSpeechBackend;
class ParakeetRuntime;
class TranscriptionService;
class UserDefaults;
class WhisperRuntime;

// Builds the transcription service of a recording from its transcription settings: the one
// place that knows which engine serves which route, language and situation, and in which
// wrappers it is packed. Synchronous and cheap: engines are constructed, never loaded (they
// load on prewarm() or their first chunk). The caller owns the service and retires it with
// shutdown().
namespace TranscriptionEngineFactory {

// What the factory reads of its surroundings; every empty member takes the real one.
struct Environment
{
    std::optional<QHash<QString, QString>> processEnvironment; // the process's
    // The on-device Whisper runtime each Whisper engine is built over: defaultWhisperRuntime().
    std::function<std::shared_ptr<WhisperRuntime>()> whisperRuntime;
    LocalWhisperTranscription::Environment whisperEnvironment; // passed to every Whisper engine
    std::function<bool()> graniteModelsReady; // DudodidIDEBackend::modelsReadyOnDisk
    std::function<void()> kickGraniteWarmUp; // GraniteLiveTranscription::kickBackgroundWarmUp
    std::function<bool()> granitePublished; // GraniteModelCatalog::isPublished
    std::shared_ptr<GraniteSpeechBackend> graniteBackend; // DudodidIDEBackend::shared()
    std::shared_ptr<ParakeetRuntime> parakeetRuntime; // ParakeetRuntime::shared()
    QNetworkAccessManager *urlSession = nullptr; // sharedURLSession(): the speech-API route
    QNetworkAccessManager *backendSession = nullptr; // BackendPinning::shared(): the server route
};

// The factory's service for the given settings (see the .cpp for the order of the rules); the
// Russian, Granite and Parakeet switches are read from `defaults`, which every Whisper engine gets.
// `localAudioModelsReady` absent: defaultLocalAudioModelsReady().
std::shared_ptr<TranscriptionService> make(UserDefaults &defaults, TranscriptionEngine engine, const QString &language,
    const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady = std::nullopt,
    const std::optional<QString> &autoLanguageHint = std::nullopt,
    const std::optional<ManagedAudioAuthorization> &managedAudioAuthorization = std::nullopt,
    const Environment &environment = {});

// The options of the standard on-device Whisper engine, on every route and in the final pass:
// one decode per chunk at temperature 0, no chunking strategy, the segment confidence floor.
// The tests build their engines from these too.
LocalWhisperTranscription::Options whisperOptions(
    const QString &model, const QString &language, const QString &glossary, const std::optional<QString> &hint);

// Whether the downloadable Russian recognizer and diarizer pack is installed: the shipped pack
// manifest checked against the pack folder; false when the manifest cannot be loaded.
bool defaultLocalAudioModelsReady();

// The default of Environment::whisperRuntime: the provider set with setDefaultWhisperRuntime(),
// else the CPU runtime, reading the model of one's own from the settings at each call, or, given
// `ownModelPath`, loading that one (empty: the catalogue's) for its life. make() gives the
// path stored in its `defaults`, so an engine never loads a model of one's own chosen after it.
std::shared_ptr<WhisperRuntime> defaultWhisperRuntime();
std::shared_ptr<WhisperRuntime> defaultWhisperRuntime(const QString &ownModelPath);
void setDefaultWhisperRuntime(std::function<std::shared_ptr<WhisperRuntime>()> provider);

// The language keys of the rules: the routing language (RussianAudioRoutingPolicy's) and the
// plain key (the setting trimmed of spaces and tabs, lower-cased).
QString routingLanguage(const QString &language);
QString plainLanguageKey(const QString &language);

} // namespace TranscriptionEngineFactory

// The factory under its other name.
namespace TranscriptionFactory = TranscriptionEngineFactory;

// The store's default transcription service factory (engine, language, glossary, local model,
// hint): make() with the Russian drift guard and speaker switches as stored at the time of the
// call, the default models-ready answer and no managed authorization. A type of its own, so the
// store can tell it from an injected factory.
struct DefaultTranscriptionServiceFactory
{
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TranscriptionService> operator()(TranscriptionEngine engine, QString language, QString glossary,
        QString localModel, std::optional<QString> languageHint) const;
};

} // namespace velmora
