// What the conversation reaches of the store: the answer's areas, the exchange history, the
// evidence and the failure strip it shares with other operations, the diagnostics log, the funnel
// and what the prompt transcript reads.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"

namespace velmora {

appstate::ConversationContext AppState::conversationContext()
{
    return appstate::ConversationContext {
        .clock = storeClockRef(),
        .defaults = userDefaults(),
        .liveAnswer = *m_liveAnswer,
        .answerActions = *m_answerActions,
        .answerRefinement = *m_answerRefinement,
        .composer = *m_composer,
        .research = *m_research,
        .factCheck = *m_factCheck,
        .history = aiHistory,
        .setHistory = [this](QList<AIExchange> history) { aiHistory = std::move(history); },
        .evidence = aiExchangeEvidence,
        .setEvidence = [this](QList<AIExchange> evidence) { aiExchangeEvidence = std::move(evidence); },
        .failure = assistantFailure,
        .setFailure = [this](std::optional<AssistantFailure> failure) { assistantFailure = std::move(failure); },
        .diagnostics = devCallDiagnostics,
        .reportFirstResult =
            [this] {
                if (m_dependencies.funnelRoute)
                    FunnelTracker::trackOnce(m_lifetime, AnalyticsEvent::firstOptionalAIResult(), userDefaults(),
                        *m_dependencies.funnelRoute);
            },
        .saveCall = [this] { m_savedCalls->save(false); },
        .transcript = transcript,
        .fullContextRequested = fullContextRequested,
        .callDigest = callDigest,
        .contextNotes = contextNotes,
        .contextFiles = [this] { return m_accountScope->safeContextFiles(); },
    };
}

} // namespace velmora
