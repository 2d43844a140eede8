#pragma once

#include "Platform/Async/LockGuarded.h"

#include <QList>

#include <deque>

namespace velmora {

// The app-wide window of recent segment verdicts of the on-device decoder (accepted or
// rejected), the latest 40, shared under one lock.
class SpeechQualityMonitor final
{
public:
    static constexpr int windowSize = 40;

    static SpeechQualityMonitor &shared();

    void record(bool accepted);
    // Oldest first.
    QList<bool> window() const;
    // What the recording start does.
    void clear();

private:
    LockGuarded<std::deque<bool>> m_window;
};

} // namespace velmora
