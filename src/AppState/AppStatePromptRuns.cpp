// What the prompt runs reach of the store: the preflight's material, the screens, the cards and
// the routes a quick prompt goes to.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/CallContext/CallContext.h"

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

// Builds the bundle through which prompt runs reach the store. The callbacks capture a bare this,
// so neither the context nor a copy of a callback may be called after the store is gone.
appstate::PromptRunsContext AppState::promptRunsContext()
{
    // Transcript, context files, notes and goal are passed as functions, not values, so each call
    // reads what the store holds at that moment; a run that asks twice can get two different
    // transcripts.
    return appstate::PromptRunsContext {
        .defaults = userDefaults(),
        .assistant = assistant(),
        .contextState = contextState(),
        .recording = *m_recording,
        .transcript = [this] { return transcript.value(); },
        .contextFiles = [this] { return m_accountScope->allContextFiles(); },
        .meetingNotes = [this] { return m_callContext->meetingNotesForPrompt(); },
        .callGoal = [this] { return effectiveCallGoal(); },
        .showLiveScreen = [this] { m_navigation->showScreen(AppScreen::live); },
        .showChat = [this] { m_navigation->showChat(); },
        .setSuggestions = [this](QList<Suggestion> cards) { suggestions = std::move(cards); },
        .setSignalLedger = [this](SignalSeenLedger ledger) { signalLedger = std::move(ledger); },
        .breakOutOfSocratic = [this] { socraticBrokenOut = true; },
        .recordDiagnostic = [this](const QString &event,
                                const QVariantMap &fields) { m_conversation->recordCallDiagnostic(event, fields); },
        .reportFailure = [this](const AssistantFailure &failure) { assistantFailure = failure; },
        .notePromptRun =
            [this](const QString &promptID) {
                // The funnel event needs a configured route, which is dereferenced here; without
                // one this step alone is skipped. It is sent through trackOnce because it marks a
                // first action, while the analytics event below goes out on each call.
                if (m_dependencies.funnelRoute)
                    FunnelTracker::trackOnce(
                        m_lifetime, AnalyticsEvent::firstAIAction(), userDefaults(), *m_dependencies.funnelRoute);
                // Set whether or not a funnel route or an analytics sink exists, so the
                // recording's own flag does not depend on reporting.
                m_recording->setUsedAI(true);
                // The answer style is read when the run is noted, so the event carries the style
                // in force then.
                if (m_dependencies.analytics)
                    m_dependencies.analytics(AnalyticsEvent::promptRun(promptID, answerStyle.value()));
            },
        .runFactCheck = [this](const QString &prompt, bool searchWeb) { m_factCheck->run(prompt, searchWeb); },
        .runLogDecision = [this](const QString &prompt) { m_decisionLedger->runLogDecision(prompt); },
        .runStructuredButton = [this](const QString &promptID, StructuredButtonService::Kind kind,
                                   const QString &prompt) { m_structuredButtons->run(promptID, kind, prompt); },
        .runAnswer =
            [this](const QString &prompt, const std::optional<QString> &skill, const std::optional<QString> &promptID,
                const std::optional<QString> &echo, const std::optional<BlindSpotResearchHandoff> &handoff) {
                // The answer run takes seven arguments and this callback supplies five; the second
                // and sixth stay empty for prompts that arrive this way. Keep the order in step
                // with the signature, as skill, promptID and echo share one type and a swap would
                // still compile.
                m_answerRun->run(prompt, {}, skill, promptID, echo, {}, handoff);
            },
    };
}

} // namespace velmora
