#pragma once

#include "Context/AIDialogImport.h"
#include "Context/ContextFolder.h"
#include "Context/ContextSuggestionEngine.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/AIExchange.h"
#include "Models/AttachmentImport.h"
#include "Models/ContextSet.h"
#include "Models/EventContextBinding.h"
#include "Models/ImportedContextFile.h"
#include "Models/MeetingBrief.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Presentation/ContextSourceKinds.h"
#include "Presentation/ContextToolbarMenus.h"
#include "Presentation/GoogleActionLease.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class ChatArchiveSearch;
class MCPImportFlow;
class SerialExecutor;
class TaskScope;
namespace appstate {
struct GoogleWorkspaceActionLease;
}

// The calendar meeting whose context was applied to the call: what its banner names.
struct AppliedMeeting
{
    QString meetingID;
    QString contextFileName;

    bool operator==(const AppliedMeeting &) const = default;
};

// The calendar meeting the call follows.
struct SyncedCalendarMeeting
{
    QString id;
    QString title;

    bool operator==(const SyncedCalendarMeeting &) const = default;
};

// Meeting briefs by the id of their meeting.
using MeetingBriefsByID = QHash<QString, MeetingBrief>;

// What views show of the call's context (title, meeting notes, files, folders, notes and the saved
// sets), of calendar preparation (upcoming meetings, the meetings to prepare with the picked one's
// suggestions, preparations, briefs, the applied meeting and the calendar sync) and the commands
// they give it. Read-only: every change comes from the store, announced once after
// the store operation that made it.
class ContextFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString meetingTitle READ meetingTitle NOTIFY meetingTitleChanged BINDABLE bindableMeetingTitle)
    Q_PROPERTY(QString suggestedMeetingTitle READ suggestedMeetingTitle NOTIFY suggestedMeetingTitleChanged BINDABLE
            bindableSuggestedMeetingTitle)
    Q_PROPERTY(
        QByteArray meetingNotesRTF READ meetingNotesRTF NOTIFY meetingNotesRTFChanged BINDABLE bindableMeetingNotesRTF)
    Q_PROPERTY(QString meetingNotesForPrompt READ meetingNotesForPrompt NOTIFY meetingNotesForPromptChanged BINDABLE
            bindableMeetingNotesForPrompt)
    Q_PROPERTY(bool sendMeetingNotesWithAsks READ sendMeetingNotesWithAsks NOTIFY sendMeetingNotesWithAsksChanged
            BINDABLE bindableSendMeetingNotesWithAsks)
    Q_PROPERTY(QList<ImportedContextFile> contextFiles READ contextFiles NOTIFY contextFilesChanged BINDABLE
            bindableContextFiles)
    Q_PROPERTY(QList<ContextFolder> contextFolders READ contextFolders NOTIFY contextFoldersChanged BINDABLE
            bindableContextFolders)
    Q_PROPERTY(QString contextNotes READ contextNotes NOTIFY contextNotesChanged BINDABLE bindableContextNotes)
    Q_PROPERTY(
        bool contextImporting READ contextImporting NOTIFY contextImportingChanged BINDABLE bindableContextImporting)
    Q_PROPERTY(QString folderScanning READ folderScanning NOTIFY folderScanningChanged BINDABLE bindableFolderScanning)
    Q_PROPERTY(bool calendarImporting READ calendarImporting NOTIFY calendarImportingChanged BINDABLE
            bindableCalendarImporting)
    Q_PROPERTY(bool firefliesImporting READ firefliesImporting NOTIFY firefliesImportingChanged BINDABLE
            bindableFirefliesImporting)
    Q_PROPERTY(bool hasClearableContext READ hasClearableContext NOTIFY hasClearableContextChanged BINDABLE
            bindableHasClearableContext)
    Q_PROPERTY(QList<UpcomingMeeting> upcomingMeetings READ upcomingMeetings NOTIFY upcomingMeetingsChanged BINDABLE
            bindableUpcomingMeetings)
    Q_PROPERTY(QSet<QString> dismissedMeetingIDs READ dismissedMeetingIDs NOTIFY dismissedMeetingIDsChanged BINDABLE
            bindableDismissedMeetingIDs)
    Q_PROPERTY(
        QList<UpcomingMeeting> prepMeetings READ prepMeetings NOTIFY prepMeetingsChanged BINDABLE bindablePrepMeetings)
    Q_PROPERTY(std::optional<UpcomingMeeting> preparingEvent READ preparingEvent NOTIFY preparingEventChanged BINDABLE
            bindablePreparingEvent)
    Q_PROPERTY(bool prepLoading READ prepLoading NOTIFY prepLoadingChanged BINDABLE bindablePrepLoading)
    Q_PROPERTY(
        MeetingBriefsByID meetingBriefs READ meetingBriefs NOTIFY meetingBriefsChanged BINDABLE bindableMeetingBriefs)
    Q_PROPERTY(std::optional<SyncedCalendarMeeting> syncedCalendarEvent READ syncedCalendarEvent NOTIFY
            syncedCalendarEventChanged BINDABLE bindableSyncedCalendarEvent)
    Q_PROPERTY(
        QString calendarSyncNote READ calendarSyncNote NOTIFY calendarSyncNoteChanged BINDABLE bindableCalendarSyncNote)
    Q_PROPERTY(std::optional<AppliedMeeting> appliedMeetingContext READ appliedMeetingContext NOTIFY
            appliedMeetingContextChanged BINDABLE bindableAppliedMeetingContext)
    Q_PROPERTY(int contextSourceCount READ contextSourceCount NOTIFY contextSourceCountChanged BINDABLE
            bindableContextSourceCount)
    Q_PROPERTY(qint64 totalContextChars READ totalContextChars NOTIFY totalContextCharsChanged BINDABLE
            bindableTotalContextChars)
    Q_PROPERTY(int totalContextSources READ totalContextSources NOTIFY contextSourceCountChanged BINDABLE
            bindableContextSourceCount)
    Q_PROPERTY(
        QList<Attachment> pendingImages READ pendingImages NOTIFY pendingImagesChanged BINDABLE bindablePendingImages)
    Q_PROPERTY(QList<AIDialogImport::Conversation> pendingAIDialogChoice READ pendingAIDialogChoice NOTIFY
            pendingAIDialogChoiceChanged BINDABLE bindablePendingAIDialogChoice)
    Q_PROPERTY(bool attaching READ attaching NOTIFY attachingChanged BINDABLE bindableAttaching)
    Q_PROPERTY(QList<SavedSessionSummary> liveHistoryEligibleSessions READ liveHistoryEligibleSessions NOTIFY
            liveHistoryEligibleSessionsChanged BINDABLE bindableLiveHistoryEligibleSessions)
    Q_PROPERTY(QList<LiveHistoryContextService::Suggestion> liveHistorySuggestions READ liveHistorySuggestions NOTIFY
            liveHistorySuggestionsChanged BINDABLE bindableLiveHistorySuggestions)
    Q_PROPERTY(bool hasPastCallHistory READ hasPastCallHistory NOTIFY hasPastCallHistoryChanged BINDABLE
            bindableHasPastCallHistory)
    Q_PROPERTY(
        QList<velmora::ContextSet> contextSets READ contextSets NOTIFY contextSetsChanged BINDABLE bindableContextSets)
    Q_PROPERTY(int savableContextSourceCount READ savableContextSourceCount NOTIFY savableContextSourceCountChanged
            BINDABLE bindableSavableContextSourceCount)
    Q_PROPERTY(int replaceableContextSourceCount READ replaceableContextSourceCount NOTIFY
            replaceableContextSourceCountChanged BINDABLE bindableReplaceableContextSourceCount)
    Q_PROPERTY(QList<velmora::EventContextBinding> eventBindings READ eventBindings NOTIFY eventBindingsChanged BINDABLE
            bindableEventBindings)
    Q_PROPERTY(QList<velmora::ContextSuggestionEngine::Suggestion> prepSuggestions READ prepSuggestions NOTIFY
            prepSuggestionsChanged BINDABLE bindablePrepSuggestions)
    Q_PROPERTY(QList<velmora::ContextSuggestionEngine::Suggestion> contextSuggestions READ contextSuggestions NOTIFY
            contextSuggestionsChanged BINDABLE bindableContextSuggestions)
    Q_PROPERTY(
        quint32 linkSourceAccess READ linkSourceAccess NOTIFY linkSourceAccessChanged BINDABLE bindableLinkSourceAccess)

