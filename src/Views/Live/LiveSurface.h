#pragma once

#include <QWidget>

class QVariantAnimation;

namespace velmora {

class SignalCardsFacade;
class CopilotEdgeTab;
class CopilotVisibilityStore;
class MeetingColumn;

// The live call screen: the meeting column beside the copilot column (the copilot pane over the
// prompt dock), or the copilot edge tab while the column is hidden or the surface is too narrow
// for both. Keeps no state of its own beyond the slide between the two.
class LiveSurface final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSurface)

public:
    // The columns' parts become children of the surface; `promptDock` may be null.
    LiveSurface(CopilotVisibilityStore &copilot, SignalCardsFacade &signalCards, MeetingColumn *meetingColumn,
        QWidget *copilotPane, QWidget *promptDock, QWidget *parent = nullptr);
    ~LiveSurface() override;

    bool showsCopilotColumn() const;
    MeetingColumn *meetingColumn() const { return m_meeting; }
    QWidget *copilotColumn() const { return m_column; }
    CopilotEdgeTab *edgeTab() const { return m_edgeTab; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void place();
    void countUnseen();

    CopilotVisibilityStore &m_copilot;
    SignalCardsFacade &m_signalCards;
    MeetingColumn *m_meeting;
    QWidget *m_column;
    CopilotEdgeTab *m_edgeTab;
    QVariantAnimation *m_slide;
    // 1 while the column is fully in, 0 while the tab is; between while they slide.
    double m_shown = 0;
    bool m_target = false;
};

} // namespace velmora
