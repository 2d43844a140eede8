#pragma once

#include "DesignSystem/Theme.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

class QPainter;

namespace velmora {

// A padded, rounded card behind its content: `fill` inside a `Theme::hairline` outline that lies
// wholly inside the card's edge. Lay the content out in `layout()`'s padded area.
class CardModifier final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardModifier)

public:
    CardModifier(double padding, double radius, DynamicColor fill, QWidget *parent = nullptr);
    ~CardModifier() override;

    // Puts `content` inside the padding (the card owns it).
    void setContent(QWidget *content);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_radius;
    DynamicColor m_fill;
};

// A rounded panel filled with one colour token and no outline; its children lie on it.
class RoundedFill final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoundedFill)

public:
    RoundedFill(DynamicColor fill, double radius, QWidget *parent = nullptr);
    ~RoundedFill() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill;
    double m_radius;
};

// A 1 px separator, `Theme::hairlineStrong` when strong: as wide (or, vertical, as high) as offered.
class Hairline final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Hairline)

public:
    Hairline(bool vertical, bool strong, QWidget *parent = nullptr);
    ~Hairline() override;

    QSize sizeHint() const override { return { 1, 1 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_strong;
};

// The small upper-case caption above a group of controls, in `Typo::label` tracked 0.9 px.
class SectionLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SectionLabel)

public:
    explicit SectionLabel(const QString &text, QWidget *parent = nullptr);
    ~SectionLabel() override;

    // The text as shown: the locale-independent Unicode upper case (ß becomes SS).
    QString shownText() const { return m_shown; }
    // A caption that counts what it heads changes with it.
    void setText(const QString &text);
    // Wrapped at word boundaries onto more lines when the width runs out (one line by default).
    void setWordWrap(bool wrap);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont shownFont() const;

    bool m_wrap = false;
    QString m_shown;
};

// The keyboard focus ring of a row-like control: a rounded rectangle of `Radius::s` in the accent
// colour, `width` pixels wide, just inside the widget's edge; nothing while it has no focus.
void paintFocusRing(QWidget *widget, double width);

// The soft shadow of a floating card (toast, palette, bars) at `strength` (0.065 to 0.16): the
// warm near-black (42, 36, 25) at opacity `strength`, blurred 140 × strength and dropped
// 50 × strength. Draw the card with a margin of that size around it, or the shadow is clipped.
void softShadow(QWidget *card, double strength);

// The frame of a popover the app draws itself: the canvas in a rectangle rounded by `Radius::m`,
// edged by the strong hairline.
void paintPopoverFrame(QWidget *popover);

// A drawing of `size` at `ratio`, kept in the pixmap cache under `key`: `draw` paints it once,
// antialiased, onto a transparent pixmap. For frames that many widgets of one size share.
QPixmap cachedDrawing(const QString &key, QSize size, qreal ratio, const std::function<void(QPainter &)> &draw);

} // namespace velmora
