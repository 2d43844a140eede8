// The "log decision" request: the model drafts the decision just made, the user reviews it, and
// the confirmed decision is filed to the team's ledger or, when the ledger cannot take it, kept
// locally with a line saying so. Every step after a wait re-checks the run generation, the
// account and the connector grounding scope. The ledger area owns the entry, the review, the local
// captures and the reload; this run reaches too much of the store to move with it.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/ModelAccess/ModelAccess.h"

#include "AI/BundledSkillRouter.h"
#include "AI/DecisionLogService.h"
#include "AI/EfficiencyEngineService.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/PromptSkill.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Doubles as the key for the workflow, the role guidance and the skill lookups, so all of them
// must know the decision log under this same id.
const QString logDecisionPromptID = u"logdecision"_s;
const QString logDecisionRequest = u"Log the decision just made."_s;
const QString captureStage = u"Capture the decision"_s;
const QString fileStage = u"File the decision"_s;
const QString followUpStage = u"Shape the follow-up"_s;
// Together with fileStage this identifies the filing step: the plan installs the step under both
// values and the run later updates it by the same pair. Changing one side alone would leave the
// step unmatched.
const QString ledgerAppID = u"api:decision-ledger"_s;
// Counted in characters. It limits the transcript given to the model and also the size quoted back
// when nothing is found, so the two figures agree.
constexpr qsizetype logDecisionTranscriptCap = 12000;

WorkflowApp decisionLedgerApp()
{
    return { ledgerAppID, u"Decision Ledger"_s, u"checkmark.seal"_s, WorkflowConnectionKind::api };
}

// The outcome of the capture, held until the review.
enum class LogDecisionCapture { captured, noTranscript, nothingFound, proseReply };

// Runs its action when the request ends, however it ends.
struct LogDecisionUnfiledKeeper
{
    // Its result is ignored here; callers that want to know whether something was kept call the
    // lambda directly. It runs inside a destructor, so an exception leaving it would end the
    // process.
    std::function<bool()> keep;
    ~LogDecisionUnfiledKeeper() { keep(); }
};

} // namespace

