#pragma once

#include "Context/AIDialogImport.h"
#include "Context/ContextFolder.h"
#include "Models/ImportedContextFile.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Presentation/ContextToolbarMenus.h"
#include "Presentation/GoogleActionLease.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class ChatArchiveSearch;
class SerialExecutor;
class TaskScope;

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

// What views show of the call's context (title, meeting notes, files, folders and notes), of
// calendar preparation (upcoming meetings, briefs, the applied meeting and the calendar sync) and
// the commands they give it. Read-only: every change comes from the store, announced once after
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
    Q_PROPERTY(bool calendarImporting READ calendarImporting NOTIFY calendarImportingChanged BINDABLE
            bindableCalendarImporting)
    Q_PROPERTY(bool firefliesImporting READ firefliesImporting NOTIFY firefliesImportingChanged BINDABLE
            bindableFirefliesImporting)
    Q_PROPERTY(QList<velmora::AIDialogImport::Conversation> pendingAIDialogChoice READ pendingAIDialogChoice NOTIFY
            pendingAIDialogChoiceChanged BINDABLE bindablePendingAIDialogChoice)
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
    QList<ContextFolder> contextFolders() const { return m_contextFolders.value(); }
    QBindable<QList<ContextFolder>> bindableContextFolders() const { return &m_contextFolders; }
    QString contextNotes() const { return m_contextNotes.value(); }
    QBindable<QString> bindableContextNotes() const { return &m_contextNotes; }
    bool contextImporting() const { return m_contextImporting.value(); }
    QBindable<bool> bindableContextImporting() const { return &m_contextImporting; }
    bool calendarImporting() const { return m_calendarImporting.value(); }
    QBindable<bool> bindableCalendarImporting() const { return &m_calendarImporting; }
    // A transcript of the note-taking service is being imported.
    bool firefliesImporting() const { return m_firefliesImporting.value(); }
    QBindable<bool> bindableFirefliesImporting() const { return &m_firefliesImporting; }
    // The conversations of one chat export waiting for the user's pick; empty when none waits.
    QList<AIDialogImport::Conversation> pendingAIDialogChoice() const { return m_pendingAIDialogChoice.value(); }
    QBindable<QList<AIDialogImport::Conversation>> bindablePendingAIDialogChoice() const
    {
        return &m_pendingAIDialogChoice;
    }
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
    // The call holds files or notes a set would keep.
    bool canSaveContextSet() const;
    // Applying a set would replace attached files or typed notes.
    bool applyWouldReplace() const;
    // The calendar events prepared with the set.
    int preparedMeetingCount(const QUuid &setID) const;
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
    void attachContextFolder(const QUrl &url);
    void rescanContextFolder(const QUuid &id);
    void detachContextFolder(const QUuid &id);
    void removeContextFile(const QUuid &id);
    // The file importer failed: its line in the store's error.
    void reportImporterFailure(bool folderMode, const QString &reason);
    // Every keystroke of the notes editor.
    void setContextNotes(const QString &notes);
    void clearAllContext();
    void applyContextSet(const QUuid &id);
    void deleteContextSet(const QUuid &id);
    void chooseAIDialog(const AIDialogImport::Conversation &conversation);
    void cancelAIDialogChoice();
    void attachArchivedConversation(const QString &id);
    // The note-taking service's transcript, under a lease taken now; nothing without one.
    void importFromFireflies();
    // The calendar agenda, under a Google lease taken now; nothing (the store's error shown)
    // without one.
    void pullCalendarAgenda();
    // The settings window is to open on its Connected Apps tab.
    void selectConnectedAppsSettings();

    // The notes editor's new RTF; empty data means no notes. An unchanged text publishes nothing.
    void updateMeetingNotes(const QByteArray &rtf);
    // Stored and persisted by the store.
    void setSendMeetingNotesWithAsks(bool enabled);
    // Every keystroke of the title field.
    void setMeetingTitle(const QString &title);
    void acceptSuggestedMeetingTitle();
    void dismissSuggestedMeetingTitle();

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
    void calendarImportingChanged();
    void firefliesImportingChanged();
    void pendingAIDialogChoiceChanged();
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

private:
    void refresh();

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
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_calendarImporting, false, &ContextFacade::calendarImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextFacade, bool, m_firefliesImporting, false, &ContextFacade::firefliesImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextFacade, QList<AIDialogImport::Conversation>, m_pendingAIDialogChoice,
        &ContextFacade::pendingAIDialogChoiceChanged)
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
    // Last: the imports it started end before the rest goes.
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
