#include "Views/Onboarding/TourScenes.h"

#include "DesignSystem/Metrics.h"
#include "Models/Onboarding/AppTour.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/AppTourState.h"
#include "Presentation/SampleCall.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/MainWindow.h"
#include "Views/Onboarding/SampleMeetingDemos.h"
#include "Views/Onboarding/TourDemoLayer.h"
#include "Views/Onboarding/TourOverlay.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace velmora::TourScenes {

namespace {

// The main window over a made-up idle call, with what this build configures (its ledger too, so
// the tour has the stops this build's window gives it); the window goes before the call it shows.
class TourHost final : public QWidget
{
public:
    // `settled`: the stop's example pane is drawn as it ends, its cards landed.
    explicit TourHost(int index, bool settled = false)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::buildIdle))
    {
        setAutoFillBackground(true);
        auto *copilot = new CopilotVisibilityStore(
            UserDefaults::inMemory(), UserDefaults::inMemory(), [] { return nullptr; }, this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *window = new MainWindow(m_call->presentation(), *copilot, this);
        window->setWindowFlags(Qt::Widget);
        window->content()->setStartupEnabled(false);
        layout->addWidget(window);
        resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
        m_content = window->content();
        m_index = index;
        m_settled = settled;
    }
    ~TourHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (m_started)
            return;
        m_started = true;
        // The anchors are measured once the window is laid out.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        AppTourState &tour = m_content->tourState();
        tour.start();
        tour.setIndex(m_index);
        auto *overlay = m_content->findChild<TourOverlay *>();
        // A pane made while motion is reduced starts in its final state.
        const bool reduced = Motion::reduceMotion();
        Motion::setReduceMotion(reduced || m_settled);
        overlay->layoutNow();
        QCoreApplication::processEvents();
        overlay->layoutNow();
        Motion::setReduceMotion(reduced);
        // A replay a few lines in, so the picture shows the call arriving.
        if (auto *replay = qobject_cast<SampleTranscriptDemo *>(overlay->demoLayer()->pane())) {
            for (int step = 0; step < 9; ++step)
                replay->step();
        }
        overlay->finishMotion();
    }

private:
    std::unique_ptr<SampleCall> m_call;
    ContentView *m_content = nullptr;
    int m_index = 0;
    bool m_settled = false;
    bool m_started = false;
};

} // namespace

std::unique_ptr<QWidget> startStop()
{
    return std::make_unique<TourHost>(0);
}

std::unique_ptr<QWidget> transcriptStop()
{
    return std::make_unique<TourHost>(2);
}

std::unique_ptr<QWidget> blindSpotsStop()
{
    return std::make_unique<TourHost>(5, true);
}

std::unique_ptr<QWidget> chatStop()
{
    return std::make_unique<TourHost>(6, true);
}

std::unique_ptr<QWidget> pastCallsStop()
{
    return std::make_unique<TourHost>(7, true);
}

std::unique_ptr<QWidget> lastStop()
{
    // Past the end: the tour holds at the last stop there is.
    return std::make_unique<TourHost>(int(AppTour::stops().size()), true);
}

} // namespace velmora::TourScenes
