#pragma once

#include <QWidget>

class QProgressBar;

namespace velmora {

class ParakeetModelFacade;
class SettingsSwitch;
class StyledButton;
class ThemedLabel;

// The on-device Parakeet engine: its switch, with a line under it while Language is Auto (which
// never reaches Parakeet), and the model's download (its size, the bytes fetched so far with a
// progress bar, Download, Cancel, and a failure as it was reported).
class ParakeetEngineSettings final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParakeetEngineSettings)

public:
    explicit ParakeetEngineSettings(ParakeetModelFacade &facade, QWidget *parent = nullptr);
    ~ParakeetEngineSettings() override;

    // Shows the stored switch and the model as it is on disk now, writing nothing.
    void seed();

private:
    void follow();

    ParakeetModelFacade &m_facade;
    SettingsSwitch *m_switch;
    ThemedLabel *m_languageNote;
    ThemedLabel *m_status;
    QProgressBar *m_progress;
    StyledButton *m_download;
    StyledButton *m_cancel;
};

} // namespace velmora
