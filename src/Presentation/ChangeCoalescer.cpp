/*
 * Keeps one pending flag between `schedule` and `run`, so repeated requests share a single queued
 * call.
 */
#include "ChangeCoalescer.h"

#include <QMetaObject>

namespace velmora {

ChangeCoalescer::ChangeCoalescer(std::function<void()> refresh, QObject *parent)
    : QObject(parent)
    , m_refresh(std::move(refresh))
{ }

ChangeCoalescer::~ChangeCoalescer() = default;

void ChangeCoalescer::schedule()
{
    if (std::exchange(m_scheduled, true))
        return;
    QMetaObject::invokeMethod(this, &ChangeCoalescer::run, Qt::QueuedConnection);
}

void ChangeCoalescer::flush()
{
    if (m_scheduled)
        run();
}

void ChangeCoalescer::run()
{
    // Finds the flag already cleared when `flush` ran first; clearing it before the refresh lets
    // changes made during it schedule another.
    if (!std::exchange(m_scheduled, false))
        return;
    m_refresh();
}

} // namespace velmora

#include "moc_ChangeCoalescer.cpp"
