/*
 * Turns the app state's context data into bindable properties for the views and passes the views'
 * actions back to the store's services. State flows one way: watched store values trigger one of
 * two coalescers, which run `refresh()` or `refreshPastCalls()` to copy the values into
 * properties. Actions don't set those properties themselves; the store changes first and the next
 * refresh shows the result. Saved calls have a coalescer of their own because listing them must
 * not follow ordinary edits. Asynchronous work runs in two task scopes that the destructor closes.
 * Link access and the archived-chat answer are worked out here from several services rather than
 * copied.
 */
#include "ContextFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CalendarAgenda/CalendarSync.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/ContextSuggestions/ContextSuggestions.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Context/ContextImporter.h"
#include "ContextPanelText.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Integrations/SourceURL.h"
#include "Models/MCP/NotionExport.h"
#include "Persistence/ChatArchiveStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/ChatArchiveSearch.h"
#include "Presentation/MCPImportFlow.h"

#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Keeps just the meeting id and the file name from the store's context. No applied meeting stays
// `nullopt`, so a view can tell "none" from a meeting with empty fields.
std::optional<AppliedMeeting> appliedMeetingOf(const std::optional<appstate::AppliedMeetingContext> &context)
{
    if (!context)
        return std::nullopt;
    return AppliedMeeting { context->meetingID, context->contextFileName };
}

// The same narrowing for the synced calendar event: id and title go through, and the absence of an
// event is preserved.
std::optional<SyncedCalendarMeeting> syncedMeetingOf(const std::optional<appstate::SyncedCalendarEvent> &event)
{
    if (!event)
        return std::nullopt;
    return SyncedCalendarMeeting { event->id, event->title };
}

// Gives each URL a fresh id, so the same file picked twice becomes two distinct requests. The
// order of the URLs is kept, and an empty list yields an empty list.
QList<AttachmentRequest> requestsFor(const QList<QUrl> &urls)
{
    QList<AttachmentRequest> items;
    items.reserve(urls.size());
    for (const QUrl &url : urls)
        items.append(AttachmentRequest { QUuid::createUuid(), url });
    return items;
}

// Ties a completion callback to the facade's lifetime. The import runs in the store and may finish
// after the facade is gone; the callback is then dropped instead of running against destroyed
// views.
AttachmentsDone guarded(ContextFacade *facade, AttachmentsDone done)
{
    // An empty callback stays empty. Wrapping it would produce a callable that looks set and
    // throws `std::bad_function_call` when the import finishes.
    if (!done)
        return {};
    // The guard covers the facade only. A caller whose callback touches some other object has to
    // guard that object itself.
    return [self = QPointer<ContextFacade>(facade), done = std::move(done)](const QList<AttachmentOutcome> &outcomes) {
        if (self)
            done(outcomes);
    };
}

} // namespace

