// The offers under the live answer: planned from the connectors' cached tools, merged with a fast
// model's proposals, and one of them staged under a connection lease for the user's review.

#include "AppState.h"
#include "AppStateRuns.h"

#include "AI/AnswerActionProposer.h"
#include "AnswerActionDispatching.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Models/AI/AnswerActionItems.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Offers follow-up actions for the live answer and stages the one the user picks. A refresh turns
// the cached tools of connected or authorized servers into capabilities, publishes the planner's
// offers at once, then starts a model run whose proposals are merged in front of them when they
// arrive. The proposals' arguments wait in proposedArguments under the action ID until staging
// looks them up. Staging checks the server and tool afresh, takes a connection lease and fills
// pendingAnswerAction, which the confirm edits and the dismissal then change.
constexpr qsizetype answerActionsTitlePromptLength = 120;

QString answerActionsNoLongerConnected(const AnswerActionPlanner::Action &action)
{
    return action.serverName + u" is no longer connected."_s;
}

QString answerActionsReviewedConnectionText(const QString &serverName)
{
    return MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, serverName).userMessage();
}

// A proposal staged as the model wrote it must still fit the tool as it is listed now: every
// argument a property of its schema and every value one the property takes.
bool answerActionsProposalFitsTool(const QHash<QString, QString> &arguments, const MCPTool &tool)
{
    const std::optional<QJsonObject> properties = tool.schemaProperties();
    // A tool without listed properties can only be matched by a proposal that brings no arguments.
    if (!properties)
        return arguments.isEmpty();
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (!properties->contains(it.key())
            || !AnswerActionProposer::fitsSchema(it.value(), properties->value(it.key())))
            return false;
    return true;
}

} // namespace

void AppState::refreshAnswerActions()
{
    const QString answer = m_liveAnswer->answer().value().text;
    MCPConnectionManager *const manager = mcp.data();
    // With no answer or no manager the old offers are cleared, so none is left standing under an
    // answer it was not planned for.
    if (answer.isEmpty() || !manager) {
        answerActions = QList<AnswerActionPlanner::Action>();
        return;
    }
    const QSet<QString> muted = Config::mutedConnectedApps(userDefaults());
    QList<AnswerActionPlanner::ToolCapability> capabilities;
    for (const MCPServerDescriptor &server : manager->servers) {
        // An authorized server that is not connected at the moment still yields offers from its
        // cached tools; prepareAnswerAction insists on a connection later.
        if (!manager->isConnected(server.id) && !manager->authorizedServerIDs.contains(server.id))
            continue;
        if (muted.contains(server.mutedAppID()))
            continue;
        for (const MCPTool &tool : manager->toolCache.value(server.id)) {
            AnswerActionPlanner::ToolCapability capability;
            capability.serverID = server.id;
            capability.serverName = server.name;
            capability.toolName = tool.name;
            capability.toolDescription = tool.description.value_or(QString());
            const QJsonObject properties = tool.schemaProperties().value_or(QJsonObject());
            capability.argumentKeys = properties.keys();
            capability.requiredKeys = tool.requiredArgumentKeys();
            // Proposed values are held to these.
            capability.argumentSchemas = properties;
            capabilities.append(capability);
        }
    }
    // The planned offers appear without waiting for the model. The model run gets the same
    // capabilities, so it proposes from the same tools.
    answerActions = AnswerActionPlanner::plan(answer, capabilities);
    scheduleAnswerActionProposals(answer, capabilities);
}

