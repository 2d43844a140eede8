// What the card road (CardRoad/) reaches of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AI/BlindSpotDismissalJournal.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CardRoad/CardRoad.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Detection/BlindSpotNotifier.h"

namespace velmora {

// Gathers the store's fields and a set of callbacks into one context for the card road. The
// callbacks capture the bare store pointer and look things up on each call, so they see the state
// of that moment, and the store must outlive them.
appstate::CardRoadContext appstate::StoreWiring::cardRoadContext(AppState *store)
{
    // Designated initializers have to follow the order in which the context declares its fields.
    // With no applicationIsActive hook set, the application counts as not active.
    return appstate::CardRoadContext {
        .defaults = store->userDefaults(),
        .suggestions = store->suggestions,
        .signalLedger = store->signalLedger,
        .transcript = store->transcript,
        .meetingTitle = store->meetingTitle,
        .journal = BlindSpotDismissalJournal::shared(),
        .transcriptText = [store] { return store->m_conversation->transcriptText(); },
        .dismissedSuggestionTitles = [store] { return store->m_promptRuns->dismissedSuggestionTitles(); },
        .isRecording
        = [store] { return store->m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .applicationIsActive
        = [store] { return store->m_dependencies.applicationIsActive && store->m_dependencies.applicationIsActive(); },
        .postNotification =
            [store](const QList<Suggestion> &cards, const QString &title) {
                // A poster among the dependencies takes the place of the system notifier, so a
                // card batch goes to one of them, not both.
                if (store->m_dependencies.blindSpotNotificationPoster)
                    store->m_dependencies.blindSpotNotificationPoster(cards, title);
                else
                    BlindSpotNotifier::post(cards, title);
            },
        // The account's own journal while one is signed in.
        .journalAccount = [store]() -> std::optional<QString> {
            // Asked anew on each call, so a sign-in or sign-out shows in the next answer; without
            // a session the account scope isn't consulted.
            if (!Config::credentialCache().kestromSessionSnapshot().session)
                return std::nullopt;
            return store->m_accountScope->historyOwnerID();
        },
    };
}

} // namespace velmora
