#pragma once

#include <QWidget>

class QAbstractButton;

namespace velmora {

class CopilotVisibilityStore;
class Presentation;

// The live call screen: the meeting column beside the copilot column, or the copilot edge tab
// while the column is hidden or the screen is too narrow for both.
class LiveSurface final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSurface)

public:
    // `meetingColumn` and `copilotColumn` become children of the surface.
    LiveSurface(
        CopilotVisibilityStore &copilot, QWidget *meetingColumn, QWidget *copilotColumn, QWidget *parent = nullptr);
    ~LiveSurface() override;

    bool showsCopilotColumn() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeColumns();

    CopilotVisibilityStore &m_copilot;
    QWidget *m_copilotColumn;
    QAbstractButton *m_edgeTab;
};

} // namespace velmora
