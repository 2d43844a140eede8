#pragma once

#include "Models/AI/AgenticReadStep.h"
#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <variant>

namespace velmora {

class Sleeper;

// Runs one connector read against a deadline: whichever comes first of the read's text, the
// deadline and the cancellation of the caller decides, and the others are cancelled and never
// waited for. So a cancelled or late tool call aborts its reply at once, and a read that ignores
// cancellation can only have its late text dropped.
class BoundedAgenticRead final
{
public:
    struct Result
    {
        std::variant<QString, AgenticReadStep::Failure> value;

        static Result text(QString text) { return { std::move(text) }; }
        static Result failure(AgenticReadStep::Failure failure) { return { failure }; }
        const QString *textValue() const { return std::get_if<QString>(&value); }
        std::optional<AgenticReadStep::Failure> failureValue() const;
        bool operator==(const Result &) const = default;
    };

    using Work = std::function<QCoro::Task<QString>(TaskContext)>;

    // The longest wait, whatever the caller asks for.
    static constexpr double maxSeconds = 86400;

    // Never throws. `seconds` that is not a positive finite number times out at once without
    // starting the work; a caller already cancelled gets `cancelled` without starting it. The
    // work and the timer run as tasks that keep the caller's task-local values; the timer sleeps on
    // `sleeper`, which must outlive the run.
    static QCoro::Task<Result> run(TaskContext context, Sleeper &sleeper, double seconds, Work work);
};

} // namespace velmora
