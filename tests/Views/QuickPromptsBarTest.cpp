/*
 * Checks the quick prompt chips in their two forms: rows capped at a number, which hide what does
 * not fit behind an "All prompts" popover, and the uncapped bar, which folds instead. Prompts are
 * put straight into the store, reach the bar through the presentation after a turn of the event
 * loop, and are then run, edited or deleted through chips and their menus. Editing opens a draft
 * in the composer, while deleting waits for a confirmation box. The last test exercises the row
 * layout alone, with plain labels in place of chips.
 */
#include "Views/Live/QuickPromptsBar.h"

#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/QuickPromptRules.h"
#include "Views/ChipRowsLayout.h"
#include "Views/ControlChips.h"
#include "Views/CopilotLayout.h"
#include "Views/MainWindow.h"
#include "Views/PromptChip.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// Delivers posted events and then runs what is pending, so that store changes reach the bar and
// layouts settle. Checks made before it would see the old chips.
void turn()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The id gets the "custom-" prefix, so "1" becomes "custom-1". Tests compare against the returned
// prompt's id, not the short one.
QuickPrompt custom(const QString &id, const QString &title)
{
    return { .id = u"custom-"_s + id, .icon = u"\u2728"_s, .title = title, .prompt = u"Do it"_s, .isCustom = true };
}

class QuickPromptsBarTest : public testing::Test
{
protected:
    // Lets the store's first state reach the presentation before a test builds a bar from it.
    QuickPromptsBarTest() { turn(); }

