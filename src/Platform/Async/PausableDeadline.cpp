/*
 * Runs a time limit that stands still while paused. A single-shot timer counts down the remaining
 * time, and when it fires it cancels m_expiry, which in turn cancels the child contexts handed out
 * by step().
 */
#include "Platform/Async/PausableDeadline.h"

#include <algorithm>

namespace velmora {

PausableDeadline::PausableDeadline(std::chrono::milliseconds limit)
    : m_remaining(limit)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        m_passed = true;
        m_expiry.cancel();
    });
    m_timer.start(std::max(m_remaining, std::chrono::milliseconds(0)));
}

PausableDeadline::Step PausableDeadline::step(const TaskContext &parent) const
{
    const TaskContext bounded = parent.child();
    return { bounded, m_expiry.onCancel([bounded] { bounded.cancel(); }) };
}

void PausableDeadline::pause()
{
    if (m_finished || m_passed)
        return;
    // Pauses nest and only the first stops the clock: a 5000 ms limit paused after 2000 keeps
    // about 3000 for the last resume() to restart with.
    if (m_pauses++ == 0 && m_timer.isActive()) {
        m_remaining = std::chrono::milliseconds(m_timer.remainingTime());
        m_timer.stop();
    }
}

void PausableDeadline::resume()
{
    if (m_finished || m_passed || m_pauses == 0)
        return;
    if (--m_pauses == 0)
        m_timer.start(std::max(m_remaining, std::chrono::milliseconds(0)));
}

void PausableDeadline::finish()
{
    // Makes later pause() and resume() calls return early, so a Paused that outlives this call
    // can't restart the timer.
    m_finished = true;
    m_pauses = 0;
    m_timer.stop();
}

PausableDeadline::Paused::Paused(PausableDeadline *deadline)
    : m_deadline(deadline)
{
    if (m_deadline)
        m_deadline->pause();
}

PausableDeadline::Paused::~Paused()
{
    if (m_deadline)
        m_deadline->resume();
}

} // namespace velmora
