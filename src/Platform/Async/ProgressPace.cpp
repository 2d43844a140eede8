/*
 * Measures each change against the uptime of the last one shown; a refused change leaves that time
 * alone.
 */
#include "ProgressPace.h"

#include "Clock.h"

namespace velmora {

ProgressPace::ProgressPace(Clock &clock, std::chrono::milliseconds interval)
    : m_clock(clock)
    , m_interval(interval)
{ }

bool ProgressPace::allow(bool urgent)
{
    const std::chrono::milliseconds now = m_clock.uptime();
    // Shown at 1000 ms with a 250 ms interval: 1249 is held, 1250 passes.
    if (!urgent && m_shownAt && now - *m_shownAt < m_interval) {
        m_holding = true;
        return false;
    }
    m_shownAt = now;
    m_holding = false;
    return true;
}

void ProgressPace::reset()
{
    m_shownAt.reset();
    m_holding = false;
}

} // namespace velmora
