/*
 * Builds standalone widgets that show the meaning model section in a fixed state without a real
 * download. A host drives its own download status by hand, puts a facade over it and lays the
 * section out at a fixed width. The three factory functions differ only in the stage they pass,
 * and the caller owns the returned widget.
 */
#include "Views/SentenceEmbeddingScenes.h"

#include "DesignSystem/Metrics.h"
#include "Platform/ModelDownloadStatus.h"
#include "Presentation/SentenceEmbeddingFacade.h"
#include "Views/SentenceEmbeddingSettings.h"

#include <QCoreApplication>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::SentenceEmbeddingScenes {

namespace {

enum class Stage { downloading, failed, ready };

// The section over a download status the scene sets by hand.
class SectionHost final : public QWidget
{
public:
    explicit SectionHost(Stage stage)
    {
        setAutoFillBackground(true);
        m_download.begin();
        // The downloading stage reports 37,000,000 of 90,868,376 bytes, about 41 percent.
        m_download.reportTotal(90'868'376);
        if (stage == Stage::downloading)
            m_download.reportProgress(37'000'000);
        if (stage == Stage::failed)
            m_download.reportFailure(u"The model hub couldn't be reached."_s);
        if (stage == Stage::ready)
            m_download.reportReady();
        // The callback does nothing, so the stage comes from the reports made above.
        m_facade = std::make_unique<SentenceEmbeddingFacade>(m_download, [](TaskScope &) {});
        QCoreApplication::processEvents();
        auto *section = new SentenceEmbeddingSettings(*m_facade, this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        layout->addWidget(section);
        setFixedWidth(620);
        adjustSize();
    }
    // The section keeps a reference to the facade, and QWidget would delete it only after the
    // members are gone. Deleting the child widgets here ends the section while the facade still
    // exists.
    ~SectionHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

private:
    // Declared before the facade that refers to it, so it is destroyed after it.
    ModelDownloadStatus m_download;
    std::unique_ptr<SentenceEmbeddingFacade> m_facade;
};

} // namespace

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

} // namespace velmora::SentenceEmbeddingScenes
