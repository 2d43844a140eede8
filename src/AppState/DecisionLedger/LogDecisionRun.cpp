// The "log decision" request: the model drafts the decision just made, the user reviews it, and
// the confirmed decision is filed to the team's ledger or, when the ledger cannot take it, kept
// locally with a line saying so. Every step after a wait re-checks the run generation, the
// account and the connector grounding scope.

#include "DecisionLedger.h"

#include "AI/BundledSkillRouter.h"
#include "AI/EfficiencyEngineService.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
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

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString logDecisionPromptID = u"logdecision"_s;
const QString logDecisionRequest = u"Log the decision just made."_s;
const QString captureStage = u"Capture the decision"_s;
const QString fileStage = u"File the decision"_s;
const QString followUpStage = u"Shape the follow-up"_s;
const QString ledgerAppID = u"api:decision-ledger"_s;
constexpr qsizetype logDecisionTranscriptCap = 12000;

WorkflowApp decisionLedgerApp()
{
    return { ledgerAppID, u"Decision Ledger"_s, u"checkmark.seal"_s, WorkflowConnectionKind::api };
}

// The outcome of the capture, held until the review.
enum class LogDecisionCapture { captured, noTranscript, nothingFound, proseReply };

DecisionDraftOrigin draftOrigin(LogDecisionCapture outcome)
{
    switch (outcome) {
    case LogDecisionCapture::captured:
        return DecisionDraftOrigin::drafted;
    case LogDecisionCapture::noTranscript:
        return DecisionDraftOrigin::noTranscript;
    case LogDecisionCapture::nothingFound:
        return DecisionDraftOrigin::nothingFound;
    case LogDecisionCapture::proseReply:
        return DecisionDraftOrigin::unreadableReply;
    }
    return DecisionDraftOrigin::drafted;
}

// Runs its action when the request ends, however it ends.
struct LogDecisionUnfiledKeeper
{
    std::function<bool()> keep;
    ~LogDecisionUnfiledKeeper() { keep(); }
};

} // namespace

void DecisionLedger::startLogDecisionRun(
    const std::optional<QString> &originatingPrompt, const AccountOperationContext &account)
{
    const QString shown = originatingPrompt.value_or(logDecisionRequest);
    std::shared_ptr<PromptResearchSession> session = m_context.makeResearchSession(shown, logDecisionPromptID);

    LiveAnswer &live = m_context.liveAnswer;
    const QDateTime now = m_context.clock.now();
    const LLMModel model = Config::selectedRequestModel(m_context.defaults);
    LocalServerTurns::UserTurn turn = LiveAnswer::holdUserTurn();
    m_context.supersedeAnswer(AIExchangeStatus::superseded, now);
    m_context.beginAnswer(
        shown, logDecisionPromptID, QUuid::createUuid(), now, model.requestSelectionID.value_or(model.id));
    const int generation = live.runGeneration();
    // The capture names its own first stage next, so the stage is left as it is.
    m_context.resetAnswerSurface(session);

    const QString transcriptText = m_context.recentTranscript(logDecisionTranscriptCap);
    const QString labelledTranscript = m_context.labelledTranscript(logDecisionTranscriptCap);
    const QString goal = m_context.callGoal();
    const QString groundingQuery = PromptWorkflows::groundingQuery(goal, transcriptText);
    const QString contextQuery
        = originatingPrompt.value_or(u"log decision"_s) + u"\n"_s + goal + u"\n"_s + groundingQuery;
    const QString baseContext = m_context.promptContext(contextQuery);
    const std::optional<PromptWorkflow> workflow = m_context.designedWorkflow(logDecisionPromptID);
    m_context.grounding.installPromptWorkflowPlan(
        workflow, captureStage, std::nullopt, std::nullopt, std::pair { fileStage, decisionLedgerApp() });

    QStringList guidance;
    if (const std::optional<QString> theme = m_context.themeGuidance(); theme && !theme->isEmpty())
        guidance.append(*theme);
    if (const std::optional<QString> role
        = RoleSkillMatrix::guidance(m_context.userRoleID(), logDecisionPromptID, m_context.defaults);
        role && !role->isEmpty())
        guidance.append(*role);
    if (const auto skill = PromptSkills::byID().constFind(logDecisionPromptID);
        skill != PromptSkills::byID().constEnd() && !skill->guidance.isEmpty())
        guidance.append(skill->guidance);
    const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
        m_context.route.activeSessionLanguage().value_or(Config::transcriptionLanguage(m_context.defaults)));
    if (const std::optional<QString> method
        = BundledSkillRouter::guidance(logDecisionPromptID, bundledSkillQuery(groundingQuery), language);
        method && !method->isEmpty())
        guidance.append(*method);
    const std::optional<QString> extraGuidance
        = guidance.isEmpty() ? std::nullopt : std::optional<QString>(guidance.join(u"\n\n"_s));

    // The run is the live answer's task: the store closes the live answer's runs before this
    // area goes, so `this` outlives it.
    live.startRun(
        [this, generation, account, transcriptText, labelledTranscript, goal, groundingQuery, baseContext,
            extraGuidance, workflow, session = std::move(session)](TaskContext context) -> QCoro::Task<void> {
            co_await logDecisionTask(context, generation, account, transcriptText, labelledTranscript, goal,
                groundingQuery, baseContext, extraGuidance, workflow, session);
        },
        std::move(turn));
}

