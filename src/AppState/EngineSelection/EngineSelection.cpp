// The user's engine pick, the settings a recording starts with, the store's transcribers (their
// construction, dictation's share of them, their retirement), the managed audio authorization of
// a call, the record of engine transitions and the pinned-language watch.

#include "EngineSelection.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/Log.h"
#include "Integrations/DeepgramAuth.h"
#include "Integrations/DeepgramStreamer.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/EngineTransitionRecord.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/NetworkReachability.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ExternalText.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/LocalModelRefusals.h"
#include "Transcription/PinnedLanguageMonitor.h"
#include "Transcription/PromptDictation.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/ServerFallbackTranscription.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace appstate {

namespace {

using WeakArea = std::weak_ptr<EngineSelection *const>;
using AccountCheck = std::function<bool(const AccountOperationContext &)>;
using TokenSource = std::function<QCoro::Task<std::optional<QString>>(TaskContext)>;

// The authorization's callbacks run on the main thread, whatever thread asks; each asks the store
// only after checking it still exists and the account is still the one captured.
QCoro::Task<std::optional<QString>> managedAudioToken(
    TaskContext context, WeakArea weak, AccountCheck isCurrent, TokenSource token, AccountOperationContext account)
{
    // The account is checked on both sides of the fetch because the co_await gives up the main
    // thread, and a sign-out or an account switch can run there before the token arrives.
    co_return co_await async::runOn(mainExecutor(), context,
        [weak, isCurrent, token, account](TaskContext inner) -> QCoro::Task<std::optional<QString>> {
            // A destroyed store and a changed account both give nullopt, so a caller can't tell
            // them apart. The weak pointer is tested first, so the account check isn't asked once
            // the store is gone.
            if (weak.expired() || !isCurrent(account))
                co_return std::nullopt;
            std::optional<QString> fetched = co_await token(inner);
            // A token fetched across an account change is never handed out.
            if (weak.expired() || !isCurrent(account))
                co_return std::nullopt;
            // This can still be nullopt, since the token source may itself have none to give.
            co_return fetched;
        });
}

// Answers whether the captured account is still the one in use, without fetching a token. A store
// that no longer exists counts as not current, and the isCurrent callback is then skipped by the
// short circuit.
QCoro::Task<bool> managedAudioIsCurrent(
    TaskContext context, WeakArea weak, AccountCheck isCurrent, AccountOperationContext account)
{
    co_return co_await async::runOn(
        mainExecutor(), context, [weak, isCurrent, account](TaskContext) -> QCoro::Task<bool> {
            co_return !weak.expired() && isCurrent(account);
        });
}

TranscriptionRouteLease &mutableLease(const std::shared_ptr<TranscriptionRouteLease> &lease)
{
    // The store keeps leases as const handles so that only the route code opens and closes them;
    // the lease guards its own state with its lock.
    return const_cast<TranscriptionRouteLease &>(*lease);
}

// Gives the word that the engine switch log line prints for a status. A kind without a case here
// would be logged as an empty string.
QString statusDescription(const RecordingStatus &status)
{
    switch (status.kind) {
    case RecordingStatus::error:
        return u"error"_s;
    case RecordingStatus::idle:
        return u"idle"_s;
    case RecordingStatus::starting:
        return u"starting"_s;
    case RecordingStatus::recording:
        return u"recording"_s;
    case RecordingStatus::paused:
        return u"paused"_s;
    case RecordingStatus::stopping:
        return u"stopping"_s;
    }
    return {};
}

// The monitor tells scripts apart, not languages. Latin text therefore gets a broad phrase, while
// each of the other three scripts is shown to the user as a single language.
QString detectedLanguageName(PinnedLanguageMonitor::Script script)
{
    switch (script.value) {
    case PinnedLanguageMonitor::Script::latin:
        return u"a Latin-script language"_s;
    case PinnedLanguageMonitor::Script::cyrillic:
        return u"Russian"_s;
    case PinnedLanguageMonitor::Script::devanagari:
        return u"Hindi"_s;
    case PinnedLanguageMonitor::Script::japanese:
        return u"Japanese"_s;
    }
    return script.rawValue();
}

// Looks up the label for a language code by exact, case-sensitive match. A code that isn't in the
// option list is returned unchanged, so the notice built from it still names something.
QString languageName(const QString &code)
{
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        if (option.code == code)
            return option.label;
    return code;
}

// Works on its own copy because the route holds its settings as a shared pointer to const. An
// engine change is made by publishing a new snapshot, and holders of the earlier one keep seeing
// the engine they started with.
RecordingSettingsSnapshot withEngine(RecordingSettingsSnapshot settings, TranscriptionEngine engine)
{
    settings.engine = engine;
    return settings;
}

} // namespace