    // A number caps the rows; an empty value gives the bar with the fold toggle. The callbacks
    // hold a reference to the fixture's facade, so the bar must not outlive the fixture.
    std::unique_ptr<QuickPromptsBar> makeBar(std::optional<int> rowCap)
    {
        ComposerFacade &composer = presentation.composer();
        auto bar = std::make_unique<QuickPromptsBar>(
            presentation, [&composer] { composer.beginNewPrompt(); },
            [&composer](const QuickPrompt &prompt) { composer.editPrompt(prompt); }, rowCap);
        // The height depends on the width, because the chips wrap, so it is asked for at the same
        // width the bar is given.
        bar->resize(CopilotLayout::copilotWidth, bar->heightForWidth(CopilotLayout::copilotWidth));
        bar->show();
        turn();
        return bar;
    }
    // Matches on the start of the object name, which leaves out the buttons for a new prompt and
    // for folding.
    static QList<ChipButton *> promptButtons(const QWidget *within)
    {
        return within->findChildren<ChipButton *>(QRegularExpression(u"^prompt\\.chip\\."_s));
    }
    // Hands the menu back through the last argument even when no item matches. It has no parent,
    // so the caller must delete it, and the returned item is gone once that is done.
    static QAction *menuItem(const PromptChip *chip, const QString &text, QMenu **menu)
    {
        *menu = chip->makeContextMenu(nullptr);
        for (QAction *item : (*menu)->actions())
            if (item->text() == text)
                return item;
        return nullptr;
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

TEST_F(QuickPromptsBarTest, theCappedRowsKeepAllPromptsAndHideTheChipsThatDoNotFit)
{
    auto bar = makeBar(2);
    ASSERT_EQ(bar->promptChips().size(), presentation.composer().dockPromptChips().size());
    ASSERT_FALSE(bar->promptChips().isEmpty());
    // One bar is resized through all the widths, so each plan must also come out right after a
    // different one.
    for (const int width : { 40, 90, 160, 240, 336, 900 }) {
        SCOPED_TRACE(width);
        bar->resize(width, bar->heightForWidth(width));
        turn();
        ChipRowsLayout *rows = bar->rowsLayout();
        ASSERT_TRUE(rows);
        const ChipRows::Plan plan = rows->planFor(width);
        EXPECT_TRUE(plan.showsOverflow);
        EXPECT_TRUE(bar->allPromptsChip()->isVisible()) << "the overflow control always stays";

        // The shown chips are a prefix, in at most two rows, inside the bar.
        QSet<int> tops;
        // The buttons of slots left out at this width, kept for the Tab check below.
        QSet<QAbstractButton *> hidden;
        for (int index = 0; index < rows->count(); ++index) {
            QWidget *slot = rows->itemAt(index)->widget();
            // The last item is the overflow control and shows whatever the plan says; the others
            // show by position. With ten items and a plan of four, items 0 to 3 and item 9 are
            // visible.
            const bool shown = index == rows->count() - 1 || index < plan.visible;
            EXPECT_EQ(slot->isVisible(), shown) << index;
            if (!shown) {
                hidden.insert(slot->findChild<QAbstractButton *>());
                continue;
            }
            // Chips of one row share their middle line.
            tops.insert(slot->geometry().center().y());
            // A bar narrower than the overflow chip cannot hold it, so the check is skipped there.
            // QRect's right edge is the last pixel inside, hence 239 for a width of 240.
            if (width >= bar->allPromptsChip()->sizeHint().width())
                EXPECT_LE(slot->geometry().right(), width - 1) << index;
        }
        EXPECT_LE(tops.size(), 2);
        EXPECT_EQ(bar->height(), bar->heightForWidth(width));

        // Tabbing through the bar never lands on a chip that does not fit.
        bar->allPromptsChip()->setFocus(Qt::TabFocusReason);
        // Focus starts on the overflow chip, and each Tab goes to whichever widget has the focus
        // by then, so the walk follows the real focus chain.
        for (int step = 0; step < 8; ++step) {
            QWidget *focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            EXPECT_FALSE(hidden.contains(qobject_cast<QAbstractButton *>(focused))) << step;
            QTest::keyClick(focused, Qt::Key_Tab);
        }
    }
    // Wide enough, every dock chip and the compact new-prompt chip show before "All prompts".
    EXPECT_EQ(bar->shownChips().size(), bar->promptChips().size());
    EXPECT_TRUE(bar->newPromptChip()->isVisible());
    EXPECT_TRUE(bar->newPromptChip()->label().caption.isEmpty()) << "compact: the plus alone";
    EXPECT_FALSE(bar->foldToggle()) << "no fold with a row cap";
    for (const PromptChip *chip : bar->promptChips())
        EXPECT_FALSE(chip->prompt().isCustom) << "the rows show only the store's picks";
}

TEST_F(QuickPromptsBarTest, chipsShowTheMenusAltDigitAndRegisterNoKeyOfTheirOwn)
{
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    // The whole window is needed, because the shortcuts shown on the chips belong to its menu
    // actions.
    MainWindow window { presentation, copilot };
    auto *bar = window.findChild<QuickPromptsBar *>();
    ASSERT_TRUE(bar);
    // The popover's chips are looked up below, so it has to be open before that.
    bar->openAllPrompts();
    turn();
    ASSERT_TRUE(bar->allPromptsPopover());

    // Collects keys from the three places where Qt lets a window register them: actions, shortcut
    // objects and buttons. Qt treats a key with two owners as ambiguous and triggers neither, so a
    // pinned key must occur once in this list.
    QList<QKeySequence> keys;
    for (const QAction *item : window.findChildren<QAction *>())
        for (const QKeySequence &key : item->shortcuts())
            keys.append(key);
    for (const QShortcut *shortcut : window.findChildren<QShortcut *>())
        keys.append(shortcut->key());
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        if (!button->shortcut().isEmpty())
            keys.append(button->shortcut());

    int pinned = 0;
    for (const PromptChip *chip : bar->allPromptsPopover()->findChildren<PromptChip *>()) {
        EXPECT_TRUE(chip->button()->shortcut().isEmpty());
        // The rule is asked directly and compared even when it gives no digit, so a chip that
        // shows one it should not have fails too.
        const std::optional<int> digit = PromptShortcuts::digit(chip->prompt().id);
        EXPECT_EQ(chip->digit(), digit) << chip->prompt().id.toStdString();
        if (!digit)
            continue;
        ++pinned;
        const QAction *item = window.findChild<QAction *>(u"main.menu.prompt."_s + chip->prompt().id);
        ASSERT_TRUE(item);
        EXPECT_EQ(chip->button()->label().badge, item->shortcut().toString(QKeySequence::NativeText));
        EXPECT_TRUE(chip->helpText().startsWith(item->shortcut().toString(QKeySequence::NativeText)));
        EXPECT_EQ(keys.count(item->shortcut()), 1) << "one owner per key, or neither fires";
    }
    // Guards the loop above, which would pass without checking a single key if no chip were
    // pinned.
    EXPECT_EQ(pinned, 6);
}

TEST_F(QuickPromptsBarTest, aCustomPromptIsDeletedOnlyAfterConfirmation)
{
    struct Case
    {
        // Shown in the trace, to tell which way of answering failed.
        const char *name;
        // How the confirmation ends.
        std::function<void(QMessageBox *)> close;
        bool deleted;
    };
    const QList<Case> cases {
        { "delete this prompt",
            [](QMessageBox *box) { box->findChild<QPushButton *>(u"prompt.deleteConfirmation.delete"_s)->click(); },
            true },
        { "cancel",
            [](QMessageBox *box) { box->findChild<QPushButton *>(u"prompt.deleteConfirmation.cancel"_s)->click(); },
            false },
        { "escape", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, false },
    };
    auto bar = makeBar(std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The ampersand and the tags would turn into a mnemonic and bold text if the title were
        // treated as markup. The box must show them as typed.
        const QuickPrompt mine = custom(u"1"_s, u"R&D <b>sync</b>"_s);
        // Set again on each pass, since a confirmed deletion takes the prompt away.
        Seam::setCustomPrompts(store, { mine });
        turn();
        // The user's chip comes after the built-in ones and is left out while the bar is folded.
        // The toggle is clicked only when the bar is not open yet, because a second click would
        // fold it again.
        if (!bar->expanded() && bar->foldToggle()) {
            bar->foldToggle()->click();
            turn();
        }
        PromptChip *chip = bar->promptChips().last();
        ASSERT_EQ(chip->prompt().id, mine.id);
        QMenu *menu = nullptr;
        QAction *remove = menuItem(chip, u"Delete"_s, &menu);
        ASSERT_TRUE(remove);
        remove->trigger();
        // The item has done its work once triggered. The confirmation box is fetched from the bar
        // afterwards, so it does not depend on the menu.
        delete menu;
        QMessageBox *box = bar->deletionConfirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(bar->pendingPromptDeletion(), mine);
        EXPECT_EQ(store.composer().customPrompts().value().size(), 1) << "nothing goes before the answer";
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), u"Delete \u201CR&D <b>sync</b>\u201D?"_s);
        EXPECT_EQ(box->informativeText(), QuickPromptsRules::deleteMessage());
        c.close(box);
        turn();
        // The pending prompt is cleared whatever the answer, while the store loses it in the first
        // case alone.
        EXPECT_FALSE(bar->pendingPromptDeletion().has_value());
        EXPECT_EQ(store.composer().customPrompts().value().isEmpty(), c.deleted);
    }
}

