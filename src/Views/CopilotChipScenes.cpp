/*
 * Builds the theme, role and add-counterpart chips over sample recording calls, and returns hosts
 * that show them at rest, with one menu open or with the custom position dialog. The menu scenes
 * share menuScene(), which prepares the call, builds the chips, settles the layout so that a
 * chip's position is final, and then embeds the menu under its chip. Menus and dialogs become
 * children of the host, so each scene is a single widget.
 */
#include "Views/CopilotChipScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/CopilotChipsFacade.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "Presentation/LiveSurfaceRules.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/ChipFlow.h"
#include "Views/CopilotChips.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::CopilotChipScenes {

namespace {

// The chips over a recording call; the views go before the call they show.
class ChipSceneHost final : public QWidget
{
public:
    ChipSceneHost()
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::recording))
    {
        setAutoFillBackground(true);
    }
    // m_call is destroyed before QWidget's destructor reaches the children, so they are deleted
    // here while the call still exists. A host nested in another, as in chipRows(), does the same
    // for its own call when the outer one deletes it.
    ~ChipSceneHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    Presentation &presentation() const { return m_call->presentation(); }

private:
    std::unique_ptr<SampleCall> m_call;
};

// The three chips in the block's order, the tokens under them; returns the row's height.
struct ChipRow
{
    ThemeChip *theme;
    RoleChip *role;
    AddCounterpartChip *add;
    QWidget *widget;
};

// Everything made here belongs to the widget tree under parent; the returned struct only points
// into it and must not be used after the parent is gone.
ChipRow chipRow(Presentation &presentation, QWidget *parent, int width)
{
    auto *block = new QWidget(parent);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    auto *chips = new QWidget(block);
    auto *flow = new ChipFlow(Space::xs, Space::xs, 2, chips);
    // Braced initialisers run in order, so the chips are created in the order of the struct's
    // fields.
    ChipRow row { new ThemeChip(presentation, chips), new RoleChip(presentation, chips),
        new AddCounterpartChip(presentation, chips), block };
    flow->addWidget(row.theme);
    flow->addWidget(row.role);
    flow->addWidget(row.add);
    column->addWidget(chips);
    column->addWidget(new CounterpartsTokens(presentation, block));
    block->setFixedWidth(width);
    // The height follows from how the chips wrap at this width and is fixed for their present
    // content, which is why settle() asks for it again.
    block->setFixedHeight(block->heightForWidth(width));
    return row;
}

// Laid out once, so that a chip's place is known before a menu or dialog is put under it.
void settle(QWidget &host, int width, QWidget *block)
{
    // The height is provisional: both callers resize the host once the menu or dialog is in place.
    host.resize(width, 200);
    // With this attribute show() triggers the layout without a window appearing. It has to be set
    // before show(), and it stays set on the returned host.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    QCoreApplication::processEvents();
    // The chips took the facade's state meanwhile: the row may need another line now.
    block->setFixedHeight(block->heightForWidth(block->width()));
    // A second pass lays the chips out at the corrected height, so mapTo() then gives their final
    // place.
    QCoreApplication::processEvents();
}

// A menu drawn in place under its chip, as it opens.
void showMenuUnder(QMenu *menu, QWidget *chip, QWidget *host)
{
    // QMenu emits this from popup(), which is not used here. Emitting it by hand lets anything
    // that fills the menu on the signal run before sizeHint() is read.
    Q_EMIT menu->aboutToShow();
    menu->setParent(host, Qt::Widget);
    menu->resize(menu->sizeHint());
    menu->move(chip->mapTo(host, QPoint(0, chip->height() + Space::xs)));
    menu->show();
}

// prepare runs before the chips exist, so they are built on the state it sets; pick runs after and
// chooses whose menu to open. pick is a plain function pointer, so a lambda passed for it cannot
// capture.
std::unique_ptr<QWidget> menuScene(
    const std::function<void(CopilotChipsFacade &, Presentation &)> &prepare, QMenu *(*pick)(const ChipRow &))
{
    auto host = std::make_unique<ChipSceneHost>();
    prepare(host->presentation().copilotChips(), host->presentation());
    const int width = CopilotLayout::copilotWidth;
    const ChipRow row = chipRow(host->presentation(), host.get(), width - 2 * Space::l);
    row.widget->move(Space::l, Space::l);
    QMenu *menu = pick(row);
    // The chip is found as the menu's parent, so this must be read before showMenuUnder() gives
    // the menu to the host.
    QWidget *chip = menu->parentWidget();
    settle(*host, width, row.widget);
    showMenuUnder(menu, chip, host.get());
    // The menu can reach past the pane, so the host takes the larger width. right() is the last
    // column inside: a menu at x 20 that is 500 wide gives 519, to which the margin is added.
    host->resize(std::max(width, menu->geometry().right() + Space::l), menu->geometry().bottom() + Space::l);
    return host;
}

} // namespace

