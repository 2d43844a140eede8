/*
 * Builds standalone widgets that each show one example copilot pane with sample data. Every scene
 * function passes a region size and a small factory to DemoHost, which creates its own example
 * session, lets the factory build the demo on it and pads the result. The caller owns the returned
 * host, and the host owns both demo and session.
 */
#include "Views/Onboarding/CopilotDemoScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Onboarding/ExampleSession.h"
#include "Views/Onboarding/SampleCopilotDemos.h"

#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace velmora::CopilotDemoScenes {

namespace {

// One demo over a region of the copilot column, on the canvas, with the session it reads.
class DemoHost final : public QWidget
{
public:
    // The session is made before the factory runs, since the demo takes a reference to it. The
    // factory is called only within this constructor, so a temporary may be passed.
    DemoHost(QSize region, const std::function<QWidget *(ExampleSession &)> &make)
        : m_example(std::make_unique<ExampleSession>(TourSampleCall::mobileBeta()))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        QWidget *demo = make(*m_example);
        demo->setFixedSize(region);
        layout->addWidget(demo, 0, Qt::AlignLeft | Qt::AlignTop);
        // The margins are added on both sides, so a 320 wide region keeps its full width inside
        // them.
        resize(region.width() + 2 * Space::l, region.height() + 2 * Space::l);
    }
    // The demos go before the session they read.
    ~DemoHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::canvas.resolve(this)); }

private:
    // Members are destroyed before QWidget's destructor deletes the children, which is why the
    // destructor above deletes the demos itself.
    std::unique_ptr<ExampleSession> m_example;
};

constexpr QSize copilotRegion { 320, 420 };
constexpr QSize decisionRegion { 420, 36 };

} // namespace

std::unique_ptr<QWidget> blindSpotsScanning()
{
    // The flag picks the state: false for the pane as it starts, true for it at rest.
    return std::make_unique<DemoHost>(
        copilotRegion, [](ExampleSession &example) { return new SampleBlindSpotsDemo(example, false); });
}

std::unique_ptr<QWidget> blindSpotsAtRest()
{
    return std::make_unique<DemoHost>(
        copilotRegion, [](ExampleSession &example) { return new SampleBlindSpotsDemo(example, true); });
}

std::unique_ptr<QWidget> chatReading()
{
    return std::make_unique<DemoHost>(
        copilotRegion, [](ExampleSession &example) { return new SampleChatDemo(example, false); });
}

std::unique_ptr<QWidget> chatAtRest()
{
    return std::make_unique<DemoHost>(
        copilotRegion, [](ExampleSession &example) { return new SampleChatDemo(example, true); });
}

std::unique_ptr<QWidget> pastCall()
{
    return std::make_unique<DemoHost>(
        copilotRegion, [](ExampleSession &example) { return new SamplePastCallDemo(example); });
}

std::unique_ptr<QWidget> decision()
{
    return std::make_unique<DemoHost>(
        decisionRegion, [](ExampleSession &example) { return new SampleDecisionDemo(example); });
}

} // namespace velmora::CopilotDemoScenes