TEST_F(QuickPromptsBarTest, aCustomChipShowsItsDataVerbatimAndEditsThroughThePromptDraft)
{
    // Qt buttons read an ampersand as a mnemonic and tooltips may be read as rich text, so this
    // title tests both.
    const QuickPrompt mine = custom(u"2"_s, u"R&D <i>plan</i>"_s);
    Seam::setCustomPrompts(store, { mine });
    auto bar = makeBar(std::nullopt);
    ASSERT_TRUE(bar->foldToggle()) << "sixteen built-ins and one of the user's";
    bar->foldToggle()->click();
    turn();
    PromptChip *chip = bar->promptChips().last();
    ASSERT_EQ(chip->prompt().id, mine.id);
    EXPECT_EQ(chip->button()->shownCaption(), mine.title) << "no mnemonic, no markup";
    EXPECT_EQ(chip->button()->accessibleName(), mine.title);
    EXPECT_FALSE(chip->button()->toolTip().contains(u"<i>"_s)) << chip->button()->toolTip().toStdString();

    QMenu *menu = nullptr;
    QAction *edit = menuItem(chip, u"Edit"_s, &menu);
    ASSERT_TRUE(edit);
    QStringList items;
    for (const QAction *item : menu->actions())
        items << item->text();
    EXPECT_EQ(items, QStringList({ u"Edit"_s, u"Delete"_s }));
    edit->trigger();
    // Deleting the menu also deletes the edit item, so neither may be used below this line.
    delete menu;
    turn();
    ASSERT_TRUE(presentation.composer().hasPromptDraft());
    // The edit callback given by makeBar() opens the draft, and the same id means that saving
    // would replace this prompt instead of adding one.
    EXPECT_EQ(presentation.composer().promptDraft().id, mine.id);

    // A built-in chip offers no items.
    const PromptChip *builtin = bar->promptChips().first();
    std::unique_ptr<QMenu> none(builtin->makeContextMenu(nullptr));
    EXPECT_TRUE(none->actions().isEmpty());
}

