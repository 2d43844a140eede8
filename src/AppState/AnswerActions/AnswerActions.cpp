// The offers under the live answer: planned from the connectors' cached tools, merged with a fast
// model's proposals, one of them staged under a connection lease for the user's review, and its
// commit: the connection it was reviewed against is checked again, then one write with the staged
// fields or one tracker item per kept work item, each under the run revision, the workspace
// context and the connection lease.

#include "AnswerActions.h"

#include "AI/AnswerActionProposer.h"
#include "AppState/AnswerActionDispatching.h"
#include "AppState/AppStateRuns.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Models/AI/AnswerActionItems.h"
#include "Models/MCP/NotionExport.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Carries an answer action from offer to write through a few published values. refresh fills
// m_actions and starts a model run that may replace them; prepare turns one action into m_pending,
// using values the model run left in m_proposedArguments; confirm stores the user's edits there
// and spawns commit, which empties m_pending, sets m_running and sends each write through
// dispatch. commit and reset both raise m_runRevision, so a commit that was suspended during a
// write can tell whether the published texts are still its own to change.
constexpr qsizetype answerActionsTitlePromptLength = 120;

// prepare also uses this text when the server is connected but the tool has left its cached list.
QString answerActionsNoLongerConnected(const AnswerActionPlanner::Action &action)
{
    return action.serverName + u" is no longer connected."_s;
}

// Takes the text from the error type itself, so a warning shown without an exception reads the
// same as one dispatch throws.
QString answerActionsReviewedConnectionText(const QString &serverName)
{
    return MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, serverName).userMessage();
}

// A proposal staged as the model wrote it must still fit the tool as it is listed now: every
// argument a property of its schema and every value one the property takes.
bool answerActionsProposalFitsTool(const QHash<QString, QString> &arguments, const MCPTool &tool)
{
    const std::optional<QJsonObject> properties = tool.schemaProperties();
    // Without listed properties no argument can be checked, so only a proposal that has none
    // passes.
    if (!properties)
        return arguments.isEmpty();
    // One unknown key or one value that does not fit rejects the whole set. stagedFields then
    // builds its own fields instead of sending part of a proposal.
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (!properties->contains(it.key())
            || !AnswerActionProposer::fitsSchema(it.value(), properties->value(it.key())))
            return false;
    return true;
}

// A result without a usable link still counts as success, because a failed write arrives as an
// exception and never as text.
QString answerActionCommitSingleResult(const QString &displayName, const QString &result)
{
    if (const std::optional<QUrl> link = firstHTTPSURL(result))
        return u"Created in "_s + displayName + u" — "_s + link->toString();
    return u"Done — "_s + displayName + u" accepted it."_s;
}

// Both lists run in parallel, so created must have one entry for each item. With three items and
// created true, false, true the text says "Created 2 of 3" and names the second task as failed;
// with one item that was created it says "Created 1 item".
QString answerActionCommitItemSummary(
    const QList<TasksArtifact::Item> &items, const QList<bool> &created, const QString &displayName)
{
    const qsizetype count = std::count(created.begin(), created.end(), true);
    QStringList failed;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!created[i])
            failed.append(items[i].task);
    if (failed.isEmpty())
        return u"Created "_s + QString::number(count) + (count == 1 ? u" item"_s : u" items"_s) + u" in "_s
            + displayName + u"."_s;
    return u"Created "_s + QString::number(count) + u" of "_s + QString::number(items.size()) + u" in "_s + displayName
        + u". Failed: "_s + failed.join(u"; "_s);
}

// What a run that went stale wrote, then the warning: the write happened, so opening the action
// again would file it a second time, yet it belongs to the state the run was reviewed for and is
// not the result under the current one.
QString answerActionStaleWriteText(const std::optional<QString> &written, const QString &warning)
{
    return written ? *written + u"\n"_s + warning : warning;
}

bool answerActionCommitIsReviewedConnectionError(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to learn the type behind an exception pointer. The pointer must
        // not be null, which the commit ensures by testing the failure first.
        std::rethrow_exception(error);
    } catch (const MCPConnectionError &connection) {
        return connection.code() == MCPConnectionError::Code::reviewedConnectionChanged;
    } catch (...) {
        return false;
    }
}

} // namespace

