#pragma once

#include "Executor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora {

// Reports from a worker for the main thread, handed over with at most one job queued there: a
// report that `folds` into the last one still waiting becomes part of it, any other waits behind
// it. However fast a worker reports, the main thread then runs one job a turn, sees the latest
// report of each kind and never loses a report of another kind (a new step) in between.
//
// put() is thread-safe. `deliver` runs on the main thread, in the order of the reports kept; the
// reports still waiting when the mailbox goes are delivered all the same. Main-thread reports are
// delivered through the same queue, so reports keep their order whichever thread made them.
template<typename Report> class MainThreadMailbox final
{
public:
    using Deliver = std::function<void(const Report &)>;
    // Folds `next` into `waiting` when it is the same kind of report, only newer; false keeps the
    // two apart.
    using Fold = std::function<bool(Report &waiting, const Report &next)>;

    MainThreadMailbox(Deliver deliver, Fold fold)
        : m_shared(std::make_shared<Shared>(std::move(deliver), std::move(fold)))
    { }
    Q_DISABLE_COPY_MOVE(MainThreadMailbox)

    void put(Report report)
    {
        Shared &shared = *m_shared;
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.waiting.empty() || !shared.fold(shared.waiting.back(), report))
                shared.waiting.push_back(std::move(report));
            if (std::exchange(shared.posted, true))
                return;
        }
        // The job keeps what it delivers to alive; a refused post (the main thread ended) drops
        // the reports with it.
        if (!mainExecutor().post([shared = m_shared] { shared->deliverWaiting(); })) {
            const std::lock_guard lock(shared.mutex);
            shared.waiting.clear();
            shared.posted = false;
        }
    }

private:
    struct Shared
    {
        Shared(Deliver deliver, Fold fold)
            : deliver(std::move(deliver))
            , fold(std::move(fold))
        { }
        void deliverWaiting()
        {
            std::vector<Report> taken;
            {
                const std::lock_guard lock(mutex);
                taken.swap(waiting);
                posted = false;
            }
            for (const Report &report : taken)
                deliver(report);
        }
        const Deliver deliver;
        const Fold fold;
        std::mutex mutex;
        std::vector<Report> waiting;
        bool posted = false;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace velmora
