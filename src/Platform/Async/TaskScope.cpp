/*
 * Cancelling a scope does not stop its tasks at once, so this code runs the thread's own events
 * until the active counts reach zero or a bound passes. A scope outside any Closing waits in
 * close() or, failing that, in its destructor. Inside one, close() registers the scope with the
 * innermost Closing, found through the thread-local currentClosing. That Closing later waits on
 * its whole list and clears the scopes' back pointers.
 */
#include "TaskScope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

namespace velmora {

namespace {
Q_LOGGING_CATEGORY(lcScope, "brindove.async")

thread_local TaskScope::Closing *currentClosing = nullptr;

int activeIn(const std::vector<TaskScope *> &scopes)
{
    int active = 0;
    for (const TaskScope *scope : scopes)
        active += scope->activeCount();
    return active;
}

// Cancelled tasks unwind at their next suspension, from the event loop: let it run them (and the
// hops back from other executors) until none is left.
bool waitUntilUnwound(const std::vector<TaskScope *> &scopes, std::chrono::milliseconds bound)
{
    QElapsedTimer waited;
    waited.start();
    while (activeIn(scopes) > 0) {
        if (waited.elapsed() >= bound.count()) {
            qCWarning(lcScope).nospace() << "event=task_scope_close_timeout active=" << activeIn(scopes);
            return false;
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Checked again so that the pause is skipped once the last task has gone.
        if (activeIn(scopes) > 0)
            QThread::usleep(500);
    }
    return true;
}
} // namespace

TaskScope::TaskScope()
    : m_context(TaskContext().child())
{ }

TaskScope::~TaskScope()
{
    if (m_closing) {
        // Going before the closing's wait: wait here, the scope's tasks must not outlive it.
        std::erase(m_closing->m_scopes, this);
        m_closing = nullptr;
    }
    cancel();
    if (!m_waited) {
        m_waited = true;
        waitUntilUnwound({ this }, std::chrono::seconds(3));
    }
}

void TaskScope::cancel()
{
    m_context.cancel();
    m_tasks.cancelAll();
}

bool TaskScope::close(std::chrono::milliseconds bound)
{
    cancel();
    if (m_waited || m_closing)
        return m_tasks.activeCount() == 0;
    if (currentClosing) {
        m_closing = currentClosing;
        m_closing->m_scopes.push_back(this);
        return m_tasks.activeCount() == 0;
    }
    m_waited = true;
    return waitUntilUnwound({ this }, bound);
}

TaskScope::Closing::Closing(std::chrono::milliseconds bound)
    : m_bound(bound)
    , m_outer(currentClosing)
{
    currentClosing = this;
}

TaskScope::Closing::~Closing()
{
    wait();
}

bool TaskScope::Closing::wait()
{
    if (m_waited)
        return m_unwound;
    m_waited = true;
    // Popped before the wait, so a scope closed by an event during it registers with the outer
    // Closing, or waits by itself if there is none, instead of growing the list being waited on.
    if (currentClosing == this)
        currentClosing = m_outer;
    m_unwound = waitUntilUnwound(m_scopes, m_bound);
    for (TaskScope *scope : m_scopes) {
        scope->m_closing = nullptr;
        scope->m_waited = true;
    }
    m_scopes.clear();
    return m_unwound;
}

} // namespace velmora