// Cuts the text at blanks, line feeds, quotes, commas and brackets and returns the first piece
// that is a strictly valid https address with a host. A colon does not separate, so in JSON text
// it is the quotes that part a value from its key.
std::optional<QUrl> firstHTTPSURL(const QString &text)
{
    static const QString separators = u" \n\"',()[]{}"_s;
    QString piece;
    const auto take = [&]() -> std::optional<QUrl> {
        // Two separators in a row leave an empty piece between them, which is skipped.
        if (piece.isEmpty())
            return std::nullopt;
        // JSON may write a slash with a backslash before it. The escapes are undone before the
        // prefix test, which an escaped address would otherwise fail.
        const QString candidate = QString(piece).replace(u"\\/"_s, u"/"_s);
        piece.clear();
        if (!candidate.startsWith(u"https://"_s))
            return std::nullopt;
        const QUrl url(candidate, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            return url;
        return std::nullopt;
    };
    for (const QChar character : text) {
        if (separators.contains(character)) {
            if (std::optional<QUrl> url = take())
                return url;
        } else {
            piece.append(character);
        }
    }
    // The last piece has no separator behind it, so a text that is nothing but a link is found
    // only here.
    return take();
}

AnswerActions::AnswerActions(AnswerActionsContext context)
    : m_context(std::move(context))
{ }

AnswerActions::~AnswerActions() = default;

// Publishes the planner's offers at once and lets the model's proposals follow, so the list does
// not wait for a model reply. Without an answer or a manager the offers are emptied and no model
// run is started.
void AnswerActions::refresh()
{
    const QString answer = m_context.liveAnswer.answer().value().text;
    MCPConnectionManager *const manager = m_context.connectorManager();
    if (answer.isEmpty() || !manager) {
        publish(m_actions, QList<AnswerActionPlanner::Action>());
        return;
    }
    const QSet<QString> muted = Config::mutedConnectedApps(m_context.defaults);
    QList<AnswerActionPlanner::ToolCapability> capabilities;
    for (const MCPServerDescriptor &server : manager->servers()) {
        // Being authorised is enough for an offer, even while the server is not connected. prepare
        // is stricter and stages only for a connected one.
        if (!manager->isConnected(server.id) && !manager->authorizedServerIDs->contains(server.id))
            continue;
        if (muted.contains(server.mutedAppID()))
            continue;
        // Only the cached tool lists are read, so a refresh sends no request to a connector; a
        // server without a cached list adds nothing.
        for (const MCPTool &tool : manager->toolCache().value(server.id)) {
            AnswerActionPlanner::ToolCapability capability;
            capability.serverID = server.id;
            capability.serverName = server.name;
            capability.toolName = tool.name;
            capability.toolDescription = tool.description.value_or(QString());
            // A tool without a schema is still listed, with no argument keys.
            const QJsonObject properties = tool.schemaProperties().value_or(QJsonObject());
            capability.argumentKeys = properties.keys();
            capability.requiredKeys = tool.requiredArgumentKeys();
            // Proposed values are held to these.
            capability.argumentSchemas = properties;
            capabilities.append(capability);
        }
    }
    // The planned offers go out before the model run is scheduled, because that run later merges
    // its proposals with whatever m_actions holds.
    publish(m_actions, AnswerActionPlanner::plan(answer, capabilities));
    scheduleProposals(answer, capabilities);
}

void AnswerActions::scheduleProposals(
    const QString &answer, const QList<AnswerActionPlanner::ToolCapability> &capabilities)
{
    // The earlier run is cancelled before the account is looked up, so it ends even when no
    // account can be captured and no new run follows.
    if (m_proposalTask)
        m_proposalTask->cancel();
    const std::optional<AccountOperationContext> account = m_context.access.captureAccount(true);
    if (!account)
        return;
    // The goal and the model are read now and captured by value, so a later change of either does
    // not reach a run already under way.
    const QString goal = m_context.callGoal();
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    restartRun(m_tasks, m_proposalTask,
        [this, account = *account, answer, capabilities, goal, model](TaskContext context) -> QCoro::Task<void> {
            const AccountModelAccess &access = m_context.access;
            if (!access.accountIsCurrent(account, true))
                co_return;
            const std::optional<AccountBoundModelLease> lease = co_await access.captureLease(context, account);
            // Waiting for the lease gives the account time to change, so the account is tested
            // again along with the lease before the answer is given to a model.
            if (!lease || !access.accountIsCurrent(account, true) || !access.leaseIsCurrent(*lease))
                co_return;
            const std::shared_ptr<LLMGateway> gateway = access.gateway(*lease, account);
            const QList<AnswerActionProposer::Proposal> proposals
                = co_await AnswerActionProposer::propose(context, answer, goal, capabilities, model, gateway);
            // The proposals count only for the answer they were made for; if the live text changed
            // during the wait, they are dropped. An empty list ends here as well and leaves the
            // planned offers standing.
            if (context.isCancelled() || !access.accountIsCurrent(account, true) || !access.leaseIsCurrent(*lease)
                || proposals.isEmpty() || m_context.liveAnswer.answer().value().text != answer)
                co_return;
            QList<AnswerActionPlanner::Action> merged;
            for (const AnswerActionProposer::Proposal &proposal : proposals) {
                QHash<QString, QString> arguments;
                for (auto it = proposal.arguments.begin(); it != proposal.arguments.end(); ++it)
                    arguments.insert(it.key(), it.value());
                // The values are kept under the action's ID, apart from the offer itself, and
                // stored before the offers are published, so stagedFields can find them as soon as
                // the user picks one. They stay until reset.
                m_proposedArguments.insert(proposal.action.id, arguments);
                merged.append(proposal.action);
            }
            // Proposals of an earlier run are left out here; only the planner's own offers follow
            // the new ones.
            for (const AnswerActionPlanner::Action &planned : m_actions.value())
                if (!planned.isProposed)
                    merged.append(planned);
            // At most three offers remain, proposals first. Two proposals and two planned offers
            // leave both proposals and the first planned one; three proposals push the planned
            // offers out entirely.
            publish(m_actions, merged.mid(0, 3));
        });
}

// Stages the action for review and writes nothing to the connector. Each refusal shows an error
// and returns before publishing, so an action staged earlier stays as it was.
void AnswerActions::prepare(const AnswerActionPlanner::Action &action)
{
    MCPConnectionManager *const manager = m_context.connectorManager();
    if (!manager) {
        m_context.showError(answerActionsNoLongerConnected(action));
        return;
    }
    // The list is held in a local because the iterator found in it is used further down; the tool
    // list below is held for the same reason.
    const QList<MCPServerDescriptor> listed = manager->servers();
    const auto server = std::find_if(listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) {
        return manager->isConnected(candidate.id) && candidate.id == action.serverID;
    });
    if (server == listed.cend()) {
        m_context.showError(answerActionsNoLongerConnected(action));
        return;
    }
    const QList<MCPTool> tools = manager->toolCache().value(action.serverID);
    const auto tool = std::find_if(
        tools.cbegin(), tools.cend(), [&](const MCPTool &candidate) { return candidate.name == action.toolName; });
    if (tool == tools.cend()) {
        m_context.showError(answerActionsNoLongerConnected(action));
        return;
    }
    // An action may come from anywhere the offers were kept (a saved call, a stale row): only a
    // tool the planner would offer now is staged, never a destructive or mail-sending one.
    AnswerActionPlanner::ToolCapability capability;
    // The capability is rebuilt from the current listing, so the planner judges the tool's
    // description as it is now and not as it was when the action was offered.
    capability.serverID = server->id;
    capability.serverName = server->name;
    capability.toolName = tool->name;
    capability.toolDescription = tool->description.value_or(QString());
    if (!AnswerActionPlanner::isOfferableCapability(capability)) {
        m_context.showError(u"This action isn't available for "_s + action.serverName + u"."_s);
        return;
    }
    MCPConnectionLease lease;
    try {
        // The lease ties the staged action to the connection the user is about to review, and
        // commit and dispatch test it again before writing. A connection that cannot be leased is
        // not staged at all.
        lease = manager->captureConnectionLease(*server, m_context.dispatcher != nullptr);
    } catch (const std::exception &) {
        m_context.showError(answerActionsReviewedConnectionText(action.serverName));
        return;
    }
    // The items are parsed from the answer that is live at this moment. If a per-item action
    // yields none, the commit sees an empty list and makes one write with the staged fields
    // instead.
    const QList<TasksArtifact::Item> items = action.isPerItem
        ? AnswerActionItems::parse(m_context.liveAnswer.answer().value().text)
        : QList<TasksArtifact::Item>();

    PendingAnswerAction pending;
    pending.id = action.id;
    pending.action = action;
    pending.fields = stagedFields(action, *tool, items);
    // A hash has no dependable order, so the keys are sorted to give the fields a stable one. The
    // same list later decides which edited keys applyConfirmEdits accepts.
    pending.fieldOrder = pending.fields.keys();
    std::sort(pending.fieldOrder.begin(), pending.fieldOrder.end());
    for (const QString &key : pending.fieldOrder)
        if (AnswerActionPlanner::isDestinationArgument(key))
            pending.destinationKeys.append(key);
    pending.items = items;
    // The scope is recorded beside the lease, but commit looks at it only for a pending action
    // that has no lease.
    pending.connectionScope = manager->groundingCacheScope();
    pending.connectionLease = lease;
    publish(m_pending, pending);
}