TEST_F(QuickPromptsBarTest, theUncappedBarFoldsToSixteenChipsUntilOpened)
{
    // With sixteen built-in prompts this makes nineteen. Folded, the bar keeps sixteen, which
    // gives "+3 more".
    Seam::setCustomPrompts(store, { custom(u"a"_s, u"One"_s), custom(u"b"_s, u"Two"_s), custom(u"c"_s, u"Three"_s) });
    auto bar = makeBar(std::nullopt);
    // Reduces the visible slots to a short list of kinds: prompts become "builtin" or "custom",
    // other chips give their object name. Dropping duplicates keeps the first of each, so sixteen
    // built-in chips count as one entry and the result is the order in which the kinds first
    // appear.
    const auto order = [&] {
        QStringList names;
        for (const QWidget *slot : bar->rows()->findChildren<ChipSlot *>(Qt::FindDirectChildrenOnly)) {
            if (slot->isHidden())
                continue;
            if (auto *chip = qobject_cast<PromptChip *>(slot->findChild<PromptChip *>()))
                names << (chip->prompt().isCustom ? u"custom"_s : u"builtin"_s);
            else
                names << slot->findChild<ChipButton *>()->objectName();
        }
        names.removeDuplicates();
        return names;
    };
    EXPECT_EQ(bar->promptChips().size(), 16);
    ASSERT_TRUE(bar->foldToggle());
    EXPECT_EQ(bar->foldToggle()->label().caption, u"+3 more"_s);
    EXPECT_EQ(order(), QStringList({ u"builtin"_s, u"composer.newPrompt"_s, u"prompt.foldToggle"_s }));

    bar->foldToggle()->click();
    turn();
    EXPECT_TRUE(bar->expanded());
    EXPECT_EQ(bar->promptChips().size(), 19);
    ASSERT_TRUE(bar->foldToggle()) << "the toggle stays to fold again";
    EXPECT_EQ(bar->foldToggle()->label().caption, u"Show less"_s);
    EXPECT_EQ(order(), QStringList({ u"builtin"_s, u"custom"_s, u"composer.newPrompt"_s, u"prompt.foldToggle"_s }));

    // The bar is still open here. Without custom prompts all sixteen chips fit the folded count,
    // so the toggle has to go as well.
    Seam::setCustomPrompts(store, {});
    turn();
    EXPECT_FALSE(bar->foldToggle()) << "nothing hidden: no toggle";
    EXPECT_EQ(bar->promptChips().size(), 16);
}

