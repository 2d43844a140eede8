// One assistant answer about the running call. The synchronous start resets the answer and takes a
// snapshot of everything the prompt needs; the answer task binds the request to the account,
// grounds it, routes skill guidance off the main thread, streams the answer through the
// account-bound gateway (with the research pass when a session is bound) and finishes it. After
// every wait the task re-checks that its answer, account and connector scope are still current,
// and drops its result silently when they are not.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AI/BundledSkillRouter.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/ModelPromptStyle.h"
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchScope.h"
#include "AI/PromptResearchSession.h"
#include "AI/RoleSkillMatrix.h"
#include "AI/SystemInstructions.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "AppState/StructuredButtons/StructuredButtons.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppStateHelpers.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/BundledSkillLanguage.h"
#include "Models/Glossary.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Net/LLMError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TestHost.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int answerRunMaxOutputTokens = 8000;
const QString answerRunComposeStage = u"Compose the answer"_s;
const QString answerRunAuditStage = u"Audit against transcript"_s;

const QString socraticInstruction
    = u"Answer with questions rather than conclusions. Ask at most three, each one aimed at a different thing: the premise the question rests on, an alternative that has not been considered, and what evidence would settle it. Do not state the answer, and do not hint at it while pretending to ask. If the question is a matter of fact with one correct answer, say so in one line and answer it — the interviewer's posture is for judgement calls, not for lookups."_s;

int answerRunEstimatedTokens(const QString &system, const QString &user)
{
    const qsizetype n = text::characterCount(system) + text::characterCount(user);
    return n >= 1 ? int((n + 3) / 4) : 0;
}

QString answerRunGatewayLabel()
{
    if (Config::llmViaBackend())
        return u"managed_backend"_s;
    if (Config::Environment::current().build.llmGateway.toLower() == u"ensemble"_s)
        return u"ensemble"_s;
    return u"direct"_s;
}

QStringList answerRunRedactionTerms(const UserDefaults &defaults)
{
    return Glossary::terms(defaults.string(u"privacy.redactionTerms"_s).value_or(QString()));
}

// In a test host that injected no gateway, answers fail at once rather than reach the network.
class TestHostUnavailableGateway final : public LLMGateway
{
public:
    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(
        TaskContext, QString, QString, ImageList, LLMModel, std::optional<int>, DeltaHandler) override
    {
        throw LLMError::missingKey(u"Backend (BACKEND_URL)"_s);
        co_return QString();
    }
};

} // namespace

// The run's snapshot, taken at the start and never read from the store again, and what the
// task notes about the connector manager and the grounding reads on its way.
struct AppState::AnswerRunSnapshot
{
    appstate::AccountOperationContext account;
    int generation = 0;
    QString requestPrompt;
    LLMModel requestModel;
    // The selected model's window as far as it is known; the request model carries none.
    std::optional<qint64> contextTokens;
    std::optional<PromptWorkflow> workflow;
    QList<TranscriptEntry> transcript;
    QString promptContext;
    std::optional<QString> themeGuidance;
    std::optional<QString> rolePreamble;
    QString skillQuery;
    std::optional<QString> modelStyle;
    QString groundingQuery;
    QString digest;
    LLMModel auditModel;
    QList<QByteArray> images;
    std::optional<QString> skill;
    std::optional<QString> promptID;
    std::shared_ptr<PromptResearchSession> session;

    AnswerGrounding grounding;
    bool connectorNoted = false;
    bool connectorManagerPresent = false;
    std::optional<quint64> connectorGroundingScope;
};

