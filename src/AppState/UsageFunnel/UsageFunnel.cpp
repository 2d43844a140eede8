/*
 * Passes usage events to up to three takers and delivers the stored first-meeting answer. The sink
 * path marks an event in the recorder and then takes the same way as a plain report: first to the
 * watcher, then to the tracker if there is a route. Sends and feedback uploads run on the area's
 * own task scope, so closing that scope covers both.
 */
#include "UsageFunnel.h"

#include "Integrations/FunnelTracker.h"
#include "Net/BackendPinning.h"

#include <QCoreApplication>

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
    // The watcher above has already seen the event, whether or not a route exists to send it.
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
    // Here the watcher comes second: it is told only when trackOnce returned a valid handle. A
    // milestone that is not sent therefore does not reach the watcher either, unlike in report.
    if (FunnelTracker::trackOnce(m_tasks, event, m_context.defaults, *m_context.route).isValid() && m_context.analytics)
        m_context.analytics(event);
}

void UsageFunnel::answerFirstMeetingFeedback(
    FirstMeetingPrompt::Rating rating, const QString &note, const QString &email)
{
    const QDateTime at = m_context.now ? m_context.now() : QDateTime::currentDateTimeUtc();
    // The answer is stored before the upload starts, so a failed upload still finds it there at
    // the next flush.
    FirstMeetingPrompt::record(m_context.defaults, rating, note, email, at);
    flushFirstMeetingFeedback();
}

void UsageFunnel::flushFirstMeetingFeedback()
{
    if (!FirstMeetingPrompt::unsent(m_context.defaults))
        return;
    QNetworkAccessManager *session
        = m_context.route && m_context.route->session ? m_context.route->session : &BackendPinning::shared();
    FeedbackUploader::Options options { .baseURL = m_context.feedbackBaseURL };
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        options.appVersion = version;
    // The task gets copies of the defaults and the options and the bare session pointer, so it
    // does not read the context again while it runs.
    m_tasks.spawn([defaults = m_context.defaults, session, options](TaskContext context) -> QCoro::Task<void> {
        co_await FeedbackUploader::flush(context, defaults, *session, options);
    });
}

} // namespace velmora::appstate