void AppState::scheduleAnswerActionProposals(
    const QString &answer, const QList<AnswerActionPlanner::ToolCapability> &capabilities)
{
    // Cancelled before the account is captured, so that proposals for the previous answer stop
    // even when no new run can start.
    if (answerProposalTask)
        answerProposalTask->cancel();
    const std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(true);
    if (!account)
        return;
    // Goal and model are read now and copied into the task, so a later change of settings does not
    // alter a run already under way.
    const QString goal = effectiveCallGoal();
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults());
    QPointer<AppState> self(this);
    appstate::restartRun(m_lifetime, answerProposalTask,
        [self, account = *account, answer, capabilities, goal, model](TaskContext context) -> QCoro::Task<void> {
            if (!self || !self->accountOperationContextIsCurrent(account, true))
                co_return;
            const std::optional<appstate::AccountBoundModelLease> lease
                = co_await self->captureAccountBoundModelLease(context, account, std::nullopt);
            // Taking the lease suspended the task; account and lease are tested again before the
            // answer is given to a model.
            if (!self || !lease || !self->accountOperationContextIsCurrent(account, true)
                || !self->accountBoundModelLeaseIsCurrent(*lease))
                co_return;
            const std::shared_ptr<LLMGateway> gateway = self->accountBoundModelGateway(*lease, account);
            const QList<AnswerActionProposer::Proposal> proposals
                = co_await AnswerActionProposer::propose(context, answer, goal, capabilities, model, gateway);
            // The answer is compared by its text: if it changed while the model worked, the
            // proposals belong to something no longer shown. An empty list also returns, leaving
            // the planned offers as they are.
            if (!self || context.isCancelled() || !self->accountOperationContextIsCurrent(account, true)
                || !self->accountBoundModelLeaseIsCurrent(*lease) || proposals.isEmpty()
                || self->liveAnswer().answer().value().text != answer)
                co_return;
            QList<AnswerActionPlanner::Action> merged;
            for (const AnswerActionProposer::Proposal &proposal : proposals) {
                QHash<QString, QString> arguments;
                for (auto it = proposal.arguments.begin(); it != proposal.arguments.end(); ++it)
                    arguments.insert(it.key(), it.value());
                // Kept beside the action and keyed by its ID, where stagedFields finds the values
                // once the user picks this offer.
                self->proposedArguments.insert(proposal.action.id, arguments);
                merged.append(proposal.action);
            }
            // Only planned offers are carried over, so proposals merged by an earlier run do not
            // pile up.
            for (const AnswerActionPlanner::Action &planned : self->answerActions.value())
                if (!planned.isProposed)
                    merged.append(planned);
            // Proposals come first and the list stops at three: two proposals and three planned
            // offers leave both proposals and the first planned one.
            self->answerActions = merged.mid(0, 3);
        });
}

// Each check that fails sets lastError and returns before anything is staged, so an action already
// pending stays as it was.
void AppState::prepareAnswerAction(const AnswerActionPlanner::Action &action)
{
    MCPConnectionManager *const manager = mcp.data();
    if (!manager) {
        lastError = answerActionsNoLongerConnected(action);
        return;
    }
    const auto server
        = std::find_if(manager->servers.cbegin(), manager->servers.cend(), [&](const MCPServerDescriptor &candidate) {
              // Stricter than the refresh: being authorized is not enough, because a lease is
              // about to be taken on this connection.
              return manager->isConnected(candidate.id) && candidate.id == action.serverID;
          });
    if (server == manager->servers.cend()) {
        lastError = answerActionsNoLongerConnected(action);
        return;
    }
    const QList<MCPTool> tools = manager->toolCache.value(action.serverID);
    const auto tool = std::find_if(
        tools.cbegin(), tools.cend(), [&](const MCPTool &candidate) { return candidate.name == action.toolName; });
    if (tool == tools.cend()) {
        lastError = answerActionsNoLongerConnected(action);
        return;
    }
    // An action may come from anywhere the offers were kept (a saved call, a stale row): only a
    // tool the planner would offer now is staged, never a destructive or mail-sending one.
    AnswerActionPlanner::ToolCapability capability;
    capability.serverID = server->id;
    capability.serverName = server->name;
    capability.toolName = tool->name;
    capability.toolDescription = tool->description.value_or(QString());
    if (!AnswerActionPlanner::isOfferableCapability(capability)) {
        lastError = u"This action isn't available for "_s + action.serverName + u"."_s;
        return;
    }
    // Captured when the review begins, this is what the commit compares with the connection at the
    // time of writing.
    MCPConnectionLease lease;
    try {
        lease = manager->captureConnectionLease(*server, m_dependencies.answerActionDispatcher != nullptr);
    } catch (const std::exception &) {
        lastError = answerActionsReviewedConnectionText(action.serverName);
        return;
    }
    // Items are read from the answer as it stands now. If none is found the list stays empty, and
    // the commit treats the action as a single write with fields.
    const QList<TasksArtifact::Item> items = action.isPerItem
        ? AnswerActionItems::parse(m_liveAnswer->answer().value().text)
        : QList<TasksArtifact::Item>();

    appstate::PendingAnswerAction pending;
    pending.id = action.id;
    pending.action = action;
    pending.fields = stagedFields(action, *tool, items);
    // A hash has no dependable order, so the keys are sorted to keep the fields in the same places
    // each time: title and content come out as content, title. The destination keys follow that
    // order.
    pending.fieldOrder = pending.fields.keys();
    std::sort(pending.fieldOrder.begin(), pending.fieldOrder.end());
    for (const QString &key : pending.fieldOrder)
        if (AnswerActionPlanner::isDestinationArgument(key))
            pending.destinationKeys.append(key);
    pending.items = items;
    pending.connectionScope = manager->groundingCacheScope;
    pending.connectionLease = lease;
    // Assigned only when complete, so observers do not see a half-filled action; it replaces one
    // staged before.
    pendingAnswerAction = pending;
}

