#pragma once

#include <QList>

#include <deque>
#include <mutex>
#include <optional>

namespace velmora {

// The verdicts of the latest 40 on-device decodes (accepted or rejected), shared app-wide; a
// reject rate above 0.4 flags poor speech. Safe from any thread.
class SpeechQualityMonitor final
{
public:
    static constexpr int windowSize = 40;
    static constexpr int sampleFloor = 12;
    static constexpr double threshold = 0.4;

    static SpeechQualityMonitor &shared();
    void record(bool accepted);
    // Oldest first.
    QList<bool> window() const;
    // What the recording start does.
    void clear();
    // None until 12 verdicts are known.
    std::optional<double> rejectRate() const;

private:
    mutable std::mutex m_lock;
    std::deque<bool> m_window;
};

} // namespace velmora
