// What the card road (CardRoad/) reaches of the store.

#include "AppState.h"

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

appstate::CardRoadContext AppState::cardRoadContext()
{
    return appstate::CardRoadContext {
        .defaults = userDefaults(),
        .suggestions = suggestions,
        .signalLedger = signalLedger,
        .transcript = transcript,
        .meetingTitle = meetingTitle,
        .journal = BlindSpotDismissalJournal::shared(),
        .transcriptText = [this] { return m_conversation->transcriptText(); },
        .dismissedSuggestionTitles = [this] { return m_promptRuns->dismissedSuggestionTitles(); },
        .isRecording = [this] { return m_recording->status().value().kind == appstate::RecordingStatus::recording; },
        .applicationIsActive
        = [this] { return m_dependencies.applicationIsActive && m_dependencies.applicationIsActive(); },
        .postNotification =
            [this](const QList<Suggestion> &cards, const QString &title) {
                if (m_dependencies.blindSpotNotificationPoster)
                    m_dependencies.blindSpotNotificationPoster(cards, title);
                else
                    BlindSpotNotifier::post(cards, title);
            },
        // The account's own journal while one is signed in.
        .journalAccount = [this]() -> std::optional<QString> {
            if (!Config::credentialCache().kestromSessionSnapshot().session)
                return std::nullopt;
            return m_accountScope->historyOwnerID();
        },
    };
}

} // namespace velmora
