// Speaker labelling of a finished call: the retained far-side audio goes, on the user's request
// only, to the backend or to AssemblyAI, and the utterances that come back relabel the far-side
// lines the audio covers. Any change of call, account, retained audio or transcript during the
// upload drops the result without a word. Also what the post-call note says of the far side.

#include "FinalPass.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/TranscriptRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/WAVEncoder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// The backend takes at most 25 MiB of WAV: a 44-byte header and 2 bytes a sample.
constexpr qint64 backendSampleLimit = 13'107'179;
// Bounds the speaker count sent with an AssemblyAI request, so a large meeting does not ask for
// more.
constexpr int speakersExpectedCap = 10;

// Starting and stopping count too, which makes this wider than the local pass's own test for a
// live call.
bool callIsUnderWay(RecordingStatus::Kind kind)
{
    return kind == RecordingStatus::recording || kind == RecordingStatus::paused || kind == RecordingStatus::starting
        || kind == RecordingStatus::stopping;
}

} // namespace

bool FinalPass::hasAssemblyAI() const
{
    // A key made only of spaces counts as no key. The key function is called without a check, so
    // the context must supply one.
    return !text::trimmed(m_context.assemblyAPIKey().value_or(QString())).isEmpty();
}

std::optional<DiarizationRoute> FinalPass::currentDiarizationRoute() const
{
    // The override replaces the whole condition, sign-in included; it is not combined with it.
    const bool backendEligible
        = m_context.serverEligibilityOverride.value_or(Config::llmViaBackend() && m_context.signedIn());
    // The limit is exclusive. The largest count let through is 13,107,178 samples, which is
    // 26,214,356 bytes plus the 44-byte header: exactly 26,214,400, or 25 MiB. A longer recording
    // falls through to AssemblyAI if that is set up.
    if (backendEligible && m_context.retainedAudio.recorder()->sampleCount() < backendSampleLimit)
        return DiarizationRoute::server;
    // Reads the saved preference, which counts as off when unset, so it can be turned on after the
    // call has ended.
    if (hasAssemblyAI() && m_context.defaults.boolean(u"transcription.assemblyDiarization"_s).value_or(false))
        return DiarizationRoute::assemblyAI;
    return std::nullopt;
}

bool FinalPass::canDiarize() const
{
    const RetainedAudio &audio = m_context.retainedAudio;
    // Labels are placed by time from the audio's start, so a missing start or a broken timeline
    // rules labelling out as surely as missing audio does.
    if (!currentDiarizationRoute() || audio.recorder()->sampleCount() < 1 || !audio.start()
        || audio.timelineDiscontinuous() || !retainedAudioOwnerIsCurrent())
        return false;
    if (callIsUnderWay(m_context.recording.status().value().kind))
        return false;
    return !m_retranscribing.value() && !m_diarizing.value();
}

void FinalPass::diarizeNow()
{
    if (!canDiarize())
        return;
    // The route is settled once here and stored in the request, so a later change of settings does
    // not switch services during a run.
    const std::optional<DiarizationRoute> route = currentDiarizationRoute();
    if (!route)
        return;
    const RetainedAudio &audio = m_context.retainedAudio;
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account || !audio.start())
        return;
    // The key may be empty on the backend route, which uses an access token instead; only
    // AssemblyAI requires it.
    const QString key = text::trimmed(m_context.assemblyAPIKey().value_or(QString()));
    if (*route == DiarizationRoute::assemblyAI
        && (key.isEmpty() || !m_context.defaults.boolean(u"transcription.assemblyDiarization"_s).value_or(false)))
        return;

    // Freezes what the run depends on. The ids, revision and transcript serve to detect changes
    // later; the audio's start, length and language are used for the upload and the labelling.
    DiarizationRequest request;
    request.runID = QUuid::createUuid();
    request.account = *account;
    request.sessionID = m_context.sessionID();
    request.chunkGeneration = m_context.recording.chunkGeneration();
    request.retainedAudioRevision = audio.revision();
    request.sessionAudioStart = *audio.start();
    // Counts the whole recording from its first sample, to match the copy and the start time the
    // run uses, not the interval of the local pass.
    request.retainedAudioDuration = double(audio.recorder()->sampleCount()) / SessionAudioRecorder::kSampleRate;
    request.retainedAudioWasTruncated = audio.recorder()->wasTruncated();
    request.transcriptSnapshot = m_context.transcript();
    request.maximumLiveWindowSeconds = Config::transcriptionChunkSeconds();
    request.language
        = m_context.route.activeSessionLanguage().value_or(Config::transcriptionLanguage(m_context.defaults));
    request.useManagedServer = *route == DiarizationRoute::server;
    request.assemblyAPIKey = key;
    // One attendee is taken off for the user's own side. Two attendees give 1, fourteen give 13
    // and are capped to 10, and one or none leaves the count unset.
    if (const int attendees = m_context.attendeeCount(); attendees - 1 >= 1)
        request.speakersExpected = std::min(attendees - 1, speakersExpectedCap);

    // The area's scope closes before the area goes, so the run may hold `this`.
    startDiarization(request.runID,
        [this, request](TaskContext context) -> QCoro::Task<void> { co_await diarize(context, request); });
}

// Tells whether a run may go on. The transcript is compared only on demand: preparation goes ahead
// without it, but a result or an error is used only if the lines still equal the snapshot.
bool FinalPass::diarizationRequestIsCurrent(
    const TaskContext &context, const DiarizationRequest &request, bool requireTranscriptSnapshot) const
{
    const RetainedAudio &audio = m_context.retainedAudio;
    if (context.isCancelled() || m_diarizationRunID != request.runID
        || audio.revision() != request.retainedAudioRevision || !m_context.accountIsCurrent(request.account))
        return false;
    if (!audio.heldFor(request.account))
        return false;
    if (m_context.sessionID() != request.sessionID || m_context.recording.chunkGeneration() != request.chunkGeneration
        || audio.timelineDiscontinuous())
        return false;
    return !requireTranscriptSnapshot || m_context.transcript() == request.transcriptSnapshot;
}

