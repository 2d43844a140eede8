#pragma once

#include "Presentation/RecordingFacade.h"

#include <QAbstractButton>
#include <QPropertyNotifier>
#include <QWidget>

#include <functional>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace velmora {

class HoverFade;

// The full-width capsule that starts a call and shows its transitions: "Start recording",
// "Starting…", "Stop", "Stopping…" or "Try again". Ctrl+R presses it; it cannot be pressed while
// a call starts or stops.
class RecordPill final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordPill)

public:
    static constexpr int pillHeight = 46;

    explicit RecordPill(RecordingFacade &recording, QWidget *parent = nullptr);
    ~RecordPill() override;

    QString title() const;
    // Pressable now: not while the call starts or stops.
    bool isPressable() const;
    // 1.015 while hovered and pressable, else 1.
    double hoverScale() const;
    bool isHovering() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void updateShadow();

    RecordingFacade &m_recording;
    HoverFade *m_hover;
    QGraphicsDropShadowEffect *m_shadow;
    QVariantAnimation *m_spin;
    QPropertyNotifier m_phaseNotifier;
    QPropertyNotifier m_elapsedNotifier;
};

// Pauses a recording or resumes a paused one; Ctrl+Shift+P.
class PauseButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PauseButton)

public:
    explicit PauseButton(RecordingFacade &recording, QWidget *parent = nullptr);
    ~PauseButton() override;

    bool isPaused() const;
    bool isHovering() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    RecordingFacade &m_recording;
    HoverFade *m_hover;
    QPropertyNotifier m_phaseNotifier;
};

// Ends the call; Ctrl+R while a call is under way.
class StopButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StopButton)

public:
    explicit StopButton(std::function<void()> action, QWidget *parent = nullptr);
    ~StopButton() override;

    bool isHovering() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HoverFade *m_hover;
};

// The record pill while no call is under way; the pause and stop buttons side by side while one
// is recording or paused. Only one of the pill and the stop button exists on screen at a time, so
// Ctrl+R always belongs to the one shown.
class SessionControls final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionControls)

public:
    explicit SessionControls(RecordingFacade &recording, QWidget *parent = nullptr);
    ~SessionControls() override;

    RecordPill *recordPill() const { return m_pill; }
    PauseButton *pauseButton() const { return m_pause; }
    StopButton *stopButton() const { return m_stop; }

private:
    void follow();

    RecordingFacade &m_recording;
    RecordPill *m_pill;
    QWidget *m_liveRow;
    PauseButton *m_pause;
    StopButton *m_stop;
    QPropertyNotifier m_liveNotifier;
};

} // namespace velmora
