#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Context/ContextSuggestionEngine.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class LoopbackRedirectServer;
class UserDefaults;
struct ContextSet;
struct FetchedDocument;
struct MicrosoftLinkedDocumentReference;
struct SavedSession;
struct UpcomingMeeting;

namespace appstate {

class AccountScope;
class EventPrep;
class GoogleWorkspace;
class MicrosoftGrant;
class SavedCalls;
class StoreTestSeam;

// What the context suggestions and the workspace document imports reach of the store: the coming
// meetings, the saved calls and sets of the current account, the Google and Microsoft grants, the
// call's context files and the readers and backend the imports and the file picker use.
struct ContextSuggestionsContext
{
    using GoogleReader
        = std::function<QCoro::Task<FetchedDocument>(TaskContext, GoogleLinkedDocumentReference, QString accessToken)>;
    using PublicSheetReader = std::function<QCoro::Task<FetchedDocument>(TaskContext, QString spreadsheetID)>;
    using MicrosoftReader = std::function<QCoro::Task<FetchedDocument>(
        TaskContext, MicrosoftLinkedDocumentReference, QString accessToken)>;
    // Hands the grant's access token to the backend and returns the page's one-time code.
    using PickerHandoff
        = std::function<QCoro::Task<QString>(TaskContext, QString backendBaseURL, QString accessToken, QString state)>;

    UserDefaults &defaults;
    Clock &clock;
    GoogleWorkspace &google;
    MicrosoftGrant &microsoft;
    const AccountScope &accountScope;
    SavedCalls &savedCalls;
    EventPrep &eventPrep;
    const StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QList<ImportedContextFile>> &contextFiles;
    StoreProperty<bool> &contextImporting;
    StoreProperty<std::optional<QString>> &lastError;
    GoogleReader googleReader;
    PublicSheetReader publicSheetReader;
    MicrosoftReader microsoftReader;
    // The picker's loopback port, its wait, the backend its page is on, the code hand-off, the
    // browser (the system's when empty) and what brings the app back (its windows when empty).
    quint16 pickerPort = 0;
    double pickerTimeoutSeconds = 300;
    std::function<QString()> backendBaseURL;
    PickerHandoff pickerHandoff;
    std::function<void(const QUrl &)> openURL;
    std::function<void()> activate;
};

// The context suggested for the user's next meeting and what accepting or dismissing one does;
// the Google file picker, which grants the app documents and imports them; and the imports of a
// Google Doc, Sheet, Slides deck or Form, a OneDrive file or a OneNote page from a typed link.
// Every import is checked after each wait against the workspace and grant it started under, so a
// document read for one account is never attached under another.
class ContextSuggestions final : public StoreArea
{
public:
    using Suggestion = ContextSuggestionEngine::Suggestion;

    explicit ContextSuggestions(ContextSuggestionsContext context);
    ~ContextSuggestions();

    // At most 5, best first; in memory only.
    const StoreProperty<QList<Suggestion>> &contextSuggestions() const { return m_suggestions; }

    // For the meeting with attendees running now or starting within 30 minutes: files of earlier
    // calls and saved sets of the current account. Absent lists mean the store's own, whose calls
    // are read off the main thread; a list worked out for an owner or meeting no longer current,
    // or overtaken by a later refresh, is not published.
    QCoro::Task<void> refreshContextSuggestions(TaskContext context,
        std::optional<QList<SavedSession>> sessions = std::nullopt,
        std::optional<QList<ContextSet>> sets = std::nullopt);
    // The same in a task of the area.
    TaskHandle<void> startRefresh();
    // A list worked out elsewhere (a meeting picked for preparation).
    void showSuggestions(const QList<Suggestion> &suggestions);
    void clearContextSuggestions();
    // Attaches what the suggestion names, then removes every suggestion with its key. An earlier
    // file is read from its call first, in a task of the area; an account change meanwhile
    // attaches nothing.
    TaskHandle<void> acceptContextSuggestion(
        const Suggestion &suggestion, const std::optional<QList<SavedSession>> &sessions = std::nullopt);
    // Remembers the dismissal for the history owner, then removes every suggestion with its key.
    void rejectContextSuggestion(const Suggestion &suggestion);

