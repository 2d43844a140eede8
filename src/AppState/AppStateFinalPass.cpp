// The post-stop local final pass, the store's side: bookkeeping of the retained far-side audio,
// whether and for whom a pass may run, and the run that decodes the audio again (through the
// final-pass area) and replaces the live far-side lines when the new text passes the acceptance
// checks.

#include "AppState.h"

#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "AppState/RetainedAudio/RetainedAudio.h"
#include "Diagnostics/AnalyticsEvent.h"

#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "Models/Glossary.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/DomainLexicon.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/RecordingSettingsSnapshot.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Reason = LocalFinalPass::Reason;

constexpr double sampleRate = SessionAudioRecorder::kSampleRate;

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

} // namespace

appstate::FinalPassContext AppState::finalPassContext()
{
    return appstate::FinalPassContext {
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .stoppedAt = [this] { return m_recording->stoppedAt(); },
        .transcript = [this] { return transcript.value(); },
        .retainedSampleCount = [this] { return m_retainedAudio->recorder()->sampleCount(); },
        .settleOverride = m_dependencies.hooks.localFinalPassSettleOverride,
        .makeEngine = m_dependencies.localFinalPassServiceFactory,
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account) {
                return accountOperationContextIsCurrent(account, false);
            },
        .diagnostics = [this] { return devCallDiagnostics; },
        .sessionID = [this] { return currentSessionID; },
        .releaseRetainedAudio = [this] { m_retainedAudio->release(); },
    };
}

// --- Scheduling and retained audio ---------------------------------------------------------------

void AppState::scheduleLocalFinalPass(LocalFinalPassTrigger trigger)
{
    const auto refuse = [&](Reason reason) { m_finalPass->record(trigger, reason, std::nullopt, 0, 0, 0, QString()); };
    if (m_finalPass->task() || m_finalPass->retranscribing().value())
        return refuse(Reason::alreadyRunning);
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(false);
    if (!account)
        return refuse(Reason::notEligible);
    if (!m_retainedAudio->heldFor(*account) || !accountOperationContextIsCurrent(*account, false))
        return refuse(Reason::notEligible);

    QPointer<AppState> self(this);
    appstate::LocalFinalPassRequest request { *account };
    m_finalPass->schedule([self, trigger, request](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        if (self)
            co_await self->retranscribeSessionLocally(context, trigger, runID, request);
    });
}

void AppState::discardRetainedAudio()
{
    m_finalPass->cancel();
    m_finalPass->invalidateDiarization();
    m_retainedAudio->invalidate();
    m_retainedAudio->discard();
    m_finalPass->closeInterval();
    m_retainedAudio->clearSeconds();
}

void AppState::beginLocalFallbackAudioRetentionIfEnabled(std::optional<bool> enabled, const QDateTime &date)
{
    const bool effective = enabled.value_or(
        m_route->activeRecordingSettings() ? m_route->activeRecordingSettings()->postStopFinalPassEnabled : false);
    if (!effective || m_finalPass->intervalStart() || !m_route->systemChunker())
        return;
    if (!m_retainedAudio->start())
        beginSessionAudioRetention(m_route->systemChunker(), date);
    m_finalPass->openInterval(date);
}

bool AppState::retainedSessionAudioOwnerIsCurrent() const
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    return m_retainedAudio->heldFor(scope, snapshot.lifecycleRevision);
}

// --- The run -------------------------------------------------------------------------------------

bool AppState::canRetranscribeLocally() const
{
    if (m_finalPass->retranscribing().value() || m_finalPass->diarizing().value())
        return false;
    if (m_retainedAudio->recorder()->sampleCount() < 1)
        return false;
    if (!m_finalPass->intervalStart() || !retainedSessionAudioOwnerIsCurrent() || isSessionLive())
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

QCoro::Task<void> AppState::retranscribeSessionLocally(
    TaskContext context, LocalFinalPassTrigger trigger, QUuid runID, appstate::LocalFinalPassRequest request)
{
    QPointer<AppState> self(this);
    const auto record = [&](std::optional<Reason> reason, const std::optional<LocalFinalPass::Decision> &decision,
                            double recording, double retained, int characters, const QString &model) {
        m_finalPass->record(trigger, reason, decision, recording, retained, characters, model);
    };

    // 1. Busy.
    if (m_finalPass->retranscribing().value() || m_finalPass->runningRunID()) {
        record(Reason::alreadyRunning, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 2. Eligibility.
    if (!canRetranscribeLocally() || !m_retainedAudio->heldFor(request.account)
        || !accountOperationContextIsCurrent(request.account, false)) {
        record(Reason::notEligible, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 3. What the run must still find afterwards.
    const QUuid sessionID = currentSessionID;
    const int generation = m_recording->chunkGeneration();
    const quint64 revision = m_finalPass->revision();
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
    m_finalPass->beginRun(runID);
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
                self->m_finalPass->finishRun(runID, sessionID, revision, keep);
        }
    } cleanUp { self, runID, sessionID, revision, keep };

    const auto ownerStillCurrent = [&] {
        return m_retainedAudio->heldFor(request.account) && accountOperationContextIsCurrent(request.account, false);
    };

    // 6, 7. Settle, then check A.
    const bool settled = co_await m_finalPass->settle(context);
    if (!self)
        co_return;
    if (!settled || currentSessionID != sessionID || m_recording->chunkGeneration() != generation
        || m_finalPass->revision() != revision || !ownerStillCurrent() || context.isCancelled()) {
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
    const qint64 offset = std::max<qint64>(m_finalPass->intervalSampleOffset(), 0);
    const qint64 retainedSamples = std::max<qint64>(m_retainedAudio->recorder()->sampleCount() - offset, 0);
    const double retainedSeconds = double(retainedSamples) / sampleRate;
    const bool truncated = m_retainedAudio->recorder()->wasTruncated();

    // 10-12. Timeline and span.
    if (m_retainedAudio->timelineDiscontinuous()) {
        record(Reason::discontinuousRetainedAudio, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    if (!m_finalPass->intervalStart() || !m_recording->stoppedAt()) {
        record(Reason::invalidRecordingDuration, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    const QDateTime intervalStart = *m_finalPass->intervalStart();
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
    const auto samples = std::make_shared<const std::vector<qint16>>(m_retainedAudio->recorder()->copySamples(offset));
    if (samples->empty()) {
        record(Reason::missingRetainedAudio, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }

    // 17-19. Decode with the primary model, once more with the fallback after a failure.
    const LocalFinalPass::ModelSelection models = m_dependencies.localFinalPassModelSelector
        ? m_dependencies.localFinalPassModelSelector(modelID, trigger)
        : appstate::FinalPass::defaultModelSelection(modelID, trigger);
    const QString streamID = QString::number(generation) + u":final-system"_s;
    const auto staleReason = [&]() -> std::optional<Reason> {
        if (currentSessionID != sessionID)
            return Reason::staleSession;
        if (m_recording->chunkGeneration() != generation || m_finalPass->revision() != revision
            || !accountOperationContextIsCurrent(request.account, false) || context.isCancelled())
            return Reason::staleGeneration;
        if (transcript.value() != captured)
            return Reason::staleTranscript;
        return std::nullopt;
    };
    QString model = models.primary;
    auto decoded = co_await m_finalPass->decode(context, model, language, glossary, samples, streamID, request.account);
    if (!self)
        co_return;
    if (std::holds_alternative<std::exception_ptr>(decoded) && models.fallback && !staleReason()) {
        model = *models.fallback;
        decoded = co_await m_finalPass->decode(context, model, language, glossary, samples, streamID, request.account);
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
    m_savedCalls->save(false);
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
