// The post-stop local final pass: bookkeeping of the retained far-side audio, scheduling and
// cancelling a pass, its diagnostics record, and the run that decodes the audio again and
// replaces the live far-side lines when the new text passes the acceptance checks.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Diagnostics/AnalyticsEvent.h"

#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/DomainLexicon.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

using Reason = LocalFinalPass::Reason;

constexpr std::chrono::milliseconds drainPollInterval = 25ms;
// Chunks still in flight after this long are not waited for: a chunk that never finishes must
// not keep the pass (and the retained audio) waiting for ever.
constexpr std::chrono::milliseconds drainLimit = 30s;
constexpr std::chrono::milliseconds quietTime = 3s;
constexpr std::chrono::milliseconds quietPollInterval = 1s;
constexpr std::chrono::milliseconds stabilityPollInterval = 50ms;
constexpr int stabilityPollLimit = 10;
constexpr int stablePollsNeeded = 2;
constexpr double sampleRate = SessionAudioRecorder::kSampleRate;

LocalFinalPass::DecodeConfiguration storeDecodeConfiguration()
{
    return { 16000, 12.0, 1.5, 0, true, 0.0025f };
}

const QHash<CallTheme::Value, QStringList> &themeTerms()
{
    static const QHash<CallTheme::Value, QStringList> terms = {
        { CallTheme::sales,
            { u"MEDDIC"_s, u"MEDDPICC"_s, u"MEDDICC"_s, u"BANT"_s, u"SPIFF"_s, u"ICP"_s, u"MQL"_s, u"SAL"_s, u"POC"_s,
                u"RFP"_s, u"RFI"_s, u"MSA"_s, u"SOW"_s, u"ACV"_s, u"TCV"_s, u"OTE"_s, u"QBR"_s } },
        { CallTheme::hiring,
            { u"ATS"_s, u"HRIS"_s, u"EEOC"_s, u"RSU"_s, u"ESPP"_s, u"PTO"_s, u"PIP"_s, u"DEI"_s, u"ERG"_s, u"JD"_s,
                u"401k"_s, u"H-1B"_s, u"EOR"_s, u"PEO"_s } },
        { CallTheme::engineering,
            { u"API"_s, u"SDK"_s, u"CLI"_s, u"CI"_s, u"CD"_s, u"gRPC"_s, u"GraphQL"_s, u"OAuth"_s, u"JWT"_s, u"CORS"_s,
                u"CDN"_s, u"DNS"_s, u"TLS"_s, u"mTLS"_s, u"SSH"_s, u"SSL"_s, u"ORM"_s, u"RBAC"_s, u"ACL"_s, u"CRUD"_s,
                u"SLA"_s, u"SLO"_s, u"SLI"_s, u"k8s"_s, u"Kubernetes"_s, u"Postgres"_s, u"PostgreSQL"_s, u"Redis"_s,
                u"Kafka"_s, u"WebSocket"_s, u"WebRTC"_s, u"IPv4"_s, u"IPv6"_s, u"BGP"_s, u"VPC"_s, u"IAM"_s, u"SQL"_s,
                u"NoSQL"_s, u"CIDR"_s, u"TCP"_s, u"UDP"_s, u"HTTP"_s, u"HTTPS"_s, u"GPU"_s, u"WAF"_s, u"KMS"_s,
                u"ETL"_s, u"LLM"_s, u"RAG"_s, u"YAML"_s, u"JSON"_s, u"p95"_s, u"p99"_s, u"P0"_s, u"P1"_s } },
        { CallTheme::fundraising,
            { u"ARR"_s, u"MRR"_s, u"NRR"_s, u"LTV"_s, u"CAC"_s, u"409A"_s, u"SPV"_s, u"LP"_s, u"GP"_s, u"IRR"_s,
                u"TVPI"_s, u"DPI"_s, u"MOIC"_s, u"AUM"_s, u"VC"_s, u"PE"_s, u"SaaS"_s, u"CAGR"_s, u"pre-money"_s,
                u"post-money"_s, u"cap table"_s, u"term sheet"_s, u"pro rata"_s, u"83(b)"_s } },
        { CallTheme::customerSuccess,
            { u"QBR"_s, u"NPS"_s, u"CSAT"_s, u"NRR"_s, u"GRR"_s, u"CSM"_s, u"TTV"_s, u"SLA"_s, u"time to value"_s,
                u"health score"_s } },
        { CallTheme::leadership, { u"PIP"_s, u"IDP"_s, u"IC"_s } },
        { CallTheme::legal,
            { u"NDA"_s, u"GDPR"_s, u"CCPA"_s, u"DPA"_s, u"MSA"_s, u"SOW"_s, u"LOI"_s, u"MOU"_s, u"EULA"_s, u"SLA"_s,
                u"HIPAA"_s, u"PII"_s, u"PHI"_s, u"SOC 2"_s, u"ISO 27001"_s, u"CDA"_s, u"force majeure"_s } },
        { CallTheme::strategy, { u"SWOT"_s, u"PESTEL"_s, u"TAM"_s, u"SAM"_s, u"SOM"_s, u"BHAG"_s } },
        { CallTheme::standup, { u"WIP"_s, u"ETA"_s, u"EOD"_s, u"PR"_s } },
    };
    return terms;
}

