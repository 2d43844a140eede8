#pragma once

#include <QString>

namespace velmora {

// What one process does with audio right now, named by the app it belongs to.
struct CallAudioActivity
{
    QString bundleID; // never empty
    bool inputRunning = false;
    bool outputRunning = false;

    bool operator==(const CallAudioActivity &) const = default;
};

} // namespace velmora
