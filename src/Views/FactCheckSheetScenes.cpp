/*
 * Builds ready-to-show widgets that each hold a fact-check sheet in one of four states. Every
 * function makes a SheetHost with its sample; the host starts a recording-stage SampleCall,
 * applies the sample, and lays out a sheet on that call's signal cards.
 */
#include "Views/FactCheckSheetScenes.h"

#include "DesignSystem/Metrics.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/FactCheckSheet.h"

#include <QVBoxLayout>

namespace velmora::FactCheckSheetScenes {

namespace {

// The sheet laid into a host that owns its sample call; the sheet goes before the call.
class SheetHost final : public QWidget
{
public:
    explicit SheetHost(SampleCall::FactCheckSample sample)
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::recording))
    {
        setAutoFillBackground(true);
        m_call->showFactCheck(sample);
        auto *sheet = new FactCheckSheet(m_call->presentation().signalCards(), this);
        // Makes the sheet a plain child, so it lies inside the host's layout instead of opening as
        // its own window.
        sheet->setWindowFlags(Qt::Widget);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        layout->addWidget(sheet);
        resize(FactCheckSheet::sheetWidth + 2 * Space::l, FactCheckSheet::sheetHeight + 2 * Space::l);
    }
    // Members go before QWidget deletes its children, so without this the sheet would outlive
    // m_call.
    ~SheetHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

private:
    std::unique_ptr<SampleCall> m_call;
};

} // namespace

std::unique_ptr<QWidget> results()
{
    return std::make_unique<SheetHost>(SampleCall::FactCheckSample::results);
}

std::unique_ptr<QWidget> webSources()
{
    return std::make_unique<SheetHost>(SampleCall::FactCheckSample::webSources);
}

std::unique_ptr<QWidget> running()
{
    return std::make_unique<SheetHost>(SampleCall::FactCheckSample::running);
}

std::unique_ptr<QWidget> failed()
{
    return std::make_unique<SheetHost>(SampleCall::FactCheckSample::failed);
}

} // namespace velmora::FactCheckSheetScenes
