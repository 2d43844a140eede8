#pragma once

#include "Models/PromptActivitySnapshot.h"
#include "Models/WorkflowStep.h"

#include <QWidget>

#include <functional>
#include <optional>

class QUrl;
class QVBoxLayout;

namespace velmora {

class ActivityToggle;
class CardModifier;
class PromptActivityOriginView;
class StyledButton;
class SymbolView;
class ThemedLabel;

// The trace of one answer: the blind spot it was started from, then a card whose folded header
// names the step in progress (or how the answer ended) over a one-line outcome, with a stop
// button while it streams; unfolded, the researcher line, the step rows and the sources read.
// The card shows while streaming or when there is a step or a source to tell about.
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
        // Absent for an archived answer: no stop and no retry.
        std::function<void()> onStop;
        std::function<bool(const QString &providerID)> canRetry;
        std::function<void(const QString &providerID)> onRetry;
        // Opens a checked source link; the desktop's browser when empty.
        std::function<void(const QUrl &)> openLink;
    };

    explicit WorkflowTracePanel(Options options, QWidget *parent = nullptr);
    ~WorkflowTracePanel() override;

    // New steps and activity of the same answer; the fold and the show-all choices stay as the
    // reader left them. Unchanged values rebuild nothing.
    void setTrace(
        const QList<WorkflowStep> &steps, bool streaming, const std::optional<PromptActivitySnapshot> &activity);
    // The store's answer to `canRetry` may have changed (a retry began or ended).
    void retryAvailabilityChanged();
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool showsAllSteps() const { return m_showAllSteps; }
    bool showsAllSources() const { return m_showAllSources; }
    // The header's two lines.
    QString currentAction() const;
    QString summary() const;

private:
    void refresh();
    void rebuildExpanded();
    void remeasure();

    Options m_options;
    QList<WorkflowStep> m_observed;
    bool m_expanded = false;
    bool m_showAllSteps = false;
    bool m_showAllSources = false;
    QVBoxLayout *m_column;
    QWidget *m_originSlot;
    PromptActivityOriginView *m_origin = nullptr;
    CardModifier *m_card;
    ActivityToggle *m_toggle;
    SymbolView *m_chevron;
    ThemedLabel *m_action;
    ThemedLabel *m_summary;
    StyledButton *m_stop;
    QWidget *m_expandedArea;
    QWidget *m_researcher;
    QWidget *m_rows;
    StyledButton *m_stepsButton;
    QWidget *m_sources;
    QWidget *m_sourceRows;
    StyledButton *m_sourcesButton;
};

} // namespace velmora