// Both coalescers call back into this object, so they are its children and go with it. The watch
// lists below must name what `refresh()` and `refreshPastCalls()` read: a value read there but not
// watched would stay stale until something else triggered a refresh.
ContextFacade::ContextFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_pastCallChanges(new ChangeCoalescer([this] { refreshPastCalls(); }, this))
    , m_pastCallReads(std::make_unique<TaskScope>())
    , m_tasks(std::make_unique<TaskScope>())
{
    // Values copied by `refresh()`. A new property copied there needs its source added to this
    // list as well.
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.assistant().suggestedMeetingTitle);
    m_changes->watch(store.callContext().meetingNotesRTF());
    m_changes->watch(store.callContext().sendMeetingNotesWithAsks());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.contextState().contextImporting);
    m_changes->watch(store.contextState().calendarImporting);
    m_changes->watch(store.attachedFolders().scanning());
    m_changes->watch(store.transcriptEnhancement().importing());
    m_changes->watch(store.contextState().upcomingMeetings);
    m_changes->watch(store.contextState().dismissedMeetingIDs);
    m_changes->watch(store.contextState().prepMeetings);
    m_changes->watch(store.contextState().preparingEvent);
    m_changes->watch(store.contextState().prepLoading);
    m_changes->watch(store.contextState().meetingBriefs);
    m_changes->watch(store.contextState().syncedCalendarEvent);
    m_changes->watch(store.contextState().calendarSyncNote);
    m_changes->watch(store.contextState().appliedMeetingContext);
    m_changes->watch(store.contextState().pendingAIDialogChoice);
    m_changes->watch(store.assistant().attaching);
    m_changes->watch(store.composer().pendingImages());
    // What the prompt-visible files depend on besides the lists: the account and its owner.
    m_changes->watch(store.contextState().kestromConnected);
    m_changes->watch(store.contextState().accountDataOwnerRevision);
    m_changes->watch(store.contextState().liveHistorySuggestions);
    m_changes->watch(store.contextState().storedContextSets);
    m_changes->watch(store.contextState().eventBindings);
    // Which sets and files the account may see follows the account.
    m_changes->watch(store.contextState().accountDataOwnerRevision);
    m_changes->watch(store.eventPrep().prepSuggestions());
    m_changes->watch(store.contextSuggestions().contextSuggestions());
    // What the link sheet's access notes follow: the Google grant, the Microsoft grant and the
    // connector manager's published state. The Microsoft services can change with no connected
    // flag moving (an older grant's services moved into the settings at launch).
    m_changes->watch(store.googleWorkspace().connected());
    m_changes->watch(store.googleWorkspace().connecting());
    m_changes->watch(store.googleWorkspace().grantExpired());
    m_changes->watch(store.contextState().microsoftConnected);
    m_changes->watch(store.contextState().microsoftConnecting);
    m_changes->watch(store.microsoftGrant().settingsWrites());
    // The connector manager announces changes by a signal rather than a bindable value, so it
    // can't be watched like the rest and is connected separately.
    followConnectors();
    // Called directly, so the properties already hold the store's values when the constructor
    // returns and a view can read them without waiting for a change.
    refresh();
    // The past calls follow the list, the live call and the account, and only them: neither a
    // keystroke in the notes nor a new transcript line lists the saved calls again.
    m_pastCallChanges->watch(store.savedCalls().savedSessions());
    m_pastCallChanges->watch(store.recording().status());
    m_pastCallChanges->watch(store.contextState().kestromConnected);
    m_pastCallChanges->watch(store.contextState().sessionEpoch);
    m_pastCallChanges->watch(store.contextState().accountDataOwnerRevision);
    // The first fill of the past-call properties, which `refresh()` doesn't touch.
    refreshPastCalls();
}

// The tasks capture `this` and use members after they resume. Closing the scopes in the
// destructor's body does it while the members are still alive, before their own destruction
// begins.
ContextFacade::~ContextFacade()
{
    m_pastCallReads->close();
    m_tasks->close();
}

