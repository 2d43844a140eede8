#pragma once

#include "Platform/Async/TaskContext.h"

#include <QTimer>

#include <chrono>

namespace velmora {

// One time limit over several steps of work (a connection's whole set-up, its sign-in
// included), standing still only while the work waits on a person (a sign-in page in the
// browser). Each step runs under a context that is cancelled once the time is spent. Main thread.
class PausableDeadline final
{
public:
    explicit PausableDeadline(std::chrono::milliseconds limit);
    Q_DISABLE_COPY_MOVE(PausableDeadline)

    // A context for one step: cancelled with `parent`, and once the time is spent.
    struct Step
    {
        TaskContext context;
        CancellationHandler link;
    };
    Step step(const TaskContext &parent) const;
    bool hasPassed() const { return m_passed; }
    // Pauses nest; the clock runs again when the last one ends. Nothing once finished or passed.
    void pause();
    void resume();
    // The limit no longer applies: nothing is cut off from now on, and pauses do nothing.
    void finish();
    bool isFinished() const { return m_finished; }

    // The clock stands still for as long as it lives.
    class Paused final
    {
    public:
        explicit Paused(PausableDeadline *deadline);
        ~Paused();
        Q_DISABLE_COPY_MOVE(Paused)

    private:
        PausableDeadline *m_deadline;
    };

private:
    QTimer m_timer;
    std::chrono::milliseconds m_remaining;
    TaskContext m_expiry = TaskContext().child();
    int m_pauses = 0;
    bool m_passed = false;
    bool m_finished = false;
};

} // namespace velmora