// Does everything that needs no waiting: it ends the previous exchange, opens a new answer,
// gathers transcript, context and guidance, and installs the visible steps. The waiting part is
// then handed to logDecisionTask with those values, so later edits to the goal or transcript do
// not change what this run reads.
void AppState::startLogDecisionRun(
    const std::optional<QString> &originatingPrompt, const appstate::AccountOperationContext &account)
{
    const QString shown = originatingPrompt.value_or(logDecisionRequest);
    std::shared_ptr<PromptResearchSession> session = makePromptResearchSession(shown, logDecisionPromptID);

    const QDateTime now = storeClockRef().now();
    const LLMModel model = Config::selectedRequestModel(userDefaults());
    // The earlier exchange is closed before the new answer begins, and both use the same
    // timestamp, so one ends exactly when the other starts.
    supersedeActiveAI(AIExchangeStatus::superseded, now);
    beginAssistantAnswer(shown, logDecisionPromptID, std::nullopt, QUuid::createUuid(), now,
        model.requestSelectionID.value_or(model.id));
    // Read once the new answer has begun. The task compares this number after its waits, and a
    // different value means another run now owns the answer surface.
    const int generation = m_liveAnswer->runGeneration();
    // The capture names its own first stage next, so the stage is left as it is.
    resetAnswerSurfaceForRun(session);

    const QString transcriptText = promptTranscript(logDecisionTranscriptCap);
    const QString goal = effectiveCallGoal();
    const QString groundingQuery = PromptWorkflows::groundingQuery(goal, transcriptText);
    // Three lines: the user's words or "log decision", the call goal, then the grounding query.
    // With no prompt and the goal "Pick a vendor", the text starts "log decision", then "Pick a
    // vendor".
    const QString contextQuery
        = originatingPrompt.value_or(u"log decision"_s) + u"\n"_s + goal + u"\n"_s + groundingQuery;
    const QString baseContext = promptContext(contextQuery);
    const std::optional<PromptWorkflow> workflow = designedWorkflow(logDecisionPromptID);
    // The last argument adds the filing step next to the capture. It must be installed before the
    // task starts, because fileStep updates an existing step and does not describe a new one.
    grounding().installPromptWorkflowPlan(
        workflow, captureStage, std::nullopt, std::nullopt, std::pair { fileStage, decisionLedgerApp() });

    // Guidance is collected in a fixed order: call theme, role, skill, then method. Empty parts
    // are left out so that the joined text has no stray blank sections, and when nothing remains
    // the run passes no guidance at all instead of an empty string.
    QStringList guidance;
    if (const std::optional<QString> theme = activeCallTheme(transcript.value()).guidance(); theme && !theme->isEmpty())
        guidance.append(*theme);
    if (const std::optional<QString> role
        = RoleSkillMatrix::guidance(userRoleID.value(), logDecisionPromptID, userDefaults());
        role && !role->isEmpty())
        guidance.append(*role);
    if (const auto skill = PromptSkills::byID().constFind(logDecisionPromptID);
        skill != PromptSkills::byID().constEnd() && !skill->guidance.isEmpty())
        guidance.append(skill->guidance);
    // The language active in the session wins over the configured transcription language; the
    // configured one is the fallback for a call without an active language.
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
        m_route->activeSessionLanguage().value_or(Config::transcriptionLanguage(userDefaults())));
    if (const std::optional<QString> method = BundledSkillRouter::guidance(
            logDecisionPromptID, m_decisionLedger->bundledSkillQuery(groundingQuery), language);
        method && !method->isEmpty())
        guidance.append(*method);
    const std::optional<QString> extraGuidance
        = guidance.isEmpty() ? std::nullopt : std::optional<QString>(guidance.join(u"\n\n"_s));

    // The run can start or resume after the store is destroyed, so the closure holds a guarded
    // pointer and does nothing once it is null.
    QPointer<AppState> self(this);
    m_liveAnswer->startRun(
        [self, generation, account, originatingPrompt, transcriptText, goal, groundingQuery, baseContext, extraGuidance,
            workflow, session = std::move(session)](TaskContext context) -> QCoro::Task<void> {
            if (self)
                co_await self->logDecisionTask(context, generation, account, originatingPrompt, transcriptText, goal,
                    groundingQuery, baseContext, extraGuidance, workflow, session);
        });
}

