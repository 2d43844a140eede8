// Speaker labelling of a finished call: the retained far-side audio goes, on the user's request
// only, to the backend or to AssemblyAI, and the utterances that come back relabel the far-side
// lines the audio covers. Any change of call, account, retained audio or transcript during the
// upload drops the result without a word.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateRuns.h"

#include "Audio/SessionAudioRecorder.h"
#include "Audio/WAVEncoder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Integrations/AssemblyAIService.h"
#include "Integrations/ServerDiarizationService.h"
#include "Net/BackendPinning.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptTiming.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The backend takes at most 25 MiB of WAV: a 44-byte header and 2 bytes a sample.
constexpr qint64 backendSampleLimit = 13'107'179;
constexpr double assumedUtteranceSeconds = 4.0;
constexpr double assumedLineSeconds = 4.0;
constexpr int speakersExpectedCap = 10;
// A speaker id is a label from a remote service; longer ones are cut.
constexpr qsizetype speakerIDCharacterCap = 64;

// The id without control and invisible format characters (bidirectional overrides among them),
// capped; it is only ever shown as plain text.
QString cleanedSpeakerID(const QString &raw)
{
    QString cleaned;
    cleaned.reserve(raw.size());
    for (uint scalar : raw.toUcs4()) {
        const auto category = QChar::category(char32_t(scalar));
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        const char32_t c = char32_t(scalar);
        cleaned += QString::fromUcs4(&c, 1);
    }
    return text::prefixCharacters(cleaned, speakerIDCharacterCap);
}

// Writes `wav` to a private temporary file (owner-only) that lives as long as the returned object.
std::unique_ptr<QTemporaryFile> privateWAVFile(const QByteArray &wav)
{
    auto file = std::make_unique<QTemporaryFile>();
    file->setFileTemplate(QDir::tempPath() + u"/brindove-call-XXXXXX.wav"_s);
    if (!file->open() || file->write(wav) != wav.size() || !file->flush())
        throw Error(u"The call audio could not be prepared for upload."_s);
    file->close();
    return file;
}

QNetworkAccessManager &sharedURLSession()
{
    static QNetworkAccessManager *session = new QNetworkAccessManager();
    return *session;
}

QCoro::Task<QList<DiarizedUtterance>> labelOnBackend(TaskContext context, QByteArray wav,
    std::optional<QString> language, QString accessToken, Config::Environment environment,
    QNetworkAccessManager *session)
{
    const std::unique_ptr<QTemporaryFile> file = privateWAVFile(wav);
    wav.clear();
    co_return co_await ServerDiarizationService::diarize(
        context, file->fileName(), language, accessToken, session ? *session : BackendPinning::shared(), environment);
}

QCoro::Task<QList<DiarizedUtterance>> labelOnAssemblyAI(TaskContext context, QByteArray wav, QString language,
    QString apiKey, std::optional<int> speakersExpected, UserDefaults defaults, QString baseURL,
    QNetworkAccessManager *session)
{
    const std::unique_ptr<QTemporaryFile> file = privateWAVFile(wav);
    wav.clear();
    AssemblyAIService::Options options;
    options.baseURL = baseURL;
    co_return co_await AssemblyAIService::diarize(context, file->fileName(), apiKey, speakersExpected, language,
        defaults, session ? *session : sharedURLSession(), options);
}

} // namespace

bool AppState::hasAssemblyAI() const
{
    return !text::trimmed(m_dependencies.assemblyDiarizationAPIKey.value_or(QString())).isEmpty();
}

std::optional<AppState::DiarizationRoute> AppState::currentDiarizationRoute() const
{
    const bool backendEligible = m_dependencies.hooks.serverDiarizationEligibilityOverride.value_or(
        Config::llmViaBackend() && kestromConnected.value());
    if (backendEligible && sessionRecorder->sampleCount() < backendSampleLimit)
        return DiarizationRoute::server;
    if (hasAssemblyAI() && userDefaults().boolean(u"transcription.assemblyDiarization"_s).value_or(false))
        return DiarizationRoute::assemblyAI;
    return std::nullopt;
}

bool AppState::canDiarize() const
{
    if (!currentDiarizationRoute() || sessionRecorder->sampleCount() < 1 || !sessionAudioStart
        || retainedAudioTimelineDiscontinuous || !retainedSessionAudioOwnerIsCurrent())
        return false;
    const auto kind = m_recording->status().value().kind;
    if (kind == RecordingStatus::recording || kind == RecordingStatus::paused || kind == RecordingStatus::starting
        || kind == RecordingStatus::stopping)
        return false;
    return !localRetranscribing.value() && !diarizing.value();
}

