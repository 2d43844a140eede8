#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace velmora {

class Clock;

// When a stream of progress may be shown: at once for the first change and for an urgent one (a
// new step, the end), otherwise at most once an interval. A change refused inside the interval is
// held: it shows with the next change that may be shown, or at once when the caller asks for it
// (before a new step, so that the old one's last state is seen). Deterministic on a manual clock.
class ProgressPace final
{
public:
    static constexpr std::chrono::milliseconds defaultInterval { 250 };

    explicit ProgressPace(Clock &clock, std::chrono::milliseconds interval = defaultInterval);

    // Whether the change may be shown now; when it may, it counts as shown and nothing is held.
    bool allow(bool urgent = false);
    // A change was refused since the last one shown.
    bool holding() const { return m_holding; }
    // Forgets the last one shown: the next change shows at once (a new stream).
    void reset();

private:
    Clock &m_clock;
    std::chrono::milliseconds m_interval;
    std::optional<std::chrono::milliseconds> m_shownAt;
    bool m_holding = false;
};

} // namespace velmora
