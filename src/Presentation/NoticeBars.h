#pragma once

#include "RecordingFacade.h"

#include <QString>

namespace velmora {

// What the window's notice bars show, decided from the facades' values alone.
namespace NoticeBars {

// Neither bar grows wider than this, in device-independent pixels.
inline constexpr int maximumWidth = 560;

// The idle-recording bar: its icon and the title of its carry-on answer, which resumes a call the
// guard paused and otherwise keeps the silent call recording.
struct IdleBar
{
    bool shown = false;
    bool paused = false;
    QString symbol;
    QString carryOnTitle;

    friend bool operator==(const IdleBar &, const IdleBar &) = default;
};

// Shown only while a call records or is paused and the guard has something to say: a notice left
// from a call that ended, or one still starting or stopping, shows nothing.
IdleBar idleBar(RecordingFacade::Phase phase, const QString &notice);

} // namespace NoticeBars

} // namespace velmora
