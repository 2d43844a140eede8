#pragma once

#include "DesignSystem/Theme.h"
#include "Models/Onboarding/RecordingReadiness.h"
#include "Presentation/SetupPanelText.h"

#include <QWidget>

#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

class ActivitySpinner;
class CaptureProbeRunner;
class StyledButton;
class SymbolView;
class ThemedLabel;

DynamicColor tintColor(SetupPanelText::Tint tint);

// The card every setup row is drawn in: a symbol, a title over a wrapping detail, a control at the
// top right, and content across the full width under them.
class OnboardingRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingRow)

public:
    OnboardingRow(const QString &icon, DynamicColor iconTint, const QString &title, const QString &detail,
        QWidget *parent = nullptr);
    ~OnboardingRow() override;

    void setDetail(const QString &detail);
    QString title() const;
    QString detail() const;
    QVBoxLayout *trailing() const { return m_trailing; }
    QVBoxLayout *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemedLabel *m_title;
    ThemedLabel *m_detail;
    QVBoxLayout *m_trailing;
    QVBoxLayout *m_footer;
};

// A label with a leading symbol in one colour: "Granted", "Affirmed", "Ready".
class SymbolLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SymbolLabel)

public:
    SymbolLabel(const QString &symbol, const QString &text, DynamicColor color, QWidget *parent = nullptr);
    ~SymbolLabel() override;
    void set(const QString &symbol, const QString &text, DynamicColor color);
    QString text() const;

private:
    SymbolView *m_symbol;
    ThemedLabel *m_text;
};

// One capture permission: "Granted", the desktop's settings panel, or "Enable" to check again.
class PermissionRow final : public OnboardingRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PermissionRow)

public:
    PermissionRow(PermissionPrompt::Kind kind, QWidget *parent = nullptr);
    ~PermissionRow() override;

    void update(bool granted, bool alreadyAsked, bool settingsAvailable);
    SetupPanelText::PermissionControl control() const { return m_control; }

Q_SIGNALS:
    void enableClicked();
    void openSettingsClicked();

private:
    QString m_titleText;
    SetupPanelText::PermissionControl m_control = SetupPanelText::PermissionControl::enable;
    SymbolLabel *m_granted;
    StyledButton *m_openSettings;
    StyledButton *m_enable;
};

// One source's live level: a bar with its peak tick, and the source's symbol.
class ProbeMeter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProbeMeter)

public:
    ProbeMeter(const QString &label, const QString &symbol, DynamicColor tint, QWidget *parent = nullptr);
    ~ProbeMeter() override;
    void setLevels(double level, double peak);
    double level() const { return m_level; }
    double peak() const { return m_peak; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_symbol;
    DynamicColor m_tint;
    double m_level = 0;
    double m_peak = 0;
};

// The six-second check of both tracks: its button, the two meters, and the verdict in words and colour.
class CaptureCheckRow final : public OnboardingRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptureCheckRow)

public:
    explicit CaptureCheckRow(QWidget *parent = nullptr);
    ~CaptureCheckRow() override;

    void update(const CaptureProbeRunner &probe, bool micGranted, bool screenRecordingGranted);
    QString statusText() const;
    QString buttonText() const;

Q_SIGNALS:
    void startClicked();

private:
    ActivitySpinner *m_spinner;
    StyledButton *m_run;
    ProbeMeter *m_mic;
    ProbeMeter *m_system;
    ThemedLabel *m_status;
    ThemedLabel *m_failure;
};

// The determinate bar of a download.
class ProgressBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressBar)

public:
    ProgressBar(int width, QWidget *parent = nullptr);
    ~ProgressBar() override;
    void setFraction(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
};

// The on-device speech model: its size, "Download", the progress, "Ready" or the failure with "Retry".
class ModelWarmupRow final : public OnboardingRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelWarmupRow)

public:
    explicit ModelWarmupRow(QWidget *parent = nullptr);
    ~ModelWarmupRow() override;

    // `bytes`: the download's bytes so far, shown on hover over its progress ("" for none).
    void update(const RecordingReadiness::ModelState &model, const QString &approxDownload,
        std::optional<double> fraction, const std::optional<QString> &status, const QString &bytes = {});
    SetupPanelText::ModelControl control() const { return m_control; }

Q_SIGNALS:
    void retryClicked();

private:
    SetupPanelText::ModelControl m_control = SetupPanelText::ModelControl::none;
    StyledButton *m_download;
    QWidget *m_progress;
    ActivitySpinner *m_spinner;
    ProgressBar *m_bar;
    ThemedLabel *m_progressText;
    SymbolLabel *m_ready;
    QWidget *m_failed;
    ThemedLabel *m_message;
};

// Only the microphone was heard although a monitor exists: names the output listened to and
// offers the sound settings and a new check.
class RelaunchRow final : public OnboardingRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RelaunchRow)

public:
    explicit RelaunchRow(QWidget *parent = nullptr);
    ~RelaunchRow() override;
    void update(const QString &output, bool settingsAvailable);

Q_SIGNALS:
    void settingsClicked();
    void checkClicked();

private:
    StyledButton *m_settings;
};

// Whether the Secret Service answers and is unlocked; advisory, never blocks a recording.
class KeyringRow final : public OnboardingRow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyringRow)

public:
    explicit KeyringRow(QWidget *parent = nullptr);
    ~KeyringRow() override;
    void update(SetupPanelText::KeyringState state);
    QString statusText() const;

private:
    SymbolLabel *m_status;
};

} // namespace velmora
