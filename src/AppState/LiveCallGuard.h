#pragma once

#include <functional>

namespace velmora {

// How the quit confirmation asks the live call about unsaved work without holding the store:
// the autosave loop installs both hooks when it starts and removes them when it stops. Main
// thread only.
class LiveCallGuard final
{
public:
    static LiveCallGuard &shared();

    // Whether the running call holds speech that is not saved yet.
    std::function<bool()> unsavedSpeech;
    // Saves the running call now; false when the save failed (the quit then does not go on).
    std::function<bool()> save;
};

} // namespace velmora
