/*
 * Lays the tour over the host widget: a scrim with a hole, a ring, an example pane, a card with
 * its shadow, and a pointer. Changes in the tour, the anchors, the engine's preparation or the
 * host's size all queue one relayout(), which picks the stop, computes a target geometry and
 * either glides to it or applies it at once. A separate fade shows and hides the whole, and hiding
 * is finished only when that fade ends. The card and the pointer are children of the host, not of
 * this widget, so they are faded, hidden and deleted alongside it by hand.
 */
#include "Views/Onboarding/TourOverlay.h"

#include "DesignSystem/Metrics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Onboarding/ExampleSession.h"
#include "Onboarding/TourSampleCall.h"
#include "Presentation/AppTourState.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TourCalloutText.h"
#include "Views/Onboarding/TourAnchors.h"
#include "Views/Onboarding/TourDemoLayer.h"
#include "Views/Onboarding/TourSpotlight.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QSet>
#include <QVariantAnimation>

namespace velmora {

namespace {

// The scrim's hole lies this far outside the stop's target.
constexpr double cutoutOutset = 6;

QPointF lerp(const QPointF &from, const QPointF &to, double t)
{
    return from + (to - from) * t;
}

// Interpolating two opposite corners moves and resizes the rectangle in one step.
QRectF lerp(const QRectF &from, const QRectF &to, double t)
{
    return { lerp(from.topLeft(), to.topLeft(), t), lerp(from.bottomRight(), to.bottomRight(), t) };
}

} // namespace

TourOverlay::TourOverlay(AppTourState &tour, Presentation &presentation, QWidget *host)
    : QWidget(host)
    , m_tour(tour)
    , m_presentation(presentation)
    , m_host(host)
    , m_example(std::make_unique<ExampleSession>(TourSampleCall::mobileBeta()))
    , m_anchors(new TourAnchors(host, this))
    , m_scrim(new SpotlightScrim(this))
    , m_demo(new TourDemoLayer(*m_example, this))
    , m_ring(new TourRing(this))
    , m_shadow(new TourCardShadow(this))
    , m_callout(new TourCallout(tour, host))
    , m_pointer(new TourPointer(host))
    , m_fade(new QVariantAnimation(this))
    , m_glide(new QVariantAnimation(this))
    , m_cardSize(TourLayout::cardWidth, unmeasuredCardHeight)
{
    setObjectName(u"tour.overlay"_qs);
    // Everything here lets clicks through; only the card, a sibling, takes them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // An opacity effect covers only its own widget's subtree, so the two siblings need effects of
    // their own. All three start at 0 and get the same value later, which lets present() read just
    // the first.
    for (QWidget *layer : { static_cast<QWidget *>(this), static_cast<QWidget *>(m_callout.data()),
             static_cast<QWidget *>(m_pointer.data()) }) {
        auto *fade = new QGraphicsOpacityEffect(layer);
        fade->setOpacity(0);
        layer->setGraphicsEffect(fade);
        layer->hide();
        m_fades << fade;
    }

    m_fade->setDuration(Motion::smooth.durationMs);
    m_fade->setEasingCurve(Motion::smooth.curve);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { followOpacity(value.toDouble()); });
    // This also fires at the end of a fade-in, where m_presented is true and nothing may be
    // hidden.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_presented)
            return;
        hide();
        m_callout->hide();
        m_pointer->hide();
        // The pane's timed reveals end with the tour.
        m_demo->rebuild(std::nullopt);
    });
    m_glide->setDuration(Motion::quick.durationMs);
    m_glide->setEasingCurve(Motion::quick.curve);
    m_glide->setStartValue(0.0);
    m_glide->setEndValue(1.0);
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        // Only the card's corner is interpolated; its size is the target's from the first frame,
        // so its text does not reflow during the glide. m_target is read on each tick, so a target
        // changed midway is still reached.
        apply({ lerp(m_from.spot, m_target.spot, t), lerp(m_from.anchor, m_target.anchor, t),
            QRectF(lerp(m_from.card.topLeft(), m_target.card.topLeft(), t), m_target.card.size()),
            lerp(m_from.pointer, m_target.pointer, t), m_from.rotation + (m_target.rotation - m_from.rotation) * t });
    });

    host->installEventFilter(this);
    setGeometry(host->rect());
    connect(&m_tour, &AppTourState::changed, this, &TourOverlay::scheduleLayout);
    connect(m_anchors, &TourAnchors::changed, this, &TourOverlay::scheduleLayout);
    // The notifier has to be kept, because its destruction ends the subscription.
    m_notifiers << presentation.engine().bindablePreparation().addNotifier([this] { scheduleLayout(); });
    scheduleLayout();
}

