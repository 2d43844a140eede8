/*
 * Builds widgets that show the copilot block in set states, each over its own sample call in the
 * recording stage. Every scene creates a BlockHost that owns the call, puts BrainstormSection
 * widgets on that call's presentation inside it, and returns the host already sized to its
 * content. The menu and the dialog are made plain children of the host, so they are drawn within
 * it rather than as windows of their own.
 */
#include "Views/CopilotBlockScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Presentation/SampleCall.h"
#include "Views/BrainstormSection.h"
#include "Views/CopilotLayout.h"
#include "Views/FramingChips.h"
#include "Views/ThemedWidgets.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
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
    // QWidget deletes its children in its own destructor, which runs after m_call is already gone.
    // Deleting them here first means no block outlives the presentation it was built on.
    ~BlockHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    SampleCall &call() const { return *m_call; }

private:
    std::unique_ptr<SampleCall> m_call;
};

// Stacks one captioned block for each entry of widths, all on the same call, so the same state can
// be compared at several widths. The call is framed before any block is built.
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
        // In a row, so the block's wrapped height is asked at its own width.
        auto *holder = new QWidget(host.get());
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        auto *block = new BrainstormSection(host->call().presentation(), holder);
        block->setFixedWidth(width);
        row->addWidget(block);
        // The stretch takes the rest of the row and keeps a narrow block at the left.
        row->addStretch(1);
        column->addWidget(holder);
        column->addSpacing(Space::m);
    }
    column->addStretch(1);
    // Delivers queued events, such as layout requests, before the height is asked.
    QCoreApplication::processEvents();
    // The block's texts wrap: its height follows the width it is given.
    const int width = CopilotLayout::copilotWidth + 2 * Space::l;
    host->resize(width, column->totalHeightForWidth(width));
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

// The host has no layout here, because the menu has to lie over the block; block, menu and host
// get their geometry by hand.
std::unique_ptr<QWidget> recordingMenu()
{
    auto host = std::make_unique<BlockHost>();
    host->call().showCopilotBlock();
    const int width = CopilotLayout::copilotWidth + 2 * Space::l;
    auto *block = new BrainstormSection(host->call().presentation(), host.get());
    const int blockWidth = width - 2 * Space::l;
    block->setGeometry(Space::l, Space::l, blockWidth, block->heightForWidth(blockWidth));
    // The host has not been shown, so no layout has run yet. The block's layout goes first because
    // it gives the chip row its size; the row's layout can then place the chip, whose position the
    // menu depends on.
    block->layout()->activate();
    block->chipRow()->layout()->activate();
    auto *chip = block->chipRow()->findChild<RecordingContextChip *>();
    QMenu *menu = chip->buildMenu();
    // Qt::Widget replaces the popup window type, which makes the menu an ordinary child. Changing
    // the parent also hides a widget, hence the show() further down.
    menu->setParent(host.get(), Qt::Widget);
    QCoreApplication::processEvents();
    const QPoint below = chip->mapTo(host.get(), QPoint(0, chip->height() + Space::xs));
    const QSize menuSize = menu->sizeHint();
    menu->setGeometry(QRect(below, menuSize));
    menu->show();
    // The host ends one margin below the menu, whatever the block's own height is.
    host->resize(width, below.y() + menuSize.height() + Space::l);
    return host;
}

std::unique_ptr<QWidget> customType()
{
    auto host = std::make_unique<BlockHost>();
    auto *block = new BrainstormSection(host->call().presentation(), host.get());
    // The block is needed only to reach its chip; it is hidden and stays out of the layout, so the
    // dialog alone sets the host's size.
    block->hide();
    auto *chip = block->chipRow()->findChild<RecordingContextChip *>();
    chip->openCustomTypeDialog();
    QDialog *dialog = chip->customTypeDialog();
    // The new parent turns the dialog window into a child and hides it, so it is shown again once
    // the layout holds it.
    dialog->setParent(host.get(), Qt::Widget);
    dialog->findChild<QLineEdit *>()->setText(u"Architecture review video"_s);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->addWidget(dialog);
    dialog->show();
    const QSize size = dialog->sizeHint();
    host->resize(size.width() + 2 * Space::l, size.height() + 2 * Space::l);
    return host;
}

} // namespace velmora::CopilotBlockScenes
