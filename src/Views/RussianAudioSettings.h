#pragma once

#include <QWidget>

class QProgressBar;

namespace velmora {

class SettingsSection;
class SettingsSwitch;
class StyledButton;
class SymbolView;
class ThemedLabel;
class TranscriptionSettingsFacade;

// The optional local speech pack: a switch for the Russian speech model and one for speaker
// detection, a note on speakers, a warning while a switched-on feature cannot run for want of the
// models, and the pack's state with its download button. The switches are written at once.
class RussianAudioSettings final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RussianAudioSettings)

public:
    explicit RussianAudioSettings(TranscriptionSettingsFacade &settings, QWidget *parent = nullptr);
    ~RussianAudioSettings() override;

    // Shows the stored switches, writing nothing.
    void seed(bool russianEnabled, bool speakersEnabled);

private:
    void follow();

    TranscriptionSettingsFacade &m_settings;
    SettingsSwitch *m_russian;
    SettingsSwitch *m_speakers;
    QWidget *m_warning;
    ThemedLabel *m_note = nullptr;
    ThemedLabel *m_warningText;
    QWidget *m_status;
    QWidget *m_progressRow;
    ThemedLabel *m_progressTitle;
    ThemedLabel *m_progressPercent;
    QProgressBar *m_progress;
    ThemedLabel *m_failure;
    StyledButton *m_download;
    ThemedLabel *m_sizeNote;
    QWidget *m_ready;
};

} // namespace velmora