// Copies the store's current values into the properties in one pass through a single batch. It is
// written to be run at any time and any number of times: it reads the whole state again and
// depends on no record of what changed.
void ContextFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_meetingTitle, m_store.assistant().meetingTitle.value());
    // An optional without a value is shown as an empty one here and in the similar lines below, so
    // a reader of these properties can't tell "absent" from "empty".
    batch.set(m_suggestedMeetingTitle, m_store.assistant().suggestedMeetingTitle.value().value_or(QString()));
    batch.set(m_meetingNotesRTF, m_store.callContext().meetingNotesRTF().value().value_or(QByteArray()));
    // Follows the notes and the switch, both watched above.
    batch.set(m_meetingNotesForPrompt, m_store.callContext().meetingNotesForPrompt().value_or(QString()));
    batch.set(m_sendMeetingNotesWithAsks, m_store.callContext().sendMeetingNotesWithAsks().value());
    batch.set(m_contextFiles, m_store.contextState().contextFiles.value());
    batch.set(m_contextFolders, m_store.contextState().contextFolders.value());
    batch.set(m_contextNotes, m_store.contextState().contextNotes.value());
    batch.set(m_contextImporting, m_store.contextState().contextImporting.value());
    batch.set(m_calendarImporting, m_store.contextState().calendarImporting.value());
    batch.set(m_folderScanning, m_store.attachedFolders().scanning().value().value_or(QString()));
    batch.set(m_firefliesImporting, m_store.transcriptEnhancement().importing().value());
    // True when files, folders or notes hold something. With no files, no folders and a one-word
    // note it is true; pending images alone leave it false.
    batch.set(m_hasClearableContext,
        !m_store.contextState().contextFiles.value().isEmpty()
            || !m_store.contextState().contextFolders.value().isEmpty()
            || !m_store.contextState().contextNotes.value().isEmpty());
    batch.set(m_upcomingMeetings, m_store.contextState().upcomingMeetings.value());
    batch.set(m_dismissedMeetingIDs, m_store.contextState().dismissedMeetingIDs.value());
    batch.set(m_prepMeetings, m_store.contextState().prepMeetings.value());
    batch.set(m_preparingEvent, m_store.contextState().preparingEvent.value());
    batch.set(m_prepLoading, m_store.contextState().prepLoading.value());
    batch.set(m_meetingBriefs, m_store.contextState().meetingBriefs.value());
    batch.set(m_syncedCalendarEvent, syncedMeetingOf(m_store.contextState().syncedCalendarEvent.value()));
    batch.set(m_calendarSyncNote, m_store.contextState().calendarSyncNote.value());
    batch.set(m_appliedMeetingContext, appliedMeetingOf(m_store.contextState().appliedMeetingContext.value()));
    // The source count and the character total are computed by the import service from the lists,
    // so they are read in the same pass as the lists they describe.
    batch.set(m_contextSourceCount, m_store.contextImport().totalContextSources());
    batch.set(m_totalContextChars, qint64(m_store.contextImport().totalContextChars()));
    batch.set(m_pendingImages, m_store.composer().pendingImages().value());
    batch.set(m_pendingAIDialogChoice, m_store.contextState().pendingAIDialogChoice.value());
    batch.set(m_attaching, m_store.assistant().attaching.value());
    batch.set(m_liveHistorySuggestions, m_store.contextState().liveHistorySuggestions.value());
    // The sets and both source counts are computed by calls and are not watched themselves. They
    // stay current because the stored sets, the context lists and the account values are watched.
    const appstate::EventPrep &prep = m_store.eventPrep();
    batch.set(m_contextSets, prep.contextSets());
    batch.set(m_savableContextSourceCount, int(prep.savableContextSourceCount()));
    batch.set(m_replaceableContextSourceCount, int(prep.replaceableContextSourceCount()));
    batch.set(m_eventBindings, m_store.contextState().eventBindings.value());
    batch.set(m_prepSuggestions, prep.prepSuggestions().value());
    batch.set(m_contextSuggestions, m_store.contextSuggestions().contextSuggestions().value());
    // The store's manager may have been replaced since the last pass. Following it before the
    // access mask is computed means later changes of the manager now in use will schedule a
    // refresh.
    followConnectors();
    batch.set(m_linkSourceAccess, currentLinkAccess());
}

// Returns at once; the outcomes arrive through `done`, provided the facade still exists by then.
void ContextFacade::importContext(const QList<QUrl> &urls, AttachmentsDone done)
{
    m_store.contextImport().importContext(requestsFor(urls), guarded(this, std::move(done)));
}

void ContextFacade::attachImages(const QList<QUrl> &urls, AttachmentsDone done)
{
    m_store.contextImport().attachImages(requestsFor(urls), guarded(this, std::move(done)));
}

// Unlike files and images, media needs a lease from the import service. It is taken at the moment
// of the call, together with the requests it covers.
void ContextFacade::attachMedia(const QList<QUrl> &urls, AttachmentsDone done)
{
    appstate::ContextImport &import = m_store.contextImport();
    import.attachMedia(requestsFor(urls), import.mediaLease(), guarded(this, std::move(done)));
}

void ContextFacade::removeImage(const QUuid &id)
{
    m_store.contextImport().removeImage(id);
}

// The view knows a conversation by its id only, so the full conversation is looked up in the
// pending choice. An id no longer in that list, for example after the choice was dismissed, does
// nothing.
void ContextFacade::chooseAIDialog(const QString &conversationID)
{
    for (const AIDialogImport::Conversation &conversation : m_store.contextState().pendingAIDialogChoice.value())
        if (conversation.id == conversationID) {
            m_store.contextImport().chooseAIDialog(conversation);
            return;
        }
}

void ContextFacade::dismissAIDialogChoice()
{
    m_store.contextImport().dismissAIDialogChoice();
}

