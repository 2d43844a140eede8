#pragma once

#include "DesignSystem/Theme.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProperty>
#include <QWidget>

class QAbstractAnimation;

namespace velmora {

// A dot `size` across; when live, a static halo 1.9 × size across behind it that takes no room in
// the layout (it is drawn by a companion widget under the dot, on the dot's parent).
class StatusDot final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusDot)

public:
    StatusDot(DynamicColor color, bool live, double size, QWidget *parent = nullptr);
    ~StatusDot() override;

    bool isLive() const { return m_live; }
    void setLive(bool live);
    double haloDiameter() const { return m_size * 1.9; }
    QWidget *halo() const { return m_halo; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void placeHalo();

    DynamicColor m_color;
    bool m_live;
    double m_size;
    QPointer<QWidget> m_halo;
};

// One bar per weight, each scaled by the input level; all at rest height when not active.
class LevelMeter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LevelMeter)

public:
    LevelMeter(double level, bool active, DynamicColor tint, QList<double> weights, QWidget *parent = nullptr);
    ~LevelMeter() override;

    void setLevel(double level);
    void setActive(bool active);
    // The drawn height of each bar, in device-independent pixels.
    QList<double> barHeights() const;
    // n bars of 2.5 with 2.5 between, 18 high.
    QSizeF naturalSize() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_level;
    bool m_active;
    DynamicColor m_tint;
    QList<double> m_weights;
};

// The blinking caret at the end of text still being written; steady under reduce motion.
class TypingCaret final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TypingCaret)

public:
    explicit TypingCaret(QWidget *parent = nullptr);
    ~TypingCaret() override;

    double caretOpacity() const { return m_opacity; }
    bool isBlinking() const;
    QSize sizeHint() const override { return { 2, 15 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double m_opacity = 1.0;
    QAbstractAnimation *m_blink = nullptr;
};

// Three dots breathing in a wave from left to right; still (1.0, 0.75, 0.5) under reduce motion.
class BreathingDots final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BreathingDots)

public:
    explicit BreathingDots(DynamicColor tint, QWidget *parent = nullptr);
    ~BreathingDots() override;

    QList<double> dotOpacities() const { return m_opacities; }
    bool isAnimating() const;
    QSize sizeHint() const override { return { 3 * 4 + 2 * 3, 4 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    DynamicColor m_tint;
    QList<double> m_opacities { 1.0, 0.75, 0.5 };
    QObject *m_wave = nullptr;
};

// An indeterminate spinner `side` pixels square: a three-quarter arc turning; still under reduce
// motion, and idle while hidden.
class ActivitySpinner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivitySpinner)

public:
    ActivitySpinner(int side, DynamicColor color, QWidget *parent = nullptr);
    ~ActivitySpinner() override;

    QSize sizeHint() const override { return { m_side, m_side }; }

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    DynamicColor m_color;
    int m_angle = 0;
};

// The running time of a recording, as the recording clock publishes it, with digits of one width.
class RecordingElapsedLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingElapsedLabel)

public:
    explicit RecordingElapsedLabel(QBindable<int> elapsedSeconds, QWidget *parent = nullptr);
    ~RecordingElapsedLabel() override;

private:
    QBindable<int> m_elapsed;
    QPropertyNotifier m_notifier;
};

} // namespace velmora
