#pragma once

#include "Models/PromptActivitySnapshot.h"
#include "Models/WorkflowStep.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velmora {

class StyledButton;
class ThemedLabel;
class SymbolView;

// The trace of one answer: a folded line saying what it does or did, with a stop button while it
// streams; unfolded, its steps (a failed connector read with its retry) and the sources it read.
// Shows nothing when there is neither a step, a source nor an origin and nothing streams.
class WorkflowTracePanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkflowTracePanel)

public:
    struct Options
    {
        QList<WorkflowStep> steps;
        bool streaming = false;
        std::optional<PromptActivitySnapshot> activity;
        std::function<void()> onStop;
        std::function<bool(const QString &providerID)> canRetry;
        std::function<void(const QString &providerID)> onRetry;
    };

    explicit WorkflowTracePanel(Options options, QWidget *parent = nullptr);
    ~WorkflowTracePanel() override;

    // New steps and activity of the same answer; the fold stays as the reader left it.
    void setTrace(
        const QList<WorkflowStep> &steps, bool streaming, const std::optional<PromptActivitySnapshot> &activity);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The folded line.
    QString summary() const;

private:
    void rebuild();

    Options m_options;
    bool m_expanded = false;
    bool m_showAllSteps = false;
    bool m_showAllSources = false;
    StyledButton *m_toggle;
    StyledButton *m_stop;
    QWidget *m_details;
    QVBoxLayout *m_detailRows;
};

} // namespace velmora