// Builds the from and to names of a transition record. A localModel of "small" gives
// "local:small", and the server has one fixed name, which installServerFallbackNotice spells out
// again and which must stay the same in both places. The other two engines use their raw value.
QString transitionRouteName(TranscriptionEngine engine, const RecordingSettingsSnapshot &settings)
{
    // The names the fallback records use: the backend model by its model, the device by its model.
    switch (engine.value) {
    case TranscriptionEngine::local:
        return u"local:"_s + settings.localModel;
    case TranscriptionEngine::server:
        return u"server:large-v3"_s;
    case TranscriptionEngine::deepgram:
    case TranscriptionEngine::whisper:
        break;
    }
    return engine.rawValue();
}

// m_self is a shared pointer to the raw this pointer, not to the object. Callbacks keep weak
// copies of it and learn from them that the object has gone. Locking one doesn't keep
// EngineSelection alive, so a locked handle must not be held across a suspension or used off the
// main thread.
EngineSelection::EngineSelection(EngineSelectionContext context)
    : m_context(std::move(context))
    , m_self(std::make_shared<EngineSelection *const>(this))
{
    if (NetworkReachability *network = m_context.networkReachability) {
        LocalModelRefusals::shared().followNetwork(network);
        // This connection has no context object that would end it along with EngineSelection, and
        // the lambda captures this. The handle is kept so that the destructor can disconnect it;
        // otherwise the signal could call into a destroyed object.
        m_networkReturn = QObject::connect(network, &NetworkReachability::cameBack, [this] { networkReturned(); });
    }
}

EngineSelection::~EngineSelection()
{
    QObject::disconnect(m_networkReturn);
    // LocalModelRefusals is shared by the whole process. It is detached only if it still follows
    // this object's network, so that destroying one store doesn't cut off another that has since
    // pointed it elsewhere.
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    if (m_context.networkReachability && refusals.followedNetwork() == m_context.networkReachability)
        refusals.followNetwork(nullptr);
}

// --- The pinned-language watch ---

void EngineSelection::observePinnedLanguage(const TranscriptEntry &entry)
{
    // Does nothing without a watch, or once the notice has been raised. Later entries are then not
    // fed to the monitor at all, so there is at most one notice per watch.
    if (!m_pinnedLanguageMonitor || m_pinnedLanguageNoticeRaised)
        return;
    *m_pinnedLanguageMonitor = m_pinnedLanguageMonitor->observing(entry.text());
    // A notice needs all of these: a script known for the pinned language, a latched verdict, a
    // verdict of mismatch, and a detected script to name. The optionals are tested before they are
    // dereferenced below.
    const PinnedLanguageMonitor &monitor = *m_pinnedLanguageMonitor;
    if (!monitor.pinnedScript || !monitor.latched
        || monitor.latched->kind != PinnedLanguageMonitor::Verdict::Kind::mismatch || !monitor.latched->detectedScript)
        return;
    m_pinnedLanguageNoticeRaised = true;
    const PinnedLanguageMonitor::Script detected = *monitor.latched->detectedScript;
    qCCritical(Log::transcribe, "event=pinned_language_mismatch pinned=%s detected_script=%s",
        qUtf8Printable(monitor.pinnedLanguage), qUtf8Printable(detected.rawValue()));
    // The notice carries an action that offers automatic language. The language doesn't change
    // here; that is left to useAutomaticTranscriptionLanguage.
    m_context.route.setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice { u"Speech in "_s
            + detectedLanguageName(detected) + u" detected — the transcript "_s + u"is pinned to "_s
            + languageName(monitor.pinnedLanguage) + u". Switch to Auto?"_s,
        TranscriptionPerformanceNotice::Action::makeUseAutomaticTranscriptionLanguage() });
}

