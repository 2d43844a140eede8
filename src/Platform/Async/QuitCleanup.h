#pragma once

#include "Platform/Async/TaskContext.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>

namespace velmora {

class Sleeper;

// The named jobs that must run before the process ends (shutting the transcription engine down,
// …), raced against a time limit at quit. Main thread only.
class QuitCleanup final
{
public:
    using Job = std::function<QCoro::Task<void>(TaskContext)>;

    // A job under a name already present replaces it.
    void setJob(const QString &name, Job job);
    bool isEmpty() const { return m_jobs.empty(); }
    std::size_t size() const { return m_jobs.size(); }

    // Runs a snapshot of the jobs one after the other and reports whether they all finished within
    // `timeout` (true at once with none). On the deadline the jobs still running are cancelled but
    // not awaited: a job that ignores its cancellation cannot hold the quit past the limit. A job's
    // failure is its own; the next one still runs.
    QCoro::Task<bool> run(TaskContext context, Sleeper &sleeper, std::chrono::milliseconds timeout);

private:
    std::map<QString, Job> m_jobs;
};

} // namespace velmora
