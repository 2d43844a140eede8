// Building the store's transcriber, preparing it at recording start, dictation's share of it, the
// managed audio authorization of a call, and retiring transcribers once their chunks drained.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/LiveAudioCaptureGate.h"
#include "Config/Config.h"
#include "Integrations/DeepgramAuth.h"
#include "Integrations/DeepgramStreamer.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/ThreadHop.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/ServerFallbackTranscription.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The authorization's callbacks run on the main thread, whatever thread asks; each reads the
// store only after checking it still exists and the account is still the one captured.
QCoro::Task<std::optional<QString>> managedAudioToken(
    TaskContext context, QPointer<AppState> weak, appstate::AccountOperationContext account)
{
    // The caller suspends until the task on the main executor has finished, so the store is read
    // on one thread even when an audio worker asks.
    co_return co_await async::runOn(
        mainExecutor(), context, [weak, account](TaskContext inner) -> QCoro::Task<std::optional<QString>> {
            AppState *state = weak.data();
            // An empty token is returned for a store that is gone or an account that has changed,
            // before any token is requested.
            if (!state || !state->accountOperationContextIsCurrent(account, false))
                co_return std::nullopt;
            std::optional<QString> token = co_await state->kestromAccessToken(inner, false);
            // The pointer is read again because the store may have been destroyed while the fetch
            // was suspended; the earlier raw pointer says nothing about that.
            state = weak.data();
            // A token fetched across an account change is never handed out.
            if (!state || !state->accountOperationContextIsCurrent(account, false))
                co_return std::nullopt;
            co_return token;
        });
}

QCoro::Task<bool> managedAudioIsCurrent(
    TaskContext context, QPointer<AppState> weak, appstate::AccountOperationContext account)
{
    co_return co_await async::runOn(mainExecutor(), context, [weak, account](TaskContext) -> QCoro::Task<bool> {
        // A store that is gone answers false, just like a changed account.
        const AppState *state = weak.data();
        co_return state && state->accountOperationContextIsCurrent(account, false);
    });
}

TranscriptionRouteLease &mutableLease(const std::shared_ptr<TranscriptionRouteLease> &lease)
{
    // The store keeps leases as const handles so that only the route code opens and closes them;
    // the lease guards its own state with its lock.
    return const_cast<TranscriptionRouteLease &>(*lease);
}

} // namespace

std::shared_ptr<TranscriptionService> AppState::makeDefaultTranscriptionService(TranscriptionEngine engine,
    const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::optional<bool> localAudioModelsReady,
    const std::optional<QString> &autoLanguageHint,
    std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization)
{
    std::optional<ManagedAudioAuthorization> authorization;
    // The factory takes the authorization by value, so the shared one is copied; a null pointer
    // becomes an empty optional.
    if (managedAudioAuthorization)
        authorization = *managedAudioAuthorization;
    return TranscriptionEngineFactory::make(userDefaults(), engine, language, glossary, localModel,
        russianDriftGuardEnabled, localSpeakerDiarizationEnabled, localAudioModelsReady, autoLanguageHint,
        authorization);
}

// Builds from the default factory or the injected one, and returns null if the route does not use
// the default and none was injected. Callers therefore have to allow for a null service.
std::shared_ptr<TranscriptionService> AppState::makeTranscriptionService(TranscriptionEngine engine,
    const QString &language, const QString &glossary, const QString &localModel, bool russianDriftGuardEnabled,
    std::optional<bool> localSpeakerDiarizationEnabled, const std::optional<QString> &autoLanguageHint,
    std::shared_ptr<const ManagedAudioAuthorization> managedAudioAuthorization, bool installFallbackNotice)
{
    std::shared_ptr<TranscriptionService> service;
    if (m_route->usesDefaultTranscriptionServiceFactory()) {
        // An explicit argument decides first, then the settings frozen for the running recording,
        // then the configuration. A setting changed in mid-call thus does not alter a transcriber
        // built for that call.
        const bool diarize = localSpeakerDiarizationEnabled
            ? *localSpeakerDiarizationEnabled
            : (m_route->activeRecordingSettings() ? m_route->activeRecordingSettings()->localSpeakerDiarizationEnabled
                                                  : Config::localSpeakerDiarizationEnabled(userDefaults()));
        // Without a readiness dependency an empty optional is passed, which leaves the question of
        // the models to the factory.
        service
            = makeDefaultTranscriptionService(engine, language, glossary, localModel, russianDriftGuardEnabled, diarize,
                m_dependencies.localAudioModelsReady ? std::optional<bool>(m_dependencies.localAudioModelsReady())
                                                     : std::nullopt,
                autoLanguageHint, std::move(managedAudioAuthorization));
    } else if (m_dependencies.transcriptionServiceFactory) {
        // The injected factory is given neither the drift guard, the diarization choice nor the
        // authorization.
        service = m_dependencies.transcriptionServiceFactory(engine, language, glossary, localModel, autoLanguageHint);
    }
    // The cast gives null for a null service as well as for one of another type, so this line
    // needs no separate null check.
    if (installFallbackNotice && std::dynamic_pointer_cast<ServerFallbackTranscription>(service))
        installServerFallbackNotice(service, localModel);
    return service;
}