void EngineSelection::useAutomaticTranscriptionLanguage()
{
    // The value "multi" is what the stored language setting holds for automatic. This method
    // writes the setting and clears the notice, and leaves the monitor and its raised flag as they
    // are, so the current watch stays silent.
    m_context.defaults.setString(Config::Keys::transcriptionLanguage, u"multi"_s);
    qCInfo(Log::transcribe, "event=transcription_language_unpinned reason=mismatch_notice");
    m_context.route.setTranscriptionPerformanceNotice(std::nullopt);
}

void EngineSelection::watchPinnedLanguage(const QString &language)
{
    // A new monitor drops what was observed under the previous language. The flag is reset with
    // it; otherwise a notice from an earlier watch would keep this one from ever speaking.
    m_pinnedLanguageMonitor = std::make_shared<PinnedLanguageMonitor>(language);
    m_pinnedLanguageNoticeRaised = false;
}

void EngineSelection::endPinnedLanguageWatch()
{
    // With no monitor, observePinnedLanguage returns at once, so entries that arrive late are
    // ignored.
    m_pinnedLanguageMonitor.reset();
    m_pinnedLanguageNoticeRaised = false;
}

// --- Transcriber construction and retirement ---

std::shared_ptr<TranscriptionService> EngineSelection::makeDefaultTranscriptionService(TranscriptionEngine engine,
    const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady,
    const std::optional<QString> &autoLanguageHint,
    std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization)
{
    // The callers share the authorization through a pointer, while the factory takes an optional
    // value. A null pointer becomes nullopt, and otherwise the factory gets its own copy.
    std::optional<ManagedAudioAuthorization> authorization;
    if (managedAudioAuthorization)
        authorization = *managedAudioAuthorization;
    return TranscriptionEngineFactory::make(m_context.defaults, engine, language, glossary, localModel,
        russianDriftGuardEnabled, localSpeakerDiarizationEnabled, localAudioModelsReady, autoLanguageHint,
        authorization);
}

std::shared_ptr<TranscriptionService> EngineSelection::makeTranscriptionService(TranscriptionEngine engine,
    const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    std::optional<bool> localSpeakerDiarizationEnabled, const std::optional<QString> &autoLanguageHint,
    std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization, bool installFallbackNotice)
{
    // The service comes either from the default factory or from the one injected through the
    // context. The result is null if the route doesn't use the default and none was injected. The
    // injected factory isn't given the drift guard, diarization or authorization arguments.
    const TranscriptionRoute &route = m_context.route;
    std::shared_ptr<TranscriptionService> service;
    if (route.usesDefaultTranscriptionServiceFactory()) {
        // Diarization is settled in three steps: the caller's explicit value, then the settings of
        // the active recording, then the stored preference. A preference changed in the middle of
        // a call therefore doesn't affect a transcriber rebuilt for that call.
        const bool diarize = localSpeakerDiarizationEnabled
            ? *localSpeakerDiarizationEnabled
            : (route.activeRecordingSettings() ? route.activeRecordingSettings()->localSpeakerDiarizationEnabled
                                               : Config::localSpeakerDiarizationEnabled(m_context.defaults));
        service
            = makeDefaultTranscriptionService(engine, language, glossary, localModel, russianDriftGuardEnabled, diarize,
                m_context.localAudioModelsReady ? std::optional<bool>(m_context.localAudioModelsReady()) : std::nullopt,
                autoLanguageHint, std::move(managedAudioAuthorization));
    } else if (m_context.transcriptionServiceFactory) {
        service = m_context.transcriptionServiceFactory(engine, language, glossary, localModel, autoLanguageHint);
    }
    // The cast also filters out a null service, so a factory that returned nothing passes through
    // here to the caller.
    if (installFallbackNotice && std::dynamic_pointer_cast<ServerFallbackTranscription>(service))
        installServerFallbackNotice(service, localModel);
    return service;
}