// Builds an import flow for one connector, or for no particular one when `serverID` is empty. The
// flow is a child of this facade. Callers must handle a null result, which means the app has no
// connector manager at present.
MCPImportFlow *ContextFacade::connectorImport(const QString &serverID)
{
    MCPConnectionManager *manager = m_store.assistant().mcp.data();
    if (!manager)
        return nullptr;
    AppState &store = m_store;
    // The flow gets the current call's id as text and hands it back with each file, so a file is
    // filed under the call id it was given rather than whichever call is open on arrival. The text
    // has no braces, a form `QUuid::fromString` accepts. The callbacks hold the store, not this
    // facade.
    return new MCPImportFlow(
        manager, [&store] { return store.contextState().currentSessionID.toString(QUuid::WithoutBraces); },
        [&store](const QString &callID, const ImportedContextFile &file) {
            store.contextImport().appendFileForCall(QUuid::fromString(callID), file);
        },
        serverID.isEmpty() ? std::nullopt : std::optional<QString>(serverID), this);
}

// Kept apart from `refresh()` because these two values come from the saved calls. Merging them
// would list the calls again on each edit of the notes or the title.
void ContextFacade::refreshPastCalls()
{
    PropertyBatch batch;
    batch.set(m_liveHistoryEligibleSessions, m_store.savedCalls().liveHistoryEligibleSessions());
    batch.set(m_hasPastCallHistory, m_store.savedCalls().hasPastCallHistory());
}

std::optional<SavedSessionSummary> ContextFacade::previewPastCall(const QUuid &sessionID) const
{
    return m_store.workspace().previewPastCall(sessionID);
}

// Reads the whole call in a task and passes it to `done`, while `previewPastCall()` answers
// immediately with a summary. The result is optional, so `done` must cope with a call that yielded
// nothing.
void ContextFacade::openPastCall(
    const QUuid &sessionID, QObject *receiver, std::function<void(std::optional<SavedSession>)> done)
{
    // The receiver is held weakly, because the view that asked may close during the read. If it is
    // gone, or was null to begin with, `done` isn't called at all.
    m_pastCallReads->spawn([this, sessionID, receiver = QPointer<QObject>(receiver), done = std::move(done)](
                               TaskContext context) -> QCoro::Task<void> {
        std::optional<SavedSession> read = co_await m_store.workspace().openPastCall(context, sessionID);
        if (receiver)
            done(std::move(read));
    });
}

std::optional<QList<QUuid>> ContextFacade::attachedPastCallLines(const QUuid &sessionID) const
{
    return m_store.workspace().attachedPastCallLines(sessionID);
}

// The answer says whether the context changed. The coalescer is flushed before returning, so a
// caller that reads the properties next sees the new context instead of waiting for the scheduled
// refresh.
bool ContextFacade::addPastCallContext(const QUuid &sessionID, const std::optional<QList<QUuid>> &selecting)
{
    const bool changed = m_store.workspace().addPastCallContext(sessionID, selecting);
    m_changes->flush();
    return changed;
}

// For a call already in memory, such as one delivered by `openPastCall()`; it needs no lookup by
// id. The selected lines come as a set here and as a list in the overload above.
bool ContextFacade::addPastCallContext(const SavedSession &call, const std::optional<QSet<QUuid>> &selecting)
{
    const bool changed = m_store.workspace().addPastCallContext(call, selecting);
    m_changes->flush();
    return changed;
}

bool ContextFacade::removePastCallContext(const QUuid &sessionID)
{
    const bool changed = m_store.workspace().removePastCallContext(sessionID);
    m_changes->flush();
    return changed;
}

// Counts bindings to one set as of the last refresh, since it reads the property and not the
// store. Bindings to sets A, A and B give 2 for A, 1 for B and 0 for an unknown id.
int ContextFacade::preparedMeetingCount(const QUuid &setID) const
{
    // A local copy, so both iterators below belong to the same list.
    const QList<EventContextBinding> bindings = m_eventBindings.value();
    return int(std::count_if(bindings.cbegin(), bindings.cend(),
        [&](const EventContextBinding &binding) { return binding.contextSetID == setID; }));
}

bool ContextFacade::saveContextSet(const QString &name)
{
    return m_store.eventPrep().saveContextSet(name);
}