void AppState::installServerFallbackNotice(
    const std::shared_ptr<TranscriptionService> &service, const QString &localModel)
{
    if (auto fallback = std::dynamic_pointer_cast<ServerFallbackTranscription>(service))
        fallback->setOnFallback(makeServerFallbackNotice(fallback, localModel));
}

// Tells whether audio for an engine goes out under the signed-in account. Such a route has to be
// given up when the account changes, as retireManagedAudioRouteForAccountBoundary() does.
bool AppState::transcriptionEngineUsesManagedAudio(TranscriptionEngine engine) const
{
    switch (engine.value) {
    case TranscriptionEngine::server:
        return true;
    case TranscriptionEngine::deepgram:
        // With an override, Deepgram counts as managed only if the override is a grant; without
        // one it counts as managed.
        return m_dependencies.deepgramAuthOverride ? m_dependencies.deepgramAuthOverride->isGrant() : true;
    case TranscriptionEngine::local:
    case TranscriptionEngine::whisper:
        return false;
    }
    return false;
}

// Both callbacks carry a guarded pointer and their own copy of the account context. The
// authorization may therefore outlive the store, and it stays bound to the account captured here
// even if someone else signs in.
ManagedAudioAuthorization AppState::managedAudioAuthorization(const appstate::AccountOperationContext &context)
{
    QPointer<AppState> weak(this);
    ManagedAudioAuthorization authorization;
    authorization.tokenProvider = [weak, context](TaskContext task) { return managedAudioToken(task, weak, context); };
    authorization.currentValidator
        = [weak, context](TaskContext task) { return managedAudioIsCurrent(task, weak, context); };
    return authorization;
}

// Replaces the route's transcriber before a recording if the present one does not fit. The text
// arguments are taken by value because the coroutine still needs them after it has been suspended
// by the old engine's shutdown.
QCoro::Task<void> AppState::prepareTranscriberForRecording(TaskContext context, TranscriptionEngine engine,
    QString language, QString glossary, QString localModel, bool russianDriftGuardEnabled,
    bool localSpeakerDiarizationEnabled, std::shared_ptr<const ManagedAudioAuthorization> authorization)
{
    if (!m_route->managesTranscriberLifecycle())
        co_return;
    const bool local = engine == TranscriptionEngine::local;
    // Settings that matter only on the device are left empty for other engines. With the server
    // engine, picking another local model compares empty with empty and forces no rebuild.
    const std::optional<QString> wantedModel = local ? std::optional<QString>(localModel) : std::nullopt;
    const std::optional<bool> wantedDriftGuard = local ? std::optional<bool>(russianDriftGuardEnabled) : std::nullopt;
    // The same answer the factory will build from.
    const bool modelsReady = m_dependencies.localAudioModelsReady
        ? m_dependencies.localAudioModelsReady()
        : TranscriptionEngineFactory::defaultLocalAudioModelsReady();

    // The first four branches rebuild without comparing anything, since the recorded build holds
    // neither the authorization nor the diarization choice. A server transcriber kept from before
    // could otherwise go on using an authorization captured for an earlier account.
    bool rebuild = false;
    if (engine == TranscriptionEngine::server && authorization)
        rebuild = true;
    else if (std::dynamic_pointer_cast<LocalDiarizedTranscription>(m_route->transcriber()))
        rebuild = true;
    else if (local && localSpeakerDiarizationEnabled && modelsReady)
        rebuild = true;
    else if (local && Config::russianAudioEnabled(userDefaults()) && modelsReady
        && QStringList { u"ru"_s, u"multi"_s, u"auto"_s }.contains(
            TranscriptionEngineFactory::routingLanguage(language)))
        rebuild = true;
    else {
        // The remaining cases keep the present transcriber if it was built with the same engine,
        // model, language, glossary and drift guard. One difference, or no transcriber at all, is
        // enough to rebuild.
        const appstate::TranscriberBuild &built = m_route->transcriberBuild();
        rebuild = !m_route->transcriber() || built.engine != engine || built.localModel != wantedModel
            || built.language != language || built.glossary != glossary
            || built.russianDriftGuardEnabled != wantedDriftGuard;
    }
    if (!rebuild)
        co_return;

    // Dictation may be borrowing the transcriber that is about to be shut down, so it is cancelled
    // first.
    if (dictation)
        dictation->cancel();
    QPointer<AppState> weak(this);
    if (std::shared_ptr<TranscriptionService> old = m_route->transcriber())
        co_await old->shutdown(context.unlinked()); // a cancelled start still replaces it
    // Once the old engine is down the new one is built whatever happened meanwhile: a store
    // left holding a shut-down transcriber could not record again.
    if (!weak)
        co_return;
    // The old engine has finished shutting down by now, so the two do not run side by side. The
    // fallback notice is asked for, and takes effect only on a service that can fall back.
    m_route->setTranscriber(makeTranscriptionService(engine, language, glossary, localModel, russianDriftGuardEnabled,
        localSpeakerDiarizationEnabled, std::nullopt, authorization, true));
    // Has to follow setTranscriber(), because it hands dictation whatever transcriber the route
    // holds at that moment.
    refreshDictationTranscriber(engine, language, glossary, localModel);
    // Recorded from the same wanted values that were compared above, so an identical next start
    // finds a match and keeps this transcriber.
    m_route->setTranscriberBuild({ .engine = engine,
        .localModel = wantedModel,
        .language = language,
        .glossary = glossary,
        .russianDriftGuardEnabled = wantedDriftGuard });
    m_route->setTranscriptionState(appstate::TranscriptionState(appstate::TranscriptionState::idle));
}