// Takes the request by value because the coroutine outlives its caller. After each wait it checks
// that the request is still current, and it leaves quietly if not.
QCoro::Task<void> FinalPass::diarize(TaskContext context, DiarizationRequest request)
{
    // The run's end, on every way out; a run that is no longer the area's leaves the fields.
    struct RunEnd
    {
        FinalPass *pass;
        QUuid runID;
        ~RunEnd() { pass->endDiarization(runID); }
    } runEnd { this, request.runID };
    const auto current = [&] { return diarizationRequestIsCurrent(context, request, false); };

    try {
        if (m_context.beforeDiarization)
            co_await m_context.beforeDiarization(context);
        if (!current())
            co_return;
        // Copied from sample 0 so that the first sample falls on the request's start time. The
        // copy also keeps the upload apart from later changes to the recorder.
        const std::vector<qint16> samples = m_context.retainedAudio.recorder()->copySamples(0);
        if (samples.empty())
            co_return;
        const QByteArray wav = WAVEncoder::encode(samples, SessionAudioRecorder::kSampleRate);
        if (wav.isEmpty())
            co_return;
        if (m_context.afterDiarizationSnapshot)
            co_await m_context.afterDiarizationSnapshot(context);
        if (!current())
            co_return;

        QList<DiarizedUtterance> utterances;
        try {
            if (request.useManagedServer) {
                if (!current())
                    co_return;
                std::optional<QString> token;
                if (m_context.accountIsCurrent(request.account))
                    token = co_await m_context.accessToken(context);
                // Fetching the token suspends the run, so currency is tested again before any
                // audio is sent. A missing or blank token ends the run without a message.
                if (!current() || !token || text::trimmed(*token).isEmpty())
                    co_return;
                // Held in a local so that the callable lives until its awaited upload has
                // finished.
                const auto provider
                    = m_context.serverDiarizer ? m_context.serverDiarizer : defaultServerDiarizationProvider();
                utterances = co_await provider(context, wav, std::optional<QString>(request.language), *token);
            } else {
                if (!current())
                    co_return;
                const auto provider = m_context.assemblyDiarizer
                    ? m_context.assemblyDiarizer
                    : defaultAssemblyDiarizationProvider(m_context.defaults);
                utterances = co_await provider(
                    context, wav, request.language, request.assemblyAPIKey, request.speakersExpected);
            }
        } catch (const Error &error) {
            // The strict check applies to failures as well: an error about a call the user has
            // left or changed is not shown.
            if (diarizationRequestIsCurrent(context, request, true))
                m_context.showError(error.userMessage());
            co_return;
        }
        if (!diarizationRequestIsCurrent(context, request, true) || utterances.isEmpty())
            co_return;
        // Labels are applied to the snapshot, which the check above has just found equal to the
        // live transcript, so no newer line is overwritten.
        const QList<TranscriptEntry> labelled
            = applyingDiarizationLabels(request.transcriptSnapshot, utterances, request.sessionAudioStart,
                request.retainedAudioDuration, request.retainedAudioWasTruncated, request.maximumLiveWindowSeconds);
        // If no line gained a new label, the transcript is not replaced, which also avoids a
        // needless save.
        if (labelled == request.transcriptSnapshot)
            co_return;
        m_context.replaceTranscript(labelled);
    } catch (const CancellationError &) {
        // Superseded or invalidated: nothing to say.
    }
}

FarSideSeparation FinalPass::farSideSeparation() const
{
    return appstate::farSideSeparation(m_context.transcript(), canDiarize(), currentDiarizationRoute().has_value(),
        Config::llmViaBackend(), m_context.signedIn());
}

std::optional<QString> FinalPass::farSideSeparationNote() const
{
    // While a call is under way there is no note, since its far side is still unfinished.
    if (callIsUnderWay(m_context.recording.status().value().kind))
        return std::nullopt;
    return farSideSeparation().postCallNote();
}

// Works from its arguments alone, and the order of the tests decides. One named speaker settles it
// at once; next come no far-side lines, labelling possible now, and a route without usable audio.
// The last two cases are for having no route.
FarSideSeparation farSideSeparation(const QList<TranscriptEntry> &transcript, bool canDiarize, bool hasDiarizationRoute,
    bool llmViaBackend, bool signedIn)
{
    bool anyFarSide = false;
    for (const TranscriptEntry &line : transcript) {
        if (line.source() != TranscriptSource::system)
            continue;
        anyFarSide = true;
        // A line without a speaker counts like the single far-side name.
        if (line.speaker() && *line.speaker() != u"Them"_s)
            return FarSideSeparation::speakersNamed;
    }
    if (!anyFarSide)
        return FarSideSeparation::noFarSideLines;
    if (canDiarize)
        return FarSideSeparation::labelAvailable;
    if (hasDiarizationRoute)
        return FarSideSeparation::audioReleased;
    // Without a route, signing in helps only someone who uses the backend and is signed out. With
    // llmViaBackend true and signedIn false the answer is needsSignIn; the other combinations give
    // needsOwnKey.
    if (!llmViaBackend || signedIn)
        return FarSideSeparation::needsOwnKey;
    return FarSideSeparation::needsSignIn;
}

} // namespace velmora::appstate