// Keeps exactly one connection, to the manager now in use. It runs on each refresh, so the early
// return matters: without it the connections would pile up and one change would schedule many
// refreshes.
void ContextFacade::followConnectors()
{
    MCPConnectionManager *current = m_store.assistant().mcp.data();
    if (current == m_followedConnectors)
        return;
    // On the first call there is no connection yet; disconnecting an empty handle does nothing.
    QObject::disconnect(m_connectorsConnection);
    m_followedConnectors = current;
    if (current)
        m_connectorsConnection
            = connect(current, &MCPConnectionManager::publishedStateChanged, m_changes, &ChangeCoalescer::schedule);
}

// Packs the usable source kinds into a bit mask, one bit per kind at the position of its raw
// value. A kind with raw value 2 contributes 4, and one with raw value 0 contributes 1, so both
// together give 5. Raw values must stay below 32 to fit.
quint32 ContextFacade::currentLinkAccess() const
{
    const QList<GoogleService> google = m_store.googleWorkspace().grantedServices();
    const QList<MicrosoftService> microsoft = m_store.grounding().grantedMicrosoftServices();
    const MCPConnectionManager *connectors = m_store.assistant().mcp.data();
    // Google and Microsoft kinds depend on the matching granted service; Notion depends on the
    // connector manager. The switch has no default, so a new kind needs a case of its own here or
    // it counts as not accessible.
    const auto has = [&](SourceKind kind) {
        switch (kind) {
        case SourceKind::doc:
            return google.contains(GoogleService::docs);
        case SourceKind::sheet:
            return google.contains(GoogleService::sheets);
        case SourceKind::slides:
            return google.contains(GoogleService::slides);
        case SourceKind::form:
            return google.contains(GoogleService::forms);
        case SourceKind::oneDrive:
            return microsoft.contains(MicrosoftService::files);
        case SourceKind::oneNote:
            return microsoft.contains(MicrosoftService::oneNote);
        case SourceKind::notion:
            // The null check comes first because the app can run without a manager; Notion then
            // has no access.
            return connectors && connectors->prefersMCP(QString::fromUtf16(NotionExport::serverID));
        }
        return false;
    };
    quint32 access = 0;
    for (const SourceKind kind : ContextSourceKinds::allKinds)
        if (has(kind))
            access |= 1u << ContextSourceKinds::rawValue(kind);
    return access;
}

// The result tells the link sheet whether the import was started, not whether it succeeded. False
// keeps the sheet and the typed link available for another try.
bool ContextFacade::attachLinkedSource(SourceKind kind, const QString &link)
{
    // A second import would be dropped once the sheet closed, and the link with it: the sheet
    // stays open until the running one ends.
    if (m_store.contextState().contextImporting.value())
        return false;
    switch (kind) {
    case SourceKind::notion:
        return m_store.research().startNotionImport(link);
    case SourceKind::oneDrive:
    case SourceKind::oneNote:
        // Microsoft links carry no lease; only the Google kinds below capture one.
        startLinkImport(kind, link, std::nullopt);
        return true;
    case SourceKind::doc:
    case SourceKind::sheet:
    case SourceKind::slides:
    case SourceKind::form: {
        // A link-shared sheet reads without a grant, so a sheet asks for one only when it is there.
        const bool requiresGrant = kind != SourceKind::sheet || hasLinkAccess(SourceKind::sheet);
        // Required for docs, slides and forms, and for a sheet when access exists. With no access,
        // a sheet asks with `requiresGrant` false, while a doc asks with true.
        const std::optional<appstate::GoogleWorkspaceActionLease> lease
            = m_store.googleWorkspace().captureActionLease(requiresGrant);
        // Without a lease nothing has started, so the caller is told so and the link isn't lost.
        if (!lease)
            return false;
        startLinkImport(kind, link, lease);
        return true;
    }
    }
    return false;
}

// Translates the source kind into the suggestion service's own kind and starts the import with the
// lease it was given, if there is one.
void ContextFacade::startLinkImport(
    SourceKind kind, const QString &link, const std::optional<appstate::GoogleWorkspaceActionLease> &lease)
{
    using LinkKind = appstate::ContextSuggestions::LinkKind;
    const auto linkKind = [kind] {
        switch (kind) {
        case SourceKind::doc:
            return LinkKind::googleDoc;
        case SourceKind::sheet:
            return LinkKind::googleSheet;
        case SourceKind::slides:
            return LinkKind::googleSlides;
        case SourceKind::form:
            return LinkKind::googleForm;
        case SourceKind::oneDrive:
            return LinkKind::oneDrive;
        // Notion shares this branch only to complete the switch: `attachLinkedSource()` sends
        // Notion links to the research service and never here.
        case SourceKind::oneNote:
        case SourceKind::notion:
            break;
        }
        return LinkKind::oneNote;
    }();
    m_store.contextSuggestions().startLinkImport(linkKind, link, lease);
}

