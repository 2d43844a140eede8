#include "TaskScope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

namespace velmora {

namespace {
Q_LOGGING_CATEGORY(lcScope, "brindove.async")
} // namespace

TaskScope::TaskScope()
    : m_context(TaskContext().child())
{ }

TaskScope::~TaskScope()
{
    close();
}

bool TaskScope::close(std::chrono::milliseconds bound)
{
    m_context.cancel();
    m_tasks.cancelAll();
    QElapsedTimer waited;
    waited.start();
    // Cancelled tasks unwind at their next suspension, from the event loop: let it run them
    // (and the hops back from other executors) until none is left.
    while (m_tasks.activeCount() > 0) {
        if (waited.elapsed() >= bound.count()) {
            qCWarning(lcScope).nospace() << "event=task_scope_close_timeout active=" << m_tasks.activeCount();
            return false;
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (m_tasks.activeCount() > 0)
            QThread::usleep(500);
    }
    return true;
}

} // namespace velmora
