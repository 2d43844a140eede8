#pragma once

#include "Models/Onboarding/AppTour.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainterPath;

namespace velmora {

class AppTourState;
class SectionLabel;
class StyledButton;
class ThemedLabel;

// The apex-up triangle of `rect`: from the top's middle to the bottom corners.
QPainterPath tourTriangle(const QRectF &rect);

// The dimming over the whole overlay with a rounded hole over the stop's target. Takes no clicks:
// the live window under it stays usable.
class SpotlightScrim final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpotlightScrim)

public:
    explicit SpotlightScrim(QWidget *parent = nullptr);
    ~SpotlightScrim() override;

    // The area left undimmed, in this widget's coordinates; none dims everything.
    void setCutout(const std::optional<QRectF> &cutout);
    std::optional<QRectF> cutout() const { return m_cutout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QRectF> m_cutout;
};

// The accent ring around the stop's anchor (not its demo pane). Takes no clicks.
class TourRing final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourRing)

public:
    explicit TourRing(QWidget *parent = nullptr);
    ~TourRing() override;

    // The anchor, in this widget's coordinates; the ring lies 6 px outside it.
    void setAnchor(const std::optional<QRectF> &anchor);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QRectF> m_anchor;
};

// The small triangle from the card's edge towards its anchor. Place it with `setPointer`: the
// widget centres itself on the point and turns the apex (up at 0°) by the rotation, clockwise.
class TourPointer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourPointer)

public:
    static constexpr int side = 24;

    explicit TourPointer(QWidget *parent = nullptr);
    ~TourPointer() override;

    // `point` in the parent's coordinates.
    void setPointer(const QPointF &point, double rotation);
    QPointF point() const { return m_point; }
    double rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointF m_point;
    double m_rotation = 0;
};

// The card's drop shadow, laid under the card: the card cannot carry it, its fade takes the one
// graphics effect a widget has. Drawn as stacked translucent outlines, 18 px soft, 8 px down.
class TourCardShadow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourCardShadow)

public:
    explicit TourCardShadow(QWidget *parent = nullptr);
    ~TourCardShadow() override;

    // The card's frame in the parent's coordinates; the shadow takes the room around it it needs.
    void setCard(const QRect &card);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The callout card of one stop: counter, title, body, the optional note, the last stop's hint and
// Skip / Back / Next (or Done). Its keys work anywhere in its window, except while a text input
// has the focus: Escape skips, Return goes on, Left goes back, Right goes on.
class TourCallout final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourCallout)

public:
    explicit TourCallout(AppTourState &tour, QWidget *parent = nullptr);
    ~TourCallout() override;

    void setStop(const AppTour::Stop &stop, int index, int count, const std::optional<QString> &note);
    int index() const { return m_index; }
    int count() const { return m_count; }
    // The card's key: true when it acted (the key is then taken).
    bool takeKey(int key);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Whether `focus` is a field the user types in, where the card's keys must not reach.
    static bool isEditingText(const QWidget *focus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool wantsKey(int key) const;

    AppTourState &m_tour;
    int m_index = 0;
    int m_count = 0;
    ThemedLabel *m_counter;
    ThemedLabel *m_title;
    ThemedLabel *m_body;
    ThemedLabel *m_note;
    ThemedLabel *m_hint;
    StyledButton *m_skip;
    StyledButton *m_back;
    StyledButton *m_next;
};

} // namespace velmora