// A link that can't be read as a Google document still goes on, with an empty list, so the request
// is made without naming a document.
void ContextFacade::chooseFromDrive(const QString &link)
{
    QList<GoogleLinkedDocumentReference> references;
    if (const std::optional<GoogleLinkedDocumentReference> reference = SourceURL::googleReference(link))
        references.append(*reference);
    m_store.contextSuggestions().grantMeetingDocuments(references);
}

// Collects what the Add menu needs at the moment it opens. It reads the store directly instead of
// the properties, and it isn't const because it may renew the cached archive answer.
ContextToolbarMenus::AddInputs ContextFacade::addMenuInputs()
{
    const AppStateContextState &context = m_store.contextState();
    const QList<GoogleService> google = m_store.googleWorkspace().grantedServices();
    const QSet<MicrosoftService> microsoft = m_store.microsoftGrant().grantedServices();
    const MCPConnectionManager *manager = m_store.assistant().mcp.data();
    const appstate::TranscriptEnhancement &enhancement = m_store.transcriptEnhancement();

    ContextToolbarMenus::AddInputs inputs;
    inputs.contextImporting = context.contextImporting.value();
    inputs.googleHasDocsScope = google.contains(GoogleService::docs);
    inputs.googleHasSlidesScope = google.contains(GoogleService::slides);
    inputs.googleHasFormsScope = google.contains(GoogleService::forms);
    inputs.googleHasCalendarScope = google.contains(GoogleService::calendar);
    inputs.microsoftHasFilesScope = microsoft.contains(MicrosoftService::files);
    inputs.microsoftHasOneNoteScope = microsoft.contains(MicrosoftService::oneNote);
    // A connector is used when it is connected or authorised.
    const auto preferred
        = [manager](const QString &id) { return manager && (manager->isConnected(id) || manager->prefersMCP(id)); };
    inputs.notionPreferred = preferred(u"notion"_s);
    inputs.firefliesPreferred = preferred(u"fireflies"_s);
    inputs.eventPrepEnabled = eventPrepEnabled();
    inputs.transcriptEmpty = m_store.recordingState().transcript.value().isEmpty();
    inputs.firefliesImporting = enhancement.importing().value();
    inputs.enhancingTranscript = enhancement.enhancing().value();
    inputs.calendarImporting = context.calendarImporting.value();
    // Lists only servers connected now, in the manager's order. A server that is merely authorised
    // can count as preferred above and still be missing here.
    if (manager)
        for (const MCPServerDescriptor &server : manager->servers())
            if (manager->state(server.id).isConnected())
                inputs.connectedServers.append({ server.id, server.name, server.symbol });
    inputs.filesToolTip = ContextImporter::pickerSummary();

    // The archive is read again only when this store changed it or the owner changed.
    const QString owner = m_store.accountScope().historyOwnerID();
    const quint64 revision = m_store.historyImport().chatArchiveRevision().value();
    if (!m_archivePresence || m_archivePresence->owner != owner || m_archivePresence->revision != revision) {
        const std::shared_ptr<const ChatArchiveStore> &archive = m_store.historyImport().archiveStore();
        m_archivePresence = ArchivePresence { owner, revision, archive && !archive->list(owner).isEmpty() };
    }
    inputs.hasArchivedChats = m_archivePresence->hasChats;
    return inputs;
}