public:
    explicit ContextFacade(AppState &store, QObject *parent = nullptr);
    ~ContextFacade() override;

    // The call's title; may be blank.
    QString meetingTitle() const { return m_meetingTitle.value(); }
    QBindable<QString> bindableMeetingTitle() const { return &m_meetingTitle; }
    // A proposed title for the call; empty when none.
    QString suggestedMeetingTitle() const { return m_suggestedMeetingTitle.value(); }
    QBindable<QString> bindableSuggestedMeetingTitle() const { return &m_suggestedMeetingTitle; }
    // The call's meeting notes as RTF; empty when there are none.
    QByteArray meetingNotesRTF() const { return m_meetingNotesRTF.value(); }
    QBindable<QByteArray> bindableMeetingNotesRTF() const { return &m_meetingNotesRTF; }
    // The plain notes that go with each question; empty when none go.
    QString meetingNotesForPrompt() const { return m_meetingNotesForPrompt.value(); }
    QBindable<QString> bindableMeetingNotesForPrompt() const { return &m_meetingNotesForPrompt; }
    bool sendMeetingNotesWithAsks() const { return m_sendMeetingNotesWithAsks.value(); }
    QBindable<bool> bindableSendMeetingNotesWithAsks() const { return &m_sendMeetingNotesWithAsks; }
    // The call's context files, in order.
    QList<ImportedContextFile> contextFiles() const { return m_contextFiles.value(); }
    QBindable<QList<ImportedContextFile>> bindableContextFiles() const { return &m_contextFiles; }
    // The attached folders, in the store's order; an unavailable one has no files until a rescan
    // reaches it.
    QList<ContextFolder> contextFolders() const { return m_contextFolders.value(); }
    QBindable<QList<ContextFolder>> bindableContextFolders() const { return &m_contextFolders; }
    QString contextNotes() const { return m_contextNotes.value(); }
    QBindable<QString> bindableContextNotes() const { return &m_contextNotes; }
    bool contextImporting() const { return m_contextImporting.value(); }
    QBindable<bool> bindableContextImporting() const { return &m_contextImporting; }
    // The name of the folder being read now (an attach, a refresh or the launch restore); empty
    // while none is.
    QString folderScanning() const { return m_folderScanning.value(); }
    QBindable<QString> bindableFolderScanning() const { return &m_folderScanning; }
    bool calendarImporting() const { return m_calendarImporting.value(); }
    QBindable<bool> bindableCalendarImporting() const { return &m_calendarImporting; }
    // A transcript of the note-taking service is being imported.
    bool firefliesImporting() const { return m_firefliesImporting.value(); }
    QBindable<bool> bindableFirefliesImporting() const { return &m_firefliesImporting; }
    // Files, folders or typed notes are attached: what clearing would remove (the meeting notes,
    // which it keeps, do not count).
    bool hasClearableContext() const { return m_hasClearableContext.value(); }
    QBindable<bool> bindableHasClearableContext() const { return &m_hasClearableContext; }
    QList<UpcomingMeeting> upcomingMeetings() const { return m_upcomingMeetings.value(); }
    QBindable<QList<UpcomingMeeting>> bindableUpcomingMeetings() const { return &m_upcomingMeetings; }
    QSet<QString> dismissedMeetingIDs() const { return m_dismissedMeetingIDs.value(); }
    QBindable<QSet<QString>> bindableDismissedMeetingIDs() const { return &m_dismissedMeetingIDs; }
    // The meetings within the preparation horizon.
    QList<UpcomingMeeting> prepMeetings() const { return m_prepMeetings.value(); }
    QBindable<QList<UpcomingMeeting>> bindablePrepMeetings() const { return &m_prepMeetings; }
    // The meeting being prepared; none when no preparation is open.
    std::optional<UpcomingMeeting> preparingEvent() const { return m_preparingEvent.value(); }
    QBindable<std::optional<UpcomingMeeting>> bindablePreparingEvent() const { return &m_preparingEvent; }
    bool prepLoading() const { return m_prepLoading.value(); }
    QBindable<bool> bindablePrepLoading() const { return &m_prepLoading; }
    MeetingBriefsByID meetingBriefs() const { return m_meetingBriefs.value(); }
    QBindable<MeetingBriefsByID> bindableMeetingBriefs() const { return &m_meetingBriefs; }
    std::optional<SyncedCalendarMeeting> syncedCalendarEvent() const { return m_syncedCalendarEvent.value(); }
    QBindable<std::optional<SyncedCalendarMeeting>> bindableSyncedCalendarEvent() const
    {
        return &m_syncedCalendarEvent;
    }
    QString calendarSyncNote() const { return m_calendarSyncNote.value(); }
    QBindable<QString> bindableCalendarSyncNote() const { return &m_calendarSyncNote; }
    std::optional<AppliedMeeting> appliedMeetingContext() const { return m_appliedMeetingContext.value(); }
    QBindable<std::optional<AppliedMeeting>> bindableAppliedMeetingContext() const { return &m_appliedMeetingContext; }
    // The sources that go into prompts: every context file, each folder's files, and the notes
    // when they have words.
    int contextSourceCount() const { return m_contextSourceCount.value(); }
    QBindable<int> bindableContextSourceCount() const { return &m_contextSourceCount; }
    // The same count under the store's name, and the characters of that context (as the user
    // counts them: the prompt-visible files, the notes, and the meeting notes when they go along).
    int totalContextSources() const { return m_contextSourceCount.value(); }
    qint64 totalContextChars() const { return m_totalContextChars.value(); }
    QBindable<qint64> bindableTotalContextChars() const { return &m_totalContextChars; }
    // Images waiting to go with the next question, in the order they were attached.
    QList<Attachment> pendingImages() const { return m_pendingImages.value(); }
    QBindable<QList<Attachment>> bindablePendingImages() const { return &m_pendingImages; }
    // The conversations of one picked chat export among which the user must choose; empty when no
    // choice is pending.
    QList<AIDialogImport::Conversation> pendingAIDialogChoice() const { return m_pendingAIDialogChoice.value(); }
    QBindable<QList<AIDialogImport::Conversation>> bindablePendingAIDialogChoice() const
    {
        return &m_pendingAIDialogChoice;
    }
    // A media batch is being transcribed.
    bool attaching() const { return m_attaching.value(); }
    QBindable<bool> bindableAttaching() const { return &m_attaching; }

    // The panel's imports, under ids of their own; `done` runs once on the main thread with one
    // outcome per URL, in order (not at all when the facade is gone by then). Problems show in the
    // store's error line.
    void importContext(const QList<QUrl> &urls, AttachmentsDone done = {});
    void attachImages(const QList<QUrl> &urls, AttachmentsDone done = {});
    // Under the account and transcription settings of the moment.
    void attachMedia(const QList<QUrl> &urls, AttachmentsDone done = {});
    // The saved calls the live call may take as context, newest first; empty while no call is
    // live or the call was started under another account.
    QList<SavedSessionSummary> liveHistoryEligibleSessions() const { return m_liveHistoryEligibleSessions.value(); }
    QBindable<QList<SavedSessionSummary>> bindableLiveHistoryEligibleSessions() const
    {
        return &m_liveHistoryEligibleSessions;
    }
    // Up to three of them proposed for the live call, best first.
    QList<LiveHistoryContextService::Suggestion> liveHistorySuggestions() const
    {
        return m_liveHistorySuggestions.value();
    }
    QBindable<QList<LiveHistoryContextService::Suggestion>> bindableLiveHistorySuggestions() const
    {
        return &m_liveHistorySuggestions;
    }
    // There is something for a past-calls tab.
    bool hasPastCallHistory() const { return m_hasPastCallHistory.value(); }
    QBindable<bool> bindableHasPastCallHistory() const { return &m_hasPastCallHistory; }

    // The eligible call with that id as listed (without its lines); none when it is not eligible.
    std::optional<SavedSessionSummary> previewPastCall(const QUuid &sessionID) const;
    // The eligible call read whole off the main thread, for a preview or a line picker; `done`
    // runs on the main thread while `receiver` lives, with none when the call is not eligible,
    // no longer reads, or the account or live call moved meanwhile.
    void openPastCall(const QUuid &sessionID, QObject *receiver, std::function<void(std::optional<SavedSession>)> done);
    // The selected lines of the call's attached file in transcript order; none when the call is
    // not attached or attached whole.
    std::optional<QList<QUuid>> attachedPastCallLines(const QUuid &sessionID) const;
    // The saved sets the signed-in account may see, in stored order.
    QList<ContextSet> contextSets() const { return m_contextSets.value(); }
    QBindable<QList<ContextSet>> bindableContextSets() const { return &m_contextSets; }
    // The sources a set saved now would hold: saving offers itself only when there is one.
    int savableContextSourceCount() const { return m_savableContextSourceCount.value(); }
    QBindable<int> bindableSavableContextSourceCount() const { return &m_savableContextSourceCount; }
    // The sources applying a set would replace: with none, a set applies without asking. Folders
    // and meeting notes stay, so they do not count.
    int replaceableContextSourceCount() const { return m_replaceableContextSourceCount.value(); }
    QBindable<int> bindableReplaceableContextSourceCount() const { return &m_replaceableContextSourceCount; }
    // The preparations of the signed-in account (or of this device, signed out).
    QList<EventContextBinding> eventBindings() const { return m_eventBindings.value(); }
    QBindable<QList<EventContextBinding>> bindableEventBindings() const { return &m_eventBindings; }
    // What to attach for the meeting picked for preparation, best first.
    QList<ContextSuggestionEngine::Suggestion> prepSuggestions() const { return m_prepSuggestions.value(); }
    QBindable<QList<ContextSuggestionEngine::Suggestion>> bindablePrepSuggestions() const { return &m_prepSuggestions; }
    // How many preparations use the set: what deleting it also removes.
    int preparedMeetingCount(const QUuid &setID) const;
    // What is suggested for the next meeting, best first (at most 5).
    QList<ContextSuggestionEngine::Suggestion> contextSuggestions() const { return m_contextSuggestions.value(); }
    QBindable<QList<ContextSuggestionEngine::Suggestion>> bindableContextSuggestions() const
    {
        return &m_contextSuggestions;
    }
    // One bit per linked-document kind (by raw value) whose access is there: the Google or
    // Microsoft 365 service is granted, or the Notion connector is connected or authorised.
    quint32 linkSourceAccess() const { return m_linkSourceAccess.value(); }
    QBindable<quint32> bindableLinkSourceAccess() const { return &m_linkSourceAccess; }
    bool hasLinkAccess(SourceKind kind) const
    {
        return (linkSourceAccess() >> ContextSourceKinds::rawValue(kind)) & 1u;
    }

    // "Add" of the link sheet: takes what the import of `kind` needs now (a Google lease; for
    // Notion the connector's connection lease) and starts it. False keeps the sheet open, the
    // store's reason in its error line (or, with no reason, while another context import runs);
    // true means the import runs and the sheet closes.
    bool attachLinkedSource(SourceKind kind, const QString &link);
    // Google's own picker, opened on the document the text points to (none for anything else).
    void chooseFromDrive(const QString &link);

    // --- The context panel and its toolbar, read as a menu opens ---

    // What the "Add" menu is built from, this moment. The archive is listed again only when it
    // changed here or the history owner did.
    ContextToolbarMenus::AddInputs addMenuInputs();
    // Lists the archive on a worker as the panel appears, so that the menu's first opening finds
    // the answer ready; the menu lists it itself when the answer is not in yet.
    void prefetchArchivePresence();
    // The archive entry can be decided now without listing the archive.
    bool archivePresenceKnown() const;
    // The saved sets the account may see, in stored order.
    QList<ContextToolbarMenus::SetRow> contextSetRows() const;
    bool eventPrepEnabled() const;
    bool googleHasCalendarScope() const;
    // The archive picker's search over the current owner's archived chats.
    std::unique_ptr<ChatArchiveSearch> makeChatArchiveSearch(QObject *parent = nullptr);
    // A lease for the preparation sheet; none, with the store's error shown, without a Google
    // grant of the current account.
    GoogleActionLease captureGoogleActionLease();

