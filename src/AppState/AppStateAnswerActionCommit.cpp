// Committing the reviewed answer action: the connection it was reviewed against is checked
// again, then one write with the staged fields or one tracker item per kept work item, each
// under the run revision, the workspace context and the connection lease.

#include "AppState.h"

#include "AnswerActionDispatching.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Models/MCP/NotionExport.h"
#include "Platform/Async/Errors.h"

#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Carries a confirmed answer action through to the connector and reports what came of it. The
// confirm call puts the user's edits into pendingAnswerAction and spawns the commit, which copies
// that value, resolves the connection it was staged with and sends one write, or one per work
// item, through dispatchAnswerAction. The run number in answerActionRunRevision tells a resumed
// commit whether it may still set the result and error texts. Connection checks run both in the
// commit, to choose the message, and in the dispatch, right before sending.
QString answerActionCommitReviewedText(const QString &serverName)
{
    return MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, serverName).userMessage();
}

// The tool's reply is only searched for a link; when it holds no https address the user gets a
// plain confirmation, and the reply itself is not shown.
QString answerActionCommitSingleResult(const QString &displayName, const QString &result)
{
    if (const std::optional<QUrl> link = appstate::firstHTTPSURL(result))
        return u"Created in "_s + displayName + u" — "_s + link->toString();
    return u"Done — "_s + displayName + u" accepted it."_s;
}

// The two lists run in parallel, so created needs one flag for each item. With three items and
// flags true, false, true the text reads "Created 2 of 3 in" the app, followed by the second
// item's task under "Failed".
QString answerActionCommitItemSummary(
    const QList<TasksArtifact::Item> &items, const QList<bool> &created, const QString &displayName)
{
    const qsizetype count = std::count(created.begin(), created.end(), true);
    QStringList failed;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!created[i])
            failed.append(items[i].task);
    // No failure means the count equals the number of items, so the short form without "of" is
    // enough; only a count of 1 takes the singular.
    if (failed.isEmpty())
        return u"Created "_s + QString::number(count) + (count == 1 ? u" item"_s : u" items"_s) + u" in "_s
            + displayName + u"."_s;
    return u"Created "_s + QString::number(count) + u" of "_s + QString::number(items.size()) + u" in "_s + displayName
        + u". Failed: "_s + failed.join(u"; "_s);
}

// An exception_ptr can only be examined by rethrowing it. The pointer must not be null, so the
// caller tests it first.
bool answerActionCommitIsReviewedConnectionError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MCPConnectionError &connection) {
        return connection.code() == MCPConnectionError::Code::reviewedConnectionChanged;
    } catch (...) {
        return false;
    }
}

} // namespace

