// What the assistant's settings reach of the store, and the answer trace's step with the
// answer's streaming.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveWatches/LiveWatches.h"

#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Gathers what the assistant's settings read and change. The live answer and the composer are
// dereferenced here and must be created before this call. The answer run, grounding, watches,
// cards and account scope are reached only through callbacks, so they may be created later but
// must exist by the time a setting triggers them.
appstate::AssistantSettingsContext AppState::assistantSettingsContext()
{
    return appstate::AssistantSettingsContext {
        .defaults = userDefaults(),
        .liveAnswer = *m_liveAnswer,
        .composer = *m_composer,
        .userRoleID = userRoleID,
        .userCustomRole = userCustomRole,
        .roleDraft = roleDraft,
        .mutedAppIDs = mutedAppIDs,
        .useConnectedAppsInPrompts = useConnectedAppsInPrompts,
        .groundLedger = groundLedger,
        .storedContextSets = storedContextSets,
        .selectedModelID = selectedModelID,
        .socraticModeEnabled = socraticModeEnabled,
        .socraticExchanges = socraticExchanges,
        .socraticBrokenOut = socraticBrokenOut,
        .syntheticCallReplayGroundingRevision = syntheticCallReplayGroundingRevision,
        .connectionManager = mcp,
        .firefliesMeetingPickerRevision = firefliesMeetingPickerRevision,
        .answerStreamingChanged = [this] { m_answerRun->streamingChanged(); },
        .rebuildPromptWorkflows = [this] { m_grounding->rebuildPromptWorkflows(); },
        // Cards held for settling were found under the old selection.
        .invalidateOpportunitySelection =
            [this] {
                // A changed selection concerns two separate areas: the watches are told that their
                // selection is no longer valid, and the cards waiting in the pen are cleared. Keep
                // both calls together.
                m_liveWatches->invalidateOpportunitySelection();
                m_cardRoad->clearPen();
            },
        .enforceContextOwnership =
            [this](bool refreshManager, bool credentialStateIsAuthoritative) {
                // Both flags are passed on as given; whoever changes the setting decides them, not
                // the store.
                m_accountScope->enforceContextOwnership(refreshManager, credentialStateIsAuthoritative);
            },
        .callThemeOverride = callThemeOverride,
        .answerStyle = answerStyle,
    };
}

} // namespace velmora