// The sources are tried in order: the model's arguments, nothing at all for an action with items,
// title and content for a "pages" tool, and last the title and body keys of the schema. A proposal
// that no longer fits falls through to the later ones.
QHash<QString, QString> AppState::stagedFields(
    const AnswerActionPlanner::Action &action, const MCPTool &tool, const QList<TasksArtifact::Item> &items) const
{
    if (action.isProposed) {
        // The model's values reach the tool only while they still fit its listed schema.
        const auto proposed = proposedArguments.constFind(action.id);
        if (proposed != proposedArguments.cend() && answerActionsProposalFitsTool(*proposed, tool))
            return *proposed;
    }
    // Each item becomes its own write, so shared fields would have no use.
    if (!items.isEmpty())
        return {};
    // These two keys are a private agreement with dispatchAnswerAction, which converts them into
    // the tool's arguments. Renaming one here means renaming it there.
    if (tool.hasArgument(u"pages"_s))
        return { { u"title"_s, answerActionTitle() }, { u"content"_s, m_liveAnswer->answer().value().text } };

    QHash<QString, QString> fields;
    // Only a title key takes the title: another string property (an assignee, a channel) would
    // send the title where it does not belong.
    const std::optional<QJsonObject> properties = tool.schemaProperties();
    // The planner's lists are ordered by preference: the first key the schema has is filled and
    // the search stops, so at most one title and one body are set. A tool with neither gets no
    // fields.
    if (properties) {
        for (const QString &key : AnswerActionPlanner::titleKeys()) {
            if (properties->contains(key)) {
                fields.insert(key, answerActionTitle());
                break;
            }
        }
        for (const QString &key : AnswerActionPlanner::bodyKeys()) {
            if (properties->contains(key)) {
                fields.insert(key, m_liveAnswer->answer().value().text);
                break;
            }
        }
    }
    return fields;
}

QString AppState::answerActionTitle() const
{
    if (const QString title = meetingTitle.value().trimmed(); !title.isEmpty())
        return title;
    // Only the prompt is shortened, to 120 characters; a meeting title is used at full length.
    if (const QString prompt = m_liveAnswer->answer().value().prompt.trimmed(); !prompt.isEmpty())
        return text::prefixCharacters(prompt, answerActionsTitlePromptLength);
    return u"From a Brindove meeting"_s;
}

// Fields and items are replaced whole and not merged, so a key left out by the caller is not
// written. Action, lease and scope stay as staged. With nothing pending this does nothing, and the
// commit that follows finds nothing to send.
void AppState::applyConfirmEdits(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items)
{
    std::optional<appstate::PendingAnswerAction> pending = pendingAnswerAction.value();
    if (!pending)
        return;
    pending->fields = fields;
    pending->items = items;
    pendingAnswerAction = pending;
}

// A commit already under way is not stopped by this, as it works on its own copy.
void AppState::dismissPendingAnswerAction()
{
    pendingAnswerAction = std::nullopt;
}

} // namespace velmora