public Q_SLOTS:
    // The file importer's picks: every picked file, or the first picked folder.
    void importContextFiles(const QList<QUrl> &urls);
    // The file importer failed: its line in the store's error.
    void reportImporterFailure(bool folderMode, const QString &reason);
    // Every keystroke of the notes editor.
    void setContextNotes(const QString &notes);
    void attachArchivedConversation(const QString &id);
    // The note-taking service's transcript, under a lease taken now; nothing without one.
    void importFromFireflies();
    // The settings window is to open on its Connected Apps tab.
    void selectConnectedAppsSettings();
    // The agenda entry of the Add menu: with a Google grant, pulls the agenda of the meeting under
    // way into the call (Outlook's when Google cannot serve the calendar); without one the store
    // says so in its error line.
    void pullAgenda();

    // The notes editor's new RTF; empty data means no notes. An unchanged text publishes nothing.
    void updateMeetingNotes(const QByteArray &rtf);
    // Stored and persisted by the store.
    void setSendMeetingNotesWithAsks(bool enabled);
    // Every keystroke of the title field.
    void setMeetingTitle(const QString &title);
    void acceptSuggestedMeetingTitle();
    void dismissSuggestedMeetingTitle();
    void removeContextFile(const QUuid &id);
    void removeImage(const QUuid &id);
    // Empties the call's files, folders and notes; pending images and a pending choice stay.
    void clearAllContext();
    // Attaches the pending conversation with that id and ends the choice; an id not pending does
    // nothing.
    void chooseAIDialog(const QString &conversationID);
    void dismissAIDialogChoice();
    // An import of one connected app's tool text into the current call, that app preselected
    // (empty: none). Owned by this facade so that an import outlives its sheet; none without a
    // connector manager.
    MCPImportFlow *connectorImport(const QString &serverID);
    // Attaches an eligible saved call whole (no lines) or the lines given, in place of an earlier
    // attachment of it; false when the store declined or nothing changed. The first form reads the
    // call's file; the second takes a call already read (openPastCall).
    bool addPastCallContext(const QUuid &sessionID, const std::optional<QList<QUuid>> &selecting);
    bool addPastCallContext(const SavedSession &call, const std::optional<QSet<QUuid>> &selecting);
    // False when the call was not attached.
    bool removePastCallContext(const QUuid &sessionID);
    // The call's files and notes as a new set; a blank name saves nothing. False when the saved
    // sets could not be written.
    bool saveContextSet(const QString &name);
    // Replaces the call's files and notes with the set's; a set the account may not see does
    // nothing.
    void applyContextSet(const QUuid &id);
    // The set and the preparations bound to it.
    void deleteContextSet(const QUuid &id);
    // Attaches what the suggestion names, or hides it for good; either way it leaves the list.
    void acceptContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion);
    void rejectContextSuggestion(const ContextSuggestionEngine::Suggestion &suggestion);
    // Opens the Google file picker with these documents offered (none is fine).
    void grantMeetingDocuments(const QList<GoogleLinkedDocumentReference> &references);
    // One document from a typed link; the outcome shows through contextImporting, the context
    // files and the store's error.
    void importGoogleDoc(const QString &link);
    void importGoogleSheet(const QString &link);
    void importGoogleSlides(const QString &link);
    void importGoogleForm(const QString &link);
    void importOneDriveFile(const QString &link);
    void importOneNotePage(const QString &link);
    // A picked folder, scanned and attached (at most four); the store reports in its error line.
    void attachContextFolder(const QUrl &url);
    // Reads an attached folder again, or reaches an unavailable one again.
    void rescanContextFolder(const QUuid &id);
    void detachContextFolder(const QUuid &id);
    // Stops every folder being read; what was attached before stays as it was.
    void cancelFolderScans();