QCoro::Task<void> DecisionLedger::logDecisionTask(TaskContext context, int generation, AccountOperationContext account,
    QString transcript, QString labelledTranscript, QString goal, QString groundingQuery, QString baseContext,
    std::optional<QString> extraGuidance, std::optional<PromptWorkflow> workflow,
    std::shared_ptr<PromptResearchSession> session)
{
    LiveAnswer &live = m_context.liveAnswer;
    const AccountModelAccess &access = m_context.access;
    std::optional<quint64> groundingScope;
    const auto checksPass = [&] {
        return live.runGeneration() == generation && access.accountIsCurrent(account, false)
            && (!account.tracksMCP || m_context.groundingScope() == groundingScope);
    };
    const auto append = [&live](const QString &line) {
        live.appendText(live.answer().value().text.isEmpty() ? line : u"\n\n"_s + line);
    };
    const auto appendNote = [&live, append](const std::optional<QString> &note) {
        if (note && !text::trimmed(live.answer().value().text).isEmpty() && !live.answer().value().text.contains(*note))
            append(u"_"_s + *note + u"_"_s);
    };
    const auto fileStep = [&live](WorkflowStep::Status status, const std::optional<QString> &detail) {
        live.updateWorkflowStep(ledgerAppID, fileStage, status, detail, std::nullopt);
    };

    std::optional<GroundingReadState> ledgerGap;
    QList<GroundingSourceRead> connectorGaps;
    QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentGaps;
    QList<GroundingSnippet> snippets;
    const auto finish = [&] {
        if (ledgerGap && (*ledgerGap == GroundingReadState::notRead || *ledgerGap == GroundingReadState::unavailable))
            appendNote(
                u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions were not checked."_s);
        appendNote(GroundingSourceDisclosure::answerSurfaceNote(connectorGaps, snippets));
        appendNote(GoogleLinkedDocuments::Disclosure::answerSurfaceNote(linkedDocumentGaps));
        live.setStreaming(false);
        live.setStage(std::nullopt);
        if (!m_context.isRecording())
            m_context.saveCall();
    };

    // Account failure before anything was asked: the strip says why and offers the retry.
    const auto failForAccount = [&] {
        if (live.runGeneration() != generation || context.isCancelled())
            return;
        live.setStreaming(false);
        live.setStage(std::nullopt);
        const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
        const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
        const bool changed = scope != account.accountScopeID;
        live.failWorkflowInFlight(
            changed ? u"the account session changed"_s : u"the account session could not be reached"_s);
        m_context.setFailure(AssistantFailure { changed
                ? u"Couldn't log the decision — your account signed in or out while it started."_s
                : u"Couldn't reach your account session to log the decision — check the connection and try again."_s,
            access.accountIsCurrent(account, false), AssistantFailure::RetryRoute::logDecision() });
    };

    if (!access.accountIsCurrent(account, true)) {
        failForAccount();
        co_return;
    }
    const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, account);
    if (!lease || !access.leaseIsCurrent(*lease)) {
        failForAccount();
        co_return;
    }
    const std::shared_ptr<LLMGateway> gateway = m_context.gateway(*lease, account, session);
    const DecisionLogService::Backend backend = m_context.backend;

    // A decision the user confirmed and that is neither filed nor kept locally yet. However the
    // request ends, it stays with the call, unless the account changed: it must not land in
    // another account's captures.
    std::optional<CapturedDecision> unfiled;
    const auto keepUnfiled = [&] {
        if (!unfiled || m_context.storeClosing() || !access.accountIsCurrent(account, false))
            return false;
        noteDecisionCapturedLocally(*unfiled);
        unfiled.reset();
        return true;
    };
    const LogDecisionUnfiledKeeper keeper { keepUnfiled };
    std::exception_ptr failure;
    try {
        QString extractionContext = baseContext;
        if (workflow && !groundingQuery.isEmpty()) {
            const GroundedRequest grounded = co_await m_context.grounding.groundRequest(context, *workflow,
                logDecisionPromptID, groundingQuery, baseContext, generation, account, *lease, session);
            extractionContext = grounded.context;
            snippets = grounded.snippets;
            ledgerGap = grounded.ledgerGap;
            connectorGaps = grounded.connectorGaps;
            linkedDocumentGaps = grounded.linkedDocumentGaps;
        }
        groundingScope = m_context.groundingScope();
        context.checkCancellation();
        if (!checksPass() || !access.leaseIsCurrent(*lease))
            co_return;
        live.setStage(captureStage);

        LogDecisionCapture outcome = LogDecisionCapture::noTranscript;
        CapturedDecision draft = CapturedDecision::blank();
        if (!text::trimmed(transcript).isEmpty()) {
            try {
                const std::optional<CapturedDecision> found
                    = co_await DecisionLogService::extract(context, labelledTranscript, extractionContext, goal,
                        extraGuidance, gateway, Config::selectedRequestModel(m_context.defaults));
                outcome = found ? LogDecisionCapture::captured : LogDecisionCapture::nothingFound;
                if (found)
                    draft = *found;
            } catch (const DecisionLogService::ExtractionError &error) {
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
            live.setText(draft.markdown());
            break;
        case LogDecisionCapture::noTranscript:
            live.setText(
                u"There is no transcript to read yet — nothing was sent to the model. If a decision was made, write it in the sheet and it will be filed to the ledger."_s);
            break;
        case LogDecisionCapture::nothingFound:
            live.setText(
                logDecisionNothingFoundMessage(std::min(text::characterCount(transcript), logDecisionTranscriptCap)));
            break;
        case LogDecisionCapture::proseReply:
            // A reply that could not be read is a failure, on the strip as every failure is, never
            // an answer; the sheet still lets the user write the decision.
            m_context.setFailure(AssistantFailure {
                u"The model answered in prose instead of a decision record, twice, so nothing could be read off its reply. Write the decision in the sheet and it will be filed to the ledger, or try again."_s,
                access.accountIsCurrent(account, false), AssistantFailure::RetryRoute::logDecision() });
            break;
        }
        live.setStreaming(false);
        live.setStage(std::nullopt);

        const std::optional<CapturedDecision> reviewed
            = co_await reviewDecisionBeforeFiling(context, draft, draftOrigin(outcome));
        if (!reviewed) {
            if (live.runGeneration() == generation) {
                append(u"_Not filed — you dismissed the capture._"_s);
                fileStep(WorkflowStep::Status::skipped, u"Dismissed"_s);
                if (outcome == LogDecisionCapture::proseReply)
                    live.failWorkflowInFlight(u"the model's reply could not be read"_s);
                else if (outcome != LogDecisionCapture::captured)
                    live.failWorkflowInFlight(u"nothing capturable in the window read"_s);
            }
            co_return;
        }
        if (live.runGeneration() != generation || !access.accountIsCurrent(account, false))
            co_return;
        // The user wrote what the model could not: the failure is answered.
        if (outcome == LogDecisionCapture::proseReply)
            m_context.setFailure(std::nullopt);
        const CapturedDecision decision = *reviewed;
        unfiled = decision;
        live.setText(decision.markdown());
        fileStep(WorkflowStep::Status::pending, std::nullopt);
        live.setStreaming(true);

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
        if (access.accountIsCurrent(account, false))
            token = co_await m_context.accessToken(context);
        if (!token || !access.accountIsCurrent(account, false)) {
            if (live.runGeneration() == generation && !context.isCancelled() && access.accountIsCurrent(account, false))
                keepLocally(u"_Captured locally._"_s, u"No ledger session"_s);
            co_return;
        }

        context.checkCancellation();
        if (!checksPass())
            co_return;
        live.setStage(fileStage);
        const QString owner = account.accountScopeID && !text::trimmed(*account.accountScopeID).isEmpty()
            ? u"account:"_s + text::trimmed(*account.accountScopeID)
            : u"unresolved-account-scope"_s;
        std::optional<DecisionLogService::Team> chosen;
        std::optional<QList<DecisionLogService::Team>> choices;
        try {
            chosen = co_await DecisionLogService::ensureTeam(context, base, *token, owner, m_context.defaults, backend);
        } catch (const DecisionLogService::TeamChoiceNeeded &needed) {
            choices = needed.teams();
        }
        if (choices) {
            if (!checksPass())
                co_return;
            m_teamChoiceOwner = owner;
            publish(m_teamChoice, *choices);
            keepLocally(
                u"_Captured locally — your account has several teams: choose the ledger your decisions go to._"_s,
                u"Ledger team not chosen"_s);
            co_return;
        }
        const DecisionLogService::Team team = *chosen;
        if (!access.accountIsCurrent(account, false)
            || (account.tracksMCP && m_context.groundingScope() != groundingScope))
            co_return;
        const QString id = co_await DecisionLogService::logDecision(context, decision, team.id, base, *token, backend);
        unfiled.reset();
        noteDecisionFiled(id);
        m_context.callEdited();
        context.checkCancellation();
        if (!checksPass())
            co_return;
        // The team's name and the id are the backend's texts: shown as written, never as Markdown.
        append(u"✅ _Logged to the Decision Ledger ("_s + EfficiencyEngineService::markdownText(team.name)
            + u") — id `"_s + text::prefixCharacters(id, 8).remove(u'`') + u"…_"_s);
        co_await refreshLedger(context, false, account);
        live.setStage(followUpStage);
        co_await loadEfficiencyContracts(context);
        std::exception_ptr followUpFailure;
        std::optional<EfficiencyEngineService::FollowUp> followUp;
        try {
            followUp = co_await EfficiencyEngineService::generate(
                context, id, std::nullopt, transcript, base, *token, backend);
        } catch (...) {
            followUpFailure = std::current_exception();
        }
        if (followUpFailure && isCancellation(followUpFailure))
            std::rethrow_exception(followUpFailure);
        context.checkCancellation();
        if (!checksPass())
            co_return;
        if (followUp) {
            m_context.setFollowUp(SavedFollowUp::make(*followUp));
            append(EfficiencyEngineService::render(
                *followUp, m_fieldOrder.value().value(followUp->goalType, QStringList {})));
        } else {
            append(EfficiencyEngineService::unavailableMarkdown(
                userErrorDescription(followUpFailure, u"unknown error"_s)));
        }
        live.setStage(std::nullopt);
        live.scheduleFollowUps(
            logDecisionRequest, extractionContext, decision.markdown(), std::nullopt, account, *lease, groundingScope);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The store is going away: nothing more to show or save.
        if (m_context.storeClosing())
            co_return;
        const bool filing = unfiled.has_value();
        const bool kept = keepUnfiled();
        if (!isCancellation(failure)) {
            if (live.runGeneration() != generation)
                co_return;
            if (filing) {
                fileStep(WorkflowStep::Status::failed,
                    kept ? u"Connection failed; capture kept locally"_s : u"Connection failed"_s);
            } else {
                live.editWorkflowSteps([](QList<WorkflowStep> &steps) {
                    const auto running = std::find_if(steps.begin(), steps.end(),
                        [](const WorkflowStep &step) { return step.status == WorkflowStep::Status::running; });
                    if (running != steps.end()) {
                        running->status = WorkflowStep::Status::failed;
                        running->detail = u"Decision capture failed"_s;
                    }
                });
            }
            const QString description = userErrorDescription(failure, u"The decision could not be captured."_s);
            if (!live.answer().value().text.isEmpty())
                append(u"⚠️ _Ledger sync failed: "_s + description + (kept ? u" — captured locally._"_s : u"_"_s));
            else
                m_context.setFailure(AssistantFailure { description, access.accountIsCurrent(account, false),
                    AssistantFailure::RetryRoute::logDecision() });
        }
        if (live.runGeneration() != generation)
            co_return;
    }
    finish();
}

} // namespace velmora::appstate
