// The post-stop local final pass: whether and for whom a pass may run, the retained audio's
// bookkeeping around it, and the run that decodes the audio again and replaces the live far-side
// lines when the new text passes the acceptance checks.

#include "FinalPass.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "Models/CallTheme.h"
#include "Models/Glossary.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/DomainLexicon.h"
#include "Transcription/GlossaryRestore.h"
#include "Transcription/RecordingSettingsSnapshot.h"

#include <QHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

using Reason = LocalFinalPass::Reason;

// Turns retained sample counts into seconds. It has to be the recorder's own rate, because the
// coverage check compares those seconds with the wall-clock length of the interval.
constexpr double passSampleRate = SessionAudioRecorder::kSampleRate;

// Spellings whose casing the run restores in decoded text, by call theme. The lookup takes one
// theme's list alone, so a term that suits several themes, such as SLA, is repeated under each. A
// theme with no entry yields an empty list and adds nothing.
const QHash<CallTheme::Value, QStringList> &themeTerms()
{
    // Built once on the first call and shared afterwards; callers get a reference to it, so it
    // must stay constant.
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

// --- Scheduling and retained audio ---------------------------------------------------------------

void FinalPass::scheduleLocalFinalPass(LocalFinalPassTrigger trigger)
{
    // A refusal made before any run carries no decision, and zeros stand for the durations that
    // were never measured.
    const auto refuse = [&](Reason reason) { record(trigger, reason, std::nullopt, 0, 0, 0, QString()); };
    // A held task counts as busy as well as the running flag. A request that arrives meanwhile is
    // recorded as refused and dropped, not queued for later.
    if (m_task || m_retranscribing.value())
        return refuse(Reason::alreadyRunning);
    // The account is captured when the pass is asked for and travels in the request, so the run's
    // later checks compare against the account that asked and not whichever one is current when
    // the coroutine resumes.
    const std::optional<AccountOperationContext> account = m_context.captureAccount();
    if (!account)
        return refuse(Reason::notEligible);
    if (!m_context.retainedAudio.heldFor(*account) || !m_context.accountIsCurrent(*account))
        return refuse(Reason::notEligible);

    // The area's scope closes before the area goes, so the pass may hold `this`.
    const LocalFinalPassRequest request { *account };
    // The trigger and the request are captured by value because this method returns before the run
    // has ended.
    schedule([this, trigger, request](TaskContext context, QUuid runID) -> QCoro::Task<void> {
        co_await retranscribe(context, trigger, runID, request);
    });
}

// Stops both users of the audio, the local pass and speaker labelling, before the audio itself is
// let go. The interval is closed as well, since an open one makes the next call to start retention
// do nothing.
void FinalPass::discardRetainedAudio()
{
    cancel();
    invalidateDiarization();
    m_context.retainedAudio.invalidate();
    m_context.retainedAudio.discard();
    closeInterval();
    m_context.retainedAudio.clearSeconds();
}

// Opens the interval that a later pass will decode, starting retention first if none is under way.
void FinalPass::beginLocalFallbackAudioRetentionIfEnabled(std::optional<bool> enabled, const QDateTime &date)
{
    const auto &settings = m_context.route.activeRecordingSettings();
    // An explicit argument wins over the session's setting, and with neither the answer is off.
    // For example, false passed in a session whose setting is true gives false.
    const bool effective = enabled.value_or(settings ? settings->postStopFinalPassEnabled : false);
    // An interval that is already open is kept with its first start, so repeated calls are
    // harmless. Without a system chunker there is no far-side audio to retain.
    if (!effective || m_intervalStart || !m_context.route.systemChunker())
        return;
    // Retention that is already running is not restarted, so the interval may open part-way into
    // the audio. That is why the run skips the first m_intervalSampleOffset samples.
    if (!m_context.retainedAudio.start())
        m_context.beginRetention(date);
    openInterval(date);
}

bool FinalPass::retainedAudioOwnerIsCurrent() const
{
    // One snapshot supplies both the account scope and the lifecycle revision, so the two values
    // describe the same moment. Without a session the scope is passed on as null.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    return m_context.retainedAudio.heldFor(scope, snapshot.lifecycleRevision);
}

// --- The run -------------------------------------------------------------------------------------

bool FinalPass::canRetranscribeLocally() const
{
    // The local pass and speaker labelling exclude each other, as both read the retained audio and
    // rewrite the same transcript; canDiarize makes the matching check.
    if (m_retranscribing.value() || m_diarizing.value())
        return false;
    if (m_context.retainedAudio.recorder()->sampleCount() < 1)
        return false;
    // Only recording and paused count as live here. The run itself refuses later if the call has
    // no stop time yet.
    const auto kind = m_context.recording.status().value().kind;
    const bool live = kind == RecordingStatus::recording || kind == RecordingStatus::paused;
    if (!m_intervalStart || !retainedAudioOwnerIsCurrent() || live)
        return false;
    // The pass refines far-side lines that the local engine wrote. A transcript with none, for
    // instance one holding only microphone lines, gives it nothing to work on.
    bool hasLocalFarSideLine = false;
    for (const TranscriptEntry &entry : m_context.transcript())
        if (entry.source() == TranscriptSource::system && entry.transcriptionEngine() == TranscriptionEngine::local) {
            hasLocalFarSideLine = true;
            break;
        }
    if (!hasLocalFarSideLine)
        return false;
    // The engine comes from the session's own settings while they exist, so a change to the saved
    // preference after the call does not alter whether that call qualifies.
    const auto &settings = m_context.route.activeRecordingSettings();
    const TranscriptionEngine engine
        = settings ? settings->engine : Config::transcriptionEngineValue(m_context.defaults);
    return engine == TranscriptionEngine::local;
}

// Runs in phases: check, settle, decode, evaluate, replace. The transcript is touched only in the
// last phase, and each co_return is preceded by one verdict. State read before a co_await may have
// changed after it, so the values that matter are captured early and compared again after each
// wait.
QCoro::Task<void> FinalPass::retranscribe(
    TaskContext context, LocalFinalPassTrigger trigger, QUuid runID, LocalFinalPassRequest request)
{
    // The area's scope closes before the area (and the store) goes, so every resumption finds
    // both whole.
    const auto verdict = [&](std::optional<Reason> reason, const std::optional<LocalFinalPass::Decision> &decision,
                             double recording, double retained, int characters, const QString &model) {
        // Callers pass either a reason or a decision and leave the other null: a reason when the
        // run stopped early, a decision when the text was evaluated. The character count is 0
        // except after a replacement.
        record(trigger, reason, decision, recording, retained, characters, model);
    };
    RetainedAudio &audio = m_context.retainedAudio;
    const RecordingSession &call = m_context.recording;
    const auto &settings = m_context.route.activeRecordingSettings();

    // 1. Busy.
    if (m_retranscribing.value() || m_runningRunID) {
        // This return and the next one come before beginRun and the clean-up guard, so a refused
        // request cannot end the run already in progress or release its audio.
        verdict(Reason::alreadyRunning, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 2. Eligibility.
    if (!canRetranscribeLocally() || !audio.heldFor(request.account) || !m_context.accountIsCurrent(request.account)) {
        // Eligibility was tested when the pass was scheduled, but the call, the account or the
        // audio can change before the coroutine starts, so it is tested again here.
        verdict(Reason::notEligible, std::nullopt, 0, 0, 0, QString());
        co_return;
    }
    // 3. What the run must still find afterwards.
    const QUuid sessionID = m_context.sessionID();
    const int generation = call.chunkGeneration();
    const quint64 revision = m_revision;
    // 4. Whether the audio stays for speaker labelling.
    bool keep = false;
    // Decided once, before the first wait, and handed to the clean-up. The override wins; next, a
    // signed-in user of the backend keeps the audio even without a key; otherwise both an
    // AssemblyAI key and the session's own setting are needed, so a session without settings does
    // not keep it.
    if (m_context.keepRetainedAudioOverride)
        keep = *m_context.keepRetainedAudioOverride;
    else if (Config::llmViaBackend() && m_context.signedIn())
        keep = true;
    else
        keep = hasAssemblyAI() && settings && settings->assemblyDiarization;
    // 5. Running; every way out from here cleans up (unless the store is gone).
    beginRun(runID);
    // A guard object, so that finishRun also happens on an early co_return, on an exception and
    // when the coroutine's frame is destroyed. It stands right after beginRun to leave no exit
    // uncovered. It holds a plain pointer, so the pass must outlive the frame.
    struct CleanUp
    {
        FinalPass *pass;
        QUuid runID;
        QUuid sessionID;
        quint64 revision;
        bool keep;
        // Hands over the ids and revision captured at the start, not the current ones. Locals
        // declared after the guard, the sample copy among them, are destroyed before this runs.
        ~CleanUp() { pass->finishRun(runID, sessionID, revision, keep); }
    } cleanUp { this, runID, sessionID, revision, keep };

    // Two separate conditions: the audio must still belong to the requesting account, and that
    // account must still be the current one.
    const auto ownerStillCurrent
        = [&] { return audio.heldFor(request.account) && m_context.accountIsCurrent(request.account); };

    // 6, 7. Settle, then check A.
    const bool settled = co_await settle(context);
    // Settling suspends the run, so a new call, a new chunk generation, a revision change or an
    // account switch may have come in between. All of these, and a failed settle, are recorded as
    // staleGeneration.
    if (!settled || m_context.sessionID() != sessionID || call.chunkGeneration() != generation || m_revision != revision
        || !ownerStillCurrent() || context.isCancelled()) {
        verdict(Reason::staleGeneration, std::nullopt, 0, 0, 0, QString());
        co_return;
    }

    // 8. Inputs.
    const QList<TranscriptEntry> captured = m_context.transcript();
    QString modelID;
    QString language;
    QString glossary;
    // Settings are read afresh after the wait. Model, language and glossary come together from the
    // session's settings or together from the saved defaults, never mixed.
    if (const auto &now = m_context.route.activeRecordingSettings()) {
        modelID = now->localModel;
        language = now->language;
        glossary = now->glossary;
    } else {
        modelID = Config::localWhisperModel(m_context.defaults);
        language = Config::transcriptionLanguage(m_context.defaults);
        glossary = m_context.defaults.string(u"transcription.glossary"_s).value_or(QString());
    }
    const QString goal = m_context.callGoal();
    const CallTheme theme = m_context.callTheme();

    // 9. The retained audio.
    const qint64 offset = std::max<qint64>(m_intervalSampleOffset, 0);
    // Counts only samples from the interval's start onward. With 480,000 samples held and an
    // offset of 160,000, 320,000 remain; an offset beyond the end gives 0, not a negative length.
    const qint64 retainedSamples = std::max<qint64>(audio.recorder()->sampleCount() - offset, 0);
    const double retainedSeconds = double(retainedSamples) / passSampleRate;
    const bool truncated = audio.recorder()->wasTruncated();

    // 10-12. Timeline and span.
    if (audio.timelineDiscontinuous()) {
        // With a gap in the timeline, a sample's position no longer tells when it was spoken, so
        // decoded text could not be matched to lines by time.
        verdict(Reason::discontinuousRetainedAudio, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    if (!m_intervalStart || !call.stoppedAt()) {
        verdict(Reason::invalidRecordingDuration, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    const QDateTime intervalStart = *m_intervalStart;
    const QDateTime stoppedAt = *call.stoppedAt();
    const std::optional<QDateTime> audioEnd
        = LocalFinalPass::retainedAudioEnd(intervalStart, stoppedAt, retainedSeconds);
    if (!audioEnd) {
        verdict(Reason::invalidRetainedDuration, std::nullopt, 0, retainedSeconds, 0, QString());
        co_return;
    }
    // 13. A truncated recording decodes up to one live chunk before the end of what was kept.
    QDateTime windowEnd = *audioEnd;
    // The last live line may run past the point where the audio was cut, so the window ends one
    // chunk earlier to leave it alone. With 8-second chunks and audio ending at 10:05:00, it ends
    // at 10:04:52. It is held at the interval's start when less than a chunk was kept, and a
    // negative chunk length counts as 0.
    if (truncated) {
        const double chunk = std::max(Config::transcriptionChunkSeconds(), 0.0);
        windowEnd = std::max(audioEnd->addMSecs(-qint64(std::llround(chunk * 1000.0))), intervalStart);
    }
    // 14. Coverage.
    const double recordingSeconds = double(intervalStart.msecsTo(stoppedAt)) / 1000.0;
    // Compares two independent measures, the wall-clock span and the length counted from samples.
    // An interval from 10:00:00 to 10:01:30 gives 90.0 recorded seconds.
    if (const auto refusal = LocalFinalPass::audioCoverageRefusal(recordingSeconds, retainedSeconds, truncated)) {
        verdict(*refusal, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }
    // 15. Owner again.
    if (!ownerStillCurrent()) {
        verdict(Reason::staleGeneration, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }
    // 16. The samples, copied: the recorder keeps them until the run has its verdict, and the
    // clean-up releases them then (unless they stay for speaker labelling), so neither a failed
    // decode nor a cancelled run loses the call's audio.
    const auto samples = std::make_shared<const std::vector<qint16>>(audio.recorder()->copySamples(offset));
    if (samples->empty()) {
        verdict(Reason::missingRetainedAudio, std::nullopt, recordingSeconds, retainedSeconds, 0, QString());
        co_return;
    }

    // 17-19. Decode with the primary model, once more with the fallback after a failure.
    const LocalFinalPass::ModelSelection models
        = m_context.selectModels ? m_context.selectModels(modelID, trigger) : defaultModelSelection(modelID, trigger);
    // Generation 7 gives "7:final-system", which sets this stream apart by call generation.
    const QString streamID = QString::number(generation) + u":final-system"_s;
    // Evaluated anew at each call. The session is tested first, so a changed call is reported as
    // staleSession even if its generation or lines differ too. The whole transcript is compared,
    // so a single added, edited or relabelled line is enough to drop the run.
    const auto staleReason = [&]() -> std::optional<Reason> {
        if (m_context.sessionID() != sessionID)
            return Reason::staleSession;
        if (call.chunkGeneration() != generation || m_revision != revision
            || !m_context.accountIsCurrent(request.account) || context.isCancelled())
            return Reason::staleGeneration;
        if (m_context.transcript() != captured)
            return Reason::staleTranscript;
        return std::nullopt;
    };
    // Follows the model actually tried, so that the verdicts below name the fallback when it was
    // used.
    QString model = models.primary;
    auto decoded = co_await decode(context, model, language, glossary, samples, streamID, request.account);
    // The fallback is for a decode that threw, not for poor or empty text. It is skipped when the
    // run is already stale, since its result would be dropped. Its outcome replaces the first one,
    // so only the last failure is shown.
    if (std::holds_alternative<std::exception_ptr>(decoded) && models.fallback && !staleReason()) {
        model = *models.fallback;
        decoded = co_await decode(context, model, language, glossary, samples, streamID, request.account);
    }
    // 20. Check B.
    if (const auto stale = staleReason()) {
        // Staleness is tested before the failure, so an error from a run that no longer matters is
        // not shown to the user.
        verdict(*stale, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 21. A decoding failure is the one outcome the user hears of.
    if (const auto *failure = std::get_if<std::exception_ptr>(&decoded)) {
        try {
            std::rethrow_exception(*failure);
        } catch (const Error &error) {
            m_context.showError(error.userMessage());
        } catch (const std::exception &error) {
            m_context.showError(QString::fromUtf8(error.what()));
        }
        verdict(Reason::decoderFailed, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    QList<LocalFinalPass::DecodedWindow> windows = std::get<QList<LocalFinalPass::DecodedWindow>>(decoded);

    // 22. Spellings: the glossary's, and the casing of the domain and theme terms.
    QStringList joined;
    for (const auto &window : std::as_const(windows))
        joined.append(window.text);
    const QString joinedText = text::trimmed(joined.join(u' '));
    const QStringList glossaryTerms = Glossary::terms(glossary);
    // The lexicon is given the call goal and the raw text of all windows together, so the choice
    // of terms rests on the whole call and not on one window.
    QStringList casingTerms = DomainLexicon::casingOnlyTerms(goal + u' ' + joinedText);
    casingTerms += themeTerms().value(theme.value);
    // Each window is restored on its own instead of splitting the joined text, because the
    // replacement step needs the windows as separate pieces.
    for (auto &window : windows)
        window.text = GlossaryRestore::restore(window.text, glossaryTerms, casingTerms);

    // 23, 24. Evaluate against the live far-side lines of the decoded span.
    QStringList refinedParts;
    // Joined again after restoration, so the acceptance checks judge the wording that would really
    // be put in place.
    for (const auto &window : std::as_const(windows))
        refinedParts.append(window.text);
    const QString refinedText = refinedParts.join(u' ');
    const QList<TranscriptEntry> target = LocalFinalPass::refinementTarget(captured, intervalStart, windowEnd);
    const LocalFinalPass::Decision decision
        = LocalFinalPass::evaluate(target, refinedText, recordingSeconds, retainedSeconds, truncated);
    // A rejection leaves the live lines as they are and is only recorded; the user sees no
    // message.
    if (!decision.accepted) {
        verdict(std::nullopt, decision, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 25. Check B again.
    if (const auto stale = staleReason()) {
        verdict(*stale, std::nullopt, recordingSeconds, retainedSeconds, 0, model);
        co_return;
    }
    // 26. Replace.
    const QList<TranscriptEntry> before = m_context.transcript();
    // The list read just above equals the captured one, because the check before it compared them
    // and nothing has suspended since.
    QList<TranscriptEntry> replaced
        = LocalFinalPass::replacingRefinementTarget(before, windows, intervalStart, windowEnd);
    // The new lines' ids are new: accepted rewrites move to them by span before the call is saved.
    if (m_context.polished && m_context.carryPolish)
        if (const QHash<QUuid, QString> polished = m_context.polished(); !polished.isEmpty())
            m_context.carryPolish(
                LocalFinalPass::polishCarriedOver(before, replaced, polished, intervalStart, windowEnd));
    // Must come after the rewrites are carried over: the store's handler saves the call as soon as
    // it has assigned the new lines.
    m_context.replaceTranscript(std::move(replaced));
    verdict(std::nullopt, decision, recordingSeconds, retainedSeconds, int(text::characterCount(refinedText)), model);
}

void FinalPass::requestLocalRetranscription()
{
    // An ineligible request ends here with neither a usage report nor a recorded refusal. Usage
    // counts the request, whatever the pass later decides.
    if (!canRetranscribeLocally())
        return;
    if (m_context.reportRetranscribeUse)
        m_context.reportRetranscribeUse();
    scheduleLocalFinalPass(LocalFinalPassTrigger::manual);
}

} // namespace velmora::appstate
