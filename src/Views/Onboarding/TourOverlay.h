#pragma once

#include "Models/Onboarding/AppTour.h"
#include "Views/ThemedWidgets.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace velmora {

class AppTourState;
class ExampleSession;
class Presentation;
class SpotlightScrim;
class TourAnchors;
class TourCallout;
class TourCardShadow;
class TourDemoLayer;
class TourPointer;
class TourRing;

// The tour over the live window: laid over the whole of its host, it finds the marked areas, picks
// the current stop among those shown and draws the dimming with its hole, the example pane, the
// ring, the card and its pointer. Only the card takes clicks: it is the overlay's sibling in the
// host, while the overlay and all it holds let every click through to the window.
class TourOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TourOverlay)

public:
    // The height assumed for the card until it has been measured.
    static constexpr double unmeasuredCardHeight = 150;

    TourOverlay(AppTourState &tour, Presentation &presentation, QWidget *host);
    ~TourOverlay() override;

    TourAnchors &anchors() const { return *m_anchors; }
    TourCallout *callout() const;
    TourPointer *pointer() const;
    TourDemoLayer *demoLayer() const { return m_demo; }
    SpotlightScrim *scrim() const { return m_scrim; }
    ExampleSession &example() const { return *m_example; }

    // The stop on screen as last laid out; none while the tour shows nothing.
    std::optional<AppTour::StopID> shownStop() const { return m_shownStop; }
    // The card's frame as last laid out (its glide's end), in the overlay's coordinates.
    QRectF cardFrame() const { return m_target.card; }
    // The lit area (the stop's anchor and its example) as last laid out.
    QRectF spotlight() const { return m_target.spot; }
    QSizeF cardSize() const { return m_cardSize; }
    // The card's measured size: one of no height, or the size already held, changes nothing.
    // Otherwise the card is placed again with it. True when taken.
    bool reportCardSize(const QSizeF &size);
    // Lays the tour out now rather than on the next turn.
    void layoutNow();
    // Runs the fade and the glide to their ends at once, as a still picture needs.
    void finishMotion();

    // Where the card goes when its real height differs from that of `frame`: a card below its
    // anchor hangs from its top edge, one above stands on its bottom edge, one beside is pinned by
    // its edge towards the anchor and by its top (upper half) or bottom (lower half) edge.
    static QRectF placed(const QRectF &frame, double height, AppTour::Placement side, const QRectF &bounds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Geometry
    {
        QRectF spot;
        QRectF anchor;
        QRectF card;
        QPointF pointer;
        double rotation = 0;
    };

    void scheduleLayout();
    void relayout();
    void sync(AppTour::StopID id);
    void present(bool shown);
    void apply(const Geometry &geometry);
    void followOpacity(double opacity);

    AppTourState &m_tour;
    Presentation &m_presentation;
    QPointer<QWidget> m_host;
    std::unique_ptr<ExampleSession> m_example;
    TourAnchors *m_anchors;
    SpotlightScrim *m_scrim;
    TourDemoLayer *m_demo;
    TourRing *m_ring;
    // Siblings in the host, above the overlay: the card's shadow, the card and its pointer.
    QPointer<TourCardShadow> m_shadow;
    QPointer<TourCallout> m_callout;
    QPointer<TourPointer> m_pointer;
    QList<QGraphicsOpacityEffect *> m_fades;
    QVariantAnimation *m_fade;
    QVariantAnimation *m_glide;
    QSizeF m_cardSize;
    std::optional<AppTour::StopID> m_shownStop;
    bool m_presented = false;
    bool m_layoutPending = false;
    Geometry m_from;
    Geometry m_displayed;
    Geometry m_target;
    Notifiers m_notifiers;
};

} // namespace velmora