// Stays true only while the sleep completed: a cancelled sleep answers false.
QCoro::Task<bool> sleepCompleted(TaskContext context, Sleeper &sleeper, std::chrono::milliseconds duration)
{
    try {
        co_await sleeper.sleep(context, duration);
        co_return true;
    } catch (const CancellationError &) {
        co_return false;
    }
}

} // namespace

// --- Scheduling and retained audio ---------------------------------------------------------------

void AppState::scheduleLocalFinalPass(LocalFinalPassTrigger trigger)
{
    const auto refuse = [&](Reason reason) { recordLocalFinalPass(trigger, reason, std::nullopt, 0, 0, 0, QString()); };
    if (localFinalPassTask || localRetranscribing.value())
        return refuse(Reason::alreadyRunning);
    const std::optional<AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account)
        return refuse(Reason::notEligible);
    if (!finalPassOwnerMatches(*account) || !accountOperationContextIsCurrent(*account, false))
        return refuse(Reason::notEligible);

    const QUuid runID = QUuid::createUuid();
    localFinalPassRunID = runID;
    QPointer<AppState> self(this);
    LocalFinalPassRequest request { *account };
    localFinalPassTask = m_lifetime.spawn([self, trigger, runID, request](TaskContext context) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->retranscribeSessionLocally(context, trigger, runID, request);
        // A newer pass scheduled meanwhile keeps its own task and id.
        if (self && self->localFinalPassRunID == runID) {
            self->localFinalPassTask.reset();
            self->localFinalPassRunID.reset();
        }
    });
}

void AppState::cancelLocalFinalPass()
{
    ++localFinalPassRevision;
    if (localFinalPassTask) {
        localFinalPassTask->cancel();
        localFinalPassTask.reset();
    }
    localFinalPassRunID.reset();
    localRetranscribingRunID.reset();
    localRetranscribing = false;
    postStopRouteLease.reset();
}

void AppState::discardRetainedAudio()
{
    cancelLocalFinalPass();
    invalidateServerDiarization();
    ++retainedAudioRevision;
    sessionRecorder->discard();
    sessionAudioStart.reset();
    sessionAudioAccountScopeID.reset();
    sessionAudioAccountLifecycleRevision.reset();
    localFinalPassAudioStart.reset();
    localFinalPassSampleOffset = 0;
    retainedAudioSeconds = 0;
}

void AppState::beginLocalFallbackAudioRetentionIfEnabled(std::optional<bool> enabled, const QDateTime &date)
{
    const bool effective = enabled.value_or(
        m_route->activeRecordingSettings() ? m_route->activeRecordingSettings()->postStopFinalPassEnabled : false);
    if (!effective || localFinalPassAudioStart || !m_route->systemChunker())
        return;
    if (!sessionAudioStart)
        beginSessionAudioRetention(m_route->systemChunker(), date);
    beginLocalFinalPassInterval(date);
}

bool AppState::retainedSessionAudioOwnerIsCurrent() const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!sessionAudioAccountLifecycleRevision || *sessionAudioAccountLifecycleRevision != snapshot.lifecycleRevision)
        return false;
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    return sessionAudioAccountScopeID == scope;
}

bool AppState::finalPassOwnerMatches(const AccountOperationContext &account) const
{
    return sessionAudioAccountLifecycleRevision
        && *sessionAudioAccountLifecycleRevision == account.accountLifecycleRevision
        && sessionAudioAccountScopeID == account.accountScopeID;
}