void EngineSelection::installServerFallbackNotice(
    const std::shared_ptr<TranscriptionService> &service, const QString &localModel)
{
    const auto fallback = std::dynamic_pointer_cast<ServerFallbackTranscription>(service);
    if (!fallback)
        return;
    // Called on a network thread; everything it touches is main-thread state.
    WeakArea weak = m_self;
    // The callback is stored inside the service, so a strong pointer here would make the service
    // own itself and never be freed.
    std::weak_ptr<TranscriptionService> weakFallback = service;
    fallback->setOnFallback([weak, weakFallback, localModel](const QString &reason) {
        // The reason comes from outside the application, so it is prepared for display and held to
        // the message limit before it reaches the notice and the transition record. It is captured
        // by value because the posted work runs later.
        const QString message = ExternalText::forDisplay(reason, ExternalText::messageLimit);
        // The store is only looked at on the main thread.
        [[maybe_unused]] const bool posted
            = async::postToMainThread(weak, [weakFallback, localModel, message](EngineSelection *const &area) {
                  // By the time this runs, the service may have been freed or replaced. It has to
                  // be the very object the route uses now, or a late fallback from an earlier
                  // transcriber would be reported against the current call.
                  const auto live = weakFallback.lock();
                  TranscriptionRoute &route = area->m_context.route;
                  if (!live || route.transcriber() != live)
                      return;
                  // The report counts while a server session is starting or recording. In any
                  // other state, such as paused or stopping, both the notice and the transition
                  // record are dropped.
                  const auto status = area->m_context.recording.status().value().kind;
                  if (route.activeSessionEngine() != TranscriptionEngine::server
                      || (status != RecordingStatus::starting && status != RecordingStatus::recording))
                      return;
                  route.setTranscriptionPerformanceNotice(
                      TranscriptionPerformanceNotice { message, TranscriptionPerformanceNotice::Action::makeNone() });
                  area->recordEngineTransition(u"server:large-v3"_s, u"local:"_s + localModel, message);
              });
    });
}

// Tells whether an engine sends audio under the account's authorization. The account boundary code
// relies on this to decide whether a running call has to leave its engine.
bool EngineSelection::transcriptionEngineUsesManagedAudio(TranscriptionEngine engine) const
{
    switch (engine.value) {
    case TranscriptionEngine::server:
        return true;
    case TranscriptionEngine::deepgram:
        // Without an override, this engine counts as managed. With one, it is managed only if the
        // override is a grant.
        return m_context.deepgramAuthOverride ? m_context.deepgramAuthOverride->isGrant() : true;
    case TranscriptionEngine::local:
    case TranscriptionEngine::whisper:
        return false;
    }
    return false;
}

ManagedAudioAuthorization EngineSelection::managedAudioAuthorization(const AccountOperationContext &context)
{
    // The callbacks below capture copies and the weak handle rather than this, so the
    // authorization may outlive the store. The account is fixed at this point: after a switch the
    // same authorization yields nullopt and false, and a new one has to be made.
    WeakArea weak = m_self;
    AccountCheck isCurrent = m_context.accountIsCurrent;
    TokenSource token = m_context.accessToken;
    ManagedAudioAuthorization authorization;
    // This lambda is not itself a coroutine. It passes its captures by value to a free coroutine,
    // whose frame keeps them, so the task doesn't depend on the lambda still existing when it
    // resumes.
    authorization.tokenProvider = [weak, isCurrent, token, context](TaskContext task) {
        return managedAudioToken(task, weak, isCurrent, token, context);
    };
    authorization.currentValidator = [weak, isCurrent, context](TaskContext task) {
        return managedAudioIsCurrent(task, weak, isCurrent, context);
    };
    return authorization;
}