TourOverlay::~TourOverlay()
{
    if (m_host)
        m_host->removeEventFilter(this);
    // The pane reads the example session, which goes before this widget's children do.
    m_demo->rebuild(std::nullopt);
    // As children of the host, these two would otherwise outlive the overlay.
    delete m_callout.data();
    delete m_pointer.data();
}

TourCallout *TourOverlay::callout() const
{
    return m_callout;
}

TourPointer *TourOverlay::pointer() const
{
    return m_pointer;
}

bool TourOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void TourOverlay::scheduleLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    // One layout per turn, however many anchors moved in it.
    QMetaObject::invokeMethod(this, &TourOverlay::relayout, Qt::QueuedConnection);
}

// Runs in the caller's turn. A layout already queued is not cancelled and still runs later.
void TourOverlay::layoutNow()
{
    relayout();
}

// Stopping the glide leaves it where it is, so the target is applied by hand. The fade is moved to
// its end instead, which delivers the last opacity and also finished(), so that a fade-out still
// hides the layers.
void TourOverlay::finishMotion()
{
    if (m_glide->state() == QAbstractAnimation::Running) {
        m_glide->stop();
        apply(m_target);
    }
    if (m_fade->state() == QAbstractAnimation::Running)
        m_fade->setCurrentTime(m_fade->duration());
}

// True means the stored size changed and the placement must be resolved again. A height of zero or
// less is no measurement, as heightForWidth() gives -1 when a widget has none, and the earlier
// size stays.
bool TourOverlay::reportCardSize(const QSizeF &size)
{
    if (size.height() <= 0 || size == m_cardSize)
        return false;
    m_cardSize = size;
    return true;
}

// Fits the resolved frame to the card's measured height while one edge stays put. With a frame
// from 100 to 300 and a height of 150, `below` gives 100 to 250 and `above` gives 150 to 300.
// Beside the target, the top edge is kept in the upper half of the bounds and the bottom edge in
// the lower half.
QRectF TourOverlay::placed(const QRectF &frame, double height, AppTour::Placement side, const QRectF &bounds)
{
    const bool upperHalf = frame.center().y() <= bounds.center().y();
    const double width = frame.width();
    const double top = frame.top();
    const double bottom = frame.bottom() - height;
    switch (side) {
    case AppTour::Placement::below:
        return { frame.left(), top, width, height };
    case AppTour::Placement::above:
        return { frame.left(), bottom, width, height };
    case AppTour::Placement::leading:
        return { frame.right() - width, upperHalf ? top : bottom, width, height };
    case AppTour::Placement::trailing:
        return { frame.left(), upperHalf ? top : bottom, width, height };
    }
    return { frame.topLeft(), QSizeF(width, height) };
}