void AppState::recordLocalFinalPass(LocalFinalPassTrigger trigger, std::optional<Reason> reason,
    const std::optional<LocalFinalPass::Decision> &decision, double recordingDuration, double retainedDuration,
    int refinedCharacters, const QString &decodedModel)
{
    const Reason recorded = decision ? decision->reason : reason.value_or(Reason::notEligible);
    const QString outcome = recorded == Reason::accepted ? u"replaced"_s : u"preserved"_s;
    qCInfo(Log::transcribe, "Local final pass trigger=%s outcome=%s reason=%s recordingSeconds=%f retainedSeconds=%f",
        qUtf8Printable(LocalFinalPass::rawValue(trigger)), qUtf8Printable(outcome), qUtf8Printable(recorded.rawValue()),
        recordingDuration, retainedDuration);
    if (!devCallDiagnostics)
        return;
    QVariantMap fields;
    fields.insert(u"trigger"_s, LocalFinalPass::rawValue(trigger));
    fields.insert(u"outcome"_s, outcome);
    fields.insert(u"reason"_s, recorded.rawValue());
    fields.insert(u"recordingDurationSeconds"_s, recordingDuration);
    fields.insert(u"retainedDurationSeconds"_s, retainedDuration);
    if (decision) {
        fields.insert(u"audioCoverage"_s, decision->audioCoverage);
        fields.insert(u"unretainedAudioSeconds"_s, decision->unretainedAudioSeconds);
        fields.insert(u"audioDurationDeltaSeconds"_s, decision->audioDurationDeltaSeconds);
        fields.insert(u"liveWords"_s, decision->liveWords);
        fields.insert(u"refinedWords"_s, decision->refinedWords);
        fields.insert(u"liveTokenRecall"_s, decision->liveTokenRecall);
        fields.insert(u"orderedLiveTokenRecall"_s, decision->orderedLiveTokenRecall);
    } else {
        for (const QString &key : { u"audioCoverage"_s, u"unretainedAudioSeconds"_s, u"audioDurationDeltaSeconds"_s,
                 u"liveWords"_s, u"refinedWords"_s, u"liveTokenRecall"_s, u"orderedLiveTokenRecall"_s })
            fields.insert(key, 0);
    }
    fields.insert(u"refinedCharacters"_s, refinedCharacters);
    fields.insert(u"decodeMode"_s, u"bounded_12s_chunks"_s);
    fields.insert(u"model"_s, decodedModel);
    std::lock_guard lock(devCallDiagnostics->lock);
    devCallDiagnostics->appendLocked(u"local_final_pass"_s, fields);
}

// --- The run -------------------------------------------------------------------------------------

LocalFinalPass::ModelSelection AppState::defaultLocalFinalPassModelSelection(
    const QString &sessionModel, LocalFinalPassTrigger trigger)
{
    const Config::HardwareProfile machine = Config::hardwareProfile();
    // Whether the large model's files are installed is the model runtime's to say; until the
    // engine factory hands the store one, the large model counts as not downloaded, so only the
    // automatic pass (which may download it) reaches for it.
    return LocalFinalPass::modelSelection(
        sessionModel, machine.isAppleSilicon, machine.memoryGB, false, trigger == LocalFinalPassTrigger::automatic);
}

bool AppState::canRetranscribeLocally() const
{
    if (localRetranscribing.value() || diarizing.value())
        return false;
    if (sessionRecorder->sampleCount() < 1)
        return false;
    if (!localFinalPassAudioStart || !retainedSessionAudioOwnerIsCurrent() || isSessionLive())
        return false;
    bool hasLocalFarSideLine = false;
    for (const TranscriptEntry &entry : transcript.value())
        if (entry.source() == TranscriptSource::system && entry.transcriptionEngine() == TranscriptionEngine::local) {
            hasLocalFarSideLine = true;
            break;
        }
    if (!hasLocalFarSideLine)
        return false;
    const TranscriptionEngine engine = m_route->activeRecordingSettings()
        ? m_route->activeRecordingSettings()->engine
        : Config::transcriptionEngineValue(userDefaults());
    return engine == TranscriptionEngine::local;
}

