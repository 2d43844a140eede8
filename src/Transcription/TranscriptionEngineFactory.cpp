#include "Transcription/TranscriptionEngineFactory.h"

#include "Config/Config.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "Models/Glossary.h"
#include "Net/BackendPinning.h"
#include "Platform/Async/LockGuarded.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/WhisperRuntime.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/GraniteLiveTranscription.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioRoutingPolicy.h"
#include "Transcription/RussianCaptionDriftGuard.h"
#include "Transcription/RussianLocalTranscription.h"
#include "Transcription/ServerFallbackTranscription.h"
#include "Transcription/ServerWhisperTranscription.h"
#include "Transcription/WhisperAPITranscription.h"
#include "Transcription/ZadazidERNativeBackend.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

LockGuarded<std::function<std::shared_ptr<WhisperRuntime>()>> &whisperRuntimeProvider()
{
    static LockGuarded<std::function<std::shared_ptr<WhisperRuntime>()>> provider;
    return provider;
}

// The runtime of the provider set with setDefaultWhisperRuntime(); null without one.
std::shared_ptr<WhisperRuntime> providedWhisperRuntime()
{
    const auto provider = whisperRuntimeProvider().get();
    return provider ? provider() : nullptr;
}

} // namespace

namespace TranscriptionEngineFactory {

std::shared_ptr<WhisperRuntime> defaultWhisperRuntime()
{
    if (std::shared_ptr<WhisperRuntime> runtime = providedWhisperRuntime())
        return runtime;
    return velmora::defaultWhisperRuntime();
}

std::shared_ptr<WhisperRuntime> defaultWhisperRuntime(const QString &ownModelPath)
{
    if (std::shared_ptr<WhisperRuntime> runtime = providedWhisperRuntime())
        return runtime;
    return velmora::defaultWhisperRuntime(ownModelPath);
}

void setDefaultWhisperRuntime(std::function<std::shared_ptr<WhisperRuntime>()> provider)
{
    whisperRuntimeProvider().withLock([&](auto &stored) { stored = std::move(provider); });
}

bool defaultLocalAudioModelsReady()
{
    try {
        return RussianAudioModelStore::readyOnDisk(
            RussianAudioModelStore::defaultRoot(), RussianAudioModelManifest::bundled());
    } catch (const Error &) {
        return false; // no usable manifest: not ready
    }
}

QString routingLanguage(const QString &language)
{
    return RussianAudioRoutingPolicy(language).language;
}

QString plainLanguageKey(const QString &language)
{
    return text::lowercased(text::trimmedSpacesAndTabs(language));
}

LocalWhisperTranscription::Options whisperOptions(
    const QString &model, const QString &language, const QString &glossary, const std::optional<QString> &hint)
{
    LocalWhisperTranscription::Options options;
    options.model = model;
    options.language = language;
    options.glossary = glossary;
    options.autoLanguageHint = hint;
    options.temperatureFallbackCount = 0;
    options.chunkingStrategy = std::nullopt;
    options.logProbabilityFloor = -0.85f;
    return options;
}

std::shared_ptr<TranscriptionService> make(UserDefaults &defaults, TranscriptionEngine engine, const QString &language,
    const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady,
    const std::optional<QString> &autoLanguageHint,
    const std::optional<ManagedAudioAuthorization> &managedAudioAuthorization, const Environment &environment)
{
    const QString ownModelPath = defaults.string(GgmlWhisperRuntime::ownModelSettingKey()).value_or(QString());
    const auto whisperRuntime = [&] {
        return environment.whisperRuntime ? environment.whisperRuntime() : defaultWhisperRuntime(ownModelPath);
    };

    // The standard on-device engine with the given hint and glossary. Every route's engine hears
    // a call's chunks, each over its own seconds; the final pass builds its own on 30 s windows.
    const auto whisper = [&](const std::optional<QString> &hint, const QString &whisperGlossary) {
        LocalWhisperTranscription::Options options = whisperOptions(localModel, language, whisperGlossary, hint);
        options.fitWindowToChunk = true;
        options.leftContextSeconds = LocalWhisperTranscription::liveLeftContextSeconds;
        return std::make_shared<LocalWhisperTranscription>(
            whisperRuntime(), defaults, std::move(options), environment.whisperEnvironment);
    };
    // None of the catalogue's ids contains it, so the local route's Whisper gets no glossary.
    const QString whisperGlossary = localModel.contains(u"whisper-small"_s) ? glossary : QString();

    // 1. Speech-API route, and the placeholder of the cloud stream: an empty key refuses every
    // chunk, because this build offers no speech-API key.
    if (engine == TranscriptionEngine::whisper || engine == TranscriptionEngine::deepgram) {
        QNetworkAccessManager &session = environment.urlSession ? *environment.urlSession : sharedURLSession();
        return std::make_shared<WhisperAPITranscription>(
            WhisperAPITranscription::defaultEndpoint(), session, QString(), u"whisper-1"_s, language, glossary);
    }

    // 2. Backend route, with an on-device engine that gets the full glossary as its fallback.
    if (engine == TranscriptionEngine::server) {
        QNetworkAccessManager &session
            = environment.backendSession ? *environment.backendSession : BackendPinning::shared();
        auto primary
            = std::make_shared<ServerWhisperTranscription>(session, language, glossary, managedAudioAuthorization);
        std::shared_ptr<TranscriptionService> fallback = whisper(autoLanguageHint, glossary);
        return std::make_shared<ServerFallbackTranscription>(std::move(primary), [&fallback] { return fallback; });
    }

    // Local route.
    const bool packReady = localAudioModelsReady ? *localAudioModelsReady : defaultLocalAudioModelsReady();
    const auto speakerWrapped
        = [&](std::shared_ptr<TranscriptionService> service, bool isRussian) -> std::shared_ptr<TranscriptionService> {
        if (packReady && (localSpeakerDiarizationEnabled || isRussian))
            return std::make_shared<LocalDiarizedTranscription>(std::move(service), localSpeakerDiarizationEnabled);
        return service;
    };

    // 3. The Russian pack.
    const QString routing = routingLanguage(language);
    const auto environmentAllowed = [&] {
        return ZadazidERNativeBackend::allowsRuntimeEnvironment(environment.processEnvironment
                ? *environment.processEnvironment
                : ZadazidERNativeBackend::processEnvironment());
    };
    if (Config::russianAudioEnabled(defaults) && environmentAllowed() && packReady
        && (routing == u"ru"_s || routing == u"multi"_s || routing == u"auto"_s)) {
        std::shared_ptr<LocalWhisperTranscription> fallback = whisper(autoLanguageHint, whisperGlossary);
        RussianLocalTranscription::LanguageDetector detect
            = [fallback](TaskContext context, QByteArray wav, std::optional<QString> streamID) {
                  return fallback->detectAudioLanguage(context, std::move(wav), std::move(streamID));
              };
        auto russian = RussianLocalTranscription::fallback(
            fallback, language, std::make_shared<ZadazidERNativeBackend>(), {}, std::move(detect));
        return speakerWrapped(std::move(russian), true);
    }

    const QString plainKey = plainLanguageKey(language);
    // Rules 5 and 6, unwrapped: this call's engine after Granite, and Granite's own fallback.
    const auto afterGranite = [&]() -> std::shared_ptr<TranscriptionService> {
        // 5. Parakeet, with the Russian drift guard when asked for.
        if (defaults.boolValue(u"transcription.parakeetLive"_s)
            && ParakeetLiveTranscription::supportedLanguages().contains(plainKey)) {
            // The on-device Whisper engine serves while Parakeet's model is missing or loading.
            const bool driftGuarded = russianDriftGuardEnabled && text::lowercased(text::trimmed(language)) == u"ru"_s;
            std::shared_ptr<TranscriptionService> next
                = driftGuarded ? whisper(std::nullopt, whisperGlossary) : whisper(autoLanguageHint, whisperGlossary);
            auto parakeet = std::make_shared<ParakeetLiveTranscription>(language, environment.parakeetRuntime, next);
            if (driftGuarded) {
                return std::make_shared<RussianCaptionDriftGuardTranscription>(
                    std::move(parakeet), std::move(next), language, Glossary::terms(glossary));
            }
            return parakeet;
        }
        // 6. The on-device Whisper engine.
        return whisper(autoLanguageHint, whisperGlossary);
    };

    // 4. Granite, once both of its models are on disk; otherwise fetch them for a later call, when
    // its catalogue names models that can be fetched at all. A speech model its full load refuses
    // hands the call to the next engine.
    if (Config::graniteLiveEnabled(defaults) && GraniteLiveTranscription::supportedLanguages().contains(plainKey)) {
        const bool onDisk = environment.graniteModelsReady ? environment.graniteModelsReady()
                                                           : DudodidIDEBackend::modelsReadyOnDisk();
        if (onDisk) {
            return speakerWrapped(
                std::make_shared<GraniteLiveTranscription>(
                    environment.graniteBackend ? environment.graniteBackend : DudodidIDEBackend::shared(),
                    afterGranite()),
                false);
        }
        // An unpublished catalogue has nothing to fetch: no download that must fail, and no banner
        // for it on every call.
        const bool published
            = environment.granitePublished ? environment.granitePublished() : GraniteModelCatalog::isPublished();
        if (published && environment.kickGraniteWarmUp)
            environment.kickGraniteWarmUp();
        else if (published)
            GraniteLiveTranscription::kickBackgroundWarmUp();
    }

    return speakerWrapped(afterGranite(), false);
}

} // namespace TranscriptionEngineFactory

std::shared_ptr<TranscriptionService> DefaultTranscriptionServiceFactory::operator()(TranscriptionEngine engine,
    QString language, QString glossary, QString localModel, std::optional<QString> languageHint) const
{
    return TranscriptionEngineFactory::make(*defaults, engine, language, glossary, localModel,
        defaults->boolValue(u"transcription.parakeetRussianDriftGuard"_s),
        Config::localSpeakerDiarizationEnabled(*defaults), std::nullopt, languageHint, std::nullopt);
}

} // namespace velmora
