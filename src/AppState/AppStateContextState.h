#pragma once

// The store's context, calendar, account, workspace, saved-call and navigation fields. Published
// fields are QProperty members; the rest are plain. Settings mirrors get their launch values from
// AppState::loadPresentationSettingsAtLaunch() and its siblings, in the constructor's order.

#include "AppStateNavigation.h"
#include "AppStateRecords.h"
#include "Context/ContextFolder.h"
#include "Models/ContextSet.h"
#include "Models/DesignSystem/AppAppearance.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Task.h"

#include <QByteArray>
#include <QHash>
#include <QProperty>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// Declared with their types by the subsystems that define them (not here yet): contextSuggestions,
// pendingAIDialogChoice, eventBindings, prepOffer, reminderScheduler, microsoftAuth,
// lastCreatedSpreadsheet, pendingSpreadsheetExport, connectedGlossarySuggestionMetrics,
// connectedGlossaryCache, meetingDeletionFlushOverride, firefliesMeetings. The store's
// collaborators (credential store, session persistence, notification center, session store,
// memory server controller, the workspace readers and writers, the account-deletion providers)
// are kept with construction.
struct AppStateContextState
{
    // --- Call context ---
    QProperty<QList<ImportedContextFile>> contextFiles;
    QProperty<QList<ContextFolder>> contextFolders;
    QProperty<QString> contextNotes;
    QProperty<std::optional<QByteArray>> meetingNotesRTF; // change through AppState::updateMeetingNotes
    // Change through AppState::setSendMeetingNotesWithAsks, which persists it.
    QProperty<bool> sendMeetingNotesWithAsks { false };
    QProperty<bool> contextImporting { false };
    std::optional<appstate::AppliedAccountContextSet> appliedAccountContextSet;
    QProperty<QList<ContextSet>> storedContextSets; // Config::contextSets at launch
    std::optional<AnyTaskHandle> pickerTask;
    std::optional<QString> pendingPickerState;
    std::function<QCoro::Task<QByteArray>(QUrl)> mediaWAVExtractorOverride;

    // --- Calendar preparation, reminders and briefs ---
    QProperty<QList<UpcomingMeeting>> upcomingMeetings;
    QProperty<QSet<QString>> dismissedMeetingIDs;
    QProperty<double> prepHorizon { 1'209'600 }; // 14 days, in seconds
    QProperty<QList<UpcomingMeeting>> prepMeetings;
    QProperty<std::optional<UpcomingMeeting>> preparingEvent;
    QProperty<bool> prepLoading { false };
    QProperty<QHash<QString, MeetingBrief>> meetingBriefs;
    QSet<QString> briefsRequested;
    quint64 meetingHistoryRevision = 0;
    QProperty<std::optional<appstate::SyncedCalendarEvent>> syncedCalendarEvent;
    QProperty<QString> calendarSyncNote;
    QProperty<bool> calendarImporting { false };
    QProperty<std::optional<appstate::AppliedMeetingContext>> appliedMeetingContext;
    int callAttendeeCount = 0;
    std::optional<AnyTaskHandle> remindersTask;
    std::function<QCoro::Task<void>()> meetingBriefBeforeProvider;

    // --- Account and account deletion ---
    // Observed: a change rebuilds the prompt workflows.
    QProperty<bool> kestromConnected { false };
    QProperty<std::optional<QString>> kestromEmail;
    QProperty<int> sessionEpoch { 0 };
    QProperty<quint64> accountDataOwnerRevision { 0 };
    std::optional<QString> appliedAccountOwnerID;
    QProperty<std::optional<appstate::SignedOutNotice>> signedOutNotice;
    QProperty<bool> authWorking { false };
    QProperty<std::optional<QString>> pendingAuthEmail;
    std::optional<TaskHandle<std::optional<QString>>> refreshTask;
    bool kestromConnectionMutatedSinceLaunch = false;
    QProperty<bool> accountDeletionInProgress { false };
    std::optional<appstate::AccountDeletionRequest> activeAccountDeletionRequest;
    QProperty<bool> accountDeletionIdentityRefreshInProgress { false };
    std::optional<QUuid> activeAccountDeletionIdentityRefreshID;
    std::optional<AnyTaskHandle> accountDeletionRecoveryTask;
    quint64 accountDeletionRecoveryRevision = 0;
    QSet<QString> inFlightAccountDeletionSubjects;
    std::optional<bool> appleSignInRouteOverride;