std::unique_ptr<QWidget> chipRows()
{
    auto host = std::make_unique<ChipSceneHost>();
    const int width = CopilotLayout::copilotWidth;
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::m);
    // Created without a parent; addWidget() makes the label a child of the host, which then owns
    // it.
    column->addWidget(new SectionLabel(u"As the call starts"_s));
    column->addWidget(chipRow(host->presentation(), host.get(), width - 2 * Space::l).widget);

    // A second call, pinned, with an own role and two people on the other side.
    auto *second = new ChipSceneHost();
    second->setParent(host.get());
    CopilotChipsFacade &chips = second->presentation().copilotChips();
    // The theme, role and counterparts are set before chipRow() builds the chips that show them.
    chips.pinTheme(CallTheme::customerSuccess);
    second->presentation().generalSettings().saveRoleDraft(u"Head of procurement at a large retailer"_s);
    chips.toggleCounterpart(u"founder"_s);
    chips.addCustomCounterpart(u"Head of legal & compliance"_s);
    column->addWidget(new SectionLabel(u"Pinned, own role, two counterparts"_s));
    auto *secondColumn = new QVBoxLayout(second);
    secondColumn->setContentsMargins(0, 0, 0, 0);
    secondColumn->addWidget(chipRow(second->presentation(), second, width - 2 * Space::l).widget);
    column->addWidget(second);
    column->addStretch(1);
    // The height is a constant, not measured as in the other scenes, so it has to be raised if the
    // rows grow; the stretch above takes what is left over.
    host->resize(width, 260);
    return host;
}

// Socratic mode is switched on first, so the menu is shown for a call that has it enabled.
std::unique_ptr<QWidget> themeMenu()
{
    return menuScene([](CopilotChipsFacade &chips, Presentation &) { chips.setSocraticModeEnabled(true); },
        [](const ChipRow &row) { return row.theme->menu(); });
}

std::unique_ptr<QWidget> roleMenu()
{
    return menuScene(
        [](CopilotChipsFacade &, Presentation &presentation) {
            presentation.generalSettings().saveRoleDraft(u"Head of procurement at a large retailer"_s);
        },
        [](const ChipRow &row) { return row.role->menu(); });
}

// One counterpart is toggled beforehand, so the menu is not shown in its untouched state.
std::unique_ptr<QWidget> addMenu()
{
    return menuScene([](CopilotChipsFacade &chips, Presentation &) { chips.toggleCounterpart(u"founder"_s); },
        [](const ChipRow &row) { return row.add->menu(); });
}

std::unique_ptr<QWidget> customPositionDialog()
{
    auto host = std::make_unique<ChipSceneHost>();
    const int width = CopilotLayout::copilotWidth;
    const ChipRow row = chipRow(host->presentation(), host.get(), width - 2 * Space::l);
    row.widget->move(Space::l, Space::l);
    // The row must have its final height before the dialog is placed, since the dialog goes below
    // the row's bottom edge and not under the chip itself.
    settle(*host, width, row.widget);
    row.add->beginCustomPosition();
    QDialog *dialog = row.add->customDialog();
    dialog->setParent(host.get(), Qt::Widget);
    dialog->findChild<QLineEdit *>()->setText(u"Procurement lead"_s);
    // No layout manages the host, so the dialog is sized by hand, after the draft is in its field,
    // and the host is then fitted around it.
    dialog->adjustSize();
    dialog->move(Space::l, row.widget->geometry().bottom() + Space::l);
    dialog->show();
    host->resize(std::max(width, dialog->width() + 2 * Space::l), dialog->geometry().bottom() + Space::l);
    return host;
}

} // namespace velmora::CopilotChipScenes