// Keeps dictation on the device. With the local engine it shares the route's transcriber; with any
// other it is given local settings of its own.
void AppState::refreshDictationTranscriber(
    TranscriptionEngine engine, const QString &language, const QString &glossary, const QString &localModel)
{
    if (!dictation)
        return;
    if (engine == TranscriptionEngine::local) {
        // If dictation already holds the route's very instance, it is just marked as borrowing.
        // The second test keeps two null pointers from passing as a match.
        if (dictation->transcriber() == m_route->transcriber() && m_route->transcriber())
            dictation->setBorrowingLocalProvider(true);
        else
            dictation->installTranscriber(m_route->transcriber(), std::nullopt);
        return;
    }
    dictation->useLocalFallback(PromptDictation::LocalSettings {
        language, glossary, localModel, userDefaults().boolValue(u"transcription.localCompatibilityMode"_s) });
}

// Takes a transcriber out of use without cutting off chunks still in flight. Closing the lease
// stops new work, the parked entry keeps the engine alive, and the drain callback shuts it down
// once the last chunk is done.
void AppState::retireTranscriber(
    const std::shared_ptr<TranscriptionService> &retiring, const std::shared_ptr<TranscriptionRouteLease> &routeLease)
{
    if (!retiring || !routeLease || !routeLease->isAccepting())
        return; // an already closed lease belongs to whoever closed it
    // Used as a lookup key and not dereferenced, so the callback neither keeps the engine alive
    // nor touches it after it is gone.
    const TranscriptionService *key = retiring.get();
    QPointer<AppState> weak(this);
    // A weak reference, so a callback still waiting on its chunks does not prolong the life of the
    // task list.
    std::weak_ptr<OwnedTasks> tasks = m_route->routingTasks();
    // The drain callback may run on any thread that finishes the last chunk; its task runs on
    // the main thread, after this function has parked the transcriber.
    mutableLease(routeLease).close([weak, key, tasks] {
        // The result of the post is ignored on purpose: there is nothing to shut down through a
        // store that no longer exists.
        [[maybe_unused]] const bool posted = async::postToMainThread(weak, [weak, key, tasks](AppState &owner) {
            auto handle = owner.m_lifetime.spawn(
                [weak, key](TaskContext context) -> QCoro::Task<void> {
                    AppState *state = weak.data();
                    if (!state)
                        co_return;
                    // Taking the entry out settles who shuts the engine down. Whoever takes it
                    // first gets the pointer, and a later caller gets null.
                    std::shared_ptr<TranscriptionService> drained
                        = state->transcriptionRoute().takeRetiringTranscriber(key);
                    if (!drained)
                        co_return; // un-parked: back in service
                    co_await drained->shutdown(context);
                },
                &mainExecutor());
            // If the task list is gone the handle is not added to it; the task itself was spawned
            // on the store's lifetime.
            if (auto owned = tasks.lock())
                owned->add(handle);
        });
    });
    // The route holds the engine from here until the drain task or unparkRetiringTranscriber()
    // takes it out.
    m_route->parkRetiringTranscriber(retiring);
}

