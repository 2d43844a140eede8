// The live switch of a running call to another engine: the old route's late lines sort before the
// new route's, the cloud stream takes over or hands back, the chunkers feed the new transcriber and
// the old one drains before it is shut down.

#include "EngineSelection.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

namespace velmora::appstate {

// Runs in two halves: every check comes first and leaves the call untouched, then the hand-over
// replaces token, transcriber, chunk handlers and lease without a point of failure in between. The
// cloud stream keeps the old route at hand in case it must go back, while the other engines let it
// drain and shut down.
bool EngineSelection::switchRunningCall(
    TranscriptionEngine target, const RecordingSettingsSnapshot &settings, TranscriptionEngine previous)
{
    // An override stands in for the whole hand-over; only the follow-up work of a successful
    // switch is still done here.
    if (m_context.engineSwitchOverride) {
        if (!m_context.engineSwitchOverride(target))
            return false;
        noteSuccessfulRouteSwitch(previous, target);
        return true;
    }
    const auto kind = m_context.recording.status().value().kind;
    // The chunkers and the token are dereferenced below without further checks, so a call that
    // lacks one of them is turned away here. A paused call can be switched too.
    if (!m_context.route.managesTranscriberLifecycle()
        || (kind != RecordingStatus::starting && kind != RecordingStatus::recording && kind != RecordingStatus::paused)
        || !m_context.route.systemChunker() || !m_context.route.micChunker() || !m_context.recording.generationToken()
        || !(m_context.engineAvailability && m_context.engineAvailability(target)))
        return false;
    // A managed route needs the call's own account and authorization, and that account must still
    // be the live one. This is settled before the old route is touched.
    if (transcriptionEngineUsesManagedAudio(target)
        && (!m_context.route.recordingAccountContext() || !m_context.route.recordingManagedAudioAuthorization()
            || !m_context.accountIsCurrent(*m_context.route.recordingAccountContext())))
        return false;

    // 1–2. The old route's results are stamped no later than now and the new route's chunks
    // after it, so the old engine's late lines always sort before the new engine's.
    const QDateTime now = m_context.clock.now();
    // Must precede setGenerationToken below, after which the recording would hand out the new
    // token instead of the old stream's.
    if (previous == TranscriptionEngine::deepgram)
        m_context.recording.generationToken()->retireStreamingResults(now);
    // The generation number is kept, and the boundary moves by one millisecond: old results end at
    // 12:00:00.000 and new chunks start at 12:00:00.001.
    auto token = std::make_shared<RecordingGenerationToken>(m_context.recording.chunkGeneration(), now.addMSecs(1));
    m_context.recording.setGenerationToken(token);
    m_context.cloudStream.forgetPausedStreamFailure();
    m_context.clearInterimLines();
    // Both are taken before the route's setters replace them; the old pair is still needed for the
    // fallback or for the retirement.
    const std::shared_ptr<TranscriptionService> oldTranscriber = m_context.route.transcriber();
    const std::shared_ptr<TranscriptionRouteLease> oldLease = m_context.route.activeChunkRouteLease();
    // An earlier switch to Deepgram may have left its predecessor waiting as a fallback; leaving
    // Deepgram ends that wait.
    if (previous == TranscriptionEngine::deepgram)
        m_context.cloudStream.retirePendingDeepgramPreviousRoute();

    if (target == TranscriptionEngine::deepgram) {
        // The old transcriber is parked and not shut down, because a failed hand-off returns to
        // it.
        if (oldLease && oldTranscriber) {
            m_context.route.parkRetiringTranscriber(oldTranscriber);
            m_context.route.setPendingDeepgramPrevious(oldTranscriber, oldLease);
        }
        // The stream does not run on a chunk lease. The old lease lives on in `oldLease` and,
        // where one was parked, with the pending route.
        m_context.route.setActiveChunkRouteLease({});
        m_context.route.setTranscriber(
            makeTranscriptionService(TranscriptionEngine::deepgram, settings.language, settings.glossary,
                settings.localModel, settings.parakeetRussianDriftGuardEnabled, settings.localSpeakerDiarizationEnabled,
                std::nullopt, m_context.route.recordingManagedAudioAuthorization(), true));
        refreshDictationTranscriber(
            TranscriptionEngine::deepgram, settings.language, settings.glossary, settings.localModel);
        m_context.route.setTranscriberBuild(TranscriberBuild::of(TranscriptionEngine::deepgram, settings));
        m_context.route.setTranscriptionState(TranscriptionState(TranscriptionState::ready));
        // Where a failed hand-off goes back to: the previous engine with the call's settings.
        RecordingSettingsSnapshot previousRoute = settings;
        previousRoute.engine = previous;
        m_context.cloudStream.startDeepgram(Config::transcriptionChunkSeconds(), token, settings.language,
            Glossary::terms(settings.glossary), m_context.route.systemChunker(), m_context.route.micChunker(),
            std::make_shared<const RecordingSettingsSnapshot>(std::move(previousRoute)), oldTranscriber, oldLease);
    } else {
        m_context.route.finishStreamers();
        std::shared_ptr<TranscriptionService> next = makeTranscriptionService(target, settings.language,
            settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled, std::nullopt,
            std::nullopt, m_context.route.recordingManagedAudioAuthorization(), true);
        // Both sources share one lease, so a later switch can wait for the chunks of system and
        // mic together.
        auto lease = std::make_shared<TranscriptionRouteLease>();
        AudioChunkBuffer::ChunkHandler systemHandler
            = m_context.chunkRoad.liveChunkHandler(TranscriptSource::system, next, target, token, lease, nullptr);
        AudioChunkBuffer::ChunkHandler micHandler
            = m_context.chunkRoad.liveChunkHandler(TranscriptSource::mic, next, target, token, lease, nullptr);
        // The samples a buffer holds go to the old engine as one last short chunk; a stream
        // already had them sample by sample.
        const bool flush = previous != TranscriptionEngine::deepgram;
        // Starting the retained audio also decides the observer: samples are observed only when it
        // did start. A switch from local to another chunk engine flushes the buffer; one from
        // Deepgram does not, or that audio would be transcribed twice.
        m_context.route.systemChunker()->reconfigure(std::move(systemHandler),
            m_context.retainedAudio.start() ? m_context.retainedAudio.sampleObserver()
                                            : AudioChunkBuffer::SampleHandler(),
            true, flush);
        // Only the system side feeds the retained audio here, so the mic gets an empty observer.
        m_context.route.micChunker()->reconfigure(
            std::move(micHandler), AudioChunkBuffer::SampleHandler(), true, flush);
        attachLocalSpeakerAudio(m_context.route.systemChunker().get(), next);
        // Has to be in place before prepareLocalModel below, which prewarms whatever transcriber
        // the route holds at that moment.
        m_context.route.setTranscriber(next);
        refreshDictationTranscriber(target, settings.language, settings.glossary, settings.localModel);
        m_context.route.setActiveChunkRouteLease(lease);
        const bool local = target == TranscriptionEngine::local;
        m_context.route.setTranscriberBuild(TranscriberBuild::of(target, settings));
        // The local engine starts as idle because prepareLocalModel returns at once on ready; the
        // model would then not be prewarmed.
        m_context.route.setTranscriptionState(
            TranscriptionState(local ? TranscriptionState::idle : TranscriptionState::ready));
        if (local)
            prepareLocalModel();
        // The old engine finishes what it already has and is shut down once that has drained.
        if (oldLease)
            retireTranscriber(oldTranscriber, oldLease);
        else if (previous != TranscriptionEngine::deepgram)
            shutDownSoon(oldTranscriber);
    }
    m_context.route.setActiveSessionUsesManagedAudio(transcriptionEngineUsesManagedAudio(target));
    // A route that no longer uses managed audio has nothing left to retire at an account boundary.
    if (!m_context.route.activeSessionUsesManagedAudio())
        m_context.route.setManagedAudioRouteRetirementRequired(false);
    noteSuccessfulRouteSwitch(previous, target);
    return true;
}

// Follow-up shared by the real hand-over and the override. From local to Deepgram it may mark the
// retained timeline, from Deepgram to local it may begin fallback retention, and between two cloud
// engines it does neither.
void EngineSelection::noteSuccessfulRouteSwitch(TranscriptionEngine from, TranscriptionEngine to)
{
    m_context.clearLastChunkText();
    const bool fromLocal = from == TranscriptionEngine::local;
    const bool toLocal = to == TranscriptionEngine::local;
    // Matters only when the final pass has an interval start: leaving the local engine breaks the
    // continuity of the audio retained for it.
    if (fromLocal && !toLocal && m_context.finalPass.intervalStart())
        m_context.retainedAudio.markTimelineDiscontinuous();
    if (toLocal && !fromLocal)
        m_context.finalPass.beginLocalFallbackAudioRetentionIfEnabled(std::nullopt, m_context.clock.now());
    m_context.clearStaleCloudNotice(to);
    // A starting or paused call has no live watch work restarted by the switch.
    if (m_context.recording.status().value().kind == RecordingStatus::recording)
        m_context.restartLiveWatchWork();
}

} // namespace velmora::appstate
