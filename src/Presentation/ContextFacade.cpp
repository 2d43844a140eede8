#include "ContextFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "ChangeCoalescer.h"
#include "Config/Config.h"
#include "Context/ContextImporter.h"
#include "ContextPanelText.h"
#include "MCP/MCPConnectionManager.h"
#include "Persistence/ChatArchiveStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"
#include "Presentation/ChatArchiveSearch.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

std::optional<AppliedMeeting> appliedMeetingOf(const std::optional<appstate::AppliedMeetingContext> &context)
{
    if (!context)
        return std::nullopt;
    return AppliedMeeting { context->meetingID, context->contextFileName };
}

std::optional<SyncedCalendarMeeting> syncedMeetingOf(const std::optional<appstate::SyncedCalendarEvent> &event)
{
    if (!event)
        return std::nullopt;
    return SyncedCalendarMeeting { event->id, event->title };
}

} // namespace

ContextFacade::ContextFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
    , m_tasks(std::make_unique<TaskScope>())
{
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.assistant().suggestedMeetingTitle);
    m_changes->watch(store.callContext().meetingNotesRTF());
    m_changes->watch(store.callContext().sendMeetingNotesWithAsks());
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.contextState().contextImporting);
    m_changes->watch(store.contextState().calendarImporting);
    m_changes->watch(store.transcriptEnhancement().importing());
    m_changes->watch(store.contextState().pendingAIDialogChoice);
    m_changes->watch(store.contextState().upcomingMeetings);
    m_changes->watch(store.contextState().dismissedMeetingIDs);
    m_changes->watch(store.contextState().prepMeetings);
    m_changes->watch(store.contextState().preparingEvent);
    m_changes->watch(store.contextState().prepLoading);
    m_changes->watch(store.contextState().meetingBriefs);
    m_changes->watch(store.contextState().syncedCalendarEvent);
    m_changes->watch(store.contextState().calendarSyncNote);
    m_changes->watch(store.contextState().appliedMeetingContext);
    refresh();
}

ContextFacade::~ContextFacade()
{
    m_tasks->close();
}

void ContextFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_meetingTitle, m_store.assistant().meetingTitle.value());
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
    batch.set(m_firefliesImporting, m_store.transcriptEnhancement().importing().value());
    batch.set(m_pendingAIDialogChoice, m_store.contextState().pendingAIDialogChoice.value());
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
    qsizetype sources = m_store.contextState().contextFiles.value().size();
    for (const ContextFolder &folder : m_store.contextState().contextFolders.value())
        sources += folder.files.size();
    if (!m_store.contextState().contextNotes.value().trimmed().isEmpty())
        ++sources;
    batch.set(m_contextSourceCount, int(sources));
}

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
    if (manager)
        for (const MCPServerDescriptor &server : manager->servers)
            if (manager->states.value(server.id) == MCPConnectionManager::ConnectionState::connected)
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

void ContextFacade::prefetchArchivePresence()
{
    const QString owner = m_store.accountScope().historyOwnerID();
    const quint64 revision = m_store.historyImport().chatArchiveRevision().value();
    if (m_archivePrefetching
        || (m_archivePresence && m_archivePresence->owner == owner && m_archivePresence->revision == revision))
        return;
    if (!m_archiveWorker)
        m_archiveWorker = std::make_shared<SerialExecutor>(u"ContextArchivePresence"_s);
    m_archivePrefetching = true;
    m_tasks->spawn([this, owner, revision](TaskContext context) -> QCoro::Task<void> {
        bool hasChats = false;
        try {
            hasChats = co_await async::runOn(*m_archiveWorker, context,
                [worker = m_archiveWorker, archive = m_store.historyImport().archiveStore(), owner](
                    TaskContext) -> QCoro::Task<bool> { co_return archive && !archive->list(owner).isEmpty(); });
        } catch (const CancellationError &) {
            co_return;
        }
        m_archivePrefetching = false;
        // Kept only while it still answers for this owner and this archive.
        if (owner == m_store.accountScope().historyOwnerID()
            && revision == m_store.historyImport().chatArchiveRevision().value())
            m_archivePresence = ArchivePresence { owner, revision, hasChats };
    });
}

bool ContextFacade::archivePresenceKnown() const
{
    return m_archivePresence && m_archivePresence->owner == m_store.accountScope().historyOwnerID()
        && m_archivePresence->revision == m_store.historyImport().chatArchiveRevision().value();
}

