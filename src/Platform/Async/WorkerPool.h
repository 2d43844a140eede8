#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QString;

namespace velmora {

class Executor;
class SerialExecutor;

// Worker threads for work that splits into independent pieces (the files of a folder, the calls
// of an import): serial executors of their own, started with the pool. A pool kept for the
// process is never joined, as a single worker kept for the process is not.
class WorkerPool final
{
public:
    // `size` workers (at least one), named "<name>-1", "<name>-2", …
    WorkerPool(const QString &name, int size);
    Q_DISABLE_COPY_MOVE(WorkerPool)
    ~WorkerPool();

    int size() const { return int(m_workers.size()); }
    // The workers in turn: the index wraps around.
    Executor &worker(qsizetype index) const;

    // Runs `work` on every worker that is free to start it, and on the calling thread once `lead`
    // (if any) has returned there; returns when every call that started has returned. `work`
    // takes its pieces from a source the calls share and returns once none is left for it; a
    // worker that reaches it only after the caller's call returned skips it, so a worker busy
    // elsewhere delays nothing. The first exception of any call is rethrown here.
    void share(const std::function<void()> &work, const std::function<void()> &lead = {}) const;

    // How many workers CPU work is given: the cores this process may run on, at most `cap`.
    static int coresUpTo(int cap);

private:
    std::vector<std::unique_ptr<SerialExecutor>> m_workers;
};

} // namespace velmora