// The first match decides: proposed values that still fit, then nothing for per-item actions, then
// a title and content pair for a tool that takes pages, and last the title and body keys found in
// the schema. A schema with none of those keys gives no fields.
QHash<QString, QString> AnswerActions::stagedFields(
    const AnswerActionPlanner::Action &action, const MCPTool &tool, const QList<TasksArtifact::Item> &items) const
{
    if (action.isProposed) {
        // The model's values reach the tool only while they still fit its listed schema.
        const auto proposed = m_proposedArguments.constFind(action.id);
        if (proposed != m_proposedArguments.cend() && answerActionsProposalFitsTool(*proposed, tool))
            return *proposed;
    }
    // Per-item writes carry the items themselves, so there is nothing to stage as fields.
    if (!items.isEmpty())
        return {};
    const QString &answer = m_context.liveAnswer.answer().value().text;
    // For such a tool these two keys are staging names, not arguments from its schema. dispatch
    // reads them back under the same names and has NotionExport build the arguments.
    if (tool.hasArgument(u"pages"_s))
        return { { u"title"_s, stagedTitle() }, { u"content"_s, answer } };

    QHash<QString, QString> fields;
    // Only a title key takes the title: another string property (an assignee, a channel) would
    // send the title where it does not belong.
    const std::optional<QJsonObject> properties = tool.schemaProperties();
    if (properties) {
        // The order of the planner's list decides, not the schema's: the first title key the tool
        // knows gets the title, and the loop stops so that a second one stays empty. The body keys
        // below work the same way.
        for (const QString &key : AnswerActionPlanner::titleKeys()) {
            if (properties->contains(key)) {
                fields.insert(key, stagedTitle());
                break;
            }
        }
        for (const QString &key : AnswerActionPlanner::bodyKeys()) {
            if (properties->contains(key)) {
                fields.insert(key, answer);
                break;
            }
        }
    }
    return fields;
}

