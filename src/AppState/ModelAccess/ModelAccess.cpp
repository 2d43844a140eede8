// The account's model access. A lease names the signed-in account and its lifecycle as they were
// around the token wait; the gateway under it is the backend chain with the lease's token, or the
// store's own gateway. A researched request's gateway reports its progress to the live answer's
// trace on the main thread while the answer, the call, the connectors and the account still hold.

#include "ModelAccess.h"

#include "AI/LLMGateway.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/PromptResearchGateway.h"
#include "AI/PromptResearchSession.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Models/Glossary.h"
#include "Net/LLMError.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TestHost.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

QStringList researchRedactionTerms(const UserDefaults &defaults)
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

ModelAccess::ModelAccess(ModelAccessContext context)
    : m_context(std::move(context))
    , m_alive(std::make_shared<ModelAccess *const>(this))
{ }

ModelAccess::~ModelAccess() = default;

QCoro::Task<std::optional<QString>> ModelAccess::accessToken(TaskContext context, bool forceRefresh)
{
    if (const auto &fetch = m_context.accessTokenOverride)
        co_return co_await fetch(context, forceRefresh);
    // Refreshing belongs to the account subsystem.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session || snapshot.session->accessToken.isEmpty())
        co_return std::nullopt;
    co_return std::optional<QString>(snapshot.session->accessToken);
}

