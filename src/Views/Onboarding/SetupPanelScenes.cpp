#include "Views/Onboarding/SetupPanelScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Presentation/SetupFacade.h"
#include "Views/Onboarding/RecordingSetupPanel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora::SetupPanelScenes {

namespace {

// The panel on the meeting column's canvas, over a sample store it owns; the panel goes first.
class PanelHost final : public QWidget
{
public:
    explicit PanelHost(bool complete)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::idle))
        , m_setup(std::make_unique<SetupFacade>(
              m_call->presentation().store(), nullptr, [] { return SetupPanelText::KeyringState::unlocked; }))
    {
        m_setup->setChecksLive(false);
        m_call->showSetup(complete);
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

} // namespace velmora::SetupPanelScenes