QCoro::Task<void> EngineSelection::prepareTranscriberForRecording(TaskContext context, TranscriptionEngine engine,
    QString language, QString glossary, QString localModel, QString ownModelPath, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::shared_ptr<const ManagedAudioAuthorization> authorization)
{
    // Decides whether the current transcriber can serve the next recording and, if not, shuts it
    // down and builds another. The text arguments are taken by value because they are used again
    // after a suspension, when a caller's references might be gone. A route that doesn't manage
    // the lifecycle is left untouched.
    TranscriptionRoute &route = m_context.route;
    if (!route.managesTranscriberLifecycle())
        co_return;
    const bool local = engine == TranscriptionEngine::local;
    // These three values matter to the local engine alone and are nullopt for the others. A server
    // transcriber is therefore not rebuilt because the user picked another local model: nullopt is
    // compared with nullopt.
    const std::optional<QString> wantedModel = local ? std::optional<QString>(localModel) : std::nullopt;
    const std::optional<QString> wantedOwnModel = local ? std::optional<QString>(ownModelPath) : std::nullopt;
    const std::optional<bool> wantedDriftGuard = local ? std::optional<bool>(russianDriftGuardEnabled) : std::nullopt;
    // The same answer the factory will build from.
    const bool modelsReady = m_context.localAudioModelsReady
        ? m_context.localAudioModelsReady()
        : TranscriptionEngineFactory::defaultLocalAudioModelsReady();

    // The first four cases rebuild whatever the last build was, since TranscriberBuild doesn't
    // record what they depend on: the authorization, diarization, and the readiness of the audio
    // models. Only the last case compares the recorded build.
    bool rebuild = false;
    if (engine == TranscriptionEngine::server && authorization)
        rebuild = true;
    else if (std::dynamic_pointer_cast<LocalDiarizedTranscription>(route.transcriber()))
        rebuild = true;
    else if (local && localSpeakerDiarizationEnabled && modelsReady)
        rebuild = true;
    else if (local && Config::russianAudioEnabled(m_context.defaults) && modelsReady
        && QStringList { u"ru"_s, u"multi"_s, u"auto"_s }.contains(
            TranscriptionEngineFactory::routingLanguage(language)))
        rebuild = true;
    else {
        // Any difference in engine, language, glossary or the local values forces a rebuild. For
        // example, the same engine with one word added to the glossary is rebuilt, while identical
        // inputs keep the existing transcriber. A missing transcriber is tested first and needs no
        // comparison.
        const TranscriberBuild &built = route.transcriberBuild();
        rebuild = !route.transcriber() || built.engine != engine || built.localModel != wantedModel
            || built.ownModelPath != wantedOwnModel || built.language != language || built.glossary != glossary
            || built.russianDriftGuardEnabled != wantedDriftGuard;
    }
    if (!rebuild)
        co_return;

    // Dictation may be borrowing the very transcriber that is about to be shut down, so it is
    // cancelled before that starts.
    if (m_context.dictation)
        m_context.dictation->cancel();
    WeakArea weak = m_self;
    // The local pointer keeps the old service alive until its shutdown has finished, even if the
    // route lets go of it during the wait.
    if (std::shared_ptr<TranscriptionService> old = route.transcriber())
        co_await old->shutdown(context.unlinked()); // a cancelled start still replaces it
    // Once the old engine is down the new one is built whatever happened meanwhile: a store
    // left holding a shut-down transcriber could not record again.
    if (weak.expired())
        co_return;
    route.setTranscriber(makeTranscriptionService(engine, language, glossary, localModel, russianDriftGuardEnabled,
        localSpeakerDiarizationEnabled, std::nullopt, authorization, true));
    // This has to follow setTranscriber, because it reads the new transcriber back from the route.
    refreshDictationTranscriber(engine, language, glossary, localModel);
    // What is stored is the set of wanted values compared above, nullopt included. Storing the
    // plain arguments instead would make the next comparison fail for non-local engines and
    // rebuild them each time.
    route.setTranscriberBuild({ .engine = engine,
        .localModel = wantedModel,
        .ownModelPath = wantedOwnModel,
        .language = language,
        .glossary = glossary,
        .russianDriftGuardEnabled = wantedDriftGuard });
    route.setTranscriptionState(TranscriptionState(TranscriptionState::idle));
}

void EngineSelection::refreshDictationTranscriber(
    TranscriptionEngine engine, const QString &language, const QString &glossary, const QString &localModel)
{
    // Dictation runs on a local transcriber in either case. With the local engine it shares the
    // route's own, and with any other engine it is given the settings for a local one of its own.
    const std::shared_ptr<PromptDictation> &dictation = m_context.dictation;
    if (!dictation)
        return;
    const std::shared_ptr<TranscriptionService> &transcriber = m_context.route.transcriber();
    if (engine == TranscriptionEngine::local) {
        // If dictation already holds this transcriber, marking it as borrowed is enough.
        // Otherwise, or if the route has none, the route's current pointer is installed, which may
        // be null.
        if (dictation->transcriber() == transcriber && transcriber)
            dictation->setBorrowingLocalProvider(true);
        else
            dictation->installTranscriber(transcriber, std::nullopt);
        return;
    }
    dictation->useLocalFallback(PromptDictation::LocalSettings {
        language, glossary, localModel, m_context.defaults.boolValue(u"transcription.localCompatibilityMode"_s) });
}

