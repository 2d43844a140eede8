/*
 * Builds ready-staged widgets that show the history column and the import sheet in fixed states,
 * over sample data. Each scene function returns a new host owned by its caller. The host keeps the
 * sample or the import coordinator as a member and makes the real views over it as children. Those
 * views go on using that member, so both hosts delete their children in the destructor body,
 * before their members go.
 */
#include "Views/HistoryScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Presentation/HistoryImportSample.h"
#include "Presentation/HistorySample.h"
#include "Views/HistoryImportSheet.h"
#include "Views/HomePanel.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::HistoryScenes {

namespace {

// Every scene stands on the canvas, as the window's views do.
void paintCanvas(QWidget *scene)
{
    QPainter painter(scene);
    painter.fillRect(scene->rect(), Theme::canvas.resolve(scene));
}

// The side column at its width, with the sample it shows.
class ColumnHost final : public QWidget
{
public:
    explicit ColumnHost(HistorySample::Scene scene)
        : m_sample(std::make_unique<HistorySample>(scene))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        column->setSpacing(Space::m);
        column->addWidget(new NewCallButton(m_sample->presentation(), this));
        column->addWidget(new HistorySection(m_sample->presentation(), this));
        column->addStretch();
        resize(300, 460);
    }
    // ~QWidget would delete the children only after m_sample is gone, and they were built over its
    // presentation, so they go here while it still stands.
    ~ColumnHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

protected:
    void paintEvent(QPaintEvent *) override { paintCanvas(this); }

private:
    std::unique_ptr<HistorySample> m_sample;
};

class SheetHost final : public QWidget
{
public:
    // A stage function brings the coordinator to its state; without one the files step is set up
    // here. Either way this happens before the sheet is made, so the sheet is built over a
    // coordinator already staged.
    explicit SheetHost(void (*stage)(HistoryImportCoordinator &) = nullptr)
        : m_import(u"local-device"_s)
    {
        if (stage) {
            stage(m_import);
        } else {
            const QList<HistoryImportSource> &sources = HistoryImportSource::all();
            m_import.choose(sources.last());
            m_import.add({ QUrl::fromLocalFile(u"/home/sam/Exports/Pricing sync 2026-03-02.vtt"_s),
                QUrl::fromLocalFile(u"/home/sam/Exports/Board prep — notes and transcript, full version.docx"_s) });
            // The first path is one queued above with an extra "./" in it, so four URLs go in and
            // three entries stay. The last path ends in a slash.
            m_import.add({ QUrl::fromLocalFile(u"/home/sam/Exports/./Pricing sync 2026-03-02.vtt"_s),
                QUrl::fromLocalFile(u"/home/sam/Exports/Otter archive/"_s) });
        }
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
        auto *sheet = new HistoryImportSheet(m_import, this);
        // A QDialog is a window of its own even with a parent; the plain widget flag lets the
        // layout place it inside this host.
        sheet->setWindowFlags(Qt::Widget);
        layout->addWidget(sheet);
        resize(680 + 2 * Space::xl, 560 + 2 * Space::xl);
    }
    ~SheetHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

protected:
    void paintEvent(QPaintEvent *) override { paintCanvas(this); }

private:
    HistoryImportCoordinator m_import;
};

} // namespace

std::unique_ptr<QWidget> idle()
{
    return std::make_unique<ColumnHost>(HistorySample::Scene::idle);
}

std::unique_ptr<QWidget> live()
{
    return std::make_unique<ColumnHost>(HistorySample::Scene::live);
}

std::unique_ptr<QWidget> restored()
{
    return std::make_unique<ColumnHost>(HistorySample::Scene::restored);
}

std::unique_ptr<QWidget> awaitingWords()
{
    return std::make_unique<ColumnHost>(HistorySample::Scene::awaitingWords);
}

std::unique_ptr<QWidget> empty()
{
    return std::make_unique<ColumnHost>(HistorySample::Scene::empty);
}

std::unique_ptr<QWidget> importSheet()
{
    return std::make_unique<SheetHost>();
}

std::unique_ptr<QWidget> importReview()
{
    return std::make_unique<SheetHost>(&HistoryImportSample::review);
}

std::unique_ptr<QWidget> importRunning()
{
    return std::make_unique<SheetHost>(&HistoryImportSample::importing);
}

std::unique_ptr<QWidget> importDone()
{
    return std::make_unique<SheetHost>(&HistoryImportSample::done);
}

} // namespace velmora::HistoryScenes
