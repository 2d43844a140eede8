// What the conversation reaches of the store: the answer's areas, the exchange history, the
// evidence and the failure strip it shares with other operations, the diagnostics log, the funnel
// and what the prompt transcript reads.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"

namespace velmora {

// Binds the conversation to one store by filling its context with references and callbacks. Reads
// go through references to the store's own members, so the conversation sees later changes without
// being told; writes to history, evidence and the failure strip go back through setters that
// assign the same members. Every callback captures the bare store pointer, so the store must
// outlive the context and whatever copies its callbacks.
appstate::ConversationContext appstate::StoreWiring::conversationContext(AppState *store)
{
    // The six areas from liveAnswer to factCheck are dereferenced right here, so they must exist
    // before this call, while m_recording, m_savedCalls and m_accountScope are looked up only when
    // their callbacks run. Designated initializers must keep the field order of
    // ConversationContext.
    return appstate::ConversationContext {
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        .liveAnswer = *store->m_liveAnswer,
        .answerActions = *store->m_answerActions,
        .answerRefinement = *store->m_answerRefinement,
        .composer = *store->m_composer,
        .research = *store->m_research,
        .factCheck = *store->m_factCheck,
        .history = store->aiHistory,
        .setHistory = [store](QList<AIExchange> history) { store->aiHistory = std::move(history); },
        .evidence = store->aiExchangeEvidence,
        .setEvidence = [store](QList<AIExchange> evidence) { store->aiExchangeEvidence = std::move(evidence); },
        .failure = store->assistantFailure,
        .setFailure
        = [store](std::optional<AssistantFailure> failure) { store->assistantFailure = std::move(failure); },
        .diagnostics = store->devCallDiagnostics,
        .reportFirstResult =
            [store] {
                // The route is optional and tested at each call: without one, trackOnce is not
                // reached and nothing is dereferenced.
                if (store->m_dependencies.funnelRoute)
                    FunnelTracker::trackOnce(store->m_lifetime, AnalyticsEvent::firstOptionalAIResult(),
                        store->userDefaults(), *store->m_dependencies.funnelRoute);
            },
        .markCallUsedAI = [store] { store->m_recording->setUsedAI(true); },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .transcript = store->transcript,
        .fullContextRequested = store->fullContextRequested,
        .callDigest = store->callDigest,
        .contextNotes = store->contextNotes,
        .contextFiles = [store] { return store->m_accountScope->safeContextFiles(); },
    };
}

} // namespace velmora