    // --- Workspace suites and connected glossary ---
    QProperty<bool> googleConnected { false };
    QProperty<bool> googleConnecting { false };
    QProperty<std::optional<QString>> googleConnectionError;
    QProperty<bool> googleGrantExpired { false };
    quint64 googleConnectionAttemptRevision = 0;
    std::optional<AnyTaskHandle> googleRevocationTask;
    quint64 googleRevocationRevision = 0;
    QStringList orphanedGoogleRefreshTokens;
    quint64 googleWorkspaceContextGeneration = 0;
    bool googleConnectionMutatedSinceLaunch = false;
    bool revokeStartupGoogleGrantWhenLoaded = false;
    std::optional<TaskHandle<appstate::PersistedConnectionSnapshot>> persistedConnectionLoadTask;
    bool persistedConnectionStateLoaded = false;
    QProperty<std::optional<QString>> lastCreatedSpreadsheetTitle;
    QProperty<bool> microsoftConnected { false }; // whether a Microsoft grant is stored, at launch
    QProperty<MicrosoftAccountKind> microsoftAccountKind { MicrosoftAccountKind::unknown };
    QProperty<bool> microsoftConsentRequired { false };
    QProperty<bool> microsoftConnecting { false };
    QProperty<std::optional<QString>> microsoftConnectionError;
    QProperty<QList<ConnectedGlossarySuggestion>> connectedGlossarySuggestions;
    QProperty<bool> glossaryReviewPending { false };
    QProperty<appstate::ConnectedGlossarySuggestionStatus> connectedGlossarySuggestionStatus;
    QProperty<std::optional<QString>> connectedGlossarySuggestionMessage;
    QProperty<int> connectedGlossaryAcceptedCount { 0 };
    QProperty<int> connectedGlossaryRejectedCount { 0 };
    QSet<QString> connectedGlossaryRejectedKeys;
    int connectedGlossaryGeneration = 0;
    std::optional<QUuid> connectedGlossaryActiveRunID;
    std::function<QCoro::Task<void>()> connectedGlossaryBeforeRankerTransport;
    std::function<QCoro::Task<void>()> connectedGlossaryBeforeModelLeaseCapture;
    std::function<QCoro::Task<void>()> connectedGlossaryBeforeSourceTransport;

    // --- Saved calls, sync, deletion and history import ---
    // savedSessions and deletedSessionIDs are declared with SavedSession (construction loads them).
    QUuid currentSessionID; // a fresh UUID at launch
    std::optional<QString> currentSessionOwnerAccountID;
    std::optional<QString> expiringSessionPersistenceOwnerID;
    QProperty<bool> isViewingRestoredSession { false };
    std::optional<AnyTaskHandle> autosaveTask;
    int lastAutosavedEntryCount = 0;
    QHash<QUuid, appstate::MeetingSyncTaskRecord> meetingSyncTasks;
    std::optional<appstate::MeetingDeletionFlushTaskRecord> meetingDeletionFlushTask;
    QProperty<bool> deletingSyncedMeetings { false };
    QProperty<std::optional<QString>> syncedMeetingDeletionNotice;
    std::optional<QUuid> activeSyncedMeetingDeletionID;
    QProperty<bool> firefliesImportBusy { false };
    QProperty<std::optional<QString>> firefliesImportError;
    std::optional<MCPConnectionLease> firefliesMeetingConnectionLease;
    std::optional<appstate::ObjectIdentity> firefliesMeetingManagerID;
    quint64 firefliesMeetingPickerRevision = 0;
    std::function<QCoro::Task<void>()> firefliesMeetingListBeforeFetchOverride;
    QProperty<std::optional<QUuid>> lastHistoryImportBatchID;
    QProperty<quint64> historyBrowserRequest { 0 };
    QProperty<std::optional<QString>> digestCopyNotice;
    // The last user-facing error (the error toast), written by every subsystem.
    QProperty<std::optional<QString>> lastError;

    // --- Navigation and presentation ---
    QProperty<AppScreen> appScreen { AppScreen::live };
    QProperty<SettingsTab> selectedSettingsTab { SettingsTab::general };
    QProperty<AppAppearance> appAppearance { AppAppearance::dark }; // Config::appAppearance at launch
    QProperty<double> readingTextScale { 1.0 }; // Config::readingTextScale at launch
    QProperty<bool> paletteOpen { false };
    QProperty<int> recapToken { 0 };
    QProperty<int> walkthroughToken { 0 };
    QProperty<int> tourToken { 0 };
    QProperty<int> audioSetupToken { 0 };
    QProperty<std::optional<appstate::LiveTestMandatoryNotice>> liveTestMandatoryNotice;
};

} // namespace velmora