TEST_F(QuickPromptsBarTest, runningAPromptFromThePopoverClosesIt)
{
    Seam::setCustomPrompts(store, { custom(u"p"_s, u"Mine"_s) });
    auto bar = makeBar(2);
    bar->allPromptsChip()->click();
    turn();
    ASSERT_TRUE(bar->showsAllPrompts());
    // The pointer is used while the popover is open; after the last click the test asks the bar
    // instead.
    AllPromptsPopover *popover = bar->allPromptsPopover();
    EXPECT_EQ(popover->findChildren<PromptChip *>().size(), 17) << "every built-in and the custom prompt";
    EXPECT_TRUE(popover->findChild<NewPromptChip *>());
    EXPECT_FALSE(popover->findChild<FoldToggleChip *>());
    EXPECT_LE(popover->height(), 382);

    popover->findChild<QAbstractButton *>(u"composer.newPrompt"_s)->click();
    turn();
    EXPECT_TRUE(bar->showsAllPrompts()) << "the new-prompt chip leaves the list open";
    EXPECT_TRUE(presentation.composer().hasPromptDraft());

    // Takes a prompt's own button by its name, as the new-prompt chip clicked above does not close
    // the list.
    promptButtons(popover).first()->click();
    turn();
    EXPECT_FALSE(bar->showsAllPrompts());
}

} // namespace

// The rows keep each chip's size between passes; a chip that changes while hidden must still
// bring its new size to the plan, and the plan must stay the same as chips come and go.
TEST(ChipRowsLayoutTest, aChipThatChangesWhileHiddenBringsItsNewSizeToThePlan)
{
    QWidget host;
    // Eight is the gap between chips, used again in the width sum below, and one is the number of
    // rows.
    auto *rows = new ChipRowsLayout(8, 1, true, &host);
    rows->setContentsMargins(0, 0, 0, 0);
    QList<QLabel *> labels;
    // The last label stands in for the overflow control, so a plan with room for all the chips
    // counts three visible, not four.
    for (const QString &text : { u"One"_s, u"Two"_s, u"Three"_s, u"More"_s }) {
        labels.append(new QLabel(text));
        rows->addWidget(new ChipSlot(labels.last(), &host));
    }
    host.resize(1000, 40);
    host.show();
    turn();
    ASSERT_EQ(rows->planFor(1000).visible, 3);

    // Narrow enough that the third chip makes way for the overflow control.
    const auto widthOf = [&](int index) { return rows->itemAt(index)->widget()->sizeHint().width(); };
    // All four in one row would need the third chip's width on top of this sum. The three gaps are
    // already counted, so the row has room for four once the middle chips shrink to nothing.
    const int narrow = widthOf(0) + widthOf(1) + widthOf(3) + 3 * 8;
    host.resize(narrow, 40);
    turn();
    ASSERT_TRUE(rows->itemAt(2)->widget()->isHidden());
    const ChipRows::Plan hiddenPlan = rows->planFor(narrow);
    EXPECT_EQ(hiddenPlan.visible, 2);
    // Forces a new pass while the third chip is hidden; its size must count as before, or the plan
    // would flip between passes.
    rows->invalidate();
    EXPECT_EQ(rows->planFor(narrow), hiddenPlan) << "a pass with nothing changed keeps the plan";

    // The second chip grows while shown: the third stays hidden, and the second goes too.
    labels[1]->setText(u"Two, and a much longer caption than fits"_s);
    // The label's change of size is passed up through posted events, so the plan is stale until
    // they have run.
    turn();
    EXPECT_EQ(rows->planFor(narrow).visible, 1);
    EXPECT_TRUE(rows->itemAt(1)->widget()->isHidden());

    // Both shrink to nothing while hidden: they fit again.
    labels[1]->setText(QString());
    labels[2]->setText(QString());
    turn();
    // Nothing shows these two chips before the plan is made, so their new sizes must be read while
    // they are hidden.
    EXPECT_EQ(rows->planFor(narrow).visible, 3);
    EXPECT_FALSE(rows->itemAt(1)->widget()->isHidden());
    EXPECT_FALSE(rows->itemAt(2)->widget()->isHidden());
}

} // namespace VELMORA_UNITY_ID
