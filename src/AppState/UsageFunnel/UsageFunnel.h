#pragma once

#include "AppState/StoreArea.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Diagnostics/SessionLog.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <functional>
#include <memory>

namespace velmora {

class SessionBehaviourRecorder;

namespace FunnelTracker {
struct Route;
} // namespace FunnelTracker

namespace appstate {

// What the usage funnel needs of the rest of the store.
struct UsageFunnelContext
{
    // Where the opt-out, the consent and the install id are read.
    UserDefaults defaults;
    // Where events go; none are sent when null.
    std::shared_ptr<const FunnelTracker::Route> route;
    // Watches each event the store reports, whatever the funnel then sends; may be empty.
    std::function<void(const AnalyticsEvent &)> analytics;
    // Marks the sink's events for the session log; none marks none.
    std::shared_ptr<SessionBehaviourRecorder> recorder;
    // The backend the first-meeting answer goes to, over the route's session (the pinned one
    // when it names none); blank sends nothing.
    QString feedbackBaseURL;
    // When an answer is recorded.
    std::function<QDateTime()> now;
};

// The store's usage events: each goes to the funnel unless the user opted out, on a task of this
// area, so a send still under way ends with the store. Only the sink's events reach the session
// log; the launch, surfaces, milestones and the capture check go to the funnel alone.
class UsageFunnel final : public StoreArea
{
public:
    explicit UsageFunnel(UsageFunnelContext context);
    ~UsageFunnel();

    // One appearance of a counted window or panel.
    void reportSurfaceOpened(AnalyticsEvent::Surface surface);
    // An event for the funnel alone (the launch, the capture check's result): every time.
    void report(const AnalyticsEvent &event);
    // The store's analytics sink: the event is marked for the session log, then sent.
    void reportThroughSink(const AnalyticsEvent &event);
    // Forgets the marks of the calls before, for a new recording.
    void resetMarks();
    // The marks of the sink's events since the last reset.
    QList<SessionLog::BehaviourMark> marks() const;
    // A milestone counted once per installation: reported and sent the first time only, never
    // while the user opted out (nor remembered then).
    void reportOnce(const AnalyticsEvent &event);

    // The first-meeting answer: stored (replacing any earlier one), then sent.
    void answerFirstMeetingFeedback(FirstMeetingPrompt::Rating rating, const QString &note, const QString &email);
    // One attempt to deliver a stored answer that is not yet sent; an undelivered one waits
    // for the next call.
    void flushFirstMeetingFeedback();

    // Sends started and not yet ended.
    int activeSends() const { return m_tasks.activeCount(); }
    void closeTasks() { m_tasks.close(); }

private:
    UsageFunnelContext m_context;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
