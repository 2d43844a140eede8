/*
 * Keeps the tour's position and emits changed() after the fields are set, so a slot reads the new
 * state. The list of visible stops stays with the caller, which passes its count to next().
 */
#include "AppTourState.h"

#include <algorithm>

namespace velmora {

Q_LOGGING_CATEGORY(lcTour, "ai.kestrom.velmora.tour", QtInfoMsg)

namespace {
const char *boolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

AppTourState::AppTourState(QObject *parent)
    : QObject(parent)
{ }

AppTourState::~AppTourState() = default;

void AppTourState::start()
{
    qCInfo(lcTour, "tour start");
    m_waitingForSetup = false;
    m_index = 0;
    m_currentStop.reset();
    m_active = true;
    Q_EMIT changed();
}

void AppTourState::waitForSetup()
{
    if (m_active)
        return;
    qCInfo(lcTour, "tour waits for setup");
    const bool was = m_waitingForSetup;
    m_waitingForSetup = true;
    if (!was)
        Q_EMIT changed();
}

void AppTourState::next(int count)
{
    // With a count of 3, index 1 moves to 2 and index 2 finishes; a count of 0 finishes too.
    if (m_index + 1 >= count) {
        finish();
        return;
    }
    ++m_index;
    Q_EMIT changed();
}

void AppTourState::show(AppTour::StopID id)
{
    if (m_currentStop == id)
        return;
    m_currentStop = id;
    Q_EMIT changed();
}

void AppTourState::finish()
{
    qCInfo(lcTour, "tour finish (was active: %s)", boolText(m_active));
    // Taken before the reset, so that a finish with nothing to reset emits no signal.
    const bool unchanged = !m_active && m_index == 0 && !m_currentStop;
    m_currentStop.reset();
    m_active = false;
    m_index = 0;
    if (!unchanged)
        Q_EMIT changed();
}

void AppTourState::back()
{
    setIndex(m_index - 1);
}

void AppTourState::setIndex(int index)
{
    // back() at index 0 passes -1, which becomes 0 and changes nothing.
    index = std::max(index, 0);
    if (index == m_index)
        return;
    m_index = index;
    Q_EMIT changed();
}

} // namespace velmora

#include "moc_AppTourState.cpp"
