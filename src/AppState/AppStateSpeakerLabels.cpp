// Speaker labelling of a finished call: the retained far-side audio goes, on the user's request
// only, to the backend or to AssemblyAI, and the utterances that come back relabel the far-side
// lines the audio covers. Any change of call, account, retained audio or transcript during the
// upload drops the result without a word.

#include "AppState.h"

#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/WAVEncoder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The backend takes at most 25 MiB of WAV: a 44-byte header and 2 bytes a sample.
constexpr qint64 backendSampleLimit = 13'107'179;
// Upper bound on the speaker count given to AssemblyAI as a hint, however many people attend the
// call.
constexpr int speakersExpectedCap = 10;

} // namespace

// A key that is unset or holds nothing but whitespace counts as no key.
bool AppState::hasAssemblyAI() const
{
    return !text::trimmed(m_dependencies.assemblyDiarizationAPIKey.value_or(QString())).isEmpty();
}

// The backend is tried first and AssemblyAI second. When the override hook is set, its value
// replaces the test of configuration and connection altogether. An empty result means that
// labelling is not on offer.
std::optional<AppState::DiarizationRoute> AppState::currentDiarizationRoute() const
{
    const bool backendEligible = m_dependencies.hooks.serverDiarizationEligibilityOverride.value_or(
        Config::llmViaBackend() && kestromConnected.value());
    // The comparison is strict: 13,107,178 samples make 2 × 13,107,178 + 44 = 26,214,400 bytes,
    // exactly 25 MiB. One sample more and the request falls through to the AssemblyAI test below.
    if (backendEligible && m_retainedAudio->recorder()->sampleCount() < backendSampleLimit)
        return DiarizationRoute::server;
    // A key alone is not enough; the user's setting must be on too, and an unset setting counts as
    // off.
    if (hasAssemblyAI() && userDefaults().boolean(u"transcription.assemblyDiarization"_s).value_or(false))
        return DiarizationRoute::assemblyAI;
    return std::nullopt;
}

bool AppState::canDiarize() const
{
    // Utterances are placed on the transcript by their offset from the audio's start, so a missing
    // start or a broken timeline rules labelling out.
    if (!currentDiarizationRoute() || m_retainedAudio->recorder()->sampleCount() < 1 || !m_retainedAudio->start()
        || m_retainedAudio->timelineDiscontinuous() || !retainedSessionAudioOwnerIsCurrent())
        return false;
    // While a call is being set up, runs, is paused or winds down, its audio and transcript can
    // still grow, so labelling waits until it has ended.
    const auto kind = m_recording->status().value().kind;
    if (kind == appstate::RecordingStatus::recording || kind == appstate::RecordingStatus::paused
        || kind == appstate::RecordingStatus::starting || kind == appstate::RecordingStatus::stopping)
        return false;
    // One pass at a time: a retranscription or another labelling run would be working on the same
    // transcript.
    return !m_finalPass->retranscribing().value() && !m_finalPass->diarizing().value();
}

void AppState::diarizeNow()
{
    if (!canDiarize())
        return;
    // canDiarize() reports only yes or no, so the route is worked out again here and then fixed
    // for the whole run.
    const std::optional<DiarizationRoute> route = currentDiarizationRoute();
    if (!route)
        return;
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account || !m_retainedAudio->start())
        return;
    const QString key = text::trimmed(m_dependencies.assemblyDiarizationAPIKey.value_or(QString()));
    // Checked again right before the request is built, so that no audio goes to AssemblyAI without
    // both a key and the user's setting.
    if (*route == DiarizationRoute::assemblyAI
        && (key.isEmpty() || !userDefaults().boolean(u"transcription.assemblyDiarization"_s).value_or(false)))
        return;

    // The request is a snapshot of everything the run depends on. diarizationRequestIsCurrent()
    // later holds it against the store to tell whether the result still applies.
    appstate::DiarizationRequest request;
    request.runID = QUuid::createUuid();
    request.account = *account;
    request.sessionID = currentSessionID;
    request.chunkGeneration = m_recording->chunkGeneration();
    request.retainedAudioRevision = m_retainedAudio->revision();
    request.sessionAudioStart = *m_retainedAudio->start();
    // Length in seconds: a recorder holding three times kSampleRate samples gives 3.0.
    request.retainedAudioDuration
        = double(m_retainedAudio->recorder()->sampleCount()) / SessionAudioRecorder::kSampleRate;
    request.retainedAudioWasTruncated = m_retainedAudio->recorder()->wasTruncated();
    request.transcriptSnapshot = transcript.value();
    request.maximumLiveWindowSeconds = Config::transcriptionChunkSeconds();
    // The language the session actually ran with wins over the configured one.
    request.language = m_route->activeSessionLanguage().value_or(Config::transcriptionLanguage(userDefaults()));
    request.useManagedServer = *route == DiarizationRoute::server;
    request.assemblyAPIKey = key;
    // One attendee is taken off the count: 5 attendees give 4, 14 give the cap of 10, and 1 or 0
    // leave the field unset.
    if (callAttendeeCount - 1 >= 1)
        request.speakersExpected = std::min(callAttendeeCount - 1, speakersExpectedCap);

    // The store may be destroyed before the task starts, so the task holds a guarded pointer and
    // does nothing if it has gone null.
    QPointer<AppState> self(this);
    m_finalPass->startDiarization(request.runID, [self, request](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->diarizeSession(context, request);
    });
}

