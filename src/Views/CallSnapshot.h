#pragma once

#include "Models/Suggestion.h"
#include "Presentation/RecordingFacade.h"

#include <QList>
#include <QObject>

#include <functional>

namespace velmora {

class Presentation;

// What the call's small surfaces (the overlay, the menu bar panel) show of it at one moment.
struct CallSnapshot
{
    RecordingFacade::Phase phase = RecordingFacade::Phase::idle;
    // Starting, stopping or deleting the account: the record control waits.
    bool busy = false;
    QList<Suggestion> suggestions;

    bool live() const { return phase == RecordingFacade::Phase::recording || phase == RecordingFacade::Phase::paused; }

    static CallSnapshot of(const Presentation &presentation);
    // A still picture's: busy only while starting or stopping.
    static CallSnapshot of(RecordingFacade::Phase phase, QList<Suggestion> suggestions);
    // Runs `changed` whenever what `of(presentation)` reads changes, while `context` exists.
    static void watch(const Presentation &presentation, QObject *context, const std::function<void()> &changed);
};

// The one pause control of a small surface: resumes a paused call, pauses any other (the store
// ignores a pause of a call that is not recording).
void pauseOrResume(RecordingFacade &recording);

} // namespace velmora
