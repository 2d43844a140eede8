#include "UsageFunnel.h"

#include "Integrations/FunnelTracker.h"

namespace velmora::appstate {

UsageFunnel::UsageFunnel(UsageFunnelContext context)
    : m_context(std::move(context))
{ }

UsageFunnel::~UsageFunnel() = default;

void UsageFunnel::reportSurfaceOpened(AnalyticsEvent::Surface surface)
{
    report(AnalyticsEvent::surfaceOpened(surface));
}

void UsageFunnel::report(const AnalyticsEvent &event)
{
    if (m_context.analytics)
        m_context.analytics(event);
    if (m_context.route)
        FunnelTracker::track(m_tasks, event, m_context.defaults, *m_context.route);
}

void UsageFunnel::reportThroughSink(const AnalyticsEvent &event)
{
    if (m_context.recorder)
        m_context.recorder->record(event);
    report(event);
}

void UsageFunnel::resetMarks()
{
    if (m_context.recorder)
        m_context.recorder->reset();
}

QList<SessionLog::BehaviourMark> UsageFunnel::marks() const
{
    return m_context.recorder ? m_context.recorder->marks() : QList<SessionLog::BehaviourMark> {};
}

void UsageFunnel::reportOnce(const AnalyticsEvent &event)
{
    if (!m_context.route)
        return;
    if (FunnelTracker::trackOnce(m_tasks, event, m_context.defaults, *m_context.route).isValid() && m_context.analytics)
        m_context.analytics(event);
}

} // namespace velmora::appstate
