// What the prompt runs reach of the store: the preflight's material, the screens, the cards and
// the routes a quick prompt goes to.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/StoreWiring.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StructuredButtons/StructuredButtons.h"

#include "AI/StructuredButtonService.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"

namespace velmora {

// The lambdas hold the raw store pointer and read through it when called, so a prompt run sees the
// transcript, files and notes of that moment, and the context must not outlive the store. The
// recording area is different: it is dereferenced right here, so it must exist before this is
// called, while the areas reached from the lambdas need to exist only by the first call.
appstate::PromptRunsContext appstate::StoreWiring::promptRunsContext(AppState *store)
{
    // Designated initializers have to follow the order in which PromptRunsContext declares its
    // fields; a field moved here alone does not compile.
    return appstate::PromptRunsContext {
        .defaults = store->userDefaults(),
        .assistant = store->assistant(),
        .contextState = store->contextState(),
        .recording = *store->m_recording,
        .transcript = [store] { return store->transcript.value(); },
        .contextFiles = [store] { return store->m_accountScope->allContextFiles(); },
        .meetingNotes = [store] { return store->m_callContext->meetingNotesForPrompt(); },
        .callGoal = [store] { return store->effectiveCallGoal(); },
        .showLiveScreen = [store] { store->m_navigation->showScreen(AppScreen::live); },
        .showChat = [store] { store->m_navigation->showChat(); },
        .setSuggestions = [store](QList<Suggestion> cards) { store->suggestions = std::move(cards); },
        .setSignalLedger = [store](SignalSeenLedger ledger) { store->signalLedger = std::move(ledger); },
        .breakOutOfSocratic = [store] { store->socraticBrokenOut = true; },
        .recordDiagnostic
        = [store](const QString &event,
              const QVariantMap &fields) { store->m_conversation->recordCallDiagnostic(event, fields); },
        .reportFailure = [store](const AssistantFailure &failure) { store->assistantFailure = failure; },
        .notePromptRun =
            [store](const QString &promptID) {
                // Funnel and analytics are each optional, and a missing one skips just its own
                // event.
                if (store->m_dependencies.funnelRoute)
                    FunnelTracker::trackOnce(store->m_lifetime, AnalyticsEvent::firstAIAction(), store->userDefaults(),
                        *store->m_dependencies.funnelRoute);
                // Marked whatever reporting is wired, because the session outcome sent at a stop
                // says whether AI was used.
                store->m_recording->setUsedAI(true);
                // The answer style is read as the run is noted, so the event carries the style
                // then in effect.
                if (store->m_dependencies.analytics)
                    store->m_dependencies.analytics(AnalyticsEvent::promptRun(promptID, store->answerStyle.value()));
            },
        .runFactCheck = [store](const QString &prompt, bool searchWeb) { store->m_factCheck->run(prompt, searchWeb); },
        .runLogDecision = [store](const QString &prompt) { store->m_decisionLedger->runLogDecision(prompt); },
        .runStructuredButton = [store](const QString &promptID, StructuredButtonService::Kind kind,
                                   const QString &prompt) { store->m_structuredButtons->run(promptID, kind, prompt); },
        .runAnswer =
            [store](const QString &prompt, const std::optional<QString> &skill, const std::optional<QString> &promptID,
                const std::optional<QString> &echo, const std::optional<BlindSpotResearchHandoff> &handoff) {
                // Skill, prompt id and echo share one type, so swapping two of them would still
                // compile; keep the order. The two empty arguments are inputs a prompt run does
                // not supply.
                store->m_answerRun->run(prompt, {}, skill, promptID, echo, {}, handoff);
            },
    };
}

} // namespace velmora