QCoro::Task<bool> AppState::settlePostStopTranscript(TaskContext context)
{
    QPointer<AppState> self(this);
    Sleeper &sleeper = storeSleeperRef();
    Clock &clock = storeClockRef();
    if (m_dependencies.hooks.localFinalPassSettleOverride) {
        try {
            co_await m_dependencies.hooks.localFinalPassSettleOverride(context);
        } catch (const CancellationError &) {
            co_return false;
        }
        co_return !context.isCancelled();
    }

    // Drain, bounded.
    const auto drainStarted = clock.uptime();
    while (self && postStopRouteLease && postStopRouteLease->inFlight() > 0) {
        if (clock.uptime() - drainStarted >= drainLimit) {
            qCWarning(Log::transcribe, "event=final_pass_drain_limit in_flight=%d", postStopRouteLease->inFlight());
            break;
        }
        if (!co_await sleepCompleted(context, sleeper, drainPollInterval))
            co_return false;
    }
    if (!self)
        co_return false;

    // Quiet time after the stop.
    while (self && m_recording->stoppedAt() && m_recording->stoppedAt()->msecsTo(clock.now()) < quietTime.count())
        if (!co_await sleepCompleted(context, sleeper, quietPollInterval))
            co_return false;
    if (!self)
        co_return false;

    // Two consecutive equal polls.
    QList<TranscriptEntry> reference = transcript.value();
    int stable = 0;
    for (int poll = 0; poll < stabilityPollLimit; ++poll) {
        if (!co_await sleepCompleted(context, sleeper, stabilityPollInterval) || !self)
            co_return false;
        const QList<TranscriptEntry> current = transcript.value();
        if (current == reference) {
            if (++stable >= stablePollsNeeded)
                co_return !context.isCancelled();
        } else {
            reference = current;
            stable = 0;
        }
    }
    co_return false;
}

QCoro::Task<std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>> AppState::decodeForFinalPass(
    TaskContext context, QString modelID, QString language, QString glossary,
    std::shared_ptr<const std::vector<qint16>> samples, QString streamID, AccountOperationContext account)
{
    using Result = std::variant<QList<LocalFinalPass::DecodedWindow>, std::exception_ptr>;
    if (!accountOperationContextIsCurrent(account, false))
        co_return Result(std::make_exception_ptr(CancellationError()));
    if (!m_dependencies.localFinalPassServiceFactory)
        co_return Result(
            std::make_exception_ptr(Error(u"The on-device engine is not available for re-transcription."_s)));
    std::shared_ptr<TranscriptionService> engine
        = m_dependencies.localFinalPassServiceFactory(modelID, language, glossary);
    if (!engine)
        co_return Result(
            std::make_exception_ptr(Error(u"The on-device engine is not available for re-transcription."_s)));
    Result result;
    try {
        result = co_await LocalFinalPass::decodeRetainedAudio(
            context, samples, engine, streamID, storeDecodeConfiguration());
    } catch (...) {
        result = std::current_exception();
    }
    // The engine is released whatever became of the decode, even after a cancellation.
    co_await engine->shutdown(TaskContext());
    co_return result;
}

void AppState::finishLocalRetranscription(QUuid runID, QUuid sessionID, quint64 revision, bool keepRetainedAudio)
{
    if (localRetranscribingRunID == runID) {
        localRetranscribingRunID.reset();
        localRetranscribing = false;
    }
    // A cancelled or superseded run leaves the audio of the new state alone.
    if (currentSessionID != sessionID || localFinalPassRevision != revision)
        return;
    localFinalPassAudioStart.reset();
    localFinalPassSampleOffset = 0;
    if (keepRetainedAudio)
        return;
    sessionRecorder->reset();
    sessionAudioStart.reset();
    sessionAudioAccountScopeID.reset();
    sessionAudioAccountLifecycleRevision.reset();
    retainedAudioSeconds = 0;
    postStopRouteLease.reset();
}