void EngineSelection::retireTranscriber(
    const std::shared_ptr<TranscriptionService> &retiring, const std::shared_ptr<TranscriptionRouteLease> &routeLease)
{
    if (!retiring || !routeLease || !routeLease->isAccepting())
        return; // an already closed lease belongs to whoever closed it
    // The raw pointer serves as a lookup key and is not dereferenced. The route owns the parked
    // transcriber, and the callback finds it again by this address.
    const TranscriptionService *key = retiring.get();
    WeakArea weak = m_self;
    std::weak_ptr<OwnedTasks> tasks = m_context.route.routingTasks();
    // The drain callback may run on any thread that finishes the last chunk; its task runs on
    // the main thread, after this function has parked the transcriber.
    mutableLease(routeLease).close([weak, key, tasks] {
        [[maybe_unused]] const bool posted
            = async::postToMainThread(weak, [weak, key, tasks](EngineSelection *const &owner) {
                  // The shutdown runs as a task of the store's lifetime, not of the call, since
                  // the last chunk can finish after the call has moved on to another transcriber.
                  auto handle = owner->m_context.storeLifetime.spawn(
                      [weak, key](TaskContext context) -> QCoro::Task<void> {
                          // Declared outside the inner block so that the locked handle is released
                          // before the wait below, while the transcriber itself stays owned until
                          // its shutdown is done.
                          std::shared_ptr<TranscriptionService> drained;
                          if (const auto area = weak.lock())
                              drained = (*area)->m_context.route.takeRetiringTranscriber(key);
                          if (!drained)
                              co_return; // un-parked: back in service
                          co_await drained->shutdown(context);
                      },
                      &mainExecutor());
                  // The set of routing tasks is held weakly and may be gone by now. The shutdown
                  // has been spawned either way; this adds it to the tracked ones.
                  if (auto owned = tasks.lock())
                      owned->add(handle);
              });
    });
    // Parking hands the route a strong reference, which keeps the transcriber available for chunks
    // still under way until the drain callback takes it out.
    m_context.route.parkRetiringTranscriber(retiring);
}

void EngineSelection::shutDownSoon(std::shared_ptr<TranscriptionService> replaced)
{
    if (!replaced)
        return;
    // Unlike retireTranscriber, this waits for no lease to drain, so it suits a service with no
    // chunks left to finish. The capture owns the service until the shutdown ends.
    m_context.route.routingTasks()->add(m_context.storeLifetime.spawn(
        [replaced](TaskContext context) -> QCoro::Task<void> { co_await replaced->shutdown(context); },
        &mainExecutor()));
}

QCoro::Task<void> EngineSelection::shutDownTranscriber(TaskContext context)
{
    // Shuts down the current transcriber and waits for it, but leaves it installed in the route.
    // The copied pointer keeps it alive if the route changes during the wait.
    if (const std::shared_ptr<TranscriptionService> current = m_context.route.transcriber())
        co_await current->shutdown(context);
}

