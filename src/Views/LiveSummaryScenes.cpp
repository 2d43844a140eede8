/*
 * Makes ready-filled summary tabs, one function per state, for showing the tab without a real
 * call. Each returns a TabHost that owns both the sample data and the tab drawn from it, so the
 * caller has just one object to keep.
 */
#include "Views/LiveSummaryScenes.h"

#include "Presentation/LiveSummarySample.h"
#include "Views/LiveSummaryTab.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::LiveSummaryScenes {

namespace {

// The tab at the meeting column's width, over the sample it shows.
class TabHost final : public QWidget
{
public:
    TabHost(LiveSummarySample::Scene scene, int height)
        : m_sample(std::make_unique<LiveSummarySample>(scene))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new LiveSummaryTab(m_sample->summary(), m_sample->context(), m_sample->notices(), this));
        resize(560, height);
    }
    // The tab refers to what the sample hands out, so it has to go first. Members are destroyed
    // before the QWidget base deletes its children; without this line the sample would be gone
    // while the tab still lived.
    ~TabHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

private:
    std::unique_ptr<LiveSummarySample> m_sample;
};

} // namespace

std::unique_ptr<QWidget> briefing()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::briefing, 900);
}

std::unique_ptr<QWidget> failure()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::failedAfterBriefing, 960);
}

std::unique_ptr<QWidget> quiet()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::quietAfterBriefing, 960);
}

std::unique_ptr<QWidget> firstRefresh()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::firstRefresh, 320);
}

std::unique_ptr<QWidget> empty()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::waiting, 320);
}

std::unique_ptr<QWidget> off()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::off, 320);
}

std::unique_ptr<QWidget> noBackend()
{
    return std::make_unique<TabHost>(LiveSummarySample::Scene::noBackend, 320);
}

} // namespace velmora::LiveSummaryScenes