// The transcript comparison is optional. Steps before the upload skip it, while showing an error
// or applying labels demands it, since both concern the transcript as it was sent.
bool AppState::diarizationRequestIsCurrent(
    const TaskContext &context, const appstate::DiarizationRequest &request, bool requireTranscriptSnapshot) const
{
    // The run id tells this run from a later one, and the revision shows whether the retained
    // audio is still what was captured.
    if (context.isCancelled() || m_finalPass->diarizationRunID() != request.runID
        || m_retainedAudio->revision() != request.retainedAudioRevision
        || !accountOperationContextIsCurrent(request.account, false))
        return false;
    // The account being current is not enough: the retained audio must also be held for that same
    // account.
    if (!m_retainedAudio->heldFor(request.account))
        return false;
    if (currentSessionID != request.sessionID || m_recording->chunkGeneration() != request.chunkGeneration
        || m_retainedAudio->timelineDiscontinuous())
        return false;
    return !requireTranscriptSnapshot || transcript.value() == request.transcriptSnapshot;
}

QCoro::Task<void> AppState::diarizeSession(TaskContext context, appstate::DiarizationRequest request)
{
    QPointer<AppState> self(this);
    // The run's end, on every way out; a run that is no longer the store's leaves the fields.
    struct RunEnd
    {
        // The destructor runs on every co_return and on an exception, so no exit below has to end
        // the run itself. The guarded pointer covers the store being destroyed during the upload.
        QPointer<AppState> self;
        QUuid runID;
        ~RunEnd()
        {
            if (self)
                self->m_finalPass->endDiarization(runID);
        }
    } runEnd { self, request.runID };
    // The store pointer is tested first, because the member call after it needs a living store.
    // Transcript edits are tolerated at this stage.
    const auto current = [&] { return self && diarizationRequestIsCurrent(context, request, false); };

    try {
        if (m_dependencies.hooks.serverDiarizationBeforeTaskBody)
            co_await m_dependencies.hooks.serverDiarizationBeforeTaskBody(context);
        if (!current())
            co_return;
        // Encoding works on a copy, so later changes to the recorder do not reach the upload.
        const std::vector<qint16> samples = m_retainedAudio->recorder()->copySamples(0);
        if (samples.empty())
            co_return;
        const QByteArray wav = WAVEncoder::encode(samples, SessionAudioRecorder::kSampleRate);
        if (wav.isEmpty())
            co_return;
        if (m_dependencies.hooks.serverDiarizationAfterWAVSnapshot)
            co_await m_dependencies.hooks.serverDiarizationAfterWAVSnapshot(context);
        // The hook above may have suspended the coroutine, so everything is checked again before a
        // provider is called.
        if (!current())
            co_return;

        QList<DiarizedUtterance> utterances;
        try {
            if (request.useManagedServer) {
                std::optional<QString> token;
                if (m_dependencies.serverDiarizationAccessTokenProvider) {
                    if (!current())
                        co_return;
                    token = co_await m_dependencies.serverDiarizationAccessTokenProvider(context);
                } else if (accountOperationContextIsCurrent(request.account, false)) {
                    token = co_await kestromAccessToken(context, false);
                    // The account can change while the token is being fetched. The token is then
                    // dropped, and the test below ends the run.
                    if (!self || !accountOperationContextIsCurrent(request.account, false))
                        token.reset();
                }
                // A missing or blank token ends the run quietly, with no error shown and nothing
                // uploaded.
                if (!current() || !token || text::trimmed(*token).isEmpty())
                    co_return;
                const auto provider = m_dependencies.serverDiarizationProvider
                    ? m_dependencies.serverDiarizationProvider
                    : appstate::FinalPass::defaultServerDiarizationProvider();
                utterances = co_await provider(context, wav, std::optional<QString>(request.language), *token);
            } else {
                if (!current())
                    co_return;
                const auto provider = m_dependencies.assemblyDiarizationProvider
                    ? m_dependencies.assemblyDiarizationProvider
                    : appstate::FinalPass::defaultAssemblyDiarizationProvider(userDefaults());
                utterances = co_await provider(
                    context, wav, request.language, request.assemblyAPIKey, request.speakersExpected);
            }
        } catch (const Error &error) {
            // A failure is shown only if the request still matches in full, transcript included;
            // an error from an outdated run would mislead the user.
            if (self && diarizationRequestIsCurrent(context, request, true))
                lastError = error.userMessage();
            co_return;
        }
        // The strict check, made after the last suspension. From here on nothing is awaited, so
        // the transcript cannot change before it is replaced.
        if (!self || !diarizationRequestIsCurrent(context, request, true) || utterances.isEmpty())
            co_return;
        // Labels are applied to the snapshot, which the check above has just shown to equal the
        // live transcript.
        const QList<TranscriptEntry> labelled = appstate::FinalPass::applyingDiarizationLabels(
            request.transcriptSnapshot, utterances, request.sessionAudioStart, request.retainedAudioDuration,
            request.retainedAudioWasTruncated, request.maximumLiveWindowSeconds);
        // If no line got a new label, the transcript, the current error and the saved call are
        // left as they are.
        if (labelled == request.transcriptSnapshot)
            co_return;
        transcript = labelled;
        lastError = std::nullopt;
        m_savedCalls->save(false);
    } catch (const CancellationError &) {
        // Superseded or invalidated: nothing to say.
    }
}

} // namespace velmora