// Falls back from the meeting title to the prompt and then to a fixed text, so the title is never
// empty. Text of blanks alone counts as missing, and a prompt of 200 characters is cut to its
// first 120.
QString AnswerActions::stagedTitle() const
{
    if (const QString title = m_context.meetingTitle().trimmed(); !title.isEmpty())
        return title;
    if (const QString prompt = m_context.liveAnswer.answer().value().prompt.trimmed(); !prompt.isEmpty())
        return text::prefixCharacters(prompt, answerActionsTitlePromptLength);
    return u"From a Brindove meeting"_s;
}

void AnswerActions::applyConfirmEdits(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items)
{
    std::optional<PendingAnswerAction> pending = m_pending.value();
    if (!pending)
        return;
    // Only what the sheet shows is written: a staged key outside the field order, or one the
    // caller made up, goes.
    QHash<QString, QString> shown;
    // With the order content, title and edits for title and x, only title is written: x was never
    // staged, and content is dropped because the edits no longer hold it.
    for (const QString &key : std::as_const(pending->fieldOrder))
        if (const auto value = fields.constFind(key); value != fields.cend())
            shown.insert(key, *value);
    pending->fields = shown;
    pending->items = items;
    publish(m_pending, pending);
}

void AnswerActions::dismissPending()
{
    publish(m_pending, std::nullopt);
}