void AppState::invalidateServerDiarization()
{
    if (serverDiarizationTask) {
        serverDiarizationTask->cancel();
        serverDiarizationTask.reset();
    }
    serverDiarizationRunID.reset();
    diarizing = false;
}

void AppState::diarizeNow()
{
    if (!canDiarize())
        return;
    const std::optional<DiarizationRoute> route = currentDiarizationRoute();
    if (!route)
        return;
    const std::optional<AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account || !sessionAudioStart)
        return;
    const QString key = text::trimmed(m_dependencies.assemblyDiarizationAPIKey.value_or(QString()));
    if (*route == DiarizationRoute::assemblyAI
        && (key.isEmpty() || !userDefaults().boolean(u"transcription.assemblyDiarization"_s).value_or(false)))
        return;

    DiarizationRequest request;
    request.runID = QUuid::createUuid();
    request.account = *account;
    request.sessionID = currentSessionID;
    request.chunkGeneration = m_recording->chunkGeneration();
    request.retainedAudioRevision = retainedAudioRevision;
    request.sessionAudioStart = *sessionAudioStart;
    request.retainedAudioDuration = double(sessionRecorder->sampleCount()) / SessionAudioRecorder::kSampleRate;
    request.retainedAudioWasTruncated = sessionRecorder->wasTruncated();
    request.transcriptSnapshot = transcript.value();
    request.maximumLiveWindowSeconds = Config::transcriptionChunkSeconds();
    request.language = m_route->activeSessionLanguage().value_or(Config::transcriptionLanguage(userDefaults()));
    request.useManagedServer = *route == DiarizationRoute::server;
    request.assemblyAPIKey = key;
    if (callAttendeeCount - 1 >= 1)
        request.speakersExpected = std::min(callAttendeeCount - 1, speakersExpectedCap);

    serverDiarizationRunID = request.runID;
    diarizing = true;
    QPointer<AppState> self(this);
    appstate::restartRun(m_lifetime, serverDiarizationTask, [self, request](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->diarizeSession(context, request);
    });
}

bool AppState::diarizationRequestIsCurrent(
    const TaskContext &context, const DiarizationRequest &request, bool requireTranscriptSnapshot) const
{
    if (context.isCancelled() || serverDiarizationRunID != request.runID
        || retainedAudioRevision != request.retainedAudioRevision
        || !accountOperationContextIsCurrent(request.account, false))
        return false;
    if (!sessionAudioAccountLifecycleRevision
        || *sessionAudioAccountLifecycleRevision != request.account.accountLifecycleRevision
        || sessionAudioAccountScopeID != request.account.accountScopeID)
        return false;
    if (currentSessionID != request.sessionID || m_recording->chunkGeneration() != request.chunkGeneration
        || retainedAudioTimelineDiscontinuous)
        return false;
    return !requireTranscriptSnapshot || transcript.value() == request.transcriptSnapshot;
}

QCoro::Task<void> AppState::diarizeSession(TaskContext context, DiarizationRequest request)
{
    QPointer<AppState> self(this);
    // The run's end, on every way out; a run that is no longer the store's leaves the fields.
    struct RunEnd
    {
        QPointer<AppState> self;
        QUuid runID;
        ~RunEnd()
        {
            if (self && self->serverDiarizationRunID == runID) {
                self->serverDiarizationRunID.reset();
                self->serverDiarizationTask.reset();
                self->diarizing = false;
            }
        }
    } runEnd { self, request.runID };
    const auto current = [&] { return self && diarizationRequestIsCurrent(context, request, false); };

    try {
        if (m_dependencies.hooks.serverDiarizationBeforeTaskBody)
            co_await m_dependencies.hooks.serverDiarizationBeforeTaskBody(context);
        if (!current())
            co_return;
        const std::vector<qint16> samples = sessionRecorder->copySamples(0);
        if (samples.empty())
            co_return;
        const QByteArray wav = WAVEncoder::encode(samples, SessionAudioRecorder::kSampleRate);
        if (wav.isEmpty())
            co_return;
        if (m_dependencies.hooks.serverDiarizationAfterWAVSnapshot)
            co_await m_dependencies.hooks.serverDiarizationAfterWAVSnapshot(context);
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
                    if (!self || !accountOperationContextIsCurrent(request.account, false))
                        token.reset();
                }
                if (!current() || !token || text::trimmed(*token).isEmpty())
                    co_return;
                const auto provider = m_dependencies.serverDiarizationProvider
                    ? m_dependencies.serverDiarizationProvider
                    : defaultServerDiarizationProvider();
                utterances = co_await provider(context, wav, std::optional<QString>(request.language), *token);
            } else {
                if (!current())
                    co_return;
                const auto provider = m_dependencies.assemblyDiarizationProvider
                    ? m_dependencies.assemblyDiarizationProvider
                    : defaultAssemblyDiarizationProvider(userDefaults());
                utterances = co_await provider(
                    context, wav, request.language, request.assemblyAPIKey, request.speakersExpected);
            }
        } catch (const Error &error) {
            if (self && diarizationRequestIsCurrent(context, request, true))
                lastError = error.userMessage();
            co_return;
        }
        if (!self || !diarizationRequestIsCurrent(context, request, true) || utterances.isEmpty())
            co_return;
        const QList<TranscriptEntry> labelled
            = applyingDiarizationLabels(request.transcriptSnapshot, utterances, request.sessionAudioStart,
                request.retainedAudioDuration, request.retainedAudioWasTruncated, request.maximumLiveWindowSeconds);
        if (labelled == request.transcriptSnapshot)
            co_return;
        transcript = labelled;
        lastError = std::nullopt;
        persistCurrentSession(false);
    } catch (const CancellationError &) {
        // Superseded or invalidated: nothing to say.
    }
}