    // Opens the backend's file picker in the browser, handing it the ids of `references`, and
    // imports what the user picks. A new grant replaces the one waiting.
    void grantMeetingDocuments(const QList<GoogleLinkedDocumentReference> &references);
    // The picker flow waiting or importing; none when none runs.
    std::optional<AnyTaskHandle> pickerTask() const;

    // One document from a typed link or id. Report through lastError; return nothing.
    QCoro::Task<void> importGoogleDoc(TaskContext context, QString link,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease = std::nullopt);
    QCoro::Task<void> importGoogleSheet(TaskContext context, QString link,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease = std::nullopt);
    QCoro::Task<void> importGoogleSlides(TaskContext context, QString link,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease = std::nullopt);
    QCoro::Task<void> importGoogleForm(TaskContext context, QString link,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease = std::nullopt);
    QCoro::Task<void> importOneDriveFile(TaskContext context, QString link);
    QCoro::Task<void> importOneNotePage(TaskContext context, QString link);

    // The same imports in a task of the area, for the views.
    enum class LinkKind { googleDoc, googleSheet, googleSlides, googleForm, oneDrive, oneNote };
    TaskHandle<void> startLinkImport(LinkKind kind, const QString &link,
        const std::optional<GoogleWorkspaceActionLease> &requiredGoogleLease = std::nullopt);

    // Appends a fetched document, as it came, to the call's context under the current account's
    // namespace, from Google or from Microsoft 365; false (with the reason in lastError) for a
    // text without any character or an unavailable namespace.
    bool appendGoogleContext(const QString &name, const QString &text);
    bool appendMicrosoftContext(const QString &name, const QString &text);

    void closeTasks();

private:
    friend class StoreTestSeam;

    // The calls of the history owner (the given ones, else the store's whose titles match), not
    // deleted, their files narrowed to the current account; none when the owner or the history
    // changed while they were read.
    QCoro::Task<std::optional<QList<SavedSession>>> visibleCalls(
        TaskContext context, std::optional<QList<SavedSession>> sessions, QString meetingTitle);
    void removeSuggestions(const QString &key);
    QCoro::Task<void> acceptPriorFile(
        TaskContext context, Suggestion suggestion, std::optional<QList<SavedSession>> sessions);

    bool appendContext(const QString &name, const QString &text, ImportedContextOrigin origin);
    bool beginImport();
    void endImport();
    QCoro::Task<void> importGoogle(TaskContext context, GoogleService service, QString link,
        std::optional<GoogleWorkspaceActionLease> requiredGoogleLease);
    // Reads with a fresh grant and attaches; true when a file was added. Throws a read error
    // only while the lease and the grant read with still hold.
    QCoro::Task<bool> readAndAttachGranted(
        TaskContext context, GoogleLinkedDocumentReference reference, GoogleWorkspaceActionLease lease);
    QCoro::Task<void> importMicrosoft(TaskContext context, bool oneNote, QString link);

    QCoro::Task<void> runPicker(TaskContext context, QList<GoogleLinkedDocumentReference> references, QString state,
        std::optional<QString> accessToken, GoogleWorkspaceActionLease lease);
    QCoro::Task<void> attachGranted(
        TaskContext context, QList<GoogleLinkedDocumentReference> references, GoogleWorkspaceActionLease lease);

    ContextSuggestionsContext m_context;
    StoreProperty<QList<Suggestion>> m_suggestions;
    quint64 m_refreshGeneration = 0;
    // The picker's receiver while it listens, and its flow.
    std::shared_ptr<LoopbackRedirectServer> m_pickerReceiver;
    std::optional<AnyTaskHandle> m_pickerTask;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