void EngineSelection::retireManagedAudioRouteForAccountBoundary(bool reopenCapture)
{
    TranscriptionRoute &route = m_context.route;
    RecordingSession &recording = m_context.recording;
    const std::shared_ptr<LiveAudioCaptureGate> &gate = m_context.captureGate;
    if (!route.activeSessionUsesManagedAudio())
        return;
    // Set before anything else and cleared only after the move to the local engine succeeds. An
    // early return below leaves it set, which marks the call as still needing to leave its route.
    route.setManagedAudioRouteRetirementRequired(true);
    // The token's value is worked out from the counter before the counter moves: at generation 5
    // the token is set to 7. Swapping this with advanceChunkGeneration would base the sum on the
    // advanced number.
    if (recording.generationToken())
        recording.generationToken()->setGeneration(recording.chunkGeneration() + 2);
    recording.advanceChunkGeneration();
    // Decided before the switch, from the status at entry. A paused call isn't reopened here even
    // if the caller asked for it.
    const bool mayReopen = reopenCapture && recording.status().value().kind == RecordingStatus::recording;
    // The gate closes before the buffers are emptied; otherwise new samples could arrive between
    // the discard and the switch and be carried across the account change.
    if (gate)
        gate->setAccepting(false);
    // Audio buffered under the previous account is dropped, not passed on to the local engine.
    // Either chunker may be absent.
    for (const auto &chunker : { route.systemChunker(), route.micChunker() })
        if (chunker)
            chunker->discardBufferedSamples();
    for (const auto &streamer : { route.systemStreamer(), route.micStreamer() })
        if (streamer)
            streamer->finish();
    if (!route.activeSessionEngine() || !transcriptionEngineUsesManagedAudio(*route.activeSessionEngine())
        || !route.activeRecordingSettings())
        return; // the gate stays closed until the call stops
    // A copy, because the route's shared snapshot is replaced further down while these values are
    // still needed.
    const RecordingSettingsSnapshot settings = *route.activeRecordingSettings();
    // On failure the call keeps its session engine on record, but the gate stays closed and the
    // retirement flag stays set, so no more audio is let in.
    if (!switchRunningCall(TranscriptionEngine::local, settings, *route.activeSessionEngine()))
        return;
    // Recorded before the session engine is overwritten, since the from name is read from it.
    recordEngineTransition(transitionRouteName(*route.activeSessionEngine(), settings),
        transitionRouteName(TranscriptionEngine::local, settings), u"The signed-in account changed during the call."_s);
    route.setActiveSessionEngine(TranscriptionEngine(TranscriptionEngine::local));
    route.setActiveRecordingSettings(
        std::make_shared<const RecordingSettingsSnapshot>(withEngine(settings, TranscriptionEngine::local)));
    // A switch the user asked for earlier is dropped, because it was requested for the route that
    // has just been left.
    route.setPendingEngineChange(std::nullopt);
    route.setActiveSessionUsesManagedAudio(false);
    route.setManagedAudioRouteRetirementRequired(false);
    // Capture resumes last, once the route describes the local engine in full, so the first new
    // sample can't meet half-changed state.
    if (mayReopen && gate)
        gate->setAccepting(true);
}

// --- Engine selection ---

