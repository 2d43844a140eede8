/*
 * Gathers the answer feed's state from several parts of the store into bindable properties. The
 * constructor gives the watched properties to one coalescer, whose callback is refresh(), and
 * calls refresh() once itself so that the properties are filled before any change. refresh()
 * copies the store into AnswerFeed::Inputs, lets AnswerFeed derive the layout from them and writes
 * the results in one batch. The commands go the other way, to the store's prompt runs, and set no
 * property here themselves.
 */
#include "AnswerFeedFacade.h"

#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"

namespace velmora {

AnswerFeedFacade::AnswerFeedFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // A value that refresh() reads without a watch here is picked up only at the next refresh that
    // something else causes.
    m_changes->watch(store.liveAnswer().answer());
    m_changes->watch(store.liveAnswer().streaming());
    m_changes->watch(store.liveAnswer().workflowSteps());
    m_changes->watch(store.liveAnswer().activity());
    m_changes->watch(store.liveAnswer().followUpPrompts());
    m_changes->watch(store.assistant().aiHistory);
    m_changes->watch(store.assistant().assistantFailure);
    // Only the size of this list is published: a new list of the same length reruns refresh() but
    // leaves the count as it was.
    m_changes->watch(store.assistant().suggestions);
    m_changes->watch(store.composer().customPrompts());
    m_changes->watch(store.composer().pendingClarification());
    m_changes->watch(store.composer().clarifying());
    m_changes->watch(store.workspace().isViewingRestoredSession());
    m_changes->watch(store.assistant().meetingTitle);
    m_changes->watch(store.assistant().callGoal);
    m_changes->watch(store.assistant().efficiencyFollowUp);
    // The starters of a restored call come from its transcript; a live call's lines change nothing.
    m_transcriptListening = store.recordingState().transcript.listen([this](const TranscriptEdit &) {
        // Asked at each edit, so one listener serves live and restored sessions; the switch
        // between them is covered by the watch on isViewingRestoredSession().
        if (m_store.workspace().isViewingRestoredSession().value())
            m_changes->schedule();
    });
    refresh();
}

// The listening handle is a member, so it is released before QObject's destructor deletes the
// child m_changes, which the listener uses.
AnswerFeedFacade::~AnswerFeedFacade() = default;

QString AnswerFeedFacade::workflowSummary(const QuickPrompt &prompt) const
{
    return m_store.grounding().workflowSummary(prompt);
}

void AnswerFeedFacade::runStarter(const QString &promptID)
{
    if (const std::optional<QuickPrompt> prompt = AnswerFeed::starterPrompt(promptID))
        m_store.promptRuns().runPrompt(*prompt);
}

void AnswerFeedFacade::runPrompt(const QuickPrompt &prompt)
{
    m_store.promptRuns().runPrompt(prompt);
}

// Does not know which watched value changed: it reads everything again, and only the archived
// blocks are carried over from the last run.
void AnswerFeedFacade::refresh()
{
    const appstate::LiveAnswer &liveAnswer = m_store.liveAnswer();
    const appstate::LiveAnswerValue &live = liveAnswer.answer().value();
    AnswerFeed::Inputs inputs;
    inputs.answer = live.text;
    inputs.streaming = liveAnswer.streaming().value();
    inputs.hasContent = m_store.conversation().hasContent();
    inputs.canExportAnswer = m_store.answerExport().canExportAssistantAnswer();
    // Counts a failure with no answer running too. With a live answer neither failed nor in
    // progress, a failure sets hasFailure alone and answerFailed stays false.
    inputs.hasFailure = m_store.assistant().assistantFailure.value().has_value();
    // A failure while the answer runs is that answer's, also before the answer ends as failed.
    inputs.answerFailed = live.status == AIExchangeStatus::failed || (inputs.hasFailure && live.isInProgress());
    inputs.history = m_store.assistant().aiHistory.value();
    inputs.hasWorkflowSteps = !liveAnswer.workflowSteps().value().isEmpty();
    inputs.activity = liveAnswer.activity().value();
    inputs.responsePrompt = live.prompt;
    inputs.promptID = live.promptID;
    inputs.echo = live.echo;
    inputs.submittedPromptPreview = live.submittedPromptPreview;
    inputs.pendingClarification = m_store.composer().pendingClarification().value().has_value();
    inputs.clarifying = m_store.composer().clarifying().value();
    inputs.customPrompts = m_store.composer().customPrompts().value();
    inputs.followUpPrompts = liveAnswer.followUpPrompts().value();
    inputs.meetingTitle = m_store.assistant().meetingTitle.value();
    inputs.callGoal = m_store.assistant().callGoal.value();
    inputs.followUp = m_store.assistant().efficiencyFollowUp.value();

    AnswerFeed::Layout layout;
    layout.empty = AnswerFeed::showsEmptyState(inputs);
    // Starters and rows exclude each other: the side not taken keeps its default in the layout.
    // The empty branch leaves m_archived alone, so the cached blocks are still there when the feed
    // fills again.
    if (layout.empty) {
        layout.starters = m_store.workspace().importedCallStarters();
    } else {
        // The cache is valid only while all three sources are equal. A further argument to
        // archivedBlocks() has to join both this test and ArchivedSource, or old blocks would be
        // shown.
        if (!m_archived || m_archived->history != inputs.history || m_archived->customPrompts != inputs.customPrompts
            || m_archived->followUpPrompts != inputs.followUpPrompts)
            m_archived = ArchivedSource { inputs.history, inputs.customPrompts, inputs.followUpPrompts,
                AnswerFeed::archivedBlocks(inputs.history, inputs.customPrompts, inputs.followUpPrompts) };
        layout.archived = m_archived->blocks;
        layout.live = AnswerFeed::liveRows(inputs);
    }

    PropertyBatch batch;
    batch.set(m_layout, layout);
    batch.set(m_answer, inputs.answer);
    batch.set(m_streaming, inputs.streaming);
    batch.set(m_answerID, live.id.value_or(QUuid()));
    batch.set(m_workflowSteps, liveAnswer.workflowSteps().value());
    batch.set(m_activity, inputs.activity);
    batch.set(m_followUpPrompts, inputs.followUpPrompts);
    batch.set(m_submittedPromptPreview, inputs.submittedPromptPreview);
    batch.set(m_answerPrompt, inputs.responsePrompt);
    batch.set(m_historyCount, int(inputs.history.size()));
    // The inputs hold only whether a clarification waits; the property carries its content.
    batch.set(m_pendingClarification, m_store.composer().pendingClarification().value());
    batch.set(m_suggestionCount, int(m_store.assistant().suggestions.value().size()));
}

} // namespace velmora

#include "moc_AnswerFeedFacade.cpp"
