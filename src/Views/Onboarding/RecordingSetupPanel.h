#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace velmora {

class AffirmationControl;
class CaptureCheckRow;
class KeyringRow;
class ModelWarmupRow;
class OnboardingRow;
class PermissionRow;
class RelaunchRow;
class SetupFacade;
class StyledButton;
class SymbolLabel;
class ThemedLabel;

// What the first recording still needs, as a checklist before a call, collapsing to one status
// line once set up: the two capture checks, the capture check, the on-device model, the keyring
// and the recording responsibility.
class RecordingSetupPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingSetupPanel)

public:
    explicit RecordingSetupPanel(SetupFacade &setup, QWidget *parent = nullptr);
    ~RecordingSetupPanel() override;

    bool isExpanded() const;
    // For tests and the screenshots.
    PermissionRow *microphoneRow() const { return m_microphone; }
    PermissionRow *systemAudioRow() const { return m_systemAudio; }
    CaptureCheckRow *captureRow() const { return m_capture; }
    ModelWarmupRow *modelRow() const { return m_model; }
    RelaunchRow *relaunchRow() const { return m_relaunch; }
    KeyringRow *keyringRow() const { return m_keyring; }
    QString collapsedText() const;
    QString footerText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildExpanded();
    QWidget *buildCollapsed();
    void follow();
    void followCollapsed(bool prepared);

    SetupFacade &m_setup;
    QWidget *m_expanded = nullptr;
    QWidget *m_collapsed = nullptr;
    ThemedLabel *m_title = nullptr;
    StyledButton *m_hide = nullptr;
    ThemedLabel *m_practiceExpanded = nullptr;
    ThemedLabel *m_practiceCollapsed = nullptr;
    PermissionRow *m_microphone = nullptr;
    PermissionRow *m_systemAudio = nullptr;
    CaptureCheckRow *m_capture = nullptr;
    ModelWarmupRow *m_model = nullptr;
    RelaunchRow *m_relaunch = nullptr;
    KeyringRow *m_keyring = nullptr;
    SymbolLabel *m_affirmed = nullptr;
    StyledButton *m_understand = nullptr;
    ThemedLabel *m_blocked = nullptr;
    ThemedLabel *m_tourWaiting = nullptr;
    QHBoxLayout *m_statusItems = nullptr;
    QWidget *m_statusHolder = nullptr;
    ThemedLabel *m_statusNote = nullptr;
    StyledButton *m_open = nullptr;
    QString m_collapsedText;
    QString m_collapsedKey;
    // The collapsed line's download progress (its text and bar), which show the bytes on hover.
    QList<QPointer<QWidget>> m_downloadProgress;
};

} // namespace velmora