// Parameters are taken by value because a coroutine keeps its own copies across waits; references
// could dangle once the caller returns. After a wait, self must be tested before any member is
// touched, since the store may have been destroyed meanwhile.
QCoro::Task<void> AppState::logDecisionTask(TaskContext context, int generation,
    appstate::AccountOperationContext account, std::optional<QString> originatingPrompt, QString transcript,
    QString goal, QString groundingQuery, QString baseContext, std::optional<QString> extraGuidance,
    std::optional<PromptWorkflow> workflow, std::shared_ptr<PromptResearchSession> session)
{
    Q_UNUSED(originatingPrompt);
    QPointer<AppState> self(this);
    const auto currentScope = [self]() -> std::optional<quint64> {
        return self && self->mcp ? std::optional<quint64>(self->mcp->groundingCacheScope) : std::nullopt;
    };
    // Stays empty until grounding has finished. For an account that tracks connectors, checksPass
    // compares against this value, so it must not be relied on before the assignment below.
    std::optional<quint64> groundingScope;
    // True while the store exists, this run still owns the answer, the account is the one it
    // started with and, for accounts tracking connectors, the grounding scope has not moved. The
    // store test comes first because the rest reads members.
    const auto checksPass = [&] {
        return self && m_liveAnswer->runGeneration() == generation
            && m_accountScope->operationContextIsCurrent(account, false)
            && (!account.tracksMCP || currentScope() == groundingScope);
    };
    const auto append = [this](const QString &line) { m_liveAnswer->appendText(u"\n\n"_s + line); };
    // Adds a note in italics only when the answer already has text and does not contain that note.
    // An empty answer therefore stays empty, and a repeated note appears once.
    const auto appendNote = [this, append](const std::optional<QString> &note) {
        if (note && !text::trimmed(m_liveAnswer->answer().value().text).isEmpty()
            && !m_liveAnswer->answer().value().text.contains(*note))
            append(u"_"_s + *note + u"_"_s);
    };
    const auto fileStep = [this](WorkflowStep::Status status, const std::optional<QString> &detail) {
        m_liveAnswer->updateWorkflowStep(ledgerAppID, fileStage, status, detail, std::nullopt);
    };

    // These hold what grounding could not read. They are declared outside the try block so that
    // finish can disclose the gaps after a failure too; without grounding they stay empty and add
    // no note.
    std::optional<GroundingReadState> ledgerGap;
    QList<GroundingSourceRead> connectorGaps;
    QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentGaps;
    QList<GroundingSnippet> snippets;
    // Common ending for a run that still owns the answer: notes first, then the streaming and
    // stage marks are cleared, then the call is saved so that the saved text includes the notes.
    // While recording is active the save is skipped.
    const auto finish = [&] {
        if (ledgerGap && (*ledgerGap == GroundingReadState::notRead || *ledgerGap == GroundingReadState::unavailable))
            appendNote(
                u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions were not checked."_s);
        appendNote(GroundingSourceDisclosure::answerSurfaceNote(connectorGaps, snippets));
        appendNote(GoogleLinkedDocuments::Disclosure::answerSurfaceNote(linkedDocumentGaps));
        m_liveAnswer->setStreaming(false);
        m_liveAnswer->setStage(std::nullopt);
        if (m_recording->status().value().kind != appstate::RecordingStatus::recording)
            m_savedCalls->save(false);
    };

    // Account failure before anything was asked: the strip says why and offers the retry.
    const auto failForAccount = [&] {
        if (!self || m_liveAnswer->runGeneration() != generation || context.isCancelled())
            return;
        m_liveAnswer->setStreaming(false);
        m_liveAnswer->setStage(std::nullopt);
        const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
        const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
        // Compares the account signed in now with the one the run started under. A missing session
        // gives no scope, so signing out during the start is reported as an account change and not
        // as a connection problem.
        const bool changed = scope != account.accountScopeID;
        m_liveAnswer->failWorkflowInFlight(
            changed ? u"the account session changed"_s : u"the account session could not be reached"_s);
        assistantFailure = AssistantFailure { changed
                ? u"Couldn't log the decision — your account signed in or out while it started."_s
                : u"Couldn't reach your account session to log the decision — check the connection and try again."_s,
            m_accountScope->operationContextIsCurrent(account, false), AssistantFailure::RetryRoute::logDecision() };
    };

    if (!m_accountScope->operationContextIsCurrent(account, true)) {
        failForAccount();
        co_return;
    }
    const std::optional<appstate::AccountBoundModelLease> lease
        = co_await m_modelAccess->captureLease(context, account, std::nullopt);
    if (!self)
        co_return;
    // Having obtained a lease is not enough: the account may have changed during the wait, so the
    // lease is checked again before a gateway is built on it.
    if (!lease || !m_accountScope->modelLeaseIsCurrent(*lease)) {
        failForAccount();
        co_return;
    }
    const std::shared_ptr<LLMGateway> gateway = m_modelAccess->gateway(*lease, account, session);
    const DecisionLogService::Backend backend = decisionLedgerBackend();
    appstate::DecisionLedger &ledger = *m_decisionLedger;

    // A decision the user confirmed and that is neither filed nor kept locally yet. However the
    // request ends, it stays with the call, unless the account changed: it must not land in
    // another account's captures.
    std::optional<CapturedDecision> unfiled;
    // Returns true only when it has just recorded the decision. Clearing the value makes a second
    // call harmless, so the explicit calls and the keeper can both run without keeping the same
    // decision twice.
    const auto keepUnfiled = [&] {
        if (!unfiled || !self || self->lifetime().isCancelled()
            || !m_accountScope->operationContextIsCurrent(account, false))
            return false;
        ledger.noteDecisionCapturedLocally(*unfiled);
        unfiled.reset();
        return true;
    };
    // Must be declared after unfiled and keepUnfiled: locals are destroyed in reverse order, so
    // both still exist when the keeper fires. It covers the early returns below that do not keep
    // the decision themselves.
    const LogDecisionUnfiledKeeper keeper { keepUnfiled };
    std::exception_ptr failure;
    try {
        // Starts as the plain prompt context and is replaced only when grounding runs. With no
        // workflow or an empty query, extraction still proceeds on this value.
        QString extractionContext = baseContext;
        if (workflow && !groundingQuery.isEmpty()) {
            const appstate::GroundedRequest grounded = co_await grounding().groundRequest(context, *workflow,
                logDecisionPromptID, groundingQuery, baseContext, generation, account, *lease, session);
            if (!self)
                co_return;
            extractionContext = grounded.context;
            snippets = grounded.snippets;
            ledgerGap = grounded.ledgerGap;
            connectorGaps = grounded.connectorGaps;
            linkedDocumentGaps = grounded.linkedDocumentGaps;
        }
        // The scope is fixed only after grounding, so the reads above belong to it. A later change
        // means the answer may rest on connectors that no longer apply, and checksPass then stops
        // the run.
        groundingScope = currentScope();
        context.checkCancellation();
        if (!checksPass() || !m_accountScope->modelLeaseIsCurrent(*lease))
            co_return;
        m_liveAnswer->setStage(captureStage);

        LogDecisionCapture outcome = LogDecisionCapture::noTranscript;
        CapturedDecision draft = CapturedDecision::blank();
        // A blank transcript never reaches the model. The outcome stays noTranscript and the
        // review opens with an empty draft for the user to fill in.
        if (!text::trimmed(transcript).isEmpty()) {
            try {
                const std::optional<CapturedDecision> found = co_await DecisionLogService::extract(context, transcript,
                    extractionContext, goal, extraGuidance, gateway, Config::selectedRequestModel(userDefaults()));
                outcome = found ? LogDecisionCapture::captured : LogDecisionCapture::nothingFound;
                if (found)
                    draft = *found;
            } catch (const DecisionLogService::ExtractionError &error) {
                // Only a prose reply is turned into an outcome the user can work around in the
                // review. Other extraction errors go on to the outer handler and end the run as
                // failures.
                if (error.kind() != DecisionLogService::ExtractionError::Kind::proseReply)
                    throw;
                outcome = LogDecisionCapture::proseReply;
            }
        }
        context.checkCancellation();
        if (!checksPass())
            co_return;

        switch (outcome) {
        case LogDecisionCapture::captured:
            m_liveAnswer->setText(draft.markdown());
            break;
        case LogDecisionCapture::noTranscript:
            m_liveAnswer->setText(
                u"There is no transcript to read yet — nothing was sent to the model. If a decision was made, write it in the sheet and it will be filed to the ledger."_s);
            break;
        case LogDecisionCapture::nothingFound:
            // Quotes how much was read: a transcript of 3,000 characters gives 3,000, while one of
            // 15,000 would give the cap of 12,000.
            m_liveAnswer->setText(appstate::logDecisionNothingFoundMessage(
                std::min(text::characterCount(transcript), logDecisionTranscriptCap)));
            break;
        case LogDecisionCapture::proseReply:
            m_liveAnswer->setText(
                u"The model answered in prose instead of a decision record, twice, so nothing could be read off its reply. Write the decision in the sheet and it will be filed to the ledger."_s);
            break;
        }
        // The review can wait on the user for any length of time, so the answer stops showing as
        // streaming before it opens.
        m_liveAnswer->setStreaming(false);
        m_liveAnswer->setStage(std::nullopt);

        // Reached for every outcome, not only a capture. When nothing was captured the sheet gets
        // the blank draft, and whatever the user confirms there is filed in the same way.
        const std::optional<CapturedDecision> reviewed = co_await ledger.reviewDecisionBeforeFiling(context, draft);
        if (!self)
            co_return;
        if (!reviewed) {
            // Dismissing the sheet is final and keeps nothing, since unfiled is still empty. The
            // answer is touched only if this run still owns it.
            if (m_liveAnswer->runGeneration() == generation) {
                append(u"_Not filed — you dismissed the capture._"_s);
                fileStep(WorkflowStep::Status::skipped, u"Dismissed"_s);
                if (outcome != LogDecisionCapture::captured)
                    m_liveAnswer->failWorkflowInFlight(u"nothing capturable in the window read"_s);
            }
            co_return;
        }
        if (m_liveAnswer->runGeneration() != generation || !m_accountScope->operationContextIsCurrent(account, false))
            co_return;
        const CapturedDecision decision = *reviewed;
        // Set before the next wait, so from here on a return or an exception leaves the confirmed
        // decision to the keeper. The reviewed text also replaces the draft in the answer, because
        // the user may have edited it.
        unfiled = decision;
        m_liveAnswer->setText(decision.markdown());
        fileStep(WorkflowStep::Status::pending, std::nullopt);
        m_liveAnswer->setStreaming(true);

        // Ends the run without filing. The decision is recorded first, which also clears unfiled,
        // so the keeper has nothing left to do when the coroutine returns.
        const auto keepLocally = [&](const QString &line, const QString &detail) {
            keepUnfiled();
            append(line);
            fileStep(WorkflowStep::Status::skipped, detail);
            finish();
        };
        const QString base = text::trimmed(Config::backendBaseURL(backend.environment));
        if (base.isEmpty()) {
            keepLocally(u"_Captured locally — configure a backend to sync decisions to your ledger._"_s,
                u"Backend not configured"_s);
            co_return;
        }
        std::optional<QString> token;
        if (m_accountScope->operationContextIsCurrent(account, false))
            token = co_await m_modelAccess->accessToken(context, false);
        if (!self)
            co_return;
        // Without a token the decision is kept locally. The message is shown only if this run
        // still owns the answer and was not cancelled; otherwise the return leaves it to the
        // keeper, which keeps nothing for a changed account.
        if (!token || !m_accountScope->operationContextIsCurrent(account, false)) {
            if (m_liveAnswer->runGeneration() == generation && !context.isCancelled()
                && m_accountScope->operationContextIsCurrent(account, false))
                keepLocally(u"_Captured locally._"_s, u"No ledger session"_s);
            co_return;
        }

        context.checkCancellation();
        if (!checksPass())
            co_return;
        m_liveAnswer->setStage(fileStage);
        // Filing needs a team id, so the team is settled first. A failure here leaves unfiled set,
        // and the handler below keeps the decision locally.
        const DecisionLogService::Team team
            = co_await DecisionLogService::ensureTeam(context, base, *token, userDefaults(), backend);
        if (!self)
            co_return;
        // The run generation is not part of this check: a newer answer on the surface does not by
        // itself stop a confirmed decision from being filed. A changed account or connector scope
        // does.
        if (!m_accountScope->operationContextIsCurrent(account, false)
            || (account.tracksMCP && currentScope() != groundingScope))
            co_return;
        const QString id = co_await DecisionLogService::logDecision(context, decision, team.id, base, *token, backend);
        if (!self)
            co_return;
        // Cleared right after the ledger returns an id and before any further check. Otherwise a
        // cancellation or a failed follow-up would also record the filed decision as a local
        // capture.
        unfiled.reset();
        ledger.noteDecisionFiled(id);
        m_savedCalls->edited();
        context.checkCancellation();
        if (!checksPass())
            co_return;
        append(u"✅ _Logged to the Decision Ledger ("_s + team.name + u") — id `"_s + text::prefixCharacters(id, 8)
            + u"…_"_s);
        co_await ledger.refreshLedger(context, false, account);
        if (!self)
            co_return;
        m_liveAnswer->setStage(followUpStage);
        co_await ledger.loadEfficiencyContracts(context);
        if (!self)
            co_return;
        // The decision is already filed, so an ordinary follow-up error is held back and shown as
        // a line in the answer. Cancellation is rethrown to the outer handler instead, because the
        // run itself has to stop.
        std::exception_ptr followUpFailure;
        std::optional<EfficiencyEngineService::FollowUp> followUp;
        try {
            followUp = co_await EfficiencyEngineService::generate(
                context, id, std::nullopt, transcript, base, *token, backend);
        } catch (...) {
            followUpFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (followUpFailure && isCancellation(followUpFailure))
            std::rethrow_exception(followUpFailure);
        context.checkCancellation();
        if (!checksPass())
            co_return;
        if (followUp) {
            efficiencyFollowUp = SavedFollowUp::make(*followUp);
            append(EfficiencyEngineService::render(
                *followUp, ledger.efficiencyFieldOrder().value().value(followUp->goalType, QStringList {})));
        } else {
            append(u"_Follow-up unavailable: "_s + userErrorDescription(followUpFailure, u"unknown error"_s) + u"_"_s);
        }
        m_liveAnswer->setStage(std::nullopt);
        m_liveAnswer->scheduleFollowUps(
            logDecisionRequest, extractionContext, decision.markdown(), std::nullopt, account, *lease, groundingScope);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The store is going away: nothing more to show or save.
        if (!self || lifetime().isCancelled())
            co_return;
        // Read before keepUnfiled, which clears the value. It tells a failure while filing a
        // confirmed decision from one during capture or after filing.
        const bool filing = unfiled.has_value();
        const bool kept = keepUnfiled();
        // A cancellation adds no failure text and marks no step as failed; the run goes straight
        // to the ownership check and, if it still owns the answer, to finish.
        if (!isCancellation(failure)) {
            if (m_liveAnswer->runGeneration() != generation)
                co_return;
            if (filing) {
                fileStep(WorkflowStep::Status::failed,
                    kept ? u"Connection failed; capture kept locally"_s : u"Connection failed"_s);
            } else {
                // Nothing was waiting to be filed, so the failure belongs to whichever step was
                // under way. The first running step is marked, and with none running the list
                // stays unchanged.
                m_liveAnswer->editWorkflowSteps([](QList<WorkflowStep> &steps) {
                    const auto running = std::find_if(steps.begin(), steps.end(),
                        [](const WorkflowStep &step) { return step.status == WorkflowStep::Status::running; });
                    if (running != steps.end()) {
                        running->status = WorkflowStep::Status::failed;
                        running->detail = u"Decision capture failed"_s;
                    }
                });
            }
            const QString description = userErrorDescription(failure, u"The decision could not be captured."_s);
            // With an answer on screen the error is added below it. With an empty one it becomes
            // an assistant failure that carries the route for trying again.
            if (!m_liveAnswer->answer().value().text.isEmpty())
                append(u"⚠️ _Ledger sync failed: "_s + description + (kept ? u" — captured locally._"_s : u"_"_s));
            else
                assistantFailure
                    = AssistantFailure { description, m_accountScope->operationContextIsCurrent(account, false),
                          AssistantFailure::RetryRoute::logDecision() };
        }
        if (m_liveAnswer->runGeneration() != generation)
            co_return;
    }
    finish();
}

} // namespace velmora
