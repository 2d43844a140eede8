#include "Views/Onboarding/SampleMeetingDemoScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Onboarding/ExampleSession.h"
#include "Views/Onboarding/SampleMeetingDemos.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace velmora::SampleMeetingDemoScenes {

namespace {

// One pane inset as the tour lays it over the meeting column, with the session it reads.
class DemoHost final : public QWidget
{
public:
    DemoHost(const std::function<QWidget *(ExampleSession &)> &make, int height)
        : m_example(std::make_unique<ExampleSession>(TourSampleCall::mobileBeta()))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
        m_pane = make(*m_example);
        layout->addWidget(m_pane);
        resize(560, height);
    }
    // The pane reads the session until it is gone.
    ~DemoHost() override { delete m_pane; }

    QWidget *pane() const { return m_pane; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::canvas.resolve(this)); }

private:
    std::unique_ptr<ExampleSession> m_example;
    QWidget *m_pane = nullptr;
};

} // namespace

std::unique_ptr<QWidget> transcript()
{
    auto host = std::make_unique<DemoHost>(
        [](ExampleSession &example) {
            auto *pane = new SampleTranscriptDemo(example);
            // Five lines finished and the sixth arriving.
            for (int step = 0; step < 10; ++step)
                pane->step();
            return pane;
        },
        600);
    return host;
}

std::unique_ptr<QWidget> notes()
{
    return std::make_unique<DemoHost>([](ExampleSession &example) { return new SampleNotesDemo(example); }, 600);
}

std::unique_ptr<QWidget> summary()
{
    return std::make_unique<DemoHost>([](ExampleSession &example) { return new SampleSummaryDemo(example); }, 780);
}

} // namespace velmora::SampleMeetingDemoScenes
