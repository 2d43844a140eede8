/*
 * Mirrors parts of the store into bindable properties for the dock and passes the dock's commands
 * on to the store. Changes to the watched fields reach a ChangeCoalescer, whose callback is
 * refresh(); that recomputes every property from the store instead of patching single ones.
 * Commands set no property themselves, so their effect shows once the store has changed and
 * refresh() has run. The connector manager can be replaced, so its watch is checked again on each
 * refresh.
 */
#include "PromptDockFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "MCP/MCPConnectionManager.h"

namespace velmora {

PromptDockFacade::PromptDockFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // A store field that refresh() starts to read needs a watch here as well, or its change shows
    // only when something else triggers a refresh.
    const AppStateAssistantState &assistant = store.assistant();
    m_changes->watch(assistant.researchIsRunning);
    m_changes->watch(assistant.callGoal);
    m_changes->watch(assistant.meetingTitle);
    m_changes->watch(assistant.suggestedGoal);
    m_changes->watch(assistant.mutedAppIDs);
    m_changes->watch(assistant.suggestionsSnoozedThisCall);
    m_changes->watch(store.liveWatches().blindSpotsEnabled());
    m_changes->watch(store.recording().status());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.savedCalls().savedSessions());
    m_changes->watch(store.contextState().liveHistorySuggestions);
    // Fills the properties before a view can read them, and sets up the first connector watch,
    // which the constructor does not do itself.
    refresh();
}

PromptDockFacade::~PromptDockFacade() = default;

void PromptDockFacade::watchConnectors()
{
    // The last manager's address is kept only for this comparison and is never dereferenced. An
    // unchanged manager keeps its notifier, so repeated refreshes do not stack up subscriptions.
    MCPConnectionManager *manager = m_store.assistant().mcp.data();
    if (manager == m_watchedManager)
        return;
    m_watchedManager = manager;
    // Destroying the old notifiers ends their subscriptions before the new manager is watched. The
    // new notifier has to be stored, since a QPropertyNotifier stops notifying once it is
    // destroyed.
    m_connectorWatch.clear();
    if (manager)
        m_connectorWatch.push_back(manager->capabilityRevision.addNotifier([this] { m_changes->schedule(); }));
}

void PromptDockFacade::reloadConnectors()
{
    // Refreshes directly instead of scheduling, so the connectors are read before this call
    // returns.
    refresh();
}

void PromptDockFacade::refresh()
{
    watchConnectors();
    const AppStateAssistantState &assistant = m_store.assistant();
    const AppStateContextState &context = m_store.contextState();
    PropertyBatch batch;
    batch.set(m_researchAvailable, m_store.research().connectedAppResearchAvailable());
    batch.set(m_researchRunning, assistant.researchIsRunning.value());
    // Filled by position: enabled, snoozed, recording, goal. The first three are all bool, so
    // swapping two of them would still compile.
    batch.set(m_blindSpots,
        BlindSpotSwitch { m_store.liveWatches().blindSpotsEnabled().value(),
            assistant.suggestionsSnoozedThisCall.value(),
            m_store.recording().status().value().kind == appstate::RecordingStatus::recording,
            assistant.effectiveCallGoal() });
    const QList<ImportedContextFile> files = context.contextFiles.value();
    batch.set(m_attachedContextCount,
        PromptDock::attachedContextCount(
            files.size(), context.contextFolders.value().size(), context.contextNotes.value()));

    // Only calls authorized for the current history owner become candidates. The list is built
    // even when the live call has suggestions of its own, in which case the rule ignores it.
    const appstate::SavedCalls &saved = m_store.savedCalls();
    QList<SavedCallEntry> visible;
    for (const SavedSessionSummary &summary :
        saved.authorized(saved.savedSessions().value(), m_store.accountScope().historyOwnerID()))
        visible.append({ summary.session.id, summary.displayTitle(), summary.rowMetaLine() });
    batch.set(m_pastCallSuggestions,
        PromptDock::pastCallSuggestions(context.liveHistorySuggestions.value(), visible, saved.deletedIDs()));
    batch.set(m_attachedPastCalls, PromptDock::attachedPastCalls(files));
    batch.set(m_hasPastCallHistory, saved.hasPastCallHistory());
    // Rows keep the order in which the store returns them; nothing is sorted here.
    QList<PastCallRow> rows;
    for (const SavedSessionSummary &summary :
        m_store.recording().isSessionLive() ? saved.liveHistoryEligibleSessions() : saved.historySessions())
        rows.append({ summary.session.id, summary.displayTitle(), summary.rowMetaLine() });
    batch.set(m_pastCalls, rows);
}

void PromptDockFacade::runResearch()
{
    m_store.research().runConnectedAppResearch();
}

void PromptDockFacade::setBlindSpotsEnabled(bool enabled)
{
    // m_blindSpots is left alone: the enabled flag is watched, so the switch follows the store
    // through refresh().
    m_store.liveWatches().setBlindSpotsEnabled(enabled);
}

void PromptDockFacade::resumeBlindSpots()
{
    m_store.liveWatches().resumeSuggestionsThisCall();
}

void PromptDockFacade::togglePastCall(const QUuid &sessionID)
{
    m_store.workspace().togglePastCallContext(sessionID);
}

} // namespace velmora

#include "moc_PromptDockFacade.cpp"
