#include "Views/CopilotBlockScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Presentation/SampleCall.h"
#include "Views/BrainstormSection.h"
#include "Views/CopilotLayout.h"
#include "Views/ThemedWidgets.h"

#include <QCoreApplication>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::CopilotBlockScenes {

namespace {

class BlockHost final : public QWidget
{
public:
    BlockHost()
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::recording))
    {
        setAutoFillBackground(true);
    }
    ~BlockHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    SampleCall &call() const { return *m_call; }

private:
    std::unique_ptr<SampleCall> m_call;
};

std::unique_ptr<QWidget> hostWith(bool framedCall, const QList<std::pair<QString, int>> &widths)
{
    auto host = std::make_unique<BlockHost>();
    if (framedCall)
        host->call().showCopilotBlock();
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::s);
    for (const auto &[caption, width] : widths) {
        column->addWidget(new ThemedLabel(caption, Typo::caption, Theme::inkTertiary, host.get()));
        auto *block = new BrainstormSection(host->call().presentation(), host.get());
        block->setFixedWidth(width);
        column->addWidget(block, 0, Qt::AlignLeft);
        column->addSpacing(Space::m);
    }
    column->addStretch(1);
    QCoreApplication::processEvents();
    host->resize(CopilotLayout::copilotWidth + 2 * Space::l, column->sizeHint().height());
    return host;
}

} // namespace

std::unique_ptr<QWidget> fresh()
{
    return hostWith(false, { { u"A new call"_s, CopilotLayout::copilotWidth - 2 * Space::l } });
}

std::unique_ptr<QWidget> framed()
{
    return hostWith(true,
        { { u"At the pane's width"_s, CopilotLayout::copilotWidth - 2 * Space::l },
            { u"Narrow: the Socratic chip shows its icon"_s, 230 } });
}

} // namespace velmora::CopilotBlockScenes