// Cuts the text into pieces at the separators and returns the first piece that is an https address
// with a host. Other pieces, plain http ones included, are passed over.
std::optional<QUrl> appstate::firstHTTPSURL(const QString &text)
{
    // Quotes, brackets and commas are separators so that an address can be lifted out of JSON or
    // Markdown without its surrounding punctuation.
    static const QString separators = u" \n\"',()[]{}"_s;
    QString piece;
    const auto take = [&]() -> std::optional<QUrl> {
        if (piece.isEmpty())
            return std::nullopt;
        // JSON may write a slash as a backslash and a slash; undoing that first lets such an
        // address pass the prefix test below.
        const QString candidate = QString(piece).replace(u"\\/"_s, u"/"_s);
        // Emptied before the tests, so a rejected piece does not run into the next one.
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
    // Text that ends without a separator still has its last piece waiting here.
    return take();
}

// A lease decides alone when there is one; the scope is compared only without it. A missing
// manager, or a connection with neither, counts as lost.
bool AppState::answerActionLiveConnectionHolds(const AnswerActionLiveConnection &connection) const
{
    MCPConnectionManager *const manager = connection.manager.data();
    if (!manager)
        return false;
    if (connection.lease)
        return manager->isCurrent(*connection.lease, true, m_dependencies.answerActionDispatcher != nullptr);
    return connection.scope && *connection.scope == manager->groundingCacheScope;
}

void AppState::confirmAnswerAction(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items)
{
    // The edits have to be in pendingAnswerAction before the task is spawned, because the commit
    // takes its fields and items from there and not from these arguments.
    applyConfirmEdits(fields, items);
    // The store may be destroyed before the task gets to run, so the task holds a guarded pointer
    // and not a bare this.
    QPointer<AppState> self(this);
    m_lifetime.spawn([self](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->commitAnswerAction(context);
    });
}

QCoro::Task<void> AppState::commitAnswerAction(TaskContext context)
{
    // A copy, since pendingAnswerAction is cleared below while the writes still need the action. A
    // second confirm during a run returns here before the revision is raised, and so leaves the
    // first run current.
    const std::optional<appstate::PendingAnswerAction> staged = pendingAnswerAction.value();
    if (!staged || runningAnswerAction.value())
        co_return;
    const quint64 revision = ++answerActionRunRevision;
    const appstate::GoogleWorkspaceContextLease workspace = m_googleWorkspace->contextLease();
    const bool overridesTransport = m_dependencies.answerActionDispatcher != nullptr;
    const QString reviewedText = answerActionCommitReviewedText(staged->action.serverName);

    // The server must be both listed and connected. It is copied out of the list, so the name and
    // ID used later do not depend on the list staying unchanged across the awaits.
    MCPConnectionManager *const manager = mcp.data();
    std::optional<MCPServerDescriptor> server;
    if (manager) {
        const auto found = std::find_if(
            manager->servers.cbegin(), manager->servers.cend(), [&](const MCPServerDescriptor &candidate) {
                return manager->isConnected(candidate.id) && candidate.id == staged->action.serverID;
            });
        if (found != manager->servers.cend())
            server = *found;
    }
    // The lease wins over the scope, even though staging sets both, and live then carries just the
    // one that was checked. An action with neither goes ahead only when a dispatcher stands in for
    // the transport, and live stays empty in that case.
    std::optional<AnswerActionLiveConnection> live;
    bool resolved = false;
    if (staged->connectionLease) {
        if (server && manager->isCurrent(*staged->connectionLease, true, overridesTransport)) {
            live = AnswerActionLiveConnection { manager, *server, std::nullopt, staged->connectionLease };
            resolved = true;
        }
    } else if (staged->connectionScope) {
        if (server && *staged->connectionScope == manager->groundingCacheScope) {
            live = AnswerActionLiveConnection { manager, *server, staged->connectionScope, std::nullopt };
            resolved = true;
        }
    } else {
        resolved = overridesTransport;
    }
    // The staged action is dropped together with the error, so the user has to stage it again
    // against the present connection.
    if (!resolved) {
        pendingAnswerAction = std::nullopt;
        lastError = reviewedText;
        co_return;
    }

    // This state is switched before the first await: the pending action is gone and the running ID
    // is set, so another confirm cannot send the same write twice. Results of an earlier run are
    // cleared too.
    pendingAnswerAction = std::nullopt;
    runningAnswerAction = staged->id;
    answerActionResult = std::nullopt;
    answerActionItemResults = QList<AnswerActionItemResult>();
    const QString displayName = live ? live->server.name : staged->action.serverName;

    QPointer<AppState> self(this);
    // Asked again after the awaits, because the store, the run number, the workspace or the
    // connection may have changed meanwhile. self is tested first, as the other tests read through
    // it.
    const auto runIsCurrent = [self, revision, workspace, live] {
        return self && self->answerActionRunRevision == revision && self->m_googleWorkspace->contextLease() == workspace
            && (!live || self->answerActionLiveConnectionHolds(*live));
    };
    // A newer commit or the clean-up of assistant work owns the texts now.
    const auto revisionIsOurs = [self, revision] { return self && self->answerActionRunRevision == revision; };

    // One write: its result text, or the failure to report; a cancellation ends the commit.
    struct Attempt
    {
        std::optional<QString> written;
        std::exception_ptr failure;
    };
    // Failures come back as data and are not thrown, which lets the item loop go on after one item
    // fails. The lambda borrows the commit's locals by reference, so it has to be awaited inside
    // the commit.
    const auto attempt = [&](AnswerActionDispatchRequest::Payload payload) -> QCoro::Task<Attempt> {
        Attempt outcome;
        try {
            outcome.written = co_await dispatchAnswerAction(
                context, AnswerActionDispatchRequest { staged->action, std::move(payload) }, live);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // Cancellation is no failed write and must not turn into an error text, so it leaves the
        // commit as an exception.
        if (outcome.failure && isCancellation(outcome.failure))
            std::rethrow_exception(outcome.failure);
        co_return outcome;
    };

    // Without items the staged fields make up a single write; with items the fields are not sent
    // and each item is its own write.
    if (staged->items.isEmpty()) {
        const auto [written, failure] = co_await attempt(staged->fields);
        // After an await the store may be gone, and then there is nowhere left to report to.
        if (!self)
            co_return;
        if (written) {
            // The write happened whatever changed since: say what was written, then warn.
            if (revisionIsOurs()) {
                // A write that went through during a change shows both texts: the result here and
                // the connection warning in lastError.
                answerActionResult = answerActionCommitSingleResult(displayName, *written);
                if (!runIsCurrent())
                    lastError = reviewedText;
            }
        } else if (runIsCurrent()) {
            // The real cause is shown only while the run is current. If it went stale, the changed
            // connection is reported instead, and a run that has been replaced says nothing.
            lastError = staged->action.title + u" failed — "_s + userErrorDescription(failure);
        } else if (revisionIsOurs()) {
            lastError = reviewedText;
        }
    } else {
        const QList<TasksArtifact::Item> &items = staged->items;
        // Flags start as false, so items the loop never reaches are listed as failed in the
        // summary.
        QList<bool> created(items.size(), false);
        bool stopped = false;
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Also covers the time before the first item: nothing is sent once the run is stale.
            if (!runIsCurrent()) {
                stopped = true;
                break;
            }
            const auto [written, failure] = co_await attempt(items[i]);
            if (!self)
                co_return;
            created[i] = written.has_value();
            // An item written before the run went stale still counts: it exists now.
            if (!runIsCurrent()) {
                stopped = true;
                break;
            }
            // The other items would meet the same refusal, so the loop ends, but stopped stays
            // false and the summary is still given. If the second of three items fails this way,
            // the text says 1 of 3 were created and names the last two. Other failures move on to
            // the next item.
            if (failure && answerActionCommitIsReviewedConnectionError(failure)) {
                lastError = userErrorDescription(failure);
                break;
            }
        }
        // Tells a stale run whether anything now exists at the connector that the user must hear
        // about.
        const bool anyCreated = std::find(created.begin(), created.end(), true) != created.end();
        const auto report = [&] {
            QList<AnswerActionItemResult> results;
            for (qsizetype i = 0; i < items.size(); ++i)
                results.append({ items[i], created[i] });
            answerActionResult = answerActionCommitItemSummary(items, created, displayName);
            answerActionItemResults = results;
        };
        // A run that was not stopped reports even when nothing was created. A stopped one gives
        // the summary only if an item exists, and adds the connection warning either way.
        if (!stopped && runIsCurrent()) {
            report();
        } else if (revisionIsOurs()) {
            if (anyCreated)
                report();
            lastError = reviewedText;
        }
    }
    // Only the run that owns the revision clears the marker; an older one finishing late would
    // otherwise erase the marker of its successor.
    if (revisionIsOurs())
        runningAnswerAction = std::nullopt;
}

QCoro::Task<QString> AppState::dispatchAnswerAction(
    TaskContext context, AnswerActionDispatchRequest request, std::optional<AnswerActionLiveConnection> liveConnection)
{
    const bool overridesTransport = m_dependencies.answerActionDispatcher != nullptr;
    // Same choice as answerActionLiveConnectionHolds, lease before scope, but it throws the error
    // the commit recognises. With no live connection it passes, which leaves just the dispatcher
    // able to go on, since the code after it demands a connection.
    const auto check = [&] {
        if (!liveConnection)
            return;
        MCPConnectionManager *const manager = liveConnection->manager.data();
        const MCPServerDescriptor &server = liveConnection->server;
        if (!manager)
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        if (liveConnection->lease) {
            // The lease must belong to the very server about to be written to, besides being
            // current.
            if (liveConnection->lease->serverID != server.id
                || !manager->isCurrent(*liveConnection->lease, true, overridesTransport))
                throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        } else if (liveConnection->scope) {
            manager->requireReviewedConnection(server, *liveConnection->scope, overridesTransport);
        }
    };
    check();
    // The local shared_ptr keeps the dispatcher alive until its write returns.
    if (const std::shared_ptr<AnswerActionDispatching> dispatcher = m_dependencies.answerActionDispatcher) {
        // A write that returned has happened; the commit decides what to say if the connection
        // went stale meanwhile.
        co_return co_await dispatcher->dispatch(context, request);
    }
    if (!liveConnection || !liveConnection->manager)
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, request.action.serverName);
    MCPConnectionManager *const manager = liveConnection->manager.data();
    const MCPServerDescriptor server = liveConnection->server;
    // The payload's type picks the route: a work item goes to the tracker call, anything else is
    // read as fields. Scope and lease are passed on, so the manager receives the same connection
    // proof.
    if (const auto *item = std::get_if<TasksArtifact::Item>(&request.payload))
        co_return co_await manager->createTrackerItem(
            context, *item, server, QJsonObject(), liveConnection->scope, liveConnection->lease);

    const auto &fields = std::get<AnswerActionDispatchRequest::Fields>(request.payload);
    const QList<MCPTool> tools = manager->toolCache.value(server.id);
    const auto tool = std::find_if(tools.cbegin(), tools.cend(),
        [&](const MCPTool &candidate) { return candidate.name == request.action.toolName; });
    QJsonObject arguments;
    // For a tool with a "pages" argument the staged keys are title and content, which are not its
    // own argument names, so they are converted to its layout here.
    if (tool != tools.cend() && tool->hasArgument(u"pages"_s)) {
        // Only what was staged and edited is written: a field the user cleared stays cleared
        // rather than being filled from whatever answer is live now.
        arguments = NotionExport::arguments(fields.value(u"title"_s), fields.value(u"content"_s), *tool)
                        .value_or(QJsonObject());
    } else {
        // Here the staged keys already are argument names and go out unchanged, each value as a
        // string. A tool that is no longer in the cache takes this path as well.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            arguments.insert(it.key(), it.value());
    }
    co_return co_await manager->callToolText(context, server, request.action.toolName, arguments, liveConnection->scope,
        std::nullopt, liveConnection->lease, u"answer_action"_s);
}

} // namespace velmora
