/*
 * Condenses the recording, account and suggestion facades into one value for a surface to draw. A
 * snapshot does not follow later changes, so the callback given to watch() is the moment to call
 * of() again.
 */
#include "Views/CallSnapshot.h"

#include "Presentation/AccountFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SignalCardsFacade.h"

namespace velmora {

using Phase = RecordingFacade::Phase;

CallSnapshot CallSnapshot::of(const Presentation &presentation)
{
    CallSnapshot snapshot = of(presentation.recording().phase(), presentation.signalCards().suggestions());
    // Deletion only adds to busy: an idle phase with a deletion running still gives true.
    snapshot.busy = snapshot.busy || presentation.account().accountDeletionInProgress();
    return snapshot;
}

CallSnapshot CallSnapshot::of(Phase phase, QList<Suggestion> suggestions)
{
    return { phase, phase == Phase::starting || phase == Phase::stopping, std::move(suggestions) };
}

void CallSnapshot::watch(const Presentation &presentation, QObject *context, const std::function<void()> &changed)
{
    // One connection for each source that of(presentation) reads. A source added there needs its
    // signal here, or surfaces keep showing the old state.
    QObject::connect(&presentation.recording(), &RecordingFacade::phaseChanged, context, changed);
    QObject::connect(&presentation.account(), &AccountFacade::accountDeletionInProgressChanged, context, changed);
    QObject::connect(&presentation.signalCards(), &SignalCardsFacade::suggestionsChanged, context, changed);
}

void pauseOrResume(RecordingFacade &recording)
{
    if (recording.phase() == Phase::paused)
        recording.resumeRecording();
    else
        recording.pauseRecording();
}

} // namespace velmora
