#pragma once

// The store's context, calendar, account, workspace, saved-call and navigation fields. The store
// inherits them privately: outside code reads them through AppState::contextState() (published
// fields are StoreProperty members it can watch), and only the store's operations and the test
// seam write them. The appearance, notes, Microsoft account kind and notices are the CallContext
// area's.

#include "AppStateRecords.h"
#include "Context/AIDialogImport.h"
#include "Context/ContextFolder.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/AppNavigation.h"
#include "Models/ContextSet.h"
#include "Models/EventContextBinding.h"
#include "Models/ImportedContextFile.h"
#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/Task.h"
#include "StoreProperty.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// Declared with their types by the subsystems that define them (not here yet): contextSuggestions,
// reminderScheduler, microsoftAuth, connectedGlossarySuggestionMetrics,
// connectedGlossaryCache. The store's
// collaborators (credential store, session persistence, notification center, session store,
// memory server controller, the workspace readers and writers, the account-deletion providers)
// are kept with construction.
struct AppStateContextState
{
    // --- Call context ---
    appstate::StoreProperty<QList<ImportedContextFile>> contextFiles;
    appstate::StoreProperty<QList<ContextFolder>> contextFolders;
    appstate::StoreProperty<QString> contextNotes;
    appstate::StoreProperty<bool> contextImporting { false };
    int contextImportingCount = 0; // imports running; contextImporting is true while above 0
    // Conversations of one chat export waiting for the user to pick the one to attach.
    appstate::StoreProperty<QList<AIDialogImport::Conversation>> pendingAIDialogChoice;
    std::optional<appstate::AppliedAccountContextSet> appliedAccountContextSet;
    appstate::StoreProperty<QList<ContextSet>> storedContextSets; // Config::contextSets at launch

    // --- Calendar preparation, reminders and briefs ---
    appstate::StoreProperty<QList<UpcomingMeeting>> upcomingMeetings;
    appstate::StoreProperty<QSet<QString>> dismissedMeetingIDs;
    appstate::StoreProperty<double> prepHorizon { 1'209'600 }; // 14 days, in seconds
    appstate::StoreProperty<QList<UpcomingMeeting>> prepMeetings;
    appstate::StoreProperty<std::optional<UpcomingMeeting>> preparingEvent;
    appstate::StoreProperty<bool> prepLoading { false };
    // The preparations of the signed-in account (or of this device), and what is offered of them.
    appstate::StoreProperty<QList<EventContextBinding>> eventBindings;
    appstate::StoreProperty<EventPrepMatcher::Offer> prepOffer;
    appstate::StoreProperty<QHash<QString, MeetingBrief>> meetingBriefs;
    QSet<QString> briefsRequested;
    quint64 meetingHistoryRevision = 0;
    appstate::StoreProperty<std::optional<appstate::SyncedCalendarEvent>> syncedCalendarEvent;
    appstate::StoreProperty<QString> calendarSyncNote;
    appstate::StoreProperty<bool> calendarImporting { false };
    appstate::StoreProperty<std::optional<appstate::AppliedMeetingContext>> appliedMeetingContext;
    // Saved calls proposed as context for the live call, best first (at most three).
    appstate::StoreProperty<QList<LiveHistoryContextService::Suggestion>> liveHistorySuggestions;
    int callAttendeeCount = 0;
    std::optional<AnyTaskHandle> remindersTask;

    // --- Account and account deletion ---
    // Observed: a change rebuilds the prompt workflows.
    appstate::StoreProperty<bool> kestromConnected { false };
    appstate::StoreProperty<std::optional<QString>> kestromEmail;
    appstate::StoreProperty<int> sessionEpoch { 0 };
    appstate::StoreProperty<quint64> accountDataOwnerRevision { 0 };
    std::optional<QString> appliedAccountOwnerID;
    appstate::StoreProperty<bool> authWorking { false };
    appstate::StoreProperty<std::optional<QString>> pendingAuthEmail;
    std::optional<TaskHandle<std::optional<QString>>> refreshTask;
    bool kestromConnectionMutatedSinceLaunch = false;
    // Published for the views; the requests behind them are the AccountDeletion area's.
    appstate::StoreProperty<bool> accountDeletionInProgress { false };
    appstate::StoreProperty<bool> accountDeletionIdentityRefreshInProgress { false };

    // --- Workspace suites and connected glossary (the Google grant is the GoogleWorkspace area's) ---
    appstate::StoreProperty<bool> microsoftConnected { false }; // whether a Microsoft grant is stored, at launch
    appstate::StoreProperty<bool> microsoftConsentRequired { false };
    appstate::StoreProperty<bool> microsoftConnecting { false };
    appstate::StoreProperty<std::optional<QString>> microsoftConnectionError;
    appstate::StoreProperty<QList<ConnectedGlossarySuggestion>> connectedGlossarySuggestions;
    appstate::StoreProperty<bool> glossaryReviewPending { false };
    appstate::StoreProperty<appstate::ConnectedGlossarySuggestionStatus> connectedGlossarySuggestionStatus;
    appstate::StoreProperty<std::optional<QString>> connectedGlossarySuggestionMessage;
    appstate::StoreProperty<int> connectedGlossaryAcceptedCount { 0 };
    appstate::StoreProperty<int> connectedGlossaryRejectedCount { 0 };
    QSet<QString> connectedGlossaryRejectedKeys;
    int connectedGlossaryGeneration = 0;
    std::optional<QUuid> connectedGlossaryActiveRunID;

    // --- Saved calls, sync, deletion and history import ---
    // The list, stores, saves and deletions of saved calls are the SavedCalls area's; the
    // uploads and deletion flush the MeetingSync area's, the imports the HistoryImport area's,
    // whether a saved call is on screen the Workspace area's, the note-taking service's listing
    // the MeetingPicker area's.
    QUuid currentSessionID; // a fresh UUID at launch (CallContext::loadSessionIdentityAtLaunch)
    std::optional<QString> currentSessionOwnerAccountID;
    appstate::StoreProperty<quint64> historyBrowserRequest { 0 };
    appstate::StoreProperty<std::optional<QString>> digestCopyNotice;
    // The last user-facing error (the error toast), written by every subsystem.
    appstate::StoreProperty<std::optional<QString>> lastError;
};

} // namespace velmora