// Works out the archived-chat answer on a worker ahead of the menu. It does nothing when a read is
// already under way or the stored answer matches the current owner and revision.
void ContextFacade::prefetchArchivePresence()
{
    const QString owner = m_store.accountScope().historyOwnerID();
    const quint64 revision = m_store.historyImport().chatArchiveRevision().value();
    if (m_archivePrefetching
        || (m_archivePresence && m_archivePresence->owner == owner && m_archivePresence->revision == revision))
        return;
    // Created on first use and then kept, so later reads share one serial worker.
    if (!m_archiveWorker)
        m_archiveWorker = std::make_shared<SerialExecutor>(u"ContextArchivePresence"_s);
    // Set before the task is spawned, so a second call made meanwhile doesn't start another read.
    m_archivePrefetching = true;
    m_tasks->spawn([this, owner, revision](TaskContext context) -> QCoro::Task<void> {
        bool hasChats = false;
        try {
            // The read gets its own shared pointers to the worker and the archive and a copy of
            // the owner, so it uses no member of the facade while off its thread.
            hasChats = co_await async::runOn(*m_archiveWorker, context,
                [worker = m_archiveWorker, archive = m_store.historyImport().archiveStore(), owner](
                    TaskContext) -> QCoro::Task<bool> { co_return archive && !archive->list(owner).isEmpty(); });
        } catch (const CancellationError &) {
            co_return;
        }
        // Cleared before the check below, so a result that turns out to be outdated doesn't block
        // the next prefetch. If the revision moved from 4 to 5 during the read, the answer for 4
        // is dropped.
        m_archivePrefetching = false;
        // Kept only while it still answers for this owner and this archive.
        if (owner == m_store.accountScope().historyOwnerID()
            && revision == m_store.historyImport().chatArchiveRevision().value())
            m_archivePresence = ArchivePresence { owner, revision, hasChats };
    });
}

// True when `addMenuInputs()` can answer from the cache. It compares the same owner and revision,
// and the two conditions must stay alike.
bool ContextFacade::archivePresenceKnown() const
{
    return m_archivePresence && m_archivePresence->owner == m_store.accountScope().historyOwnerID()
        && m_archivePresence->revision == m_store.historyImport().chatArchiveRevision().value();
}

// Reads the sets from the store rather than the property, so a row is current even when a refresh
// is still pending.
QList<ContextToolbarMenus::SetRow> ContextFacade::contextSetRows() const
{
    QList<ContextToolbarMenus::SetRow> rows;
    for (const ContextSet &set : m_store.eventPrep().contextSets())
        rows.append({ set.id, set.name, set.sourceCount() });
    return rows;
}

// Looked up in the user defaults on each call and not held here, so a changed setting counts from
// the next call.
bool ContextFacade::eventPrepEnabled() const
{
    return Config::eventPrepEnabled(m_store.userDefaults());
}

bool ContextFacade::googleHasCalendarScope() const
{
    return m_store.googleWorkspace().grantedServices().contains(GoogleService::calendar);
}

// The owner is passed as a function, so the search can ask for the account in use at that time
// instead of keeping the one from its creation. The function uses this facade, which therefore has
// to outlive the search's use of it.
std::unique_ptr<ChatArchiveSearch> ContextFacade::makeChatArchiveSearch(QObject *parent)
{
    return std::make_unique<ChatArchiveSearch>(
        m_store.historyImport().archiveStore(), [this] { return m_store.accountScope().historyOwnerID(); },
        m_store.storeSleeperRef(), parent);
}

// Captures a lease that requires a grant and wraps it in a shared pointer, so copies of the result
// refer to one lease. An empty result means no lease was to be had, and callers must check for it.
GoogleActionLease ContextFacade::captureGoogleActionLease()
{
    const std::optional<appstate::GoogleWorkspaceActionLease> lease
        = m_store.googleWorkspace().captureActionLease(true);
    if (!lease)
        return {};
    return GoogleActionLease { std::make_shared<const appstate::GoogleWorkspaceActionLease>(*lease) };
}

// The variant without a callback, for callers that don't need the outcomes; `importContext()`
// reports them.
void ContextFacade::importContextFiles(const QList<QUrl> &urls)
{
    QList<AttachmentRequest> requests;
    for (const QUrl &url : urls)
        requests.append({ QUuid::createUuid(), url });
    m_store.contextImport().importContext(requests);
}

void ContextFacade::removeContextFile(const QUuid &id)
{
    m_store.contextImport().removeContextFile(id);
}

// Shows a picker failure through the call's last error, the text depending on whether a folder or
// files were being chosen.
void ContextFacade::reportImporterFailure(bool folderMode, const QString &reason)
{
    m_store.callContext().setLastError(ContextPanelText::importerFailure(folderMode, reason));
}

