#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

class QCheckBox;

namespace velmora {

class PromptDockFacade;
class StyledButton;
class ThemedLabel;

// The one-line control above the ask composer: the automatic blind-spot scans' switch, what keeps
// them from running (no goal yet, paused for this call) and the way back from a pause.
class BlindSpotComposerControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlindSpotComposerControl)

public:
    explicit BlindSpotComposerControl(PromptDockFacade &dock, QWidget *parent = nullptr);
    ~BlindSpotComposerControl() override;

    ThemedLabel *status() const { return m_status; }
    QCheckBox *autoSwitch() const { return m_auto; }
    StyledButton *resume() const { return m_resume; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void colorSwitchLabel();

    PromptDockFacade &m_dock;
    ThemedLabel *m_status;
    QCheckBox *m_auto;
    StyledButton *m_resume;
    Notifiers m_notifiers;
};

} // namespace velmora