Q_SIGNALS:
    void meetingTitleChanged();
    void suggestedMeetingTitleChanged();
    void meetingNotesRTFChanged();
    void meetingNotesForPromptChanged();
    void sendMeetingNotesWithAsksChanged();
    void contextFilesChanged();
    void contextFoldersChanged();
    void contextNotesChanged();
    void contextImportingChanged();
    void folderScanningChanged();
    void calendarImportingChanged();
    void firefliesImportingChanged();
    void hasClearableContextChanged();
    void upcomingMeetingsChanged();
    void dismissedMeetingIDsChanged();
    void prepMeetingsChanged();
    void preparingEventChanged();
    void prepLoadingChanged();
    void meetingBriefsChanged();
    void syncedCalendarEventChanged();
    void calendarSyncNoteChanged();
    void appliedMeetingContextChanged();
    void contextSourceCountChanged();
    void totalContextCharsChanged();
    void pendingImagesChanged();
    void pendingAIDialogChoiceChanged();
    void attachingChanged();
    void liveHistoryEligibleSessionsChanged();
    void liveHistorySuggestionsChanged();
    void hasPastCallHistoryChanged();
    void contextSetsChanged();
    void savableContextSourceCountChanged();
    void replaceableContextSourceCountChanged();
    void eventBindingsChanged();
    void prepSuggestionsChanged();
    void contextSuggestionsChanged();
    void linkSourceAccessChanged();

