#pragma once

#include "Models/WorkflowStep.h"

#include <QWidget>

#include <functional>

namespace velmora {

// One step of an answer's trace: its status symbol, what it does and how it ended, the app it
// touched and, for a failed connector check the store lets run again, a Retry button.
class WorkflowTraceRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkflowTraceRow)

public:
    // `canRetry` and `onRetry` are absent for an archived answer, which never retries.
    WorkflowTraceRow(const WorkflowStep &step, const std::function<bool(const QString &)> &canRetry,
        const std::function<void(const QString &)> &onRetry, QWidget *parent = nullptr);
    ~WorkflowTraceRow() override;

    const WorkflowStep &step() const { return m_step; }

private:
    WorkflowStep m_step;
};

} // namespace velmora
