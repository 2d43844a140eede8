#include "Views/ParakeetEngineScenes.h"

#include "DesignSystem/Metrics.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Presentation/ParakeetModelFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/ParakeetEngineSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::ParakeetEngineScenes {

namespace {

enum class Stage { missing, downloading, failed, ready };

// The section over a download status the scene sets by hand, and a model folder (empty until
// the download is ready).
class SectionHost final : public QWidget
{
public:
    explicit SectionHost(Stage stage)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::idle))
    {
        setAutoFillBackground(true);
        if (stage != Stage::missing) {
            m_download.begin();
            m_download.reportTotal(2'508'000'000);
        }
        if (stage == Stage::downloading)
            m_download.reportProgress(1'094'000'000);
        if (stage == Stage::failed)
            m_download.reportFailure(u"Brindove couldn't reach the model hub to download the Parakeet model. Check "
                                     u"your internet connection and try again."_s);
        if (stage == Stage::ready) {
            // What a finished download leaves: the page looks at the folder, not only the report.
            const QDir model(LocalParakeetToolkit::modelFolder(m_folder.path()));
            model.mkpath(u"."_s);
            for (const QString &name : { u"source.json"_s, LocalParakeetToolkit::licenceName() }) {
                QFile file(model.filePath(name));
                file.open(QIODevice::WriteOnly);
            }
            m_download.reportReady();
        }
        ParakeetModelFacade &facade = m_call->presentation().parakeetModel();
        facade.followDownload(m_download, m_folder.path());
        facade.setEnabled(stage != Stage::missing);
        QCoreApplication::processEvents();
        auto *section = new ParakeetEngineSettings(facade, this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        layout->addWidget(section);
        setFixedWidth(620);
        adjustSize();
    }
    ~SectionHost() override
    {
        qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        m_call.reset();
    }

private:
    QTemporaryDir m_folder;
    ModelDownloadStatus m_download;
    std::unique_ptr<SampleCall> m_call;
};

} // namespace

std::unique_ptr<QWidget> missing()
{
    return std::make_unique<SectionHost>(Stage::missing);
}

std::unique_ptr<QWidget> downloading()
{
    return std::make_unique<SectionHost>(Stage::downloading);
}

std::unique_ptr<QWidget> failed()
{
    return std::make_unique<SectionHost>(Stage::failed);
}

std::unique_ptr<QWidget> ready()
{
    return std::make_unique<SectionHost>(Stage::ready);
}

} // namespace velmora::ParakeetEngineScenes