void AnswerActions::showResult(const std::optional<QString> &result)
{
    publish(m_result, result);
}

// Leaves a staged action and a running commit alone; reset is what ends those.
void AnswerActions::clearOffers()
{
    publish(m_actions, QList<AnswerActionPlanner::Action>());
    publish(m_result, std::nullopt);
}

void AnswerActions::reset()
{
    // Cancelled before the offers are emptied: the run tests for cancellation after its model
    // call, so it cannot bring old proposals back.
    if (m_proposalTask)
        m_proposalTask->cancel();
    m_proposalTask.reset();
    publish(m_actions, QList<AnswerActionPlanner::Action>());
    // Makes a commit that is waiting on a write stale. When it resumes it sends no further items,
    // shows nothing and leaves the published values alone, though a write already sent is not
    // taken back here.
    ++m_runRevision;
    publish(m_pending, std::nullopt);
    publish(m_running, std::nullopt);
    publish(m_result, std::nullopt);
    // The per-item detail of that result goes with it.
    publish(m_itemResults, QList<AnswerActionItemResult>());
    m_proposedArguments.clear();
}

// A lease decides alone when there is one, and the grounding scope is compared only without it. A
// connection with neither does not hold.
bool AnswerActions::liveConnectionHolds(const AnswerActionLiveConnection &connection) const
{
    // The guarded pointer turns null when the manager is destroyed, which can happen while a write
    // is awaited.
    MCPConnectionManager *const manager = connection.manager.data();
    if (!manager)
        return false;
    if (connection.lease)
        return manager->isCurrent(*connection.lease, true, m_context.dispatcher != nullptr);
    return connection.scope && *connection.scope == manager->groundingCacheScope();
}

void AnswerActions::confirm(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items)
{
    // The edits are stored before the task is spawned, so commit finds them in m_pending whenever
    // it starts.
    applyConfirmEdits(fields, items);
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await commit(context); });
}