bool EngineSelection::selectTranscriptionEngine(TranscriptionEngine requested)
{
    TranscriptionRoute &route = m_context.route;
    const RecordingStatus current = m_context.recording.status().value();
    qCInfo(Log::transcribe, "event=engine_switch_requested to=%s status=%s", qUtf8Printable(requested.rawValue()),
        qUtf8Printable(statusDescription(current)));
    UserDefaults &defaults = m_context.defaults;
    // Kept for the rollback at the end, because the stored setting is overwritten before the live
    // switch is tried.
    const TranscriptionEngine previousSetting = Config::transcriptionEngineValue(defaults);
    const RecordingSettingsSnapshot settings = route.activeRecordingSettings()
        ? *route.activeRecordingSettings()
        : RecordingSettingsSnapshot::configured(defaults);
    // The engine of the running session wins over the one in the settings. With no session, the
    // settings' engine stands in for it.
    const TranscriptionEngine active = route.activeSessionEngine().value_or(settings.engine);

    // Returns false so that callers can return its result directly. It is used before the new
    // choice is stored, so there is no setting to roll back.
    const auto refuse = [&](const QString &reason, const QString &message) {
        route.setPendingEngineChange(std::nullopt);
        logEngineSwitchRefused(requested, reason);
        m_context.showError(message);
        return false;
    };
    // Picking the engine already in use skips these refusals, as nothing has to be handed over.
    // Choosing it again during a pause, for instance, goes on to the availability check and is
    // then simply saved.
    if (requested != active) {
        if (current.kind == RecordingStatus::paused)
            return refuse(u"paused"_s,
                u"Resume this recording before changing transcription. The active call is still using "_s
                    + active.displayLabel() + u"."_s);
        if (current.kind == RecordingStatus::starting)
            return refuse(u"starting"_s,
                u"Wait for this recording to start before changing transcription. It is still "_s
                u"starting with "_s
                    + active.displayLabel() + u"."_s);
        if (route.pendingDeepgramHandoff())
            return refuse(u"deepgram_handoff_in_flight"_s,
                u"Cloud transcription is still connecting. Try changing engines again after it is ready."_s);
        if (route.deepgramRollbackReplayInFlight())
            return refuse(u"rollback_replay_in_flight"_s,
                u"Buffered audio is still returning to Private transcription. "_s
                u"Try changing engines again in a moment."_s);
    }
    // With no availability callback the engine counts as unavailable, unless the override is set.
    if (!m_context.engineSwitchOverride && !(m_context.engineAvailability && m_context.engineAvailability(requested)))
        return refuse(u"unavailable"_s,
            requested.displayLabel()
                + u" is not available for this account. The active call "_s
                  u"is still using "_s
                + active.displayLabel() + u"."_s);

    Config::setTranscriptionEngineValue(requested, defaults);
    route.setSelectedTranscriptionEngine(requested);
    // Outside a recording, saving the choice is all there is to do: picking the server while idle
    // returns true here, and recordingSettingsAtBoundary reads the choice later.
    if (current.kind != RecordingStatus::recording || requested == active) {
        route.setPendingEngineChange(std::nullopt);
        return true;
    }
    route.setPendingEngineChange(requested);
    // The session engine and its settings are updated only after the switch succeeds, and both
    // together, so they can't name different engines.
    if (switchRunningCall(requested, settings, active)) {
        route.setActiveSessionEngine(requested);
        route.setActiveRecordingSettings(
            std::make_shared<const RecordingSettingsSnapshot>(withEngine(settings, requested)));
        route.setPendingEngineChange(std::nullopt);
        qCInfo(Log::transcribe, "event=engine_switch_applied_live to=%s", qUtf8Printable(requested.rawValue()));
        return true;
    }
    // The two are restored from different sources: the stored setting to its earlier value, the
    // shown selection to the engine the call is really using. They can differ, for example after
    // an account change has moved the call to local.
    Config::setTranscriptionEngineValue(previousSetting, defaults);
    route.setSelectedTranscriptionEngine(active);
    route.setPendingEngineChange(std::nullopt);
    logEngineSwitchRefused(requested, u"live_handoff_failed"_s);
    m_context.showError(u"Couldn't switch this call to "_s + requested.displayLabel() + u". It is still using "_s
        + active.displayLabel() + u"."_s);
    return false;
}

RecordingSettingsSnapshot EngineSelection::recordingSettingsAtBoundary() const
{
    RecordingSettingsSnapshot settings = RecordingSettingsSnapshot::configured(m_context.defaults);
    const TranscriptionEngine selected = m_context.route.selectedTranscriptionEngine().value();
    // An engine the account can't use is replaced by the local one for this snapshot alone; the
    // user's selection stays as it is. A missing availability callback also gives local.
    settings.engine = m_context.engineAvailability && m_context.engineAvailability(selected)
        ? selected
        : TranscriptionEngine(TranscriptionEngine::local);
    return settings;
}

void EngineSelection::reconcilePublishedTranscriptionSelection()
{
    const auto kind = m_context.recording.status().value().kind;
    // During a call the shown selection follows the call, so it is realigned with the stored
    // setting only when idle or after an error.
    if (kind != RecordingStatus::idle && kind != RecordingStatus::error)
        return;
    m_context.route.setSelectedTranscriptionEngine(Config::transcriptionEngineValue(m_context.defaults));
    m_context.route.setPendingEngineChange(std::nullopt);
}

void EngineSelection::logEngineSwitchRefused(TranscriptionEngine engine, const QString &reason) const
{
    // A refused switch is logged at error level, which is Qt's critical; skipped early when that
    // level is filtered out, so the reason is never formatted for nothing.
    if (!Log::transcribe().isCriticalEnabled())
        return;
    qCCritical(Log::transcribe, "event=engine_switch_refused to=%s reason=%s", qUtf8Printable(engine.rawValue()),
        qUtf8Printable(reason));
}

void EngineSelection::recordEngineTransition(const QString &from, const QString &to, const QString &reason)
{
    // The clock is read once so that the record's time and its audio position refer to the same
    // moment.
    const QDateTime now = m_context.clock.now();
    m_context.route.appendEngineTransition(
        { now, from, to, reason, EngineTransitionRecord::audioSecondsSince(m_context.recording.startedAt(), now) });
}

} // namespace appstate

} // namespace velmora