// Puts a parked engine back into service by taking out its entry and dropping the returned
// pointer. A drain task that runs later finds nothing under the key and leaves the engine running.
void AppState::unparkRetiringTranscriber(const std::shared_ptr<TranscriptionService> &parked)
{
    if (parked)
        m_route->takeRetiringTranscriber(parked.get());
}

// The task's copy of the pointer keeps the replaced engine alive until its shutdown has finished,
// even if the caller lets go at once. A null pointer is ignored.
void AppState::shutDownSoon(std::shared_ptr<TranscriptionService> replaced)
{
    if (!replaced)
        return;
    m_route->routingTasks()->add(
        m_lifetime.spawn([replaced](TaskContext context) -> QCoro::Task<void> { co_await replaced->shutdown(context); },
            &mainExecutor()));
}

// Cuts a running call off from the managed audio route when the account changes, then tries to go
// on with the local engine. Capture is stopped and pending audio dropped before the switch, so
// nothing recorded under the old account waits in a buffer for the new engine.
void AppState::retireManagedAudioRouteForAccountBoundary(bool reopenCapture)
{
    if (!m_route->activeSessionUsesManagedAudio())
        return;
    // Set first and cleared only after the switch has succeeded. Each early return below thus
    // leaves the route marked as still to be retired.
    m_route->setManagedAudioRouteRetirementRequired(true);
    if (m_recording->generationToken())
        m_recording->generationToken()->setGeneration(m_recording->chunkGeneration() + 2);
    // Besides the chunks, a diarization request taken earlier goes stale too, because it compares
    // this generation with its own.
    m_recording->advanceChunkGeneration();
    // Worked out before anything is switched. A call that is paused, starting or stopping does not
    // get its gate reopened here, even if the caller asked for it.
    const bool mayReopen = reopenCapture && m_recording->status().value().kind == appstate::RecordingStatus::recording;
    // The gate closes before the buffers are emptied; the other way round, fresh samples could
    // slip into a chunker just cleared.
    if (liveAudioCaptureGate)
        liveAudioCaptureGate->setAccepting(false);
    // Either chunker may be missing, so each is tested. Buffered samples are thrown away and not
    // flushed, as a flush would still send them on.
    for (const auto &chunker : { m_route->systemChunker(), m_route->micChunker() })
        if (chunker)
            chunker->discardBufferedSamples();
    for (const auto &streamer : { m_route->systemStreamer(), m_route->micStreamer() })
        if (streamer)
            streamer->finish();
    if (!m_route->activeSessionEngine() || !transcriptionEngineUsesManagedAudio(*m_route->activeSessionEngine())
        || !m_route->activeRecordingSettings())
        return; // the gate stays closed until the call stops
    // Copied by value, since the shared settings are replaced further down while these are still
    // needed.
    const RecordingSettingsSnapshot settings = *m_route->activeRecordingSettings();
    // If the local engine cannot take over, the gate stays closed and the retirement flag stays
    // set.
    if (!switchActiveTranscriptionEngine(TranscriptionEngine::local, settings, *m_route->activeSessionEngine()))
        return;
    // The old engine is read from the route here, so this has to come before
    // setActiveSessionEngine(). Afterwards the record would show a change from local to local.
    recordEngineTransition(appstate::transitionRouteName(*m_route->activeSessionEngine(), settings),
        appstate::transitionRouteName(TranscriptionEngine::local, settings),
        u"The signed-in account changed during the call."_s);
    m_route->setActiveSessionEngine(TranscriptionEngine(TranscriptionEngine::local));
    // The shared snapshot is const and others may still hold it, so a changed copy is installed in
    // its place.
    RecordingSettingsSnapshot onDevice = settings;
    onDevice.engine = TranscriptionEngine::local;
    m_route->setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(onDevice));
    // An engine change still pending was chosen for the route just given up, so it is dropped.
    m_route->setPendingEngineChange(std::nullopt);
    m_route->setActiveSessionUsesManagedAudio(false);
    m_route->setManagedAudioRouteRetirementRequired(false);
    // Reopened last, once the engine, settings and flags all describe the local route, so that the
    // first new samples meet a consistent state.
    if (mayReopen && liveAudioCaptureGate)
        liveAudioCaptureGate->setAccepting(true);
}

} // namespace velmora
