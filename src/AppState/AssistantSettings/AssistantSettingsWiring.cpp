// What the assistant's settings reach of the store, and the answer trace's step with the
// answer's streaming.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/StoreWiring.h"

#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Nearly all data members are bound as references to the store's own fields, so what the area sets
// lands directly in the store, which must outlive the context. The live answer and the composer
// are dereferenced here and must exist before this call. The other areas are reached through
// callbacks that hold the store pointer and look the area up when invoked, so they need to exist
// only by then.
appstate::AssistantSettingsContext appstate::StoreWiring::assistantSettingsContext(AppState *store)
{
    // Designated initialisers must follow the declaration order of the struct, so a new member
    // takes the same place in both.
    return appstate::AssistantSettingsContext {
        .defaults = store->userDefaults(),
        .liveAnswer = *store->m_liveAnswer,
        .composer = *store->m_composer,
        .userRoleID = store->userRoleID,
        .userCustomRole = store->userCustomRole,
        .roleDraft = store->roleDraft,
        .mutedAppIDs = store->mutedAppIDs,
        .useConnectedAppsInPrompts = store->useConnectedAppsInPrompts,
        .groundLedger = store->groundLedger,
        .storedContextSets = store->storedContextSets,
        .selectedModelID = store->selectedModelID,
        .socraticModeEnabled = store->socraticModeEnabled,
        .socraticExchanges = store->socraticExchanges,
        .socraticBrokenOut = store->socraticBrokenOut,
        .syntheticCallReplayGroundingRevision = store->syntheticCallReplayGroundingRevision,
        .connectionManager = store->mcp,
        .invalidateFirefliesMeetingPicker =
            [store] {
                // Without a history import there is no picker listing to drop, and the call does
                // nothing. The callbacks below make no such check and need their area to be there.
                if (store->m_historyImport)
                    store->m_historyImport->invalidateFirefliesMeetingPicker();
            },
        .invalidateFirefliesMeetingPickerIfStale =
            [store] {
                if (store->m_historyImport)
                    store->m_historyImport->invalidateFirefliesMeetingPickerIfStale();
            },
        .answerStreamingChanged = [store] { store->m_answerRun->streamingChanged(); },
        .rebuildPromptWorkflows = [store] { store->m_grounding->rebuildPromptWorkflows(); },
        // Cards held for settling were found under the old selection.
        .invalidateOpportunitySelection =
            [store] {
                store->m_liveWatches->invalidateOpportunitySelection();
                store->m_cardRoad->clearPen();
            },
        .enforceContextOwnership =
            [store](bool refreshManager, bool credentialStateIsAuthoritative) {
                // Both flags go through unchanged and in the same order; as two plain bools, a
                // swap would still compile.
                store->m_accountScope->enforceContextOwnership(refreshManager, credentialStateIsAuthoritative);
            },
        .callThemeOverride = store->callThemeOverride,
        .answerStyle = store->answerStyle,
    };
}

} // namespace velmora
