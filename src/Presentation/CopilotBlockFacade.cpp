#include "Presentation/CopilotBlockFacade.h"

#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Config/ConfigSelection.h"
#include "Presentation/ChangeCoalescer.h"
#include "Presentation/CopilotChipText.h"

namespace velmora {

CopilotBlockFacade::CopilotBlockFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.assistant().goalWasProposed);
    m_changes->watch(store.assistant().recordingContextSelection);
    m_changes->watch(store.assistant().detectedRecordingContext);
    m_changes->watch(store.workspace().hasDetectedRecordingContext());
    m_changes->watch(store.assistant().fullContextRequested);
    m_changes->watch(store.assistant().selectedModelID);
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.assistant().socraticModeEnabled);
    m_changes->watch(store.assistant().socraticBrokenOut);
    m_changes->watch(store.assistant().socraticExchanges);
    m_changes->watch(store.recording().status());
    m_changes->watch(store.transcriptionRoute().pendingEngineChange());
    // What a full-context send would carry grows with the transcript.
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    refresh();
}

CopilotBlockFacade::~CopilotBlockFacade() = default;

void CopilotBlockFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_goalWasProposed, m_store.assistant().goalWasProposed.value());
    batch.set(m_recordingContextSelection, m_store.assistant().recordingContextSelection.value());
    batch.set(m_detectedRecordingContext, m_store.assistant().detectedRecordingContext.value());
    batch.set(m_hasDetectedRecordingContext, m_store.workspace().hasDetectedRecordingContext().value());

    // The selected model, not the request model: the latter carries no context window, so the
    // chip would never be offered.
    const LLMModel model = Config::selectedModel(m_store.userDefaults());
    const bool requested = m_store.assistant().fullContextRequested.value();
    const bool available = CopilotChipText::fullContextAvailable(model);
    batch.set(m_fullContextAvailable, available);
    batch.set(m_fullContextRequested, requested);
    if (available) {
        const qsizetype input
            = m_store.conversation().transcriptTextCharacters() + m_store.conversation().attachedContextCharacters();
        batch.set(m_fullContextLabel, CopilotChipText::fullContextLabel(model, requested, input));
        batch.set(m_fullContextHelpText, CopilotChipText::fullContextHelpText(model, requested, input));
    }

    batch.set(m_socraticChipShown, m_store.assistant().socraticModeEnabled.value());
    batch.set(m_socraticLabel,
        CopilotChipText::socraticLabel(m_store.assistant().socraticBrokenOut.value(),
            m_store.promptRuns().socraticWillWithhold(), m_store.promptRuns().socraticRemainingExchanges()));
    batch.set(m_socraticHelpText,
        CopilotChipText::socraticHelpText(
            m_store.recording().status().value().kind == appstate::RecordingStatus::recording));

    const std::optional<TranscriptionEngine> pending = m_store.transcriptionRoute().pendingEngineChange().value();
    batch.set(m_engineSwitchLabel, pending ? pending->displayLabel() : QString());
}

void CopilotBlockFacade::clearProposedGoal()
{
    m_store.liveWatches().clearProposedGoal();
    m_changes->flush();
}

void CopilotBlockFacade::selectRecordingContext(
    RecordingContextSelection::Mode mode, const std::optional<QString> &customLabel)
{
    m_store.liveWatches().selectRecordingContext(mode, customLabel);
    m_changes->flush();
}

void CopilotBlockFacade::toggleFullContext()
{
    m_store.composer().setFullContextRequested(!m_store.assistant().fullContextRequested.value());
    m_changes->flush();
}

} // namespace velmora

#include "moc_CopilotBlockFacade.cpp"