void ContextFacade::setContextNotes(const QString &notes)
{
    m_store.contextImport().setContextNotes(notes);
}

void ContextFacade::clearAllContext()
{
    m_store.contextImport().clearAllContext();
}

void ContextFacade::applyContextSet(const QUuid &id)
{
    m_store.eventPrep().applyContextSet(id);
}

void ContextFacade::deleteContextSet(const QUuid &id)
{
    m_store.eventPrep().deleteContextSet(id);
}

void ContextFacade::attachArchivedConversation(const QString &id)
{
    m_store.historyImport().attachArchivedConversation(id);
}

// The lease is captured before the task is spawned, so the import is bound to the state at the
// time of the request. With no lease, no task starts and nothing is reported from here.
void ContextFacade::importFromFireflies()
{
    std::optional<appstate::FirefliesWorkspaceLease> lease = m_store.transcriptEnhancement().captureImportLease();
    if (!lease)
        return;
    m_tasks->spawn([this, lease = std::move(*lease)](TaskContext context) -> QCoro::Task<void> {
        co_await m_store.transcriptEnhancement().importAndEnhance(std::move(context), lease);
    });
}

void ContextFacade::selectConnectedAppsSettings()
{
    m_store.navigation().selectSettingsTab(SettingsTab::connectedApps);
}

// Empty notes are stored as absent, not as an empty document. `refresh()` turns absent back into
// an empty byte array, so the editor sees the same value it sent.
void ContextFacade::updateMeetingNotes(const QByteArray &rtf)
{
    m_store.callContext().updateMeetingNotes(rtf.isEmpty() ? std::nullopt : std::optional<QByteArray>(rtf));
}

void ContextFacade::setSendMeetingNotesWithAsks(bool enabled)
{
    m_store.callContext().setSendMeetingNotesWithAsks(enabled);
}

void ContextFacade::setMeetingTitle(const QString &title)
{
    m_store.callContext().setMeetingTitle(title);
}

void ContextFacade::acceptSuggestedMeetingTitle()
{
    m_store.callContext().acceptSuggestedMeetingTitle();
}

void ContextFacade::dismissSuggestedMeetingTitle()
{
    m_store.callContext().dismissSuggestedMeetingTitle();
}

void ContextFacade::pullAgenda()
{
    m_store.calendarSync().startPullAgenda();
}

void ContextFacade::acceptContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion)
{
    m_store.contextSuggestions().acceptContextSuggestion(suggestion);
}

void ContextFacade::rejectContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion)
{
    m_store.contextSuggestions().rejectContextSuggestion(suggestion);
}

void ContextFacade::grantMeetingDocuments(const QList<GoogleLinkedDocumentReference> &references)
{
    m_store.contextSuggestions().grantMeetingDocuments(references);
}

// This and the five link imports after it start directly, with no lease and no check for a running
// import. `attachLinkedSource()` is the path that does both and tells the caller whether it
// started.
void ContextFacade::importGoogleDoc(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleDoc, link);
}

void ContextFacade::importGoogleSheet(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleSheet, link);
}

void ContextFacade::importGoogleSlides(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleSlides, link);
}

void ContextFacade::importGoogleForm(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::googleForm, link);
}

void ContextFacade::importOneDriveFile(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::oneDrive, link);
}

void ContextFacade::importOneNotePage(const QString &link)
{
    m_store.contextSuggestions().startLinkImport(appstate::ContextSuggestions::LinkKind::oneNote, link);
}

// The id made here identifies this request, so attaching the same folder twice sends two separate
// requests.
void ContextFacade::attachContextFolder(const QUrl &url)
{
    m_store.attachedFolders().attachContextFolder(AttachmentRequest { QUuid::createUuid(), url });
}

void ContextFacade::rescanContextFolder(const QUuid &id)
{
    m_store.attachedFolders().rescanContextFolder(id);
}

void ContextFacade::detachContextFolder(const QUuid &id)
{
    m_store.attachedFolders().detachContextFolder(id);
}

// Takes no folder id: the call is made for the scans as a whole, not for one folder.
void ContextFacade::cancelFolderScans()
{
    m_store.attachedFolders().cancelScans();
}

} // namespace velmora

#include "moc_ContextFacade.cpp"
