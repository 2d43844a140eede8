// The store's construction: its collaborators and the fixed order in which it builds the
// services of a call, loads what the views need at launch and wires itself to the app.

#include "AppState.h"

#include "Config.h"
#include "ConfigCredentials.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/CredentialMemoryCache.h"
#include "MCP/MemoryServerController.h"
#include "Platform/UserDefaults.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace velmora {

AppStateDependencies AppStateDependencies::production(std::shared_ptr<KeychainStore> credentialStore,
                                                      std::shared_ptr<SessionStore> sessionStore,
                                                      NotificationCenter *notificationCenter)
{
    AppStateDependencies dependencies;
    dependencies.credentialStore = std::move(credentialStore);
    dependencies.sessionStore = std::move(sessionStore);
    dependencies.notificationCenter = notificationCenter;
    dependencies.fillDefaults();
    return dependencies;
}

void AppStateDependencies::fillDefaults()
{
    if (!notificationCenter)
        notificationCenter = &NotificationCenter::defaultCenter();
    if (!dictationNow)
        dictationNow = [] { return QDateTime::currentDateTimeUtc(); };
    if (!transcriptionEngineAvailability)
        transcriptionEngineAvailability = [](TranscriptionEngine engine) { return Config::engineAvailable(engine); };
}

AppState::AppState(AppStateDependencies dependencies, QObject *parent)
    : QObject(parent)
{
    dependencies.fillDefaults();
    UserDefaults &defaults = UserDefaults::standard();

    // 1. Field initial values that read the machine or the settings, in declaration order.
    // Linux has no microphone permission prompt: the source opening is the permission.
    micGranted = true;
    systemCaptureGranted = defaults.boolValue(u"audio.tapCaptureProven"_s);
    recordingClock = std::make_unique<RecordingClockState>();
    audioMeter = std::make_unique<AudioMeterState>();
    micLevelUpdateGate = std::make_shared<AudioLevelUpdateGate>();
    sessionDate = QDateTime::currentDateTimeUtc();
    selectedTranscriptionEngine = Config::transcriptionEngineValue(defaults);
    polishGeneration = QUuid::createUuid();

    // 2. The injected collaborators.
    notificationCenter = dependencies.notificationCenter;
    devCallDiagnostics = dependencies.devCallDiagnostics;
    transcriptionEngineSwitchOverride = dependencies.transcriptionEngineSwitchOverride;
    localAudioModelsReadyProvider = dependencies.localAudioModelsReady;
    // 3. The transcription service factory: the injected one, or the engine factory.
    usesDefaultTranscriptionServiceFactory = !dependencies.transcriptionServiceFactory;
    transcriptionServiceFactory = dependencies.transcriptionServiceFactory;
    localFinalPassServiceFactory = dependencies.localFinalPassServiceFactory;
    localFinalPassModelSelector = dependencies.localFinalPassModelSelector;
    deepgramStreamerFactory = dependencies.deepgramStreamerFactory;
    transcriptionEngineAvailability = dependencies.transcriptionEngineAvailability;
    deepgramAuthOverride = dependencies.deepgramAuthOverride;

    // 5.–7. The live transcriber and its bookkeeping.
    managesTranscriberLifecycle = !dependencies.transcriber;
    transcriber = dependencies.transcriber;

    // 9. Session store and memory server.
    memoryServerController = std::make_unique<MemoryServerController>(
        dependencies.sessionStore, [] {
            return LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
        });
    analytics = dependencies.analytics;
    transcriptPolisher = dependencies.transcriptPolisher;
    serverDiarizationProvider = dependencies.serverDiarizationProvider;
    assemblyDiarizationProvider = dependencies.assemblyDiarizationProvider;
    serverDiarizationAccessTokenProvider = dependencies.serverDiarizationAccessTokenProvider;

    installRecordingObservers();
    // 12. Account notifications.
    installSessionLifecycleObservers();
}

bool AppState::isUnderTest()
{
    static const bool underTest = qEnvironmentVariableIsSet("VELMORA_UNDER_TEST");
    return underTest;
}

} // namespace velmora
