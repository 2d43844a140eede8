// What the composer reaches of the store: the account and its model lease, the call's lines,
// context and grounding reads, and the store's notice, answer run and prompt workflows.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"

namespace velmora {

// Gathers what the composer works with. Recording, live answer and grounding are dereferenced here
// and must exist already; navigation, the answer run and the conversation are looked up only when
// a callback is called. Callbacks such as the transcript and the call goal read the store at that
// moment, so the composer gets the current value each time.
appstate::ComposerContext AppState::composerContext()
{
    return appstate::ComposerContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .recording = *m_recording,
        .liveAnswer = *m_liveAnswer,
        .dictation = [this] { return dictation; },
        .transcript = [this] { return transcript.value(); },
        .provisionalLines = [this] { return m_recording->provisionalLines(); },
        .contextFiles = [this] { return m_accountScope->allContextFiles(); },
        .connectors = [this] { return mcp.data(); },
        .reportError = [this](const QString &message) { lastError = message; },
        .showChat = [this] { m_navigation->showChat(); },
        .transcriptSelection = [this] { return m_navigation->transcriptSelection().value(); },
        .runAnswer =
            [this](const QString &prompt, const QList<QByteArray> &images) {
                // A question from the composer supplies only its text and images; the three
                // remaining arguments of the run are left without a value.
                m_answerRun->run(prompt, images, std::nullopt, std::nullopt, std::nullopt);
            },
        .access = accountModelAccess(),
        .sleeper = storeSleeperRef(),
        .grounding = *m_grounding,
        .callGoal = [this] { return effectiveCallGoal(); },
        .promptTranscript = [this](qsizetype cap) { return m_conversation->promptTranscript(cap); },
        .keepForRetry =
            [this](const QString &prompt, const QList<QByteArray> &images,
                const appstate::AccountOperationContext &account) {
                // Stores the inputs in the same slot the answer run fills through setLastRun, so
                // the later of the two writes is the one kept. The session id is read when this is
                // called, while the account is the one the composer passes in.
                lastAssistantRun = AssistantRunInputs { prompt, images, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, currentSessionID, account };
            },
        .setFailure = [this](AssistantFailure failure) { assistantFailure = std::move(failure); },
        .rebuildPromptWorkflows = [this] { m_grounding->rebuildPromptWorkflows(); },
        .dropPromptWorkflow =
            [this](const QString &id) {
                // Edits a copy and stores it only if the id was there, so dropping an unknown
                // workflow assigns nothing. The sources are checked separately, because either map
                // may hold the id without the other.
                QHash<QString, PromptWorkflow> workflows = designedPromptWorkflows.value();
                if (workflows.remove(id))
                    designedPromptWorkflows = workflows;
                QHash<QString, QList<WorkflowApp>> sources = promptWorkflowSources.value();
                if (sources.remove(id))
                    promptWorkflowSources = sources;
            },
        .fullContextRequested = fullContextRequested,
    };
}

} // namespace velmora