QCoro::Task<void> AnswerActions::commit(TaskContext context)
{
    const std::optional<PendingAnswerAction> staged = m_pending.value();
    // Confirming twice writes once: the second commit finds either nothing pending or a run in
    // progress. There is no suspension between this test and the setting of m_running, so no other
    // commit can slip in between on the same thread.
    if (!staged || m_running.value())
        co_return;
    const quint64 revision = ++m_runRevision;
    // Taken at the start and compared after each write, so a change of workspace context during
    // the commit makes it stale.
    const GoogleWorkspaceContextLease workspace = m_context.googleWorkspace.contextLease();
    const bool overridesTransport = m_context.dispatcher != nullptr;
    const QString reviewedText = answerActionsReviewedConnectionText(staged->action.serverName);

    MCPConnectionManager *const manager = m_context.connectorManager();
    // Looked up again because the server may have been disconnected while the user was reviewing.
    std::optional<MCPServerDescriptor> server;
    if (manager) {
        const QList<MCPServerDescriptor> listed = manager->servers();
        const auto found = std::find_if(listed.cbegin(), listed.cend(), [&](const MCPServerDescriptor &candidate) {
            return manager->isConnected(candidate.id) && candidate.id == staged->action.serverID;
        });
        if (found != listed.cend())
            server = *found;
    }
    std::optional<AnswerActionLiveConnection> live;
    bool resolved = false;
    // A staged lease must still be current and a staged scope must still match; both also need the
    // server to be connected. If either fails, nothing falls back to the other.
    if (staged->connectionLease) {
        if (server && manager->isCurrent(*staged->connectionLease, true, overridesTransport)) {
            live = AnswerActionLiveConnection { manager, *server, std::nullopt, staged->connectionLease };
            resolved = true;
        }
    } else if (staged->connectionScope) {
        if (server && *staged->connectionScope == manager->groundingCacheScope()) {
            live = AnswerActionLiveConnection { manager, *server, staged->connectionScope, std::nullopt };
            resolved = true;
        }
    } else {
        // With neither recorded, only a dispatcher can do the write. live stays empty then, and
        // the later checks skip the connection.
        resolved = overridesTransport;
    }
    if (!resolved) {
        // The refused action is dropped, so the user has to open it again and review it against
        // the present connection.
        publish(m_pending, std::nullopt);
        m_context.showError(reviewedText);
        co_return;
    }

    // Emptied before the first write, so the same staged action cannot be confirmed again while it
    // is being written.
    publish(m_pending, std::nullopt);
    publish(m_running, staged->id);
    publish(m_result, std::nullopt);
    publish(m_itemResults, QList<AnswerActionItemResult>());
    const QString displayName = live ? live->server.name : staged->action.serverName;

    // The full test: same revision, same workspace context and, where there is a connection, one
    // that still holds. revisionIsOurs below is the weaker one: a run whose connection went stale
    // may still warn the user, but one overtaken by a newer revision stays silent.
    const auto runIsCurrent = [this, revision, workspace, live] {
        return m_runRevision == revision && m_context.googleWorkspace.contextLease() == workspace
            && (!live || liveConnectionHolds(*live));
    };
    // A newer commit or the clean-up of assistant work owns the texts now.
    const auto revisionIsOurs = [this, revision] { return m_runRevision == revision; };

    // One write: its result text, or the failure to report; a cancellation ends the commit.
    struct Attempt
    {
        // An attempt that returns has exactly one of the two set, so the callers need to test only
        // one.
        std::optional<QString> written;
        std::exception_ptr failure;
    };
    // The captures by reference hold because every attempt is awaited inside commit, whose frame
    // outlives it.
    const auto attempt = [&](AnswerActionDispatchRequest::Payload payload) -> QCoro::Task<Attempt> {
        Attempt outcome;
        try {
            outcome.written
                = co_await dispatch(context, AnswerActionDispatchRequest { staged->action, std::move(payload) }, live);
        } catch (...) {
            // The failure is stored instead of handled here, since the caller must first learn
            // whether the run is still current to choose the text.
            outcome.failure = std::current_exception();
        }
        if (outcome.failure && isCancellation(outcome.failure))
            std::rethrow_exception(outcome.failure);
        co_return outcome;
    };

    if (staged->items.isEmpty()) {
        const auto [written, failure] = co_await attempt(staged->fields);
        // Four endings: written and current publishes the result; written but stale reports the
        // write together with the warning; failed and current names the failure; failed and stale
        // shows only the warning, because that failure belongs to a state that is gone.
        if (written && runIsCurrent()) {
            publish(m_result, answerActionCommitSingleResult(displayName, *written));
        } else if (written) {
            if (revisionIsOurs())
                m_context.showError(
                    answerActionStaleWriteText(answerActionCommitSingleResult(displayName, *written), reviewedText));
        } else if (runIsCurrent()) {
            m_context.showError(staged->action.title + u" failed — "_s + userErrorDescription(failure));
        } else if (revisionIsOurs()) {
            m_context.showError(reviewedText);
        }
    } else {
        const QList<TasksArtifact::Item> &items = staged->items;
        // Entries start as false, so an item the loop never reaches counts as not created.
        QList<bool> created(items.size(), false);
        bool stopped = false;
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Tested before every item so that a run gone stale sends no further write.
            if (!runIsCurrent()) {
                stopped = true;
                break;
            }
            const auto [written, failure] = co_await attempt(items[i]);
            // Recorded before the next staleness test: an item filed just as the run went stale
            // must still appear in the warning.
            created[i] = written.has_value();
            if (!runIsCurrent()) {
                stopped = true;
                break;
            }
            // An ordinary failure costs only its own item and the loop goes on: if the second of
            // three fails, the third is still tried. A changed connection ends the loop instead,
            // and the items left over keep their false entry and appear among the failed in the
            // summary.
            if (failure && answerActionCommitIsReviewedConnectionError(failure)) {
                m_context.showError(userErrorDescription(failure));
                break;
            }
        }
        // The detailed results are published only for a run that stayed current to the end.
        if (!stopped && runIsCurrent()) {
            QList<AnswerActionItemResult> results;
            for (qsizetype i = 0; i < items.size(); ++i)
                results.append({ items[i], created[i] });
            publish(m_result, answerActionCommitItemSummary(items, created, displayName));
            publish(m_itemResults, results);
        } else if (revisionIsOurs()) {
            // The items filed before the run went stale exist; the ones after were never tried,
            // so the warning names only what was filed.
            QList<TasksArtifact::Item> filedItems;
            for (qsizetype i = 0; i < items.size(); ++i)
                if (created[i])
                    filedItems.append(items[i]);
            // Only the filed items are counted, all marked as created: with two of five filed, the
            // text says "Created 2 items" and lists no failures.
            const std::optional<QString> filed = filedItems.isEmpty()
                ? std::nullopt
                : std::optional(
                    answerActionCommitItemSummary(filedItems, QList<bool>(filedItems.size(), true), displayName));
            m_context.showError(answerActionStaleWriteText(filed, reviewedText));
        }
    }
    // After a newer revision, m_running belongs to another run or was already cleared by reset, so
    // this run must not touch it.
    if (revisionIsOurs())
        publish(m_running, std::nullopt);
}

