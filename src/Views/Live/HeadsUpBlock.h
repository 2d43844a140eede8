#pragma once

#include "Presentation/HeadsUpWatch.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QWidget>

class QVariantAnimation;

namespace velmora {

class Presentation;
class SignalsSection;
class StyledButton;

// The dot beside the heads-ups header while the blind-spot watch is on the call: still while it
// watches, pulsing while a scan runs (still and fully opaque under reduced motion).
class WatchingIndicator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WatchingIndicator)

public:
    explicit WatchingIndicator(HeadsUpWatch::Indicator mode, QWidget *parent = nullptr);
    ~WatchingIndicator() override;

    HeadsUpWatch::Indicator mode() const { return m_mode; }
    void setMode(HeadsUpWatch::Indicator mode);
    double opacity() const { return m_opacity; }
    bool isPulsing() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void animate();

    HeadsUpWatch::Indicator m_mode;
    double m_opacity = 1.0;
    bool m_pulsing = false;
    QVariantAnimation *m_fade;
};

// The unseen count in the accent colour; a click marks the cards seen.
class UnreadCountButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UnreadCountButton)

public:
    explicit UnreadCountButton(QWidget *parent = nullptr);
    ~UnreadCountButton() override;

    void setCount(int count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The head of the heads-ups tab: whether the watch is on the call or scanning, the unread count,
// the manual scan, and the signals list under them. Takes no space while there is nothing to show.
class HeadsUpBlock final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadsUpBlock)

public:
    explicit HeadsUpBlock(Presentation &presentation, QWidget *parent = nullptr);
    ~HeadsUpBlock() override;

    UnreadCountButton *unreadButton() const { return m_unread; }
    WatchingIndicator *indicator() const { return m_indicator; }
    StyledButton *findButton() const { return m_find; }
    SignalsSection *signalsSection() const { return m_signals; }
    // Whether the show rule held at the last redraw.
    bool isShown() const { return m_shown; }

private:
    void follow();

    Presentation &m_presentation;
    UnreadCountButton *m_unread;
    WatchingIndicator *m_indicator;
    StyledButton *m_find;
    SignalsSection *m_signals;
    bool m_shown = false;
    Notifiers m_notifiers;
};

} // namespace velmora
