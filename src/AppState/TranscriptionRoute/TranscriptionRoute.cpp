/*
 * Holds the state of a call's transcription route and hands it out by reference; when to switch,
 * retire or replay is decided by the callers. Selected engine, queued change, state, notice and
 * transition list are store properties that change through publish, so code that attached a
 * notifier hears of them. The rest are plain members that change silently. Handles are shared
 * pointers moved in by the setters, so the route co-owns what it is given. A replaced transcriber
 * can be parked by address and later taken back or unparked, and the route waiting behind a stream
 * hand-off is kept as a transcriber and lease pair.
 */
#include "TranscriptionRoute.h"

#include "Integrations/DeepgramStreamer.h"
#include "Transcription/RecordingSettingsSnapshot.h"

namespace velmora::appstate {

TranscriberBuild TranscriberBuild::of(TranscriptionEngine engine, const RecordingSettingsSnapshot &settings)
{
    // The on-device fields are filled for the local engine and left as nullopt for any other,
    // which is not the same as an empty string. A local build with no own model holds ownModelPath
    // "", while a cloud build holds nullopt, so a comparison of two builds does not react to a
    // setting the engine ignores.
    const bool local = engine == TranscriptionEngine::local;
    return { .engine = engine,
        .localModel = local ? std::optional<QString>(settings.localModel) : std::nullopt,
        .ownModelPath = local ? std::optional<QString>(settings.ownModelPath) : std::nullopt,
        .language = settings.language,
        .glossary = settings.glossary,
        .russianDriftGuardEnabled
        = local ? std::optional<bool>(settings.parakeetRussianDriftGuardEnabled) : std::nullopt };
}

TranscriptionRoute::TranscriptionRoute() = default;

TranscriptionRoute::~TranscriptionRoute() = default;

void TranscriptionRoute::setSelectedTranscriptionEngine(TranscriptionEngine engine)
{
    publish(m_selectedTranscriptionEngine, engine);
}

void TranscriptionRoute::setPendingEngineChange(std::optional<TranscriptionEngine> engine)
{
    publish(m_pendingEngineChange, engine);
}

void TranscriptionRoute::setTranscriptionState(TranscriptionState state)
{
    publish(m_transcriptionState, state);
}

void TranscriptionRoute::setTranscriptionPerformanceNotice(std::optional<TranscriptionPerformanceNotice> notice)
{
    publish(m_transcriptionPerformanceNotice, std::move(notice));
}

void TranscriptionRoute::setEngineTransitions(QList<EngineTransitionRecord> transitions)
{
    publish(m_engineTransitions, std::move(transitions));
}

void TranscriptionRoute::appendEngineTransition(const EngineTransitionRecord &transition)
{
    // The list is copied, extended and published whole, because the property's value is replaced
    // and not edited in place. With two records stored, observers go from a list of two to a list
    // of three and never see a half-made one.
    QList<EngineTransitionRecord> transitions = m_engineTransitions.value();
    transitions.append(transition);
    publish(m_engineTransitions, std::move(transitions));
}

void TranscriptionRoute::setTranscriber(std::shared_ptr<TranscriptionService> transcriber)
{
    m_transcriber = std::move(transcriber);
}

void TranscriptionRoute::setTranscriberBuild(TranscriberBuild build)
{
    m_transcriberBuild = std::move(build);
}

void TranscriptionRoute::adoptTranscriber(std::shared_ptr<TranscriptionService> transcriber, TranscriberBuild build)
{
    // Both members change in one call, so no caller can read the new transcriber beside the build
    // of the old one. dropTranscriber relies on this to empty the pair.
    m_transcriber = std::move(transcriber);
    m_transcriberBuild = std::move(build);
}

void TranscriptionRoute::dropTranscriber()
{
    adoptTranscriber(nullptr, {});
}

void TranscriptionRoute::setActiveSessionEngine(std::optional<TranscriptionEngine> engine)
{
    m_activeSessionEngine = engine;
}

void TranscriptionRoute::setActiveSessionLanguage(std::optional<QString> language)
{
    m_activeSessionLanguage = std::move(language);
}

void TranscriptionRoute::setActiveRecordingSettings(std::shared_ptr<const RecordingSettingsSnapshot> settings)
{
    m_activeRecordingSettings = std::move(settings);
}

void TranscriptionRoute::setStreamers(std::shared_ptr<DeepgramStreamer> system, std::shared_ptr<DeepgramStreamer> mic)
{
    m_systemStreamer = std::move(system);
    m_micStreamer = std::move(mic);
}

void TranscriptionRoute::finishStreamers()
{
    // The loop goes over the addresses of the members, since a braced list of the pointers
    // themselves would hold copies and reset() would leave the members set.
    for (auto *streamer : { &m_systemStreamer, &m_micStreamer }) {
        // A track without a stream is skipped, so calling this twice finishes nothing a second
        // time.
        if (*streamer)
            (*streamer)->finish();
        streamer->reset();
    }
}

void TranscriptionRoute::finishStreamersInPlace() const
{
    // Here the list does hold copies of the shared pointers, which is enough: finish() reaches the
    // same streamers, and the members stay set as a const method requires.
    for (const auto &streamer : { m_systemStreamer, m_micStreamer })
        if (streamer)
            streamer->finish();
}

void TranscriptionRoute::setSystemChunker(std::shared_ptr<AudioChunkBuffer> chunker)
{
    m_systemChunker = std::move(chunker);
}

void TranscriptionRoute::setMicChunker(std::shared_ptr<AudioChunkBuffer> chunker)
{
    m_micChunker = std::move(chunker);
}

void TranscriptionRoute::setActiveChunkRouteLease(std::shared_ptr<TranscriptionRouteLease> lease)
{
    m_activeChunkRouteLease = std::move(lease);
}

void TranscriptionRoute::parkRetiringTranscriber(std::shared_ptr<TranscriptionService> transcriber)
{
    // The address is read before the pointer is moved from. Within a single insert call the order
    // in which arguments are evaluated is not fixed, so the key could otherwise come out null.
    const TranscriptionService *key = transcriber.get();
    m_retiringTranscribers.insert(key, std::move(transcriber));
}

std::shared_ptr<TranscriptionService> TranscriptionRoute::takeRetiringTranscriber(const TranscriptionService *key)
{
    // QHash::take removes the entry and returns it; for an unknown key it returns a default value,
    // here a null pointer.
    return m_retiringTranscribers.take(key);
}

void TranscriptionRoute::setPendingDeepgramHandoff(std::optional<PendingDeepgramHandoff> handoff)
{
    m_pendingDeepgramHandoff = std::move(handoff);
}

void TranscriptionRoute::setPendingDeepgramPrevious(
    std::shared_ptr<TranscriptionService> transcriber, std::shared_ptr<TranscriptionRouteLease> lease)
{
    m_pendingDeepgramPreviousTranscriber = std::move(transcriber);
    m_pendingDeepgramPreviousRouteLease = std::move(lease);
}

std::pair<std::shared_ptr<TranscriptionService>, std::shared_ptr<TranscriptionRouteLease>>
TranscriptionRoute::takePendingDeepgramPrevious()
{
    // std::exchange empties each member as it reads it, so a second take returns two nulls and the
    // same route cannot be retired twice.
    auto transcriber = std::exchange(m_pendingDeepgramPreviousTranscriber, nullptr);
    auto lease = std::exchange(m_pendingDeepgramPreviousRouteLease, nullptr);
    return { std::move(transcriber), std::move(lease) };
}

void TranscriptionRoute::clearPendingDeepgramPrevious()
{
    setPendingDeepgramPrevious(nullptr, nullptr);
}

void TranscriptionRoute::startDeepgramRollbackReplay(TaskHandle<void> task)
{
    // The flag is kept apart from the handle, and finishDeepgramRollbackReplay clears both; a
    // caller that ends a replay has to go through it or the flag stays true.
    m_deepgramRollbackReplayInFlight = true;
    m_deepgramRollbackReplayTask = std::move(task);
}

void TranscriptionRoute::finishDeepgramRollbackReplay()
{
    m_deepgramRollbackReplayInFlight = false;
    m_deepgramRollbackReplayTask.reset();
}

void TranscriptionRoute::setRecordingAccountContext(std::optional<AccountOperationContext> context)
{
    m_recordingAccountContext = std::move(context);
}

void TranscriptionRoute::setRecordingManagedAudioAuthorization(
    std::shared_ptr<const ManagedAudioAuthorization> authorization)
{
    m_recordingManagedAudioAuthorization = std::move(authorization);
}

void TranscriptionRoute::forgetRecordingAccount()
{
    // The authorization, the account and both managed-audio flags go together, so that no flag of
    // one call is left to be read against the account of the next.
    m_recordingManagedAudioAuthorization.reset();
    m_recordingAccountContext.reset();
    m_activeSessionUsesManagedAudio = false;
    m_managedAudioRouteRetirementRequired = false;
}

void TranscriptionRoute::unparkRetiringTranscriber(const std::shared_ptr<TranscriptionService> &parked)
{
    if (parked)
        m_retiringTranscribers.take(parked.get());
}

} // namespace velmora::appstate
