#pragma once

#include "Views/ThemedWidgets.h"

#include <QPropertyNotifier>
#include <QWidget>

namespace velmora {

class EngineFacade;
class NoticesFacade;
class Presentation;
class StyledButton;
class ThemedLabel;

// The store's last error as a card: the message, an "Open Settings" shortcut when it is about a
// permission the desktop can grant, and a dismiss button. Hidden while there is no error. The
// window root gives it its own room at the top of the window, above the screens.
class ErrorToast final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorToast)

public:
    static constexpr int maximumCardWidth = 520;

    explicit ErrorToast(Presentation &presentation, QWidget *parent = nullptr);
    ~ErrorToast() override;

    QString message() const;
    // Shown when the error names a permission this desktop has a settings panel for.
    bool offersSettings() const;

private:
    void follow();

    NoticesFacade &m_notices;
    QWidget *m_card;
    ThemedLabel *m_message;
    StyledButton *m_openSettings;
    QStringList m_settingsCommand;
    QPropertyNotifier m_notifier;
};

// The engine's advice after slow transcription, with its one-click remedy for the next recording
// and a dismiss button. Hidden while there is no advice.
class TranscriptionPerformanceBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionPerformanceBanner)

public:
    explicit TranscriptionPerformanceBanner(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptionPerformanceBanner() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    EngineFacade &m_engine;
    ThemedLabel *m_message;
    StyledButton *m_remedy;
    Notifiers m_notifiers;
};

// The card only developer automation raises: it covers its parent with a scrim until the user
// acknowledges it (Return presses "Acknowledge"). Place it as a child of the window's central
// widget; it follows the parent's size and stays on top.
class MandatoryInformationOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MandatoryInformationOverlay)

public:
    explicit MandatoryInformationOverlay(Presentation &presentation, QWidget *parent = nullptr);
    ~MandatoryInformationOverlay() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    NoticesFacade &m_notices;
    QWidget *m_card;
    ThemedLabel *m_message;
    StyledButton *m_acknowledge;
    Notifiers m_notifiers;
};

} // namespace velmora