QCoro::Task<std::optional<AccountBoundModelLease>> ModelAccess::captureLease(TaskContext context,
    std::optional<AccountOperationContext> requiredContext, std::optional<bool> requiresManagedToken)
{
    context.checkCancellation();
    if (requiredContext && !m_context.accountScope.operationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    const Config::KestromSessionSnapshot first = Config::kestromSessionSnapshot();
    const bool needsManagedToken
        = requiresManagedToken.value_or(m_context.usesDefaultGateway && Config::llmViaBackend());
    const bool fetchesToken = needsManagedToken && first.session;
    std::optional<QString> token;
    if (fetchesToken)
        token = co_await accessToken(context, false);
    else if (first.session && !first.session->accessToken.isEmpty())
        token = first.session->accessToken;
    // The token wait may have spanned a sign-out, a sign-in or another account.
    const Config::KestromSessionSnapshot second = Config::kestromSessionSnapshot();
    const auto scopeOf = [](const Config::KestromSessionSnapshot &snapshot) {
        return snapshot.session ? snapshot.session->accountScopeID() : std::nullopt;
    };
    if (second.lifecycleRevision != first.lifecycleRevision || scopeOf(second) != scopeOf(first))
        co_return std::nullopt;
    if (requiredContext && !m_context.accountScope.operationContextIsCurrent(*requiredContext, true))
        co_return std::nullopt;
    if (fetchesToken && (!token || token->trimmed().isEmpty()))
        co_return std::nullopt;
    co_return AccountBoundModelLease { scopeOf(second), second.lifecycleRevision, token };
}

std::shared_ptr<LLMGateway> ModelAccess::gateway(const AccountBoundModelLease &lease,
    const AccountOperationContext &context, const std::shared_ptr<PromptResearchSession> &session)
{
    const bool usesDefault = m_context.usesDefaultGateway;
    // Under the test host the default chain would reach the real backend: it fails at once instead.
    if (usesDefault && TestHost::isActive())
        return std::make_shared<TestHostUnavailableGateway>();
    // With a research session the evidence is read before the answer, so the chain under it
    // carries no in-answer reads; an injected gateway is used as it is.
    std::shared_ptr<LLMGateway> base;
    if (!usesDefault)
        base = m_context.storeGateway;
    else if (Config::llmViaBackend())
        base = LLMGatewayFactory::makeBoundManagedBackend(m_context.defaults, lease.accessToken,
            session ? std::nullopt : context.agenticReadExecutor, context.wasRecording);
    else
        base = session ? LLMGatewayFactory::make(m_context.defaults, false) : m_context.storeGateway;
    if (!session)
        return base;

    // The answer's lease state: its research callbacks and retries count only while it holds.
    const QUuid callID = m_context.callID;
    const int generation = m_context.liveAnswer.runGeneration();
    const bool appsFlag = m_context.assistant.useConnectedAppsInPrompts.value();
    const QSet<QString> muted = Config::mutedConnectedApps(m_context.defaults);
    QList<std::pair<QString, std::optional<ConnectorReadContext>>> readPairs;
    if (MCPConnectionManager *const manager = m_context.assistant.mcp.data())
        for (const MCPServerDescriptor &server : manager->servers())
            if (manager->isConnected(server.id) && session->allowedServerIDs.contains(server.id))
                readPairs.append({ server.id, manager->opportunityReadContext(server.id) });
    const std::weak_ptr<ModelAccess *const> alive = m_alive;
    const std::weak_ptr<PromptResearchSession> weakSession = session;
    const std::function<bool()> isCurrent
        = [alive, weakSession, callID, generation, appsFlag, muted, readPairs, context, lease] {
              const std::shared_ptr<ModelAccess *const> area = alive.lock();
              if (!area)
                  return false;
              const ModelAccessContext &store = (*area)->m_context;
              if (weakSession.expired() || store.research.session() != weakSession.lock() || store.callID != callID
                  || store.liveAnswer.runGeneration() != generation
                  || store.assistant.useConnectedAppsInPrompts.value() != appsFlag
                  || Config::mutedConnectedApps(store.defaults) != muted)
                  return false;
              MCPConnectionManager *const now = store.assistant.mcp.data();
              for (const auto &[serverID, readContext] : readPairs)
                  if ((now ? now->opportunityReadContext(serverID) : std::nullopt) != readContext)
                      return false;
              return store.accountScope.operationContextIsCurrent(context, true)
                  && store.accountScope.modelLeaseIsCurrent(lease);
          };
    if (m_context.research.session() == session && m_context.liveAnswer.streaming().value())
        m_context.research.setRetryIsCurrent(isCurrent);

    // Progress reaches the live answer's trace on the main thread while the answer holds.
    const auto onMain = [alive, isCurrent](std::function<void(const ModelAccessContext &)> apply) {
        async::runOnMainThread(alive, [isCurrent, apply = std::move(apply)](ModelAccess *const &area) {
            if (area->m_context.liveAnswer.streaming().value() && isCurrent())
                apply(area->m_context);
        });
    };
    const auto captureActivity = [](const ModelAccessContext &store, const PromptResearchReport &report) {
        LiveAnswer &live = store.liveAnswer;
        const std::optional<PromptActivitySnapshot> current = live.activity().value();
        live.setActivity(PromptActivitySnapshot::capture(live.workflowSteps().value(), report,
            current ? current->origin() : std::nullopt, researchRedactionTerms(store.defaults)));
    };
    // Edits of the trace rows by the research tracker; the next recorded step follows the largest id.
    PromptResearchGateway::Callbacks callbacks;
    callbacks.onResearchStarted = [onMain] {
        onMain([](const ModelAccessContext &store) {
            store.liveAnswer.editResearchTrace(
                [](QList<WorkflowStep> &steps, PromptActivityTracker &tracker) { tracker.beginResearch(steps); }, true);
        });
    };
    callbacks.onActivity = [onMain, weakSession](const PromptResearchActivityEvent &event) {
        onMain([weakSession, event](const ModelAccessContext &store) {
            if (const std::shared_ptr<PromptResearchSession> owner = weakSession.lock())
                store.liveAnswer.editResearchTrace(
                    [&](QList<WorkflowStep> &steps, PromptActivityTracker &tracker) {
                        tracker.apply(event, owner->serverNames, steps);
                    },
                    true);
        });
    };
    callbacks.onEvidence = [onMain, captureActivity](const PromptResearchReport &report) {
        onMain([captureActivity, report](const ModelAccessContext &store) { captureActivity(store, report); });
    };
    callbacks.onReport = [onMain, captureActivity, weakSession](const PromptResearchReport &report) {
        onMain([captureActivity, weakSession, report](const ModelAccessContext &store) {
            const std::shared_ptr<PromptResearchSession> owner = weakSession.lock();
            if (!owner)
                return;
            LiveAnswer &live = store.liveAnswer;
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
                live.updateWorkflowStep(app.id, sourceWorkflowLabel(app),
                    retained ? WorkflowStep::Status::succeeded : WorkflowStep::Status::skipped,
                    retained ? u"Earlier source retained"_s : u"Not checked for this answer"_s, std::nullopt);
            }
            captureActivity(store, report);
        });
    };
    return PromptResearchGateway::wrapping(
        base, session, context.agenticReadExecutor, std::move(callbacks), { m_context.defaults });
}

} // namespace velmora::appstate