QList<TranscriptEntry> AppState::applyingDiarizationLabels(const QList<TranscriptEntry> &live,
    const QList<DiarizedUtterance> &utterances, const QDateTime &start, double duration, bool truncated, double window)
{
    if (!std::isfinite(duration) || duration <= 0)
        return live;
    const QDateTime audioEnd = start.addMSecs(qint64(std::llround(duration * 1000.0)));
    QDateTime labelledEnd = audioEnd;
    if (truncated)
        labelledEnd = std::max(audioEnd.addMSecs(-qint64(std::llround(std::max(0.0, window) * 1000.0))), start);
    const double span = double(start.msecsTo(labelledEnd)) / 1000.0;
    if (!(span > 0))
        return live;

    QList<DiarizedUtterance> sorted = utterances;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const DiarizedUtterance &a, const DiarizedUtterance &b) { return a.startMs < b.startMs; });
    QList<SpeakerSegment> segments;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const DiarizedUtterance &utterance = sorted[i];
        const double segmentStart = double(utterance.startMs) / 1000.0;
        const QString speaker = cleanedSpeakerID(utterance.speaker);
        if (!std::isfinite(segmentStart) || segmentStart < 0 || segmentStart >= span
            || text::trimmed(speaker).isEmpty())
            continue;
        double segmentEnd = 0;
        if (utterance.endMs) {
            segmentEnd = double(*utterance.endMs) / 1000.0;
        } else {
            segmentEnd = segmentStart + assumedUtteranceSeconds;
            if (i + 1 < sorted.size())
                segmentEnd = std::min(segmentEnd, double(sorted[i + 1].startMs) / 1000.0);
        }
        segmentEnd = std::min(segmentEnd, span);
        if (!std::isfinite(segmentEnd) || segmentEnd <= segmentStart)
            continue;
        segments.append({ speaker, float(segmentStart), float(segmentEnd) });
    }
    if (segments.isEmpty())
        return live;

    QList<TranscriptEntry> result = live;
    for (TranscriptEntry &entry : result) {
        if (entry.source() != TranscriptSource::system || entry.timestamp() < start || entry.timestamp() >= labelledEnd)
            continue;
        const QList<TranscriptEntry> relabelled
            = SpeakerAssignment::apply(segments, { entry }, start, assumedLineSeconds);
        if (!relabelled.isEmpty())
            entry = relabelled.first();
    }
    return result;
}

std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, std::optional<QString>, QString)>
AppState::defaultServerDiarizationProvider(Config::Environment environment, QNetworkAccessManager *session)
{
    return [environment, session](
               TaskContext context, QByteArray wav, std::optional<QString> language, QString accessToken) {
        return labelOnBackend(
            std::move(context), std::move(wav), std::move(language), std::move(accessToken), environment, session);
    };
}

std::function<QCoro::Task<QList<DiarizedUtterance>>(TaskContext, QByteArray, QString, QString, std::optional<int>)>
AppState::defaultAssemblyDiarizationProvider(UserDefaults defaults, QString baseURL, QNetworkAccessManager *session)
{
    return [defaults, baseURL, session](TaskContext context, QByteArray wav, QString language, QString apiKey,
               std::optional<int> speakersExpected) {
        return labelOnAssemblyAI(std::move(context), std::move(wav), std::move(language), std::move(apiKey),
            speakersExpected, defaults, baseURL, session);
    };
}

} // namespace velmora
