#include "Platform/Async/QuitCleanup.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"

#include <QLoggingCategory>

#include <atomic>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

void QuitCleanup::setJob(const QString &name, Job job)
{
    m_jobs.insert_or_assign(name, std::move(job));
}

QCoro::Task<bool> QuitCleanup::run(TaskContext context, Sleeper &sleeper, std::chrono::milliseconds timeout)
{
    std::vector<std::pair<QString, Job>> jobs(m_jobs.begin(), m_jobs.end());
    if (jobs.empty())
        co_return true;

    auto runner = async::spawn(context, [jobs = std::move(jobs)](TaskContext jobContext) -> QCoro::Task<void> {
        for (const auto &[name, job] : jobs) {
            try {
                co_await job(jobContext);
            } catch (const CancellationError &) {
                // Past the deadline: the later jobs still start, each with its task cancelled.
            } catch (...) {
                qWarning().noquote() << u"event=quit_job_failed name="_s + name;
            }
        }
    });
    auto timer = async::spawn(context, [&sleeper, timeout](TaskContext timerContext) -> QCoro::Task<void> {
        co_await sleeper.sleep(timerContext, timeout);
    });
    // Whichever ends first decides; neither is awaited past that, so the limit holds. The two
    // watchers belong to this run's context, so the caller's scope bounds them; cancelled before
    // they decide, they drop the continuation and the run reads as not finished.
    auto decided = std::make_shared<std::atomic_bool>(false);
    const bool finished = co_await withCheckedContinuation<bool>(
        [context, runner, timer, decided](CheckedContinuation<bool> decide) {
            async::spawn(context, [runner, decided, decide](TaskContext) -> QCoro::Task<void> {
                co_await runner.wait();
                if (!decided->exchange(true))
                    decide.resume(true);
            });
            async::spawn(context, [timer, decided, decide](TaskContext) -> QCoro::Task<void> {
                co_await timer.wait();
                if (!timer.isCancelled() && !decided->exchange(true))
                    decide.resume(false);
            });
        },
        { .name = "quit.cleanup", .fallback = false });
    timer.cancel();
    if (!finished)
        runner.cancel();
    co_return finished;
}

} // namespace velmora
