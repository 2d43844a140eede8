// The store's construction: its collaborators and the fixed order in which it builds the
// services of a call, loads what the views need at launch and wires itself to the app.

#include "AppState.h"

#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Platform/TestHost.h"

#include "AI/BackgroundLLMQueue.h"
#include "AI/BrainstormService.h"
#include "AI/FactCheckService.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/TranscriptPolishService.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/BlindSpots/BlindSpots.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/Focus/Focus.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/HistorySuggestions/HistorySuggestions.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/MeetingBriefs/MeetingBriefs.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/ProviderSignIn/ProviderSignIn.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/Reflection/Reflection.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/StoreWiring.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/SupportExport/SupportExport.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/SystemAudioCapture.h"
#include "Config/AccountDeletionLedger.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/ContextImporter.h"
#include "Context/LiveHistoryContextService.h"
#include "Detection/CallDetector.h"
#include "Detection/CallNotifier.h"
#include "Detection/MeetingReminderScheduler.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Diagnostics/SessionLog.h"
#include "Integrations/CalendarService.h"
#include "Integrations/DeepgramStreamer.h"
#include "Integrations/FunnelTracker.h"
#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleDriveWriter.h"
#include "Integrations/GoogleLinkedDocumentReader.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Integrations/MicrosoftLinkedDocumentReader.h"
#include "MCP/MemoryServerController.h"
#include "Models/AI/PromptOriginContext.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QMutexLocker>
#include <QPointer>
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace velmora {

AppStateDependencies AppStateDependencies::production(std::shared_ptr<KeychainStore> credentialStore,
    std::shared_ptr<SessionStore> sessionStore, NotificationCenter *notificationCenter)
{
    AppStateDependencies dependencies;
    dependencies.credentialStore = std::move(credentialStore);
    dependencies.sessionStore = std::move(sessionStore);
    dependencies.notificationCenter = notificationCenter;
    dependencies.funnelRoute = std::make_shared<const FunnelTracker::Route>(
        FunnelTracker::Route { .keychain = dependencies.credentialStore });
    dependencies.behaviourRecorder = std::shared_ptr<SessionBehaviourRecorder>(
        &SessionBehaviourRecorder::shared(), [](SessionBehaviourRecorder *) {});
    // A test host writes no session logs (as it shows no notifications).
    if (!TestHost::isActive())
        dependencies.sessionLogFolder = SessionLog::defaultRoot();
    // Recording start and sign-out wait while an account deletion is recorded for the owner; an
    // unreadable ledger blocks them too (fail closed).
    dependencies.accountDeletionAttemptCheck = [store = dependencies.credentialStore](const QString &ownerID) {
        if (!store) // a store without credentials keeps no ledger either
            return appstate::AccountDeletionAttempt::none;
        switch (AccountDeletion::hasPendingAttempt(ownerID, *store).kind) {
        case AccountDeletion::PendingCheck::none:
            return appstate::AccountDeletionAttempt::none;
        case AccountDeletion::PendingCheck::pending:
            return appstate::AccountDeletionAttempt::pending;
        case AccountDeletion::PendingCheck::unavailable:
            break;
        }
        return appstate::AccountDeletionAttempt::recordsUnavailable;
    };
    dependencies.fillDefaults();
    return dependencies;
}

void AppStateDependencies::fillDefaults()
{
    if (!defaults)
        defaults = UserDefaults::standard();
    // One queue admits every background model job of the store's watches.
    if (!backgroundLLMQueue)
        backgroundLLMQueue = std::make_shared<BackgroundLLMQueue>();
    // On-demand fact check: the fact-check service with the request's fields.
    if (!factCheckProvider)
        factCheckProvider = [settings = *defaults](TaskContext context, appstate::FactCheckProviderRequest request,
                                LLMModel model) -> QCoro::Task<FactCheckOutcome> {
            co_return co_await FactCheckService::checkWithSearch(context, request.transcript, request.context,
                request.accessToken, request.extraGuidance, model, request.searchWeb,
                FactCheckService::Route::standard(settings), request.verbatimTranscript);
        };
    // A blind-spot scan: the scan service with the request's fields (the guidance as its extra guidance).
    // Not a coroutine itself: the task owns its arguments, whatever becomes of this function object.
    if (!blindSpotSuggestionProvider)
        blindSpotSuggestionProvider
            = [settings = *defaults](TaskContext context, appstate::BlindSpotProviderRequest request) mutable {
                  return BrainstormService::suggestionsWithExecution(context, std::move(request.goal),
                      std::move(request.transcript), std::move(request.priorTitles), std::move(request.accessToken),
                      std::move(request.guidance), std::move(request.context), std::move(request.probe),
                      std::move(request.theme), request.grounded, request.canProbe, request.analysisProfile,
                      std::move(request.externalSources), BrainstormService::Route::standard(settings));
              };
    // A linked Google document: its reader on the shared session with the grant's token.
    if (!googleLinkedDocumentReader)
        googleLinkedDocumentReader
            = [](TaskContext context, GoogleLinkedDocumentReference reference, QString accessToken) {
                  return GoogleLinkedDocumentReader::read(
                      context, std::move(reference), std::move(accessToken), sharedURLSession());
              };
    // A downloaded file becomes text the way a picked one does.
    if (!downloadedFileImporter)
        downloadedFileImporter = [](TaskContext context, QString path) -> QCoro::Task<QString> {
            co_return (co_await ContextImporter::importFile(context, std::move(path))).text;
        };
    // A linked Microsoft document: its Graph read on the shared session with the grant's token;
    // a shared file is read by the downloaded-file importer.
    if (!microsoftLinkedDocumentReader)
        microsoftLinkedDocumentReader = [host = microsoftGraphHost.value_or(MicrosoftGraphService::defaultHost()),
                                            importer = downloadedFileImporter](TaskContext context,
                                            MicrosoftLinkedDocumentReference reference, QString accessToken) {
            return MicrosoftLinkedDocumentReader::read(
                context, std::move(reference), std::move(accessToken), sharedURLSession(), host, importer);
        };
    // The primary Google calendar's coming events over the shared session.
    if (!googlePrepMeetingsReader)
        googlePrepMeetingsReader = [](TaskContext context, QString accessToken, double horizon, int maxResults) {
            return CalendarService::upcomingEvents(
                context, std::move(accessToken), horizon, maxResults, sharedURLSession());
        };
    // The Outlook calendar view over the shared session.
    if (!microsoftPrepMeetingsReader)
        microsoftPrepMeetingsReader = [host = microsoftGraphHost.value_or(MicrosoftGraphService::defaultHost())](
                                          TaskContext context, QString accessToken, double horizon, int maxResults) {
            return MicrosoftGraphService::upcomingEvents(
                context, std::move(accessToken), horizon, maxResults, sharedURLSession(), host);
        };
    if (!notificationCenter)
        notificationCenter = &NotificationCenter::defaultCenter();
    // The answer table's spreadsheet through the Sheets API (or the injected hosts).
    if (!googleSpreadsheetCreator)
        googleSpreadsheetCreator
            = [endpoints = googleEndpoints](TaskContext context, QString title, GoogleFileExportTable table,
                  QString accessToken) -> QCoro::Task<GoogleDriveCreatedFile> {
            co_return co_await GoogleDriveWriter::createSpreadsheet(context, std::move(title), std::move(table),
                std::move(accessToken), sharedURLSession(), endpoints ? *endpoints : GoogleEndpoints::google());
        };
    // Google's revocation endpoint (or the injected hosts) over the shared session.
    if (!googleGrantRevoker)
        googleGrantRevoker = [endpoints = googleEndpoints](
                                 TaskContext context, std::optional<QString> refreshToken) -> QCoro::Task<void> {
            co_await GoogleAuth::revoke(
                context, refreshToken, sharedURLSession(), endpoints ? *endpoints : GoogleEndpoints::google());
        };
    if (!transcriptionEngineAvailability)
        transcriptionEngineAvailability = [](TranscriptionEngine engine) { return Config::engineAvailable(engine); };
    if (!transcriptionServiceFactory)
        transcriptionServiceFactory = DefaultTranscriptionServiceFactory { std::make_shared<UserDefaults>(*defaults) };
    // The final pass decodes retained audio once, in order: no temperature retries, no language
    // hint, its own recogniser and its own model load.
    if (!localFinalPassServiceFactory) {
        localFinalPassServiceFactory = [settings = *defaults](const QString &model, const QString &language,
                                           const QString &glossary) mutable {
            return std::static_pointer_cast<TranscriptionService>(
                std::make_shared<LocalWhisperTranscription>(TranscriptionEngineFactory::defaultWhisperRuntime(),
                    settings, TranscriptionEngineFactory::whisperOptions(model, language, glossary, std::nullopt)));
        };
    }
    // The polish and the merge go to the injected gateway, else to the unbound chain without
    // in-answer reads (never the network from a test host), with the fast model of the user's choice.
    const bool injectedGateway = bool(llm);
    if (!transcriptMergeGateway && (injectedGateway || !TestHost::isActive()))
        transcriptMergeGateway = injectedGateway ? llm : LLMGatewayFactory::make(*defaults, false);
    if (!transcriptPolisher)
        transcriptPolisher = [settings = *defaults, gateway = transcriptMergeGateway](TaskContext context,
                                 QList<TranscriptPolishLine> lines) mutable -> QCoro::Task<QHash<QUuid, QString>> {
            if (!gateway)
                co_return QHash<QUuid, QString> {};
            const LLMModel model
                = LLMCatalog::fastAudit(Config::selectedModel(settings), Config::llmViaBackend(), settings);
            co_return co_await TranscriptPolishService::polish(context, std::move(lines), gateway, model);
        };
}

AppState::AppState(AppStateDependencies given, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(given))
{
    m_dependencies.fillDefaults();
    m_defaults = std::make_unique<UserDefaults>(*m_dependencies.defaults);
    AppStateDependencies &dependencies = m_dependencies;
    UserDefaults &defaults = userDefaults();

    // The store's analytics sink, as the areas report through it: each event is marked for the
    // session log, then goes to the funnel. The given hook only watches.
    const std::function<void(const AnalyticsEvent &)> observeAnalytics = m_dependencies.analytics;
    m_dependencies.analytics = [this](const AnalyticsEvent &event) {
        if (m_usageFunnel)
            m_usageFunnel->reportThroughSink(event);
    };

    // 0. The areas, before anything reads or observes them.
    m_accountScope = std::make_unique<appstate::AccountScope>(appstate::StoreWiring::accountScopeContext(this));
    m_route = std::make_unique<appstate::TranscriptionRoute>();
    m_liveAnswer = std::make_unique<appstate::LiveAnswer>(appstate::StoreWiring::liveAnswerContext(this));
    m_googleWorkspace
        = std::make_unique<appstate::GoogleWorkspace>(appstate::StoreWiring::googleWorkspaceContext(this));
    m_providerSignIn = std::make_unique<appstate::ProviderSignIn>(appstate::StoreWiring::providerSignInContext(this));
    m_recording = std::make_unique<appstate::RecordingSession>(appstate::StoreWiring::recordingSessionContext(this));
    m_retainedAudio = std::make_unique<appstate::RetainedAudio>(
        appstate::RetainedAudioContext { .captureGate = [this] { return liveAudioCaptureGate; } });
    m_finalPass = std::make_unique<appstate::FinalPass>(appstate::StoreWiring::finalPassContext(this));
    m_livePolish = std::make_unique<appstate::LivePolish>(appstate::StoreWiring::livePolishContext(this));
    m_chunkRoad = std::make_unique<appstate::ChunkRoad>(appstate::StoreWiring::chunkRoadContext(this));
    m_syntheticReplay
        = std::make_unique<appstate::SyntheticReplay>(appstate::StoreWiring::syntheticReplayContext(this));
    m_answerExport = std::make_unique<appstate::AnswerExport>(appstate::StoreWiring::answerExportContext(this));
    m_answerActions = std::make_unique<appstate::AnswerActions>(appstate::StoreWiring::answerActionsContext(this));
    m_answerRefinement
        = std::make_unique<appstate::AnswerRefinement>(appstate::StoreWiring::answerRefinementContext(this));
    m_transcriptEnhancement
        = std::make_unique<appstate::TranscriptEnhancement>(appstate::StoreWiring::transcriptEnhancementContext(this));
    m_grounding = std::make_unique<appstate::Grounding>(appstate::StoreWiring::groundingContext(this));
    m_cloudStream = std::make_unique<appstate::CloudStream>(appstate::StoreWiring::cloudStreamContext(this));
    m_decisionLedger = std::make_unique<appstate::DecisionLedger>(appstate::StoreWiring::decisionLedgerContext(this));
    m_factCheck = std::make_unique<appstate::FactCheck>(appstate::StoreWiring::factCheckContext(this));
    m_engineSelection
        = std::make_unique<appstate::EngineSelection>(appstate::StoreWiring::engineSelectionContext(this));
    m_composer = std::make_unique<appstate::Composer>(appstate::StoreWiring::composerContext(this));
    m_contextImport = std::make_unique<appstate::ContextImport>(appstate::StoreWiring::contextImportContext(this));
    m_contextFolders = std::make_unique<appstate::ContextFolders>(appstate::StoreWiring::contextFoldersContext(this));
    m_promptRuns = std::make_unique<appstate::PromptRuns>(appstate::StoreWiring::promptRunsContext(this));
    m_navigation = std::make_unique<appstate::Navigation>();
    m_usageFunnel = std::make_unique<appstate::UsageFunnel>(appstate::UsageFunnelContext { .defaults = userDefaults(),
        .route = m_dependencies.funnelRoute,
        .analytics = observeAnalytics,
        .recorder = m_dependencies.behaviourRecorder,
        .feedbackBaseURL = m_dependencies.feedbackBaseURL.value_or(Config::backendBaseURL()).trimmed(),
        .now = [this] { return storeClockRef().now(); } });
    m_microsoftGrant = std::make_unique<appstate::MicrosoftGrant>(appstate::MicrosoftGrantContext {
        .defaults = defaults,
        .credentials = dependencies.credentialStore,
        .clock = storeClockRef(),
        .microsoftConnected = microsoftConnected,
        .microsoftConsentRequired = microsoftConsentRequired,
        .microsoftConnecting = microsoftConnecting,
        .microsoftConnectionError = microsoftConnectionError,
        .authority = dependencies.microsoftAuthority,
        .clientIDOverride = dependencies.microsoftClientIDOverride,
        .accessTokenOverride = dependencies.hooks.microsoftAccessTokenOverride,
        .calendarReader = dependencies.microsoftPrepMeetingsReader,
        .showError = [this](const QString &message) { lastError = message; },
        .auth = nullptr,
        .openBrowser = dependencies.externalURLOpener,
        .currentAccountID =
            [] {
                const std::optional<KestromSession> session = Config::kestromSessionSnapshot().session;
                return session ? session->accountScopeID() : std::nullopt;
            },
        .accountKindChanged = [this] { m_callContext->loadMicrosoftAccountAtLaunch(); },
    });
    m_callDetection = std::make_unique<appstate::CallDetection>(appstate::StoreWiring::callDetectionContext(this));
    m_callContext = std::make_unique<appstate::CallContext>(appstate::StoreWiring::callContextContext(this));
    m_research = std::make_unique<appstate::Research>(appstate::StoreWiring::researchContext(this));
    m_modelAccess = std::make_unique<appstate::ModelAccess>(appstate::StoreWiring::modelAccessContext(this));
    m_structuredButtons
        = std::make_unique<appstate::StructuredButtons>(appstate::StoreWiring::structuredButtonsContext(this));
    m_answerRun = std::make_unique<appstate::AnswerRun>(appstate::StoreWiring::answerRunContext(this));
    m_recordingStart = std::make_unique<appstate::RecordingStart>(appstate::StoreWiring::recordingStartContext(this));
    m_conversation = std::make_unique<appstate::Conversation>(appstate::StoreWiring::conversationContext(this));
    m_liveWatches = std::make_unique<appstate::LiveWatches>(appstate::StoreWiring::liveWatchesContext(this));
    m_blindSpots = std::make_unique<appstate::BlindSpots>(appstate::StoreWiring::blindSpotsContext(this));
    m_cardRoad = std::make_unique<appstate::CardRoad>(appstate::StoreWiring::cardRoadContext(this));
    m_meetingPicker
        = std::make_unique<appstate::MeetingPicker>(appstate::MeetingPickerContext { .connectionManager = mcp });
    m_assistantSettings
        = std::make_unique<appstate::AssistantSettings>(appstate::StoreWiring::assistantSettingsContext(this));
    m_eventPrep = std::make_unique<appstate::EventPrep>(appstate::EventPrepContext {
        .defaults = defaults,
        .clock = storeClockRef(),
        .google = *m_googleWorkspace,
        .microsoft = *m_microsoftGrant,
        .accountScope = *m_accountScope,
        .prepHorizon = prepHorizon,
        .prepMeetings = prepMeetings,
        .prepLoading = prepLoading,
        .preparingEvent = preparingEvent,
        .eventBindings = eventBindings,
        .prepOffer = prepOffer,
        .upcomingMeetings = upcomingMeetings,
        .storedContextSets = storedContextSets,
        .contextFiles = contextFiles,
        .contextNotes = contextNotes,
        .appliedAccountContextSet = appliedAccountContextSet,
        .totalContextChars = [this] { return m_contextImport->totalContextChars(); },
        .googleReader = dependencies.googlePrepMeetingsReader,
        // The saved calls are built further down; suggestions are asked for only later.
        .visibleSavedCalls =
            [this](const std::optional<QList<SavedSessionSummary>> &given) {
                return m_savedCalls->authorized(
                    given.value_or(m_savedCalls->savedSessions().value()), m_accountScope->historyOwnerID());
            },
        // The suggestion list is built further down; a meeting is picked only later.
        .showSuggestions =
            [this](const QList<ContextSuggestionEngine::Suggestion> &suggestions) {
                m_contextSuggestions->showSuggestions(suggestions);
            },
    });
    m_calendarSync = std::make_unique<appstate::CalendarSync>(appstate::StoreWiring::calendarSyncContext(this));
    m_focus = std::make_unique<appstate::Focus>(appstate::StoreWiring::focusContext(this));
    m_reflection = std::make_unique<appstate::Reflection>();
    m_weeklyDigest = std::make_unique<appstate::WeeklyDigestCopy>(appstate::WeeklyDigestCopyContext {
        .listedCalls = [this] { return m_savedCalls->savedSessions().value(); },
        .visibleCalls =
            [this](const QList<SavedSessionSummary> &calls) {
                return m_savedCalls->authorized(calls, m_accountScope->historyOwnerID());
            },
        .now = [this] { return storeClockRef().now(); },
        .diagnostics = [this] { return devCallDiagnostics; },
        .notice = digestCopyNotice,
    });

    m_signIn = std::make_unique<appstate::SignIn>(appstate::StoreWiring::signInContext(this));

    // 1. Field initial values that read the machine or the settings, in declaration order.
    // Linux has no microphone permission prompt: the source opening is the permission.
    m_recording->setMicGranted(true);
    m_recording->setSystemCaptureGranted(defaults.boolValue(u"audio.tapCaptureProven"_s));
    m_callContext->loadPresentationSettingsAtLaunch();
    m_callContext->loadSessionIdentityAtLaunch();
    m_assistantSettings->loadUserRolesAtLaunch();
    m_liveWatches->loadLiveWatchSwitchesAtLaunch();
    m_cardRoad->followJournalAccount();
    audioMeter = std::make_unique<AudioMeterState>();
    micLevelUpdateGate = std::make_shared<AudioLevelUpdateGate>();
    m_callContext->loadMicrosoftAccountAtLaunch();
    // From the settings the grant's save writes last, not the keychain: the main thread never waits
    // on the keyring at launch, and a grant whose tokens went missing fails its first token request.
    microsoftConnected = dependencies.credentialStore && MicrosoftGrantStore::isSignedIn(defaults);
    m_microsoftGrant->loadAtLaunch();
    m_assistantSettings->loadGroundingAndPromptSettingsAtLaunch();
    // The capture objects: built here, started by a recording.
    systemCapture = std::make_shared<SystemAudioCapture>(defaults);
    micCapture = std::make_shared<MicrophoneCapture>();
    systemCaptureDiagnostics = std::make_shared<AudioTrackDiagnostics>(0.0025f);
    micCaptureDiagnostics = std::make_shared<AudioTrackDiagnostics>(0.015f);
    callDetector = std::make_shared<CallDetector>(defaults);
    callNotifier = std::make_shared<CallNotifier>();
    reminderScheduler = std::make_shared<MeetingReminderScheduler>();
    liveAudioCaptureGate = std::make_shared<LiveAudioCaptureGate>();
    m_route->setSelectedTranscriptionEngine(Config::transcriptionEngineValue(defaults));

    // 2. The injected collaborators.
    notificationCenter = dependencies.notificationCenter;
    devCallDiagnostics = dependencies.devCallDiagnostics;
    // 3. The transcription service factory: the injected one, or the engine factory.
    // fillDefaults() has put the engine factory in when none was injected; its type tells.
    m_route->setUsesDefaultTranscriptionServiceFactory(
        dependencies.transcriptionServiceFactory.target<DefaultTranscriptionServiceFactory>() != nullptr);

    // 4. The recording settings the first transcriber is built for.
    const RecordingSettingsSnapshot snapshot = dependencies.initialTranscriptionSettings
        ? *dependencies.initialTranscriptionSettings
        : RecordingSettingsSnapshot::configured(defaults);
    m_route->setSelectedTranscriptionEngine(snapshot.engine);

    // 5. The live transcriber: the injected one, else the injected factory's, else the engine
    // factory's for the snapshot (its drift guard and speaker switches, not the stored ones).
    if (dependencies.transcriber)
        m_route->setTranscriber(dependencies.transcriber);
    else if (!m_route->usesDefaultTranscriptionServiceFactory())
        m_route->setTranscriber(dependencies.transcriptionServiceFactory(
            snapshot.engine, snapshot.language, snapshot.glossary, snapshot.localModel, std::nullopt));
    else
        m_route->setTranscriber(TranscriptionEngineFactory::make(defaults, snapshot.engine, snapshot.language,
            snapshot.glossary, snapshot.localModel, snapshot.parakeetRussianDriftGuardEnabled,
            snapshot.localSpeakerDiarizationEnabled));

    // 6. Dictation, over the live transcriber; it borrows the on-device engine when that is it.
    dictation = std::make_shared<PromptDictation>(m_route->transcriber(), snapshot.engine == TranscriptionEngine::local,
        dependencies.dictationCapture ? *dependencies.dictationCapture : PromptDictation::Capture::microphone(defaults),
        dependencies.dictationClock ? *dependencies.dictationClock : systemClock(),
        dependencies.dictationSleeper ? *dependencies.dictationSleeper : systemSleeper(),
        dependencies.dictationLocalFallbackFactory);

    // 7. What a store-made transcriber was built with.
    m_route->setManagesTranscriberLifecycle(!dependencies.transcriber);
    if (m_route->managesTranscriberLifecycle())
        m_route->setTranscriberBuild(appstate::TranscriberBuild::of(snapshot.engine, snapshot));

    // 8. The model gateway: the injected one; the gateway chain builds the default.
    usesDefaultLLM = !dependencies.llm;
    llm = dependencies.llm ? dependencies.llm : LLMGatewayFactory::make(defaults, true);

    // 9. Session store and memory server.
    m_savedCalls = std::make_unique<appstate::SavedCalls>(appstate::StoreWiring::savedCallsContext(this),
        dependencies.sessionStore ? dependencies.sessionStore : std::make_shared<SessionStore>(SessionStore::shared()),
        dependencies.recoveryStore
            ? dependencies.recoveryStore
            : std::make_shared<SessionStore>(SessionStore::dataDirectory() + QStringLiteral("/Recovery")));
    m_pendingTranscripts
        = std::make_unique<appstate::PendingTranscripts>(appstate::StoreWiring::pendingTranscriptsContext(this));
    m_meetingSync = std::make_unique<appstate::MeetingSync>(appstate::StoreWiring::meetingSyncContext(this));
    // After the saved calls and the meeting sync, which it reaches; its watch starts here.
    m_workspace = std::make_unique<appstate::Workspace>(appstate::StoreWiring::workspaceContext(this));
    m_historyImport = std::make_unique<appstate::HistoryImport>(appstate::StoreWiring::historyImportContext(this),
        dependencies.importBatchStore
            ? dependencies.importBatchStore
            : std::make_shared<const ImportBatchStore>(SessionStore::dataDirectory() + QStringLiteral("/Imports")),
        dependencies.chatArchiveStore
            ? dependencies.chatArchiveStore
            : std::make_shared<const ChatArchiveStore>(SessionStore::dataDirectory() + QStringLiteral("/ChatArchive")));
    m_historySuggestions = std::make_unique<appstate::HistorySuggestions>(appstate::HistorySuggestionsContext {
        .clock = storeClockRef(),
        .suggestions = liveHistorySuggestions,
        .meetingTitle = meetingTitle,
        .callGoal = callGoal,
        .transcript = transcript,
        .savedCalls = *m_savedCalls,
        .status = m_recording->status(),
        .accountConnected = kestromConnected,
        .sessionEpoch = sessionEpoch,
        .accountDataOwnerRevision = accountDataOwnerRevision,
        .accountScope = *m_accountScope,
        .callID = currentSessionID,
        .readBeforeUse = m_dependencies.hooks.pastCallReadBeforeUse,
    });
    m_meetingBriefs = std::make_unique<appstate::MeetingBriefs>(appstate::StoreWiring::meetingBriefsContext(this));
    m_contextSuggestions
        = std::make_unique<appstate::ContextSuggestions>(appstate::StoreWiring::contextSuggestionsContext(this));
    m_supportExport = std::make_unique<appstate::SupportExport>(appstate::SupportExportContext {
        .defaults = defaults,
        .clock = storeClockRef(),
        .transcript = transcript,
        .recordingStartedAt = [this] { return m_recording->startedAt(); },
        .engine = [this] { return m_route->selectedTranscriptionEngine().value().rawValue(); },
        .engineTransitionCount = [this] { return m_route->engineTransitions().value().size(); },
        .lastError = [this] { return lastError.value(); },
        .showError = [this](const QString &message) { lastError = message; },
    });
    m_accountDeletion
        = std::make_unique<appstate::AccountDeletion>(appstate::StoreWiring::accountDeletionContext(this));
    memoryServerController = std::make_unique<MemoryServerController>(m_savedCalls->sessionStore(), [] {
        return LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
    });
    // The store owns these from here on (and may replace them); its dependencies keep no second
    // reference that would outlive a replaced one.
    dependencies.transcriber.reset();
    dependencies.llm.reset();
    dependencies.sessionStore.reset();
    dependencies.recoveryStore.reset();
    dependencies.importBatchStore.reset();
    dependencies.chatArchiveStore.reset();
    dependencies.devCallDiagnostics.reset();
    dependencies.initialTranscriptionSettings.reset();

    // 10. Deletions the journal confirmed but the disk never saw, then the list.
    const std::optional<QString> pendingDeletions = m_savedCalls->loadAtLaunch(defaults);
    // Calls still waiting for their words, once the deletions are known.
    m_pendingTranscripts->loadAtLaunch();
    // 11. An unreadable deletion journal hides history and sync; say so.
    const std::optional<QString> unreadableJournal = m_savedCalls->checkDeletionJournal();
    if (pendingDeletions)
        lastError = *pendingDeletions;
    else if (unreadableJournal)
        lastError = *unreadableJournal;

    m_recording->installObservers();
    m_assistantSettings->installObservers();
    m_callContext->installObservers();
    m_historySuggestions->installObservers();
    m_meetingBriefs->installObservers();
    // 12. Account notifications, handled by the account session.
    m_accountSession = std::make_unique<appstate::AccountSession>(appstate::StoreWiring::accountSessionContext(this));
    appstate::StoreWiring::installAccountSessionHandlers(this);
    m_accountSession->installFinishSessionExpired([this] { m_signIn->finishSessionExpired(); });
    appstate::StoreWiring::installSessionLifecycleObservers(this);
    // The stored credentials are applied by the start task's call, off this constructor.
    m_launchRestore = std::make_unique<appstate::LaunchRestore>(appstate::StoreWiring::launchRestoreContext(this));
    // The connection state the store was built over is loaded: finish interrupted account
    // deletions.
    m_accountDeletion->persistedConnectionStateDidLoad();

    // 13. The server route's on-device fallback notice.
    m_engineSelection->installServerFallbackNotice(m_route->transcriber(), snapshot.localModel);
    // The data-origin question of the managed gateway; a store that is gone answers yes.
    QPointer<AppState> weak(this);
    PromptOriginContext::shared().carriesGoogleData = [weak] {
        const AppState *state = weak.data();
        if (!state)
            return true;
        return PromptDataOrigins::mayCarryGoogleData(state->contextFiles.value(),
            state->syncedCalendarEvent.value().has_value(), state->appliedMeetingContext.value().has_value());
    };

    // The preparations of the account signed in at launch.
    m_eventPrep->reloadEventBindings();

    // What recording still needs, once the fields it follows exist.
    m_readiness = std::make_unique<appstate::Readiness>(appstate::ReadinessContext {
        .defaults = defaults,
        .micGranted = m_recording->micGranted(),
        .systemCaptureGranted = m_recording->systemCaptureGranted(),
        .transcriptionState = m_route->transcriptionState(),
        .sessionEpoch = sessionEpoch,
        .accountConnected = kestromConnected,
        .modelOnDisk = dependencies.localModelDownloadedProvider
            ? dependencies.localModelDownloadedProvider
            : [](const QString &model) {
                  const std::shared_ptr<WhisperRuntime> runtime = TranscriptionEngineFactory::defaultWhisperRuntime();
                  return runtime && LocalWhisperModel::isDownloaded(model, *runtime);
              },
    });

    // 14. Call detection and reminders; a test host never starts them. The app shell installs the
    // automation hooks once it has built the store.
    if (!TestHost::isActive()) {
        m_callDetection->setUpCallDetection();
        m_callDetection->applyReminderSettings();
    }
}

Clock &AppState::storeClockRef() const
{
    return m_dependencies.storeClock ? *m_dependencies.storeClock : systemClock();
}

Sleeper &AppState::storeSleeperRef() const
{
    return m_dependencies.storeSleeper ? *m_dependencies.storeSleeper : systemSleeper();
}

appstate::SavedCalls &AppState::savedCalls()
{
    return *m_savedCalls;
}

const appstate::SavedCalls &AppState::savedCalls() const
{
    return *m_savedCalls;
}

AppState::~AppState()
{
    // Every area's tasks are cancelled before any is waited on, and all are waited on once with
    // one bound: a task held by a blocked keyring call cannot hold the quit for each area in turn.
    TaskScope::Closing closing;
    m_launchRestore->closeTasks();
    m_accountSession->closeTasks();
    m_accountDeletion->closeTasks();
    m_workspace->stopWatchingEdits();
    m_workspace->closeTasks();
    m_historySuggestions->closeTasks();
    m_meetingBriefs->closeTasks();
    m_contextSuggestions->closeTasks();
    // Every task the store started is a child of its lifetime or of one of its areas: cancel them
    // all and let them unwind while the store is still whole, so none resumes into a store that is
    // gone. An area's tasks run store code, so they go first.
    m_eventPrep->closeTasks();
    m_blindSpots->closeTasks();
    m_answerExport->closeTasks();
    m_answerActions->closeTasks();
    m_answerRefinement->closeTasks();
    m_liveAnswer->closeRuns();
    m_answerRun->closeTasks();
    m_research->closeTasks();
    m_finalPass->closeTasks();
    m_pendingTranscripts->closeTasks();
    m_googleWorkspace->closeTasks();
    m_providerSignIn->closeTasks();
    m_recording->closeTasks();
    m_signIn->closeTasks();
    m_livePolish->closeTasks();
    m_syntheticReplay->closeTasks();
    m_transcriptEnhancement->closeTasks();
    m_grounding->closeTasks();
    m_decisionLedger->closeTasks();
    m_meetingSync->closeTasks();
    m_composer->closeTasks();
    m_contextImport->closeTasks();
    m_contextFolders->closeTasks();
    m_focus->closeTasks();
    m_calendarSync->closeTasks();
    m_usageFunnel->closeTasks();
    m_supportExport->closeTasks();
    m_lifetime.close();
    closing.wait();
    if (callNotifier)
        callNotifier->close();
    m_route->routingTasks()->cancelAll();
    m_route->cloudRouteTasks()->cancelAll();
    m_route->finishStreamersInPlace();
    if (notificationCenter)
        for (NotificationCenter::ObserverId id : std::as_const(sessionObservers))
            notificationCenter->removeObserver(id);
    sessionObservers.clear();
    if (memoryServerController)
        memoryServerController->lifecycle().stopAll();
    m_notifiers.clear();
}

} // namespace velmora

#include "moc_AppState.cpp"
