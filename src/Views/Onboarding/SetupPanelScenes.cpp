#include "Views/Onboarding/SetupPanelScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Presentation/SetupFacade.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Views/Onboarding/RecordingSetupPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora::SetupPanelScenes {

namespace {

// How far the sample's download has come, on the panel's own monitor.
enum class Download { none, downloading, checking, converting };

// The weights of the default model, as its download reports them.
constexpr qint64 modelBytes = 966'995'080;

void advance(LocalModelDownloadMonitor &monitor, Download download)
{
    const QDateTime now = QDateTime::currentDateTime();
    // A minute and a half in for about a third: some three minutes left.
    monitor.setStartedAt(now.addSecs(-90));
    monitor.report(download == Download::downloading ? 0.34 : 1.0, now);
    monitor.reportBytes(download == Download::downloading ? modelBytes * 34 / 100 : modelBytes, modelBytes);
    if (download == Download::checking)
        monitor.reportChecking(modelBytes);
    if (download == Download::converting)
        monitor.reportConverting(0.42);
}

// The panel on the meeting column's canvas, over a sample store it owns; the panel goes first.
class PanelHost final : public QWidget
{
public:
    explicit PanelHost(bool complete, Download download = Download::none)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::idle))
        , m_setup(std::make_unique<SetupFacade>(
              m_call->presentation().store(), nullptr, [] { return SetupPanelText::KeyringState::unlocked; },
              SetupFacade::Launcher(), SetupSources { .download = &m_monitor }))
    {
        m_setup->setChecksLive(false);
        m_call->showSetup(complete);
        if (download != Download::none) {
            m_call->showModelPreparing();
            advance(m_monitor, download);
        }
        m_setup->probeKeyring();
        // The answer comes from a worker: let it land before the picture is taken.
        QElapsedTimer waited;
        waited.start();
        while (m_setup->keyringState() == SetupPanelText::KeyringState::checking && waited.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::xxl, Space::m, Space::xxl, Space::m);
        layout->addWidget(new RecordingSetupPanel(*m_setup, this));
        layout->addStretch();
        const int height = heightForWidth(620);
        resize(620, height > 0 ? height : sizeHint().height());
    }
    ~PanelHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas.resolve(this));
    }

private:
    LocalModelDownloadMonitor m_monitor;
    std::unique_ptr<SampleCall> m_call;
    std::unique_ptr<SetupFacade> m_setup;
};

} // namespace

std::unique_ptr<QWidget> expanded()
{
    return std::make_unique<PanelHost>(false);
}

std::unique_ptr<QWidget> collapsed()
{
    return std::make_unique<PanelHost>(true);
}

std::unique_ptr<QWidget> downloading()
{
    return std::make_unique<PanelHost>(false, Download::downloading);
}

std::unique_ptr<QWidget> checking()
{
    return std::make_unique<PanelHost>(false, Download::checking);
}

std::unique_ptr<QWidget> converting()
{
    return std::make_unique<PanelHost>(false, Download::converting);
}

std::unique_ptr<QWidget> collapsedDownloading()
{
    return std::make_unique<PanelHost>(true, Download::downloading);
}

} // namespace velmora::SetupPanelScenes
