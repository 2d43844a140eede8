#pragma once

// How the store wires its areas together: the context each area is handed at construction and the
// session notifications' observers, which reach across several areas. Each function is defined beside the area it
// serves
// (`<Area>/<Area>Wiring.cpp`); only the store's construction calls them.

#include "AppStateAreas.h"

#include <QVariantMap>

namespace velmora {

class AppState;

namespace appstate {

// A friend of the store: each function reads the store's fields and areas to build what one area
// reaches of it, and never more. Lambdas in the contexts capture `store`, which outlives every area.
struct StoreWiring final
{
    StoreWiring() = delete;

    static AccountScopeContext accountScopeContext(AppState *store);
    static AccountDeletionContext accountDeletionContext(AppState *store);
    static AccountSessionContext accountSessionContext(AppState *store);
    // Installs the account session's operations as the account scope's session handlers.
    static void installAccountSessionHandlers(AppState *store);
    // The observers of the session notifications (adopted, refreshed, expired, context changed).
    static void installSessionLifecycleObservers(AppState *store);
    static void sessionAdopted(AppState *store, const QVariantMap &userInfo);
    static void sessionRefreshed(AppState *store, const QVariantMap &userInfo);
    static void accountContextChanged(AppState *store);

    // How the answer's areas call the account's model.
    static AccountModelAccess accountModelAccess(AppState *store);
    static LiveAnswerContext liveAnswerContext(AppState *store);
    static AnswerActionsContext answerActionsContext(AppState *store);
    static AnswerRefinementContext answerRefinementContext(AppState *store);
    static AnswerExportContext answerExportContext(AppState *store);
    static ConversationContext conversationContext(AppState *store);
    static ModelAccessContext modelAccessContext(AppState *store);
    static AnswerRunContext answerRunContext(AppState *store);
    static ComposerContext composerContext(AppState *store);
    static AssistantSettingsContext assistantSettingsContext(AppState *store);
    static BlindSpotsContext blindSpotsContext(AppState *store);
    static CardRoadContext cardRoadContext(AppState *store);
    static LiveWatchesContext liveWatchesContext(AppState *store);
    static FactCheckContext factCheckContext(AppState *store);
    static GroundingContext groundingContext(AppState *store);
    static ResearchContext researchContext(AppState *store);
    static PromptRunsContext promptRunsContext(AppState *store);
    static StructuredButtonsContext structuredButtonsContext(AppState *store);
    static DecisionLedgerContext decisionLedgerContext(AppState *store);

    static CalendarSyncContext calendarSyncContext(AppState *store);
    static FocusContext focusContext(AppState *store);
    static CallContextContext callContextContext(AppState *store);
    static CallDetectionContext callDetectionContext(AppState *store);
    static ContextFoldersContext contextFoldersContext(AppState *store);
    static ContextImportContext contextImportContext(AppState *store);
    static ContextSuggestionsContext contextSuggestionsContext(AppState *store);
    static MeetingBriefsContext meetingBriefsContext(AppState *store);
    static GoogleWorkspaceContext googleWorkspaceContext(AppState *store);
    static ProviderSignInContext providerSignInContext(AppState *store);
    static SignInContext signInContext(AppState *store);
    static LaunchRestoreContext launchRestoreContext(AppState *store);

    static RecordingSessionContext recordingSessionContext(AppState *store);
    static RecordingStartContext recordingStartContext(AppState *store);
    static ChunkRoadContext chunkRoadContext(AppState *store);
    static CloudStreamContext cloudStreamContext(AppState *store);
    static EngineSelectionContext engineSelectionContext(AppState *store);
    static FinalPassContext finalPassContext(AppState *store);
    static LivePolishContext livePolishContext(AppState *store);
    static SyntheticReplayContext syntheticReplayContext(AppState *store);
    static TranscriptEnhancementContext transcriptEnhancementContext(AppState *store);

    static SavedCallsContext savedCallsContext(AppState *store);
    static PendingTranscriptsContext pendingTranscriptsContext(AppState *store);
    static MeetingSyncContext meetingSyncContext(AppState *store);
    static HistoryImportContext historyImportContext(AppState *store);
    static WorkspaceContext workspaceContext(AppState *store);
};

} // namespace appstate

} // namespace velmora