// Checks the connection, then gives the write to the dispatcher if there is one and otherwise to
// the manager, as a tracker item or as a tool call depending on the payload. Failures leave as
// exceptions, which commit collects.
QCoro::Task<QString> AnswerActions::dispatch(
    TaskContext context, AnswerActionDispatchRequest request, std::optional<AnswerActionLiveConnection> liveConnection)
{
    const bool overridesTransport = m_context.dispatcher != nullptr;
    const auto check = [&] {
        // An absent connection passes here, since a dispatcher can work without one; the manager
        // path refuses it further down.
        if (!liveConnection)
            return;
        MCPConnectionManager *const manager = liveConnection->manager.data();
        const MCPServerDescriptor &server = liveConnection->server;
        if (!manager)
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        // The lease must be current and also belong to the server being written to. The scope is
        // consulted only when there is no lease.
        if (liveConnection->lease) {
            if (liveConnection->lease->serverID != server.id
                || !manager->isCurrent(*liveConnection->lease, true, overridesTransport))
                throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        } else if (liveConnection->scope) {
            manager->requireReviewedConnection(server, *liveConnection->scope, overridesTransport);
        }
    };
    // Runs right before the write, so a connection replaced since commit resolved it makes this
    // throw and nothing is sent.
    check();
    if (const std::shared_ptr<AnswerActionDispatching> dispatcher = m_context.dispatcher) {
        // A write that returned has happened; the commit decides what to say if the connection
        // went stale meanwhile.
        co_return co_await dispatcher->dispatch(context, request);
    }
    if (!liveConnection || !liveConnection->manager)
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, request.action.serverName);
    MCPConnectionManager *const manager = liveConnection->manager.data();
    const MCPServerDescriptor server = liveConnection->server;
    if (const auto *item = std::get_if<TasksArtifact::Item>(&request.payload)) {
        // A tracker item is filed only on the connection it was reviewed on.
        if (!liveConnection->lease)
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        co_return co_await manager->createTrackerItem(
            context, *item, server, QJsonObject(), liveConnection->scope, *liveConnection->lease);
    }

    // The tracker item case has returned above, so the payload can only hold fields here.
    const auto &fields = std::get<AnswerActionDispatchRequest::Fields>(request.payload);
    const QList<MCPTool> tools = manager->toolCache().value(server.id);
    const auto tool = std::find_if(tools.cbegin(), tools.cend(),
        [&](const MCPTool &candidate) { return candidate.name == request.action.toolName; });
    QJsonObject arguments;
    // A tool that is no longer in the cache takes the other branch, where the staged fields are
    // sent under their own names.
    if (tool != tools.cend() && tool->hasArgument(u"pages"_s)) {
        // Only what was staged and edited is written: a field the user cleared stays cleared
        // rather than being filled from whatever answer is live now.
        arguments = NotionExport::arguments(fields.value(u"title"_s), fields.value(u"content"_s), *tool)
                        .value_or(QJsonObject());
    } else {
        for (auto it = fields.begin(); it != fields.end(); ++it)
            arguments.insert(it.key(), it.value());
    }
    // commit fills either the scope or the lease and leaves the other empty; both are passed on,
    // so the call is tied to whichever one was reviewed.
    co_return co_await manager->callToolText(context, server, request.action.toolName, arguments, liveConnection->scope,
        std::nullopt, liveConnection->lease, {});
}

} // namespace velmora::appstate