QList<ContextToolbarMenus::SetRow> ContextFacade::contextSetRows() const
{
    QList<ContextToolbarMenus::SetRow> rows;
    for (const ContextSet &set : m_store.eventPrep().contextSets())
        rows.append({ set.id, set.name, set.sourceCount() });
    return rows;
}

bool ContextFacade::canSaveContextSet() const
{
    const AppStateContextState &context = m_store.contextState();
    return !context.contextFiles.value().isEmpty() || !context.contextNotes.value().trimmed().isEmpty();
}

bool ContextFacade::applyWouldReplace() const
{
    const AppStateContextState &context = m_store.contextState();
    return !context.contextFiles.value().isEmpty() || !context.contextNotes.value().isEmpty();
}

int ContextFacade::preparedMeetingCount(const QUuid &setID) const
{
    const QList<EventContextBinding> bindings = m_store.contextState().eventBindings.value();
    return int(std::count_if(bindings.cbegin(), bindings.cend(),
        [&](const EventContextBinding &binding) { return binding.contextSetID == setID; }));
}

bool ContextFacade::eventPrepEnabled() const
{
    return Config::eventPrepEnabled(m_store.userDefaults());
}

bool ContextFacade::googleHasCalendarScope() const
{
    return m_store.googleWorkspace().grantedServices().contains(GoogleService::calendar);
}

std::unique_ptr<ChatArchiveSearch> ContextFacade::makeChatArchiveSearch(QObject *parent)
{
    return std::make_unique<ChatArchiveSearch>(
        m_store.historyImport().archiveStore(), [this] { return m_store.accountScope().historyOwnerID(); },
        m_store.storeSleeperRef(), parent);
}

GoogleActionLease ContextFacade::captureGoogleActionLease()
{
    const std::optional<appstate::GoogleWorkspaceActionLease> lease
        = m_store.googleWorkspace().captureActionLease(true);
    if (!lease)
        return {};
    return GoogleActionLease { std::make_shared<const appstate::GoogleWorkspaceActionLease>(*lease) };
}

void ContextFacade::importContextFiles(const QList<QUrl> &urls)
{
    QList<AttachmentRequest> requests;
    for (const QUrl &url : urls)
        requests.append({ QUuid::createUuid(), url });
    m_store.contextImport().importContext(requests);
}

void ContextFacade::attachContextFolder(const QUrl &url)
{
    m_store.contextImport().attachContextFolder({ QUuid::createUuid(), url });
}

void ContextFacade::rescanContextFolder(const QUuid &id)
{
    // Attaching a folder already attached under its path reads it again.
    for (const ContextFolder &folder : m_store.contextState().contextFolders.value())
        if (folder.id == id) {
            attachContextFolder(QUrl::fromLocalFile(folder.path));
            return;
        }
}

void ContextFacade::detachContextFolder(const QUuid &id)
{
    m_store.contextImport().detachContextFolder(id);
}

void ContextFacade::removeContextFile(const QUuid &id)
{
    m_store.contextImport().removeContextFile(id);
}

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

void ContextFacade::chooseAIDialog(const AIDialogImport::Conversation &conversation)
{
    m_store.historyImport().chooseConversation(conversation);
}

void ContextFacade::cancelAIDialogChoice()
{
    m_store.contextImport().cancelAIDialogChoice();
}

void ContextFacade::attachArchivedConversation(const QString &id)
{
    m_store.historyImport().attachArchivedConversation(id);
}

void ContextFacade::importFromFireflies()
{
    std::optional<appstate::FirefliesWorkspaceLease> lease = m_store.transcriptEnhancement().captureImportLease();
    if (!lease)
        return;
    m_tasks->spawn([this, lease = std::move(*lease)](TaskContext context) -> QCoro::Task<void> {
        co_await m_store.transcriptEnhancement().importAndEnhance(std::move(context), lease);
    });
}

void ContextFacade::pullCalendarAgenda()
{
    const std::optional<appstate::GoogleWorkspaceActionLease> lease
        = m_store.googleWorkspace().captureActionLease(true);
    if (!lease)
        return;
    // The calendar read of the meetings ahead, under the lease just taken.
    m_store.eventPrep().startLoadPrepMeetings(lease);
}

void ContextFacade::selectConnectedAppsSettings()
{
    m_store.navigation().selectSettingsTab(SettingsTab::connectedApps);
}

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

} // namespace velmora
