#include "Views/Onboarding/TourDemoLayer.h"

#include "Views/Onboarding/DemoFrames.h"

namespace velmora {

TourDemoLayer::TourDemoLayer(ExampleSession &example, QWidget *parent)
    : QWidget(parent)
    , m_example(example)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

TourDemoLayer::~TourDemoLayer() = default;

double TourDemoLayer::inset(AppTour::Demo demo)
{
    switch (demo) {
    case AppTour::Demo::transcriptReplay:
    case AppTour::Demo::notes:
    case AppTour::Demo::summary:
        return 12;
    case AppTour::Demo::blindSpots:
    case AppTour::Demo::chat:
    case AppTour::Demo::pastCalls:
    case AppTour::Demo::decision:
        return 0;
    }
    return 0;
}

std::optional<QRectF> TourDemoLayer::paneFrame(
    const std::optional<AppTour::Demo> &demo, const std::optional<QRectF> &region)
{
    if (!demo || !region)
        return std::nullopt;
    const double by = inset(*demo);
    return QRectF(region->x() + by, region->y() + by, std::max(region->width() - 2 * by, 0.0),
        std::max(region->height() - 2 * by, 0.0));
}

void TourDemoLayer::rebuild(const std::optional<AppTour::Demo> &demo)
{
    // A pane's teardown settles its timed reveals and so runs the event loop, in which the tour may
    // lay out again: the pointer is cleared before the delete, and a pane made meanwhile goes too.
    while (QWidget *old = m_pane.data()) {
        m_pane.clear();
        delete old;
    }
    m_demo = demo;
    m_region.reset();
    if (!demo)
        return;
    m_pane = makeTourDemoPane(*demo, m_example, this);
    if (!m_pane)
        return;
    // Whatever the pane does itself, the layer keeps it a picture: no focus, no pointer.
    makeInert(m_pane);
    m_pane->hide();
}

void TourDemoLayer::place(const std::optional<QRectF> &region)
{
    m_region = region;
    if (!m_pane)
        return;
    const std::optional<QRectF> frame = paneFrame(m_demo, region);
    if (!frame) {
        m_pane->hide();
        return;
    }
    m_pane->setGeometry(frame->toRect());
    m_pane->show();
}

} // namespace velmora

#include "moc_TourDemoLayer.cpp"