private:
    void refresh();
    void refreshPastCalls();
    // Follows the connector manager's published state while it is the store's.
    void followConnectors();
    quint32 currentLinkAccess() const;
    // Hands a linked Google or Microsoft document to the store's reader of its kind.
    void startLinkImport(
        SourceKind kind, const QString &link, const std::optional<appstate::GoogleWorkspaceActionLease> &lease);

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // Whether the owner has archived chats, as last listed, with the owner and archive revision
    // it was listed for.
    struct ArchivePresence
    {
        QString owner;
        quint64 revision = 0;
        bool hasChats = false;
    };
    std::optional<ArchivePresence> m_archivePresence;
    std::shared_ptr<SerialExecutor> m_archiveWorker;
    bool m_archivePrefetching = false;
    ChangeCoalescer *m_pastCallChanges = nullptr;
    QObject *m_followedConnectors = nullptr;
    QMetaObject::Connection m_connectorsConnection;

    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QString, m_meetingTitle, &ContextFacade::meetingTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QString, m_suggestedMeetingTitle, &ContextFacade::suggestedMeetingTitleChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QByteArray, m_meetingNotesRTF, &ContextFacade::meetingNotesRTFChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QString, m_meetingNotesForPrompt, &ContextFacade::meetingNotesForPromptChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_sendMeetingNotesWithAsks, false, &ContextFacade::sendMeetingNotesWithAsksChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QList<ImportedContextFile>, m_contextFiles, &ContextFacade::contextFilesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QList<ContextFolder>, m_contextFolders, &ContextFacade::contextFoldersChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QString, m_contextNotes, &ContextFacade::contextNotesChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_contextImporting, false, &ContextFacade::contextImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QString, m_folderScanning, &ContextFacade::folderScanningChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_calendarImporting, false, &ContextFacade::calendarImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_firefliesImporting, false, &ContextFacade::firefliesImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_hasClearableContext, false, &ContextFacade::hasClearableContextChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QList<UpcomingMeeting>, m_upcomingMeetings, &ContextFacade::upcomingMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QSet<QString>, m_dismissedMeetingIDs, &ContextFacade::dismissedMeetingIDsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QList<UpcomingMeeting>, m_prepMeetings, &ContextFacade::prepMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, std::optional<UpcomingMeeting>, m_preparingEvent, &ContextFacade::preparingEventChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ContextFacade, bool, m_prepLoading, false, &ContextFacade::prepLoadingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, MeetingBriefsByID, m_meetingBriefs, &ContextFacade::meetingBriefsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, std::optional<SyncedCalendarMeeting>, m_syncedCalendarEvent,
        &ContextFacade::syncedCalendarEventChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QString, m_calendarSyncNote, &ContextFacade::calendarSyncNoteChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, std::optional<AppliedMeeting>, m_appliedMeetingContext,
        &ContextFacade::appliedMeetingContextChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, int, m_contextSourceCount, 0, &ContextFacade::contextSourceCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, qint64, m_totalContextChars, 0, &ContextFacade::totalContextCharsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<Attachment>, m_pendingImages, &ContextFacade::pendingImagesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<AIDialogImport::Conversation>, m_pendingAIDialogChoice,
        &ContextFacade::pendingAIDialogChoiceChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ContextFacade, bool, m_attaching, false, &ContextFacade::attachingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<SavedSessionSummary>, m_liveHistoryEligibleSessions,
        &ContextFacade::liveHistoryEligibleSessionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<LiveHistoryContextService::Suggestion>, m_liveHistorySuggestions,
        &ContextFacade::liveHistorySuggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_hasPastCallHistory, false, &ContextFacade::hasPastCallHistoryChanged)
    // The past-call reads; closed first when the facade goes.
    std::unique_ptr<TaskScope> m_pastCallReads;
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<ContextSet>, m_contextSets, &ContextFacade::contextSetsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, int, m_savableContextSourceCount, 0, &ContextFacade::savableContextSourceCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, int, m_replaceableContextSourceCount, 0, &ContextFacade::replaceableContextSourceCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextFacade, QList<EventContextBinding>, m_eventBindings, &ContextFacade::eventBindingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<ContextSuggestionEngine::Suggestion>, m_prepSuggestions,
        &ContextFacade::prepSuggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<ContextSuggestionEngine::Suggestion>, m_contextSuggestions,
        &ContextFacade::contextSuggestionsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, quint32, m_linkSourceAccess, 0, &ContextFacade::linkSourceAccessChanged)
    // Last: the imports it started end before the rest goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