void TourOverlay::relayout()
{
    // Cleared before any work, so a change raised during this layout can queue the next one.
    m_layoutPending = false;
    if (!m_host)
        return;
    if (geometry() != m_host->rect())
        setGeometry(m_host->rect());
    const auto showNothing = [this] {
        // With no shown stop, the next layout counts as an arrival: it rescans, builds the pane
        // anew and does not glide.
        m_shownStop.reset();
        m_glide->stop();
        present(false);
    };
    if (!m_tour.isActive()) {
        // No tour, no watching: the live window's moves cost nothing until the next arrival.
        m_anchors->release();
        return showNothing();
    }
    // Arriving: widgets made or marked since the last look are found.
    if (!m_shownStop)
        m_anchors->rescan();

    const QHash<AppTour::Anchor, QRectF> rects = m_anchors->rects(this);
    QSet<AppTour::Anchor> anchored;
    for (auto it = rects.begin(); it != rects.end(); ++it)
        anchored.insert(it.key());
    const QList<AppTour::Stop> visible = AppTour::visible(AppTour::stops(), anchored);
    // Another screen: nothing to point at. The index stays, so the tour comes back where it was.
    if (visible.isEmpty())
        return showNothing();
    const int count = int(visible.size());
    // Fewer anchors on screen mean fewer stops: index 5 with four visible stops becomes 3.
    if (m_tour.index() >= count)
        m_tour.setIndex(count - 1);
    const int index = std::clamp(m_tour.index(), 0, count - 1);
    const AppTour::Stop &stop = visible.at(index);

    const QRectF anchorRect = rects.value(stop.anchor);
    const std::optional<AppTour::Demo> demo = AppTour::demo(stop.id);
    const std::optional<QRectF> region = TourLayout::demoRect(demo, rects);
    const QRectF spot = region ? anchorRect.united(*region) : anchorRect;
    const EngineFacade::Preparation preparation = m_presentation.engine().preparation();
    const std::optional<QString> note
        = TourCalloutText::note(stop.id, preparation == EngineFacade::Preparation::preparing);

    // Also true on arrival, since an empty optional differs from any id. Rebuilding on every
    // layout would restart the pane whenever an anchor moved.
    const bool newStop = m_shownStop != stop.id;
    if (newStop)
        m_demo->rebuild(demo);
    m_demo->setGeometry(rect());
    m_demo->place(region);
    AppTour::Stop shown = stop;
    shown.body = TourCalloutText::body(stop, preparation == EngineFacade::Preparation::failed);
    m_callout->setStop(shown, index, count, note);

    const QRectF bounds(rect());
    // Asked only after setStop(), because the height depends on the text just set.
    const double measured = m_callout->heightForWidth(int(TourLayout::cardWidth));
    Geometry target;
    const auto resolve = [&] {
        const TourLayout::Resolved resolved = TourLayout::resolve(spot, m_cardSize, stop.placement, bounds);
        const TourLayout::Pointer pointer = TourLayout::pointer(spot, resolved.frame, resolved.side);
        target = { spot, anchorRect,
            placed(resolved.frame, measured > 0 ? measured : m_cardSize.height(), resolved.side, bounds), pointer.point,
            pointer.rotation };
    };
    // The first pass uses the size known from earlier layouts; the lambda captures by reference,
    // so a second pass sees the new one.
    resolve();
    // Measured once laid out, the card is placed again with its real height.
    if (reportCardSize(QSizeF(TourLayout::cardWidth, measured)))
        resolve();

    // Must be computed before present() and the update of m_shownStop below, as it needs the state
    // from before this layout. A first appearance therefore jumps into place under the fade.
    const bool glides = newStop && m_presented && m_shownStop && !Motion::reduceMotion();
    m_target = target;
    if (glides) {
        // Starts from what is on screen, not from the previous target, so a glide interrupted by
        // another stop goes on without a jump.
        m_from = m_displayed;
        m_glide->stop();
        m_glide->start();
    } else if (m_glide->state() != QAbstractAnimation::Running) {
        apply(target);
    }
    present(true);
    if (newStop) {
        m_shownStop = stop.id;
        sync(stop.id);
    }
}

void TourOverlay::apply(const Geometry &geometry)
{
    m_displayed = geometry;
    m_scrim->setGeometry(rect());
    // A spot at (100, 100) of 200 by 50 gets a hole at (94, 94) of 212 by 62.
    m_scrim->setCutout(geometry.spot.adjusted(-cutoutOutset, -cutoutOutset, cutoutOutset, cutoutOutset));
    m_ring->setGeometry(rect());
    m_ring->setAnchor(geometry.anchor);
    // Shadow and card share one rounded rectangle, so they cannot drift apart by a pixel.
    const QRect card = geometry.card.toRect();
    m_shadow->setCard(card);
    m_callout->setGeometry(card);
    m_pointer->setPointer(geometry.pointer, geometry.rotation);
}

// Repeated calls with the same value do nothing, so each layout may call it without restarting the
// fade.
void TourOverlay::present(bool shown)
{
    if (shown == m_presented)
        return;
    m_presented = shown;
    if (shown) {
        show();
        m_callout->show();
        m_pointer->show();
    }
    // A fade reversed midway continues from the current opacity: closing at 0.4 runs from 0.4 to
    // 0.
    const double now = m_fades.first()->opacity();
    m_fade->stop();
    m_fade->setStartValue(now);
    m_fade->setEndValue(shown ? 1.0 : 0.0);
    m_fade->start();
}

void TourOverlay::followOpacity(double opacity)
{
    // Fully shown, the layers paint directly: an effect left on would wrap the example panes' own
    // fades, and nested effects make Qt paint one device with two painters.
    for (QGraphicsOpacityEffect *fade : std::as_const(m_fades)) {
        fade->setOpacity(opacity);
        fade->setEnabled(opacity < 1.0);
    }
}

// Called once per newly shown stop, not per layout, so the two example interactions are not
// reported again when widgets move.
void TourOverlay::sync(AppTour::StopID id)
{
    m_tour.show(id);
    NavigationFacade &navigation = m_presentation.navigation();
    if (id == AppTour::StopID::transcript)
        navigation.reportExampleInteracted(AnalyticsEvent::ExampleAction::showInTranscript);
    else if (id == AppTour::StopID::decisions)
        navigation.reportExampleInteracted(AnalyticsEvent::ExampleAction::exploreDecision);
}

} // namespace velmora

#include "moc_TourOverlay.cpp"
