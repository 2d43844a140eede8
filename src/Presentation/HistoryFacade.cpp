/*
 * Mirrors the store's call and history state into bindable properties and passes the section's
 * commands on to the store. Watched changes go through one coalescer to refresh(), which
 * recomputes the list and the properties together rather than patching single values. Opening a
 * call and checking for an undoable import are coroutines in a task scope. Each has its own
 * generation counter, so a result that a newer request has overtaken is dropped.
 */
#include "HistoryFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "SavedCallsModel.h"

#include <algorithm>

namespace velmora {

HistoryFacade::HistoryFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_sessions(new SavedCallsModel(this))
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    const AppStateContextState &context = store.contextState();
    m_changes->watch(store.recording().status());
    m_changes->watch(store.savedCalls().savedSessions());
    m_changes->watch(store.workspace().isViewingRestoredSession());
    m_changes->watch(context.contextFiles);
    m_changes->watch(context.contextFolders);
    m_changes->watch(context.liveHistorySuggestions);
    m_changes->watch(context.historyBrowserRequest);
    m_changes->watch(context.kestromConnected);
    m_changes->watch(store.assistant().aiHistory);
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.liveAnswer().answer());
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    // A request made before the section was shown opens nothing.
    m_browserRequest = context.historyBrowserRequest.value();
    // A finished or undone import, or another account, may change what can be undone.
    m_undoWatch.push_back(store.historyImport().lastBatchID().addNotifier([this] { reloadUndoableImport(); }));
    // The notifiers are kept in the vector because destroying a QPropertyNotifier ends its
    // notification.
    m_undoWatch.push_back(context.kestromConnected.addNotifier([this] { reloadUndoableImport(); }));
    // The watches report later changes only, so the first state is read here. This must follow the
    // assignment of m_browserRequest, or an old request would be taken for a new one and
    // announced.
    refresh();
    reloadUndoableImport();
}

HistoryFacade::~HistoryFacade()
{
    // Closed in the body, before members are destroyed: the tasks capture this, and the bindable
    // properties, declared after m_tasks, would otherwise be gone before the scope.
    m_tasks->close();
}

void HistoryFacade::refresh()
{
    const appstate::SavedCalls &saved = m_store.savedCalls();
    const appstate::RecordingStatus::Kind status = m_store.recording().status().value().kind;
    const bool live = m_store.recording().isSessionLive();
    const QList<SavedSessionSummary> history = saved.historySessions();
    m_sessions->update(live ? saved.liveHistoryEligibleSessions() : history);

    // Stays empty when no call is live, which clears the suggestions of the call before.
    QList<PastCallSuggestion> suggestions;
    if (live)
        for (const LiveHistoryContextService::Suggestion &suggestion :
            m_store.contextState().liveHistorySuggestions.value())
            suggestions.append({ suggestion.sessionID, suggestion.title, suggestion.reason, suggestion.score });

    // The counter is compared for a difference only, so several requests between two refreshes
    // give one signal. The new value is stored before the signal goes out, so a refresh caused by
    // a listener does not announce it again.
    const quint64 request = m_store.contextState().historyBrowserRequest.value();
    const bool requested = request != m_browserRequest;
    m_browserRequest = request;
    {
        // The braces end the batch before browserRequested() is emitted below.
        PropertyBatch batch;
        batch.set(m_live, live);
        // Not the opposite of live: while a recording is starting, for example, both are false.
        batch.set(m_idle, status == appstate::RecordingStatus::idle);
        batch.set(m_viewingRestoredSession, m_store.workspace().isViewingRestoredSession().value());
        batch.set(m_canStartNewCall, m_store.workspace().canStartNewCall());
        batch.set(m_historyCount, int(history.size()));
        batch.set(m_suggestions, suggestions);
        batch.set(m_attachedPastCalls, PromptDock::attachedPastCalls(m_store.contextState().contextFiles.value()));
    }
    if (requested)
        Q_EMIT browserRequested();
}

std::unique_ptr<HistoryImportCoordinator> HistoryFacade::makeHistoryImportCoordinator() const
{
    return std::make_unique<HistoryImportCoordinator>(m_store.historyImport().coordinatorDependencies());
}

void HistoryFacade::startNewCall()
{
    m_store.workspace().startNewCall();
}

void HistoryFacade::openSession(const QUuid &id)
{
    // Looks in the full history rather than in the list model, whose rows differ while a call is
    // live.
    const QList<SavedSessionSummary> history = m_store.savedCalls().historySessions();
    const auto listed = std::find_if(
        history.cbegin(), history.cend(), [&id](const SavedSessionSummary &row) { return row.session.id == id; });
    if (listed == history.cend() || m_store.recording().status().value().kind != appstate::RecordingStatus::idle)
        return;
    // Taken only after the checks above, so an ignored request does not cancel a read under way.
    // If call A gets 1 and call B then gets 2, A's read finds 1 != 2 when it ends and is dropped.
    // The summary is copied into the task because the iterator points into a local list.
    const quint64 generation = ++m_openGeneration;
    m_tasks->spawn([this, generation, summary = *listed](TaskContext context) -> QCoro::Task<void> {
        QList<SavedSession> calls;
        try {
            calls = co_await m_store.savedCalls().open(context, { summary });
        } catch (const Error &) {
            // A read that throws ends quietly and leaves the workspace as it was; an empty result
            // is reported below.
            co_return;
        }
        // Another open was asked for meanwhile.
        if (generation != m_openGeneration)
            co_return;
        // The file no longer reads, or the call went while it was read.
        if (calls.isEmpty()) {
            m_store.savedCalls().reportUnopened(summary.session.id);
            co_return;
        }
        // No result is taken from the restore. Success is read back from the store: the workspace
        // must show a restored session and its id must be the one asked for, else neither the
        // screen changes nor sessionOpened() is emitted.
        m_store.workspace().restoreSession(calls.first());
        if (!m_store.workspace().isViewingRestoredSession().value()
            || m_store.contextState().currentSessionID != summary.session.id)
            co_return;
        // A call is shown on the live surface, the opened one as a recorded one.
        m_store.navigation().showScreen(AppScreen::live);
        Q_EMIT sessionOpened(summary.session.id);
    });
}

void HistoryFacade::deleteSession(const QUuid &id)
{
    m_store.workspace().deleteSession(id);
}

void HistoryFacade::clearAllHistory()
{
    m_store.workspace().clearAllHistory();
}

void HistoryFacade::undoLastImport()
{
    m_store.historyImport().undoLast();
    // Also advances the generation, so a check begun before the undo cannot put its older answer
    // back.
    reloadUndoableImport();
}

void HistoryFacade::openImportedHistory()
{
    m_store.historyImport().openHistory();
}

void HistoryFacade::togglePastCall(const QUuid &sessionID)
{
    m_store.workspace().togglePastCallContext(sessionID);
}

void HistoryFacade::reloadUndoableImport()
{
    // Reloads may overlap, as the constructor, two notifiers, an undo and outside callers start
    // them; only the latest one may write the property.
    const quint64 generation = ++m_undoGeneration;
    m_tasks->spawn([this, generation](TaskContext context) -> QCoro::Task<void> {
        std::optional<HistoryImportBatch> batch;
        try {
            batch = co_await m_store.historyImport().readUndoableBatch(context);
        } catch (const Error &) {
            // On failure the property keeps its last value.
            co_return;
        }
        if (generation != m_undoGeneration)
            co_return;
        PropertyBatch properties;
        properties.set(m_canUndoImport, batch.has_value());
    });
}

} // namespace velmora

#include "moc_HistoryFacade.cpp"
