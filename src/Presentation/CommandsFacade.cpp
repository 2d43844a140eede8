/*
 * Mirrors parts of the store as properties for the app's commands and passes each command on to
 * the part of the store that carries it out. Changes to the watched properties reach `refresh`
 * through the coalescer, and `refresh` recomputes all the mirrored values in one batch. The
 * command methods do not write those values themselves, so a command's effect shows here only
 * after the store has changed and a refresh has run.
 */
#include "CommandsFacade.h"

#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "ChangeCoalescer.h"
#include "Models/AI/SignalSeenLedger.h"

namespace velmora {

CommandsFacade::CommandsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // A value that `refresh` depends on has to be watched here, or its mirror stays stale until
    // some other watched property changes.
    m_changes->watch(store.liveAnswer().streaming());
    m_changes->watch(store.liveAnswer().hasRun());
    m_changes->watch(store.assistant().suggestions);
    m_changes->watch(store.assistant().signalLedger);
    m_changes->watch(store.assistant().suggestionsSnoozedThisCall);
    m_changes->watch(store.assistant().socraticModeEnabled);
    m_changes->watch(store.assistant().socraticBrokenOut);
    m_changes->watch(store.composer().customPrompts());
    // `refresh` does not read this property or the next two directly; a change in them still
    // reruns it, which adapts the prompts afresh.
    m_changes->watch(store.assistant().recordingContextSelection);
    m_changes->watch(store.assistant().detectedRecordingContext);
    m_changes->watch(store.assistant().answerStyle);
    // Watching reports only later changes, so the first values are filled in here.
    refresh();
}

CommandsFacade::~CommandsFacade() = default;

void CommandsFacade::refresh()
{
    // Announces its changes when it leaves scope at the end of this function, after the adapted
    // prompts are set.
    PropertyBatch batch;
    // Either flag is enough, so a run that is not streaming at the moment can still be stopped.
    batch.set(m_canStopAnswer, m_store.liveAnswer().streaming().value() || m_store.liveAnswer().hasRun().value());
    batch.set(m_hasUnreadSignal,
        SignalColumn::newestUnread(m_store.assistant().suggestions.value(), m_store.assistant().signalLedger.value())
            .has_value());
    batch.set(m_hasSignals, !m_store.assistant().suggestions.value().isEmpty());
    batch.set(m_signalsPaused, m_store.assistant().suggestionsSnoozedThisCall.value());
    batch.set(m_canAnswerPlainly,
        m_store.assistant().socraticModeEnabled.value() && !m_store.assistant().socraticBrokenOut.value());
    batch.set(m_customPrompts, m_store.composer().customPrompts().value());
    QList<QuickPrompt> adapted;
    // Built-in prompts come first and custom ones after them, each list in its own order. The
    // adapted list is rebuilt whole on each refresh, while `m_customPrompts` keeps the custom ones
    // as stored.
    for (const QList<QuickPrompt> *prompts : { &QuickPrompts::all(), &m_store.composer().customPrompts().value() }) {
        for (const QuickPrompt &prompt : *prompts)
            adapted.append(m_store.promptRuns().promptForCurrentRecording(prompt));
    }
    batch.set(m_adaptedPrompts, adapted);
}

void CommandsFacade::focusComposer()
{
    m_store.navigation().focusComposer();
}

void CommandsFacade::runPrompt(const QuickPrompt &prompt)
{
    m_store.promptRuns().runPrompt(prompt);
}

void CommandsFacade::stopAnswer()
{
    m_store.conversation().stopAnswer();
}

void CommandsFacade::askNewestUnreadSignal()
{
    m_store.promptRuns().askNextUnreadSignal();
}

void CommandsFacade::dismissNewestSignal()
{
    m_store.promptRuns().dismissNextUnreadSignal();
}

void CommandsFacade::markSignalsSeen()
{
    m_store.liveWatches().markSignalsSeen();
}

void CommandsFacade::toggleSignalsPaused()
{
    // Asks the store and not `m_signalsPaused`, which lags until the queued refresh runs; two
    // quick toggles would otherwise both act on the same old value.
    if (m_store.assistant().suggestionsSnoozedThisCall.value())
        m_store.liveWatches().resumeSuggestionsThisCall();
    else
        m_store.liveWatches().pauseSuggestionsThisCall();
}

void CommandsFacade::answerPlainlyNext()
{
    m_store.promptRuns().answerPlainlyNext();
}

void CommandsFacade::confirmRecordingConsent()
{
    m_store.recordingStart().confirmRecordingConsent();
}

void CommandsFacade::postponeRecordingConsent()
{
    m_store.recordingStart().postponeRecordingConsent();
}

void CommandsFacade::handToComposer(const QString &text)
{
    m_store.composer().handText(text);
}

QCoro::Task<void> CommandsFacade::runWindowStartup(TaskContext context)
{
    // Awaited rather than started and left, so the caller's task ends only when the startup has,
    // and the caller's context goes along with it.
    co_await m_store.callContext().runWindowStartup(context);
}

} // namespace velmora

#include "moc_CommandsFacade.cpp"