QCoro::Task<void> AppState::retranscribeSessionLocally(
    TaskContext context, LocalFinalPassTrigger trigger, QUuid runID, LocalFinalPassRequest request)
{
    QPointer<AppState> self(this);
    const auto record = [&](std::optional<Reason> reason, const std::optional<LocalFinalPass::Decision> &decision,
                            double recording, double retained, int characters, const QString &model) {
        recordLocalFinalPass(trigger, reason, decision, recording, retained, characters, model);
    };

    // 1. Busy.
    if (localRetranscribing.value() || localRetranscribingRunID) {
        record(Reason::alreadyRunning, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 2. Eligibility.
    if (!canRetranscribeLocally() || !finalPassOwnerMatches(request.account)
        || !accountOperationContextIsCurrent(request.account, false)) {
        record(Reason::notEligible, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 3. What the run must still find afterwards.
    const QUuid sessionID = currentSessionID;
    const int generation = m_recording->chunkGeneration();
    const quint64 revision = localFinalPassRevision;
    // 4. Whether the audio stays for speaker labelling.
    bool keep = false;
    if (m_dependencies.hooks.keepRetainedAudioAfterLocalFinalPassOverride)
        keep = *m_dependencies.hooks.keepRetainedAudioAfterLocalFinalPassOverride;
    else if (Config::llmViaBackend() && kestromConnected.value())
        keep = true;
    else
        keep = hasAssemblyAI() && m_route->activeRecordingSettings()
            && m_route->activeRecordingSettings()->assemblyDiarization;
    // 5. Running; every way out from here cleans up (unless the store is gone).
    localRetranscribingRunID = runID;
    localRetranscribing = true;
    struct CleanUp
    {
        QPointer<AppState> self;
        QUuid runID;
        QUuid sessionID;
        quint64 revision;
        bool keep;
        ~CleanUp()
        {
            if (self)
                self->finishLocalRetranscription(runID, sessionID, revision, keep);
        }
    } cleanUp { self, runID, sessionID, revision, keep };

    const auto ownerStillCurrent = [&] {
        return finalPassOwnerMatches(request.account) && accountOperationContextIsCurrent(request.account, false);
    };

    // 6, 7. Settle, then check A.
    const bool settled = co_await settlePostStopTranscript(context);
    if (!self)
        co_return;
    if (!settled || currentSessionID != sessionID || m_recording->chunkGeneration() != generation
        || localFinalPassRevision != revision || !ownerStillCurrent() || context.isCancelled()) {
        record(Reason::staleGeneration, std::nullopt, 0, 0, 0, QString());
        co_return;
    }

    // 8. Inputs.
    const QList<TranscriptEntry> captured = transcript.value();
    QString modelID;
    QString language;
    QString glossary;
    if (m_route->activeRecordingSettings()) {
        modelID = m_route->activeRecordingSettings()->localModel;
        language = m_route->activeRecordingSettings()->language;
        glossary = m_route->activeRecordingSettings()->glossary;
    } else {
        modelID = Config::localWhisperModel(userDefaults());
        language = Config::transcriptionLanguage(userDefaults());
        glossary = userDefaults().string(u"transcription.glossary"_s).value_or(QString());
    }
    const QString goal = effectiveCallGoal();
    const CallTheme theme = activeCallTheme();

    // 9. The retained audio.
    const qint64 offset = std::max<qint64>(localFinalPassSampleOffset, 0);
    const qint64 retainedSamples = std::max<qint64>(sessionRecorder->sampleCount() - offset, 0);
    const double retainedSeconds = double(retainedSamples) / sampleRate;
    const bool truncated = sessionRecorder->wasTruncated();

    // 10-12. Timeline and span.
    if (retainedAudioTimelineDiscontinuous) {
        record(Reason::discontinuousRetainedAudio, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    if (!localFinalPassAudioStart || !m_recording->stoppedAt()) {
        record(Reason::invalidRecordingDuration, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    const QDateTime intervalStart = *localFinalPassAudioStart;
    const QDateTime stoppedAt = *m_recording->stoppedAt();
    const std::optional<QDateTime> audioEnd
        = LocalFinalPass::retainedAudioEnd(intervalStart, stoppedAt, retainedSeconds);
    if (!audioEnd) {
        record(Reason::invalidRetainedDuration, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    // 13. A truncated recording decodes up to one live chunk before the end of what was kept.
    QDateTime windowEnd = *audioEnd;
    if (truncated) {
        const double chunk = std::max(Config::transcriptionChunkSeconds(), 0.0);
        windowEnd = std::max(audioEnd->addMSecs(-qint64(std::llround(chunk * 1000.0))), intervalStart);
    }
    // 14. Coverage.
    const double recordingSeconds = double(intervalStart.msecsTo(stoppedAt)) / 1000.0;
    if (const auto refusal = LocalFinalPass::audioCoverageRefusal(recordingSeconds, retainedSeconds, truncated)) {
        record(*refusal, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }
    // 15. Owner again.
    if (!ownerStillCurrent()) {
        record(Reason::staleGeneration, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }
    // 16. The samples, copied: the recorder keeps them until the run has its verdict, and the
    // clean-up releases them then (unless they stay for speaker labelling), so neither a failed
    // decode nor a cancelled run loses the call's audio.
    const auto samples = std::make_shared<const std::vector<qint16>>(sessionRecorder->copySamples(offset));
    if (samples->empty()) {
        record(Reason::missingRetainedAudio, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }

    // 17-19. Decode with the primary model, once more with the fallback after a failure.
    const LocalFinalPass::ModelSelection models = m_dependencies.localFinalPassModelSelector
        ? m_dependencies.localFinalPassModelSelector(modelID, trigger)
        : defaultLocalFinalPassModelSelection(modelID, trigger);
    const QString streamID = QString::number(generation) + u":final-system"_s;
    const auto staleReason = [&]() -> std::optional<Reason> {
        if (currentSessionID != sessionID)
            return Reason::staleSession;
        if (m_recording->chunkGeneration() != generation || localFinalPassRevision != revision
            || !accountOperationContextIsCurrent(request.account, false) || context.isCancelled())
            return Reason::staleGeneration;
        if (transcript.value() != captured)
            return Reason::staleTranscript;
        return std::nullopt;
    };
    QString model = models.primary;
    auto decoded = co_await decodeForFinalPass(context, model, language, glossary, samples, streamID, request.account);
    if (!self)
        co_return;
    if (std::holds_alternative<std::exception_ptr>(decoded) && models.fallback && !staleReason()) {
        model = *models.fallback;
        decoded = co_await decodeForFinalPass(context, model, language, glossary, samples, streamID, request.account);
        if (!self)
            co_return;
    }
    // 20. Check B.
    if (const auto stale = staleReason()) {
        record(*stale, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 21. A decoding failure is the one outcome the user hears of.
    if (const auto *failure = std::get_if<std::exception_ptr>(&decoded)) {
        try {
            std::rethrow_exception(*failure);
        } catch (const Error &error) {
            lastError = error.userMessage();
        } catch (const std::exception &error) {
            lastError = QString::fromUtf8(error.what());
        }
        record(Reason::decoderFailed, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    QList<LocalFinalPass::DecodedWindow> windows = std::get<QList<LocalFinalPass::DecodedWindow>>(decoded);

    // 22. Spellings: the glossary's, and the casing of the domain and theme terms.
    QStringList joined;
    for (const auto &window : std::as_const(windows))
        joined.append(window.text);
    const QString joinedText = text::trimmed(joined.join(u' '));
    const QStringList glossaryTerms = Glossary::terms(glossary);
    QStringList casingTerms = DomainLexicon::casingOnlyTerms(goal + u' ' + joinedText);
    casingTerms += themeTerms().value(theme.value);
    for (auto &window : windows)
        window.text = GlossaryRestore::restore(window.text, glossaryTerms, casingTerms);

    // 23, 24. Evaluate against the live far-side lines of the decoded span.
    QStringList refinedParts;
    for (const auto &window : std::as_const(windows))
        refinedParts.append(window.text);
    const QString refinedText = refinedParts.join(u' ');
    const QList<TranscriptEntry> target = LocalFinalPass::refinementTarget(captured, intervalStart, windowEnd);
    const LocalFinalPass::Decision decision
        = LocalFinalPass::evaluate(target, refinedText, recordingSeconds, retainedSeconds, truncated);
    if (!decision.accepted) {
        record(std::nullopt, decision, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 25. Check B again.
    if (const auto stale = staleReason()) {
        record(*stale, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 26. Replace.
    transcript = LocalFinalPass::replacingRefinementTarget(transcript.value(), windows, intervalStart, windowEnd);
    lastError = std::nullopt;
    persistCurrentSession(false);
    record(std::nullopt, decision, recordingSeconds, retainedSeconds, int(text::characterCount(refinedText)), model);
}

void AppState::requestLocalRetranscription()
{
    if (!canRetranscribeLocally())
        return;
    if (m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::retranscribeLocal));
    scheduleLocalFinalPass(LocalFinalPassTrigger::manual);
}

} // namespace velmora