QCoro::Task<std::optional<appstate::AccountBoundModelLease>> AppState::captureAccountBoundModelLease(
    TaskContext context, std::optional<appstate::AccountOperationContext> requiredContext,
    std::optional<bool> requiresManagedToken)
{
    context.checkCancellation();
    if (requiredContext && !m_accountScope->operationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    const Config::KestromSessionSnapshot first = Config::kestromSessionSnapshot();
    const bool needsManagedToken = requiresManagedToken.value_or(usesDefaultLLM && Config::llmViaBackend());
    const bool fetchesToken = needsManagedToken && first.session;
    std::optional<QString> token;
    if (fetchesToken)
        token = co_await kestromAccessToken(context, false);
    else if (first.session && !first.session->accessToken.isEmpty())
        token = first.session->accessToken;
    // The token wait may have spanned a sign-out, a sign-in or another account.
    const Config::KestromSessionSnapshot second = Config::kestromSessionSnapshot();
    const auto scopeOf = [](const Config::KestromSessionSnapshot &snapshot) {
        return snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    };
    if (second.lifecycleRevision != first.lifecycleRevision || scopeOf(second) != scopeOf(first))
        co_return std::nullopt;
    if (requiredContext && !m_accountScope->operationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    if (fetchesToken && (!token || token->trimmed().isEmpty()))
        co_return std::nullopt;
    co_return appstate::AccountBoundModelLease { scopeOf(second), second.lifecycleRevision, token };
}

std::shared_ptr<LLMGateway> AppState::accountBoundModelGateway(const appstate::AccountBoundModelLease &lease,
    const appstate::AccountOperationContext &context, const std::shared_ptr<PromptResearchSession> &session)
{
    // Under the test host the default chain would reach the real backend: it fails at once instead.
    if (usesDefaultLLM && TestHost::isActive())
        return std::make_shared<TestHostUnavailableGateway>();
    // With a research session the evidence is read before the answer, so the chain under it
    // carries no in-answer reads; an injected gateway is used as it is.
    std::shared_ptr<LLMGateway> base;
    if (!usesDefaultLLM)
        base = llm;
    else if (Config::llmViaBackend())
        base = LLMGatewayFactory::makeBoundManagedBackend(userDefaults(), lease.accessToken,
            session ? std::nullopt : context.agenticReadExecutor, context.wasRecording);
    else
        base = session ? LLMGatewayFactory::make(userDefaults(), false) : llm;
    if (!session)
        return base;

    // The answer's lease state: its research callbacks and retries count only while it holds.
    const QUuid callID = currentSessionID;
    const int generation = m_liveAnswer->runGeneration();
    const bool appsFlag = useConnectedAppsInPrompts.value();
    const QSet<QString> muted = Config::mutedConnectedApps(userDefaults());
    QList<std::pair<QString, std::optional<ConnectorReadContext>>> readPairs;
    if (MCPConnectionManager *const manager = mcp.data())
        for (const MCPServerDescriptor &server : manager->servers)
            if (manager->isConnected(server.id) && session->allowedServerIDs.contains(server.id))
                readPairs.append({ server.id, manager->opportunityReadContext(server.id) });
    QPointer<AppState> self(this);
    const std::weak_ptr<PromptResearchSession> weakSession = session;
    const std::function<bool()> isCurrent
        = [self, weakSession, callID, generation, appsFlag, muted, readPairs, context, lease] {
              if (!self || weakSession.expired() || self->research().session() != weakSession.lock()
                  || self->currentSessionID != callID || self->liveAnswer().runGeneration() != generation
                  || self->useConnectedAppsInPrompts.value() != appsFlag
                  || Config::mutedConnectedApps(self->userDefaults()) != muted)
                  return false;
              MCPConnectionManager *const now = self->mcp.data();
              for (const auto &[serverID, readContext] : readPairs)
                  if ((now ? now->opportunityReadContext(serverID) : std::nullopt) != readContext)
                      return false;
              return self->m_accountScope->operationContextIsCurrent(context, true)
                  && self->m_accountScope->modelLeaseIsCurrent(lease);
          };
    if (m_research->session() == session && m_liveAnswer->streaming().value())
        m_research->setRetryIsCurrent(isCurrent);

    // Progress reaches the live answer's trace on the main thread while the answer holds.
    const auto onMain = [self, isCurrent](std::function<void(AppState &)> apply) {
        async::runOnMainThread(self, [isCurrent, apply = std::move(apply)](AppState &store) {
            if (store.liveAnswer().streaming().value() && isCurrent())
                apply(store);
        });
    };
    const auto captureActivity = [weakSession](AppState &store, const PromptResearchReport &report) {
        appstate::LiveAnswer &live = store.liveAnswer();
        const std::optional<PromptActivitySnapshot> current = live.activity().value();
        live.setActivity(PromptActivitySnapshot::capture(live.workflowSteps().value(), report,
            current ? current->origin() : std::nullopt, answerRunRedactionTerms(store.userDefaults())));
    };
    // Edits of the trace rows by the research tracker; the next recorded step follows the largest id.
    PromptResearchGateway::Callbacks callbacks;
    callbacks.onResearchStarted = [onMain] {
        onMain([](AppState &store) {
            store.liveAnswer().editResearchTrace(
                [](QList<WorkflowStep> &steps, PromptActivityTracker &tracker) { tracker.beginResearch(steps); }, true);
        });
    };
    callbacks.onActivity = [onMain, weakSession](const PromptResearchActivityEvent &event) {
        onMain([weakSession, event](AppState &store) {
            if (const std::shared_ptr<PromptResearchSession> owner = weakSession.lock())
                store.liveAnswer().editResearchTrace(
                    [&](QList<WorkflowStep> &steps, PromptActivityTracker &tracker) {
                        tracker.apply(event, owner->serverNames, steps);
                    },
                    true);
        });
    };
    callbacks.onEvidence = [onMain, captureActivity](const PromptResearchReport &report) {
        onMain([captureActivity, report](AppState &store) { captureActivity(store, report); });
    };
    callbacks.onReport = [onMain, captureActivity, weakSession](const PromptResearchReport &report) {
        onMain([captureActivity, weakSession, report](AppState &store) {
            const std::shared_ptr<PromptResearchSession> owner = weakSession.lock();
            if (!owner)
                return;
            appstate::LiveAnswer &live = store.liveAnswer();
            live.editResearchTrace(
                [](QList<WorkflowStep> &steps, PromptActivityTracker &tracker) { tracker.finishResearch(steps); },
                false);
            // Every allowed app the pass did not report on says why it has no fresh read.
            for (auto it = owner->serverNames.cbegin(); it != owner->serverNames.cend(); ++it) {
                if (live.activityTracker().observedProviders.contains(it.key()))
                    continue;
                const WorkflowApp app { u"mcp:"_s + it.key(), it.value(), u"app"_s, WorkflowConnectionKind::mcp };
                const bool retained = std::any_of(report.evidence.cbegin(), report.evidence.cend(),
                    [&](const PromptResearchReport::Evidence &evidence) { return evidence.providerID == it.key(); });
                live.updateWorkflowStep(app.id, appstate::sourceWorkflowLabel(app),
                    retained ? WorkflowStep::Status::succeeded : WorkflowStep::Status::skipped,
                    retained ? u"Earlier source retained"_s : u"Not checked for this answer"_s, std::nullopt);
            }
            captureActivity(store, report);
        });
    };
    return PromptResearchGateway::wrapping(base, session, context.agenticReadExecutor, std::move(callbacks));
}

void AppState::run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
    const std::optional<QString> &promptID, const std::optional<QString> &echo,
    std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff)
{
    if (handoff && handoff->callID != currentSessionID)
        return;
    if (!session)
        session = m_research->makePromptResearchSession(prompt, promptID, handoff);
    runWithResearch(prompt, images, skillID, promptID, echo, std::move(session), handoff);
}

QString AppState::applyingSocraticMode(const QString &prompt, const std::optional<QString> &promptID)
{
    if (!socraticModeEnabled.value() || promptID)
        return prompt;
    if (socraticBrokenOut.value()) {
        socraticBrokenOut = false;
        return prompt;
    }
    const int limit = m_recording->status().value().kind == appstate::RecordingStatus::recording ? 1 : 3;
    if (socraticExchanges.value() >= limit) {
        socraticNotice = u"Socratic mode has asked as much as it will — here is the direct answer."_s;
        return prompt;
    }
    socraticExchanges = socraticExchanges.value() + 1;
    socraticNotice = std::nullopt;
    return prompt + u"\n\n"_s + socraticInstruction;
}

void AppState::runWithResearch(const QString &prompt, const QList<QByteArray> &images,
    const std::optional<QString> &skillID, const std::optional<QString> &promptID, const std::optional<QString> &echo,
    std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff)
{
    const std::optional<appstate::AccountOperationContext> account = m_accountScope->captureOperationContext(true);
    if (!account) {
        // Kept all the same, so that the retry offered repeats this question and not the last one.
        lastAssistantRun = AssistantRunInputs { prompt, images, skillID, promptID, echo, handoff, currentSessionID,
            m_accountScope->captureOperationContext(false).value_or(appstate::AccountOperationContext {}) };
        assistantFailure = AssistantFailure { u"Couldn't ask right now — the account session is busy. Try again."_s,
            true, AssistantFailure::RetryRoute::lastAssistantRun() };
        return;
    }
    lastAssistantRun
        = AssistantRunInputs { prompt, images, skillID, promptID, echo, handoff, currentSessionID, *account };
    assistantFailure = std::nullopt;
    const QDateTime promptedAt = storeClockRef().now();

    auto run = std::make_shared<AnswerRunSnapshot>();
    run->account = *account;
    run->requestPrompt = applyingSocraticMode(prompt, promptID);
    run->requestModel = Config::selectedRequestModel(userDefaults());
    run->contextTokens = SystemInstructions::budgetContextTokens(Config::selectedModel(userDefaults()));
    const QString selectionID = run->requestModel.requestSelectionID.value_or(run->requestModel.id);

    m_conversation->supersedeActiveAI(AIExchangeStatus::superseded, promptedAt);
    m_conversation->beginAssistantAnswer(
        prompt, promptID.value_or(u"freeform"_s), echo, QUuid::createUuid(), promptedAt, selectionID);
    run->generation = m_liveAnswer->runGeneration();
    if (promptID)
        run->workflow = m_research->designedWorkflow(*promptID);

    m_conversation->resetAnswerSurfaceForRun(session);
    m_liveAnswer->setStage(std::nullopt);

    const QString goal = effectiveCallGoal();
    run->transcript = transcript.value();
    run->promptContext = m_research->promptContext(run->requestPrompt + u"\n"_s + goal);
    run->themeGuidance = activeCallTheme().guidance();
    run->rolePreamble = RoleSkillMatrix::guidance(userRoleID.value(), promptID, userDefaults());
    const QString skillExtra = promptID ? *promptID + u" "_s + run->requestPrompt : run->requestPrompt;
    run->skillQuery = answerRunCollaborators.skillQuery ? answerRunCollaborators.skillQuery(skillExtra)
                                                        : m_decisionLedger->bundledSkillQuery(skillExtra);
    run->modelStyle = ModelPromptStyle::guidance(run->requestModel);
    run->groundingQuery = PromptWorkflows::groundingQuery(goal, m_conversation->transcriptText());
    run->digest = callDigest;
    run->auditModel = LLMCatalog::fastAudit(run->requestModel, Config::llmViaBackend(), userDefaults());
    run->auditModel.contextTokens = std::nullopt;
    run->auditModel.requestSelectionID = run->auditModel.id;
    run->images = images;
    run->skill = skillID;
    run->promptID = promptID;
    run->session = std::move(session);

    std::optional<std::pair<QString, WorkflowApp>> aiReview;
    if (run->workflow && run->workflow->refine)
        aiReview = std::pair { answerRunAuditStage, appstate::workflowAIApp(run->auditModel) };
    if (answerRunCollaborators.installPlan)
        answerRunCollaborators.installPlan(run->workflow, answerRunComposeStage, aiReview);
    else
        grounding().installPromptWorkflowPlan(run->workflow, answerRunComposeStage, std::nullopt,
            aiReview ? std::optional(appstate::WorkflowPlanReview { aiReview->first, aiReview->second, std::nullopt })
                     : std::nullopt,
            std::nullopt);

    QPointer<AppState> self(this);
    m_liveAnswer->startRun([self, run](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->streamAnswer(context, run);
    });
    if (fullContextRequested.value())
        fullContextRequested = false;
}

bool AppState::answerRunIsCurrent(const AnswerRunSnapshot &run, bool checkGeneration,
    const std::optional<appstate::AccountBoundModelLease> &lease) const
{
    if (checkGeneration && m_liveAnswer->runGeneration() != run.generation)
        return false;
    if (!m_accountScope->operationContextIsCurrent(run.account, false))
        return false;
    if (run.account.tracksMCP && run.connectorNoted) {
        MCPConnectionManager *const manager = mcp.data();
        if (bool(manager) != run.connectorManagerPresent
            || (manager && manager->groundingCacheScope != run.connectorGroundingScope))
            return false;
    }
    return !lease || m_accountScope->modelLeaseIsCurrent(*lease);
}

QCoro::Task<void> AppState::streamAnswer(TaskContext context, std::shared_ptr<AnswerRunSnapshot> run)
{
    QPointer<AppState> self(this);
    // Superseded or stopped before the task began: the newer state owns the store.
    if (context.isCancelled() || m_liveAnswer->runGeneration() != run->generation)
        co_return;
    if (!m_accountScope->operationContextIsCurrent(run->account, false)) {
        failAnswerForAccount(run->account);
        co_return;
    }
    const std::optional<appstate::AccountBoundModelLease> lease
        = co_await captureAccountBoundModelLease(context, run->account, std::nullopt);
    // A newer answer owns the store now.
    if (!self || context.isCancelled() || m_liveAnswer->runGeneration() != run->generation)
        co_return;
    if (!lease || !m_accountScope->modelLeaseIsCurrent(*lease)) {
        failAnswerForAccount(run->account);
        co_return;
    }
    const std::shared_ptr<LLMGateway> gateway = accountBoundModelGateway(*lease, run->account, run->session);

    std::optional<AnyTaskHandle> flush;
    std::exception_ptr failure;
    try {
        if (run->workflow && run->promptID && !run->groundingQuery.isEmpty() && answerRunCollaborators.ground) {
            AnswerGrounding grounding = co_await answerRunCollaborators.ground(
                context, *run->workflow, *run->promptID, run->groundingQuery, run->promptContext);
            if (!self)
                co_return;
            run->grounding = std::move(grounding);
        } else if (run->workflow && run->promptID && !run->groundingQuery.isEmpty()) {
            const appstate::GroundedRequest grounded
                = co_await grounding().groundRequest(context, *run->workflow, *run->promptID, run->groundingQuery,
                    run->promptContext, run->generation, run->account, *lease, run->session);
            if (!self)
                co_return;
            run->grounding
                = AnswerGrounding { grounded.context, grounded.snippets, grounded.ledgerGap, grounded.connectorGaps,
                      GoogleLinkedDocuments::Disclosure::answerSurfaceNote(grounded.linkedDocumentGaps) };
        } else {
            run->grounding = AnswerGrounding { run->promptContext, {}, std::nullopt, {}, std::nullopt };
        }
        run->connectorNoted = true;
        run->connectorManagerPresent = bool(mcp);
        run->connectorGroundingScope = mcp ? std::optional(mcp->groundingCacheScope) : std::nullopt;
        context.checkCancellation();
        if (!answerRunIsCurrent(*run, true, lease))
            co_return;

        const std::optional<QString> language = BundledSkillLanguage::pinnedLanguage(
            m_route->activeSessionLanguage().value_or(Config::transcriptionLanguage(userDefaults())));
        const std::optional<QString> routed = co_await BundledSkillGuidanceWorker::shared().guidance(
            context, [promptID = run->promptID, query = run->skillQuery, language] {
                return BundledSkillRouter::guidance(promptID, query, language);
            });
        if (!self)
            co_return;
        context.checkCancellation();
        if (!answerRunIsCurrent(*run, true, lease))
            co_return;

        const QString system = SystemInstructions::system(
            { run->themeGuidance, run->rolePreamble, run->skill, routed, run->modelStyle });
        m_liveAnswer->setStage(answerRunComposeStage);
        const std::optional<QString> recordingKind = answerRunCollaborators.recordingContextGuidance
            ? answerRunCollaborators.recordingContextGuidance()
            : effectiveRecordingContextGuidance();
        // The transcript gets what the window leaves beside the answer and the rest of the
        // request, measured on the user text built without it.
        const SystemInstructions::UserMessageParts bare = SystemInstructions::buildUserMessageParts(
            {}, run->grounding.additionalContext, run->requestPrompt, run->digest, recordingKind);
        const qsizetype otherCharacters = text::characterCount(system) + text::characterCount(bare.stable)
            + text::characterCount(bare.volatilePart);
        const SystemInstructions::UserMessageParts parts = SystemInstructions::buildUserMessageParts(run->transcript,
            run->grounding.additionalContext, run->requestPrompt, run->digest, recordingKind,
            SystemInstructions::transcriptCharacterLimit(
                run->contextTokens, answerRunMaxOutputTokens, otherCharacters));
        const QString user = parts.stable + parts.volatilePart;
        m_conversation->recordCallDiagnostic(u"assistant_request"_s,
            { { u"exchangeID"_s,
                  m_liveAnswer->answer().value().id ? m_liveAnswer->answer().value().id->toString(QUuid::WithoutBraces)
                                                    : QString() },
                { u"phase"_s, u"draft"_s },
                { u"requestBody"_s,
                    QVariantMap { { u"model"_s, run->requestModel.id },
                        { u"selection"_s, run->requestModel.requestSelectionID.value_or(run->requestModel.id) },
                        { u"provider"_s, run->requestModel.provider.rawValue() },
                        { u"system"_s, Log::privateValue(system) }, { u"user"_s, Log::privateValue(user) },
                        { u"imageCount"_s, int(run->images.size()) },
                        { u"maxOutputTokens"_s, answerRunMaxOutputTokens } } },
                { u"estimatedInputTokens"_s, answerRunEstimatedTokens(system, user) },
                { u"gateway"_s, answerRunGatewayLabel() } });

        const auto buffer = std::make_shared<AIStreamDeltaBuffer>();
        flush = m_lifetime.spawn([self, run, lease, buffer](TaskContext flushContext) -> QCoro::Task<void> {
            // Tasks start from the event loop: the store may be gone by then.
            if (!self)
                co_return;
            co_await AIStreamDeltaBuffer::drain(
                flushContext, self->storeSleeperRef(), buffer,
                [self, run, lease] { return self && self->answerRunIsCurrent(*run, true, lease); },
                [self](const QString &pending) { self->liveAnswer().appendText(pending); });
        });
        if (!answerRunIsCurrent(*run, false, lease)) {
            flush->cancel();
            co_return;
        }

        const QString returned = co_await gateway->streamChat(
            context, system, parts.stable, parts.volatilePart, run->images, run->requestModel, answerRunMaxOutputTokens,
            [self](const TokenUsage &usage) {
                async::runOnMainThread(self, [usage](AppState &store) {
                    const double cached = double(usage.inputTokens + usage.cacheCreationTokens + usage.cacheReadTokens);
                    store.conversation().recordCallDiagnostic(u"assistant_usage"_s,
                        { { u"phase"_s, u"draft"_s }, { u"inputTokens"_s, usage.inputTokens },
                            { u"outputTokens"_s, usage.outputTokens },
                            { u"cacheCreationTokens"_s, usage.cacheCreationTokens },
                            { u"cacheReadTokens"_s, usage.cacheReadTokens },
                            { u"cacheHitRate"_s, cached < 1 ? 0.0 : double(usage.cacheReadTokens) / cached } });
                });
            },
            [buffer](const QString &piece) { buffer->append(piece); });
        flush->cancel();
        if (!self)
            co_return;
        context.checkCancellation();
        if (!answerRunIsCurrent(*run, true, lease))
            co_return;

        // What is not shown yet is not flushed: the whole answer replaces it.
        const QString complete = buffer->finish();
        QString finalText;
        if (!text::trimmed(returned).isEmpty())
            finalText = returned;
        else if (!text::trimmed(complete).isEmpty())
            finalText = complete;
        else
            throw LLMError::badResponse(run->requestModel.provider.displayName());
        if (finalText != m_liveAnswer->answer().value().text)
            m_liveAnswer->setText(finalText);

        if (run->workflow && run->workflow->refine) {
            context.checkCancellation();
            m_liveAnswer->setStage(answerRunAuditStage);
            const QString auditSystem = system + u"\n\n"_s + *run->workflow->refine;
            const QString auditUser = user + u"\n\nDraft to audit:\n"_s + finalText;
            m_conversation->recordCallDiagnostic(u"assistant_request"_s,
                { { u"exchangeID"_s,
                      m_liveAnswer->answer().value().id
                          ? m_liveAnswer->answer().value().id->toString(QUuid::WithoutBraces)
                          : QString() },
                    { u"phase"_s, u"audit"_s },
                    { u"requestBody"_s,
                        QVariantMap { { u"model"_s, run->auditModel.id },
                            { u"provider"_s, run->auditModel.provider.rawValue() },
                            { u"system"_s, Log::privateValue(auditSystem) },
                            { u"user"_s, Log::privateValue(auditUser) }, { u"imageCount"_s, 0 },
                            { u"maxOutputTokens"_s, answerRunMaxOutputTokens } } },
                    { u"estimatedInputTokens"_s, answerRunEstimatedTokens(auditSystem, auditUser) } });
            if (!answerRunIsCurrent(*run, false, lease))
                co_return;
            const QString audited = co_await gateway->streamChat(
                context, auditSystem, auditUser, {}, run->auditModel, answerRunMaxOutputTokens, [](const QString &) {});
            if (!self)
                co_return;
            context.checkCancellation();
            if (!answerRunIsCurrent(*run, true, lease))
                co_return;
            if (const QString trimmed = text::trimmed(audited); !trimmed.isEmpty())
                m_liveAnswer->setText(trimmed);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (flush)
        flush->cancel();
    if (!answerRunIsCurrent(*run, true, std::nullopt))
        co_return;
    if (failure && !isCancellation(failure)) {
        m_liveAnswer->editWorkflowSteps([](QList<WorkflowStep> &steps) {
            for (WorkflowStep &step : steps)
                if (step.status == WorkflowStep::Status::running) {
                    step.status = WorkflowStep::Status::failed;
                    step.detail = u"Connection or generation failed"_s;
                    break;
                }
        });
        qCWarning(Log::general).noquote() << u"event=assistant_failed"_s;
        const QString message
            = answerRunCollaborators.explain ? answerRunCollaborators.explain(failure) : appstate::explain(failure);
        assistantFailure
            = AssistantFailure { message, bool(lastAssistantRun), AssistantFailure::RetryRoute::lastAssistantRun() };
    }
    finishAnswerRun(*run, lease);
}

void AppState::finishAnswerRun(
    const AnswerRunSnapshot &run, const std::optional<appstate::AccountBoundModelLease> &lease)
{
    const auto appendNote = [this](const QString &note) {
        if (answerRunCollaborators.appendSurfaceNote)
            answerRunCollaborators.appendSurfaceNote(note);
        else
            grounding().appendAnswerSurfaceNote(note);
    };
    const AnswerGrounding &grounding = run.grounding;
    if (grounding.ledgerGap
        && (*grounding.ledgerGap == GroundingReadState::notRead
            || *grounding.ledgerGap == GroundingReadState::unavailable))
        appendNote(
            u"Answered without your Decision Ledger — it couldn't be reached, so your filed decisions were not checked."_s);
    if (const std::optional<QString> note
        = GroundingSourceDisclosure::answerSurfaceNote(grounding.connectorGaps, grounding.snippets))
        appendNote(*note);
    if (grounding.linkedDocumentNote)
        appendNote(*grounding.linkedDocumentNote);
    m_liveAnswer->setStreaming(false);
    m_liveAnswer->setStage(std::nullopt);
    if (m_recording->status().value().kind != appstate::RecordingStatus::recording)
        m_savedCalls->save(false);
    if (!lease || !answerRunIsCurrent(run, true, std::nullopt))
        return;
    AnswerFollowUpRequest followUp { run.requestPrompt, grounding.additionalContext,
        m_liveAnswer->answer().value().text, run.requestModel, run.account, *lease, run.connectorGroundingScope,
        !run.connectorManagerPresent };
    if (answerRunCollaborators.scheduleFollowUps)
        answerRunCollaborators.scheduleFollowUps(std::move(followUp));
    else
        m_liveAnswer->scheduleFollowUps(followUp.request, followUp.material, followUp.output, followUp.model,
            followUp.requiredAccountContext, followUp.lease, followUp.groundingScope);
}

void AppState::failAnswerForAccount(
    const std::optional<appstate::AccountOperationContext> &account, AssistantFailure::RetryRoute route)
{
    m_liveAnswer->setStreaming(false);
    m_liveAnswer->setStage(std::nullopt);
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const std::optional<QString> scope = snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    const bool sameAccount = !account || account->accountScopeID == scope;
    m_liveAnswer->failWorkflowInFlight(
        sameAccount ? u"the account session could not be reached"_s : u"the account session changed"_s);
    assistantFailure = AssistantFailure { sameAccount
            ? u"Couldn't reach your account session to run that — check the connection and try again."_s
            : u"Couldn't run that — your account signed in or out while it started."_s,
        true, route };
}

std::optional<QString> AppState::effectiveRecordingContextGuidance() const
{
    const QString guidance = recordingContextSelection.value().promptGuidance(detectedRecordingContext.value());
    return text::isBlank(guidance) ? std::nullopt : std::optional<QString>(guidance);
}

bool AppState::retryAssistantFailure()
{
    const std::optional<AssistantFailure> failure = assistantFailure.value();
    if (failure && failure->canRetry
        && failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::structuredButton)
        return m_structuredButtons->retry();
    if (!failure || !failure->canRetry)
        return false;
    if (failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::factCheck) {
        assistantFailure = std::nullopt;
        m_factCheck->run(std::nullopt, failure->retryRoute.searchWeb);
        return true;
    }
    if (failure->retryRoute.kind == AssistantFailure::RetryRoute::Kind::logDecision) {
        const std::optional<appstate::LogDecisionRunInputs> &lastLogDecisionRun
            = m_decisionLedger->lastLogDecisionRun();
        if (!lastLogDecisionRun || lastLogDecisionRun->callID != currentSessionID
            || !m_accountScope->operationContextIsCurrent(lastLogDecisionRun->account, false))
            return false;
        const std::optional<QString> originatingPrompt = lastLogDecisionRun->originatingPrompt;
        assistantFailure = std::nullopt;
        m_decisionLedger->runLogDecision(originatingPrompt);
        return true;
    }
    if (failure->retryRoute.kind != AssistantFailure::RetryRoute::Kind::lastAssistantRun)
        return false;
    if (!lastAssistantRun || lastAssistantRun->callID != currentSessionID
        || !m_accountScope->operationContextIsCurrent(lastAssistantRun->account, false))
        return false;
    const AssistantRunInputs inputs = *lastAssistantRun;
    // A card's question is asked again only while the card is listed, with its evidence as it is now.
    std::optional<BlindSpotResearchHandoff> handoff;
    if (inputs.handoff) {
        const QList<Suggestion> &cards = suggestions.value();
        const auto card = std::find_if(cards.cbegin(), cards.cend(),
            [&](const Suggestion &listed) { return listed.id == inputs.handoff->findingID; });
        if (card == cards.cend())
            return false;
        handoff = m_promptRuns->blindSpotHandoff(*card);
    }
    assistantFailure = std::nullopt;
    run(inputs.prompt, inputs.images, inputs.skillID, inputs.promptID, inputs.echo, {}, handoff);
    return true;
}

} // namespace velmora
