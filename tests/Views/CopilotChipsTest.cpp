// The copilot block's skill-pack, role and add-counterpart chips and the counterpart tokens over a
// real store: what their menus offer as they open, what each entry writes, and the token row.
#include "Views/CopilotChips.h"

#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "Presentation/CopilotChipsFacade.h"
#include "Presentation/Presentation.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Each test runs on its own fixture, with a fresh store, the presentation over it and a host
// widget holding the four copilot widgets. The tests act through menu actions and buttons, then
// compare three things: the store's values, the reopened menu and the widgets themselves.
class CopilotChipsTest : public testing::Test
{
protected:
    CopilotChipsTest()
    {
        store.assistantSettings().installObservers();
        auto *column = new QVBoxLayout(&host);
        theme = new ThemeChip(presentation, &host);
        role = new RoleChip(presentation, &host);
        add = new AddCounterpartChip(presentation, &host);
        tokens = new CounterpartsTokens(presentation, &host);
        // The casts give the braced list a single element type. The four pointers have different
        // classes, so the loop could not deduce one from them.
        for (QWidget *widget : { static_cast<QWidget *>(theme), static_cast<QWidget *>(role),
                 static_cast<QWidget *>(add), static_cast<QWidget *>(tokens) })
            column->addWidget(widget);
        host.resize(336, 300);
        // With this attribute Qt treats the host as shown and lays it out without putting a window
        // on the screen, so checks on visibility and size still mean something.
        host.setAttribute(Qt::WA_DontShowOnScreen);
        host.show();
        settle();
    }
    static void settle()
    {
        // Handling one event can post another, so a single pass may stop halfway through an
        // update. Deferred deletions are a different matter: outside a running event loop
        // processEvents leaves them pending, so a widget replaced through deleteLater can still be
        // found among the children afterwards.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // The menu as it is about to open.
    static QStringList entries(QMenu *menu)
    {
        // Emitting the signal by hand stands in for opening the menu. Whatever the chip fills in
        // on aboutToShow is up to date, and no popup appears.
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        return texts;
    }
    static QAction *entry(QMenu *menu, const QString &text)
    {
        // The menu is refreshed on each lookup, so an action fetched earlier may no longer be the
        // current one. Look an entry up again after a change instead of keeping its pointer.
        Q_EMIT menu->aboutToShow();
        for (QAction *action : menu->actions())
            if (!action->isSeparator() && action->text() == text)
                return action;
        // ADD_FAILURE records the miss but does not end the test. The null result leaves stopping
        // to the caller, as the ASSERT_TRUE on `plainly` does further down.
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // The checked entries of the choice group that holds `member`.
    static QStringList checked(QMenu *menu, const QString &member)
    {
        // `member` merely locates the group and need not be checked itself: asking with "Standard"
        // returns "Concise" once that style is chosen. An empty list means the group has no
        // choice, and two texts would mean its entries do not exclude each other.
        QStringList texts;
        for (const QAction *action : entry(menu, member)->actionGroup()->actions())
            if (action->isChecked())
                texts << action->text();
        return texts;
    }
    static QAbstractButton *button(QWidget *dialog, const QString &text)
    {
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
            if (button->text() == text)
                return button;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    QList<CounterpartToken *> shownTokens() const
    {
        QList<CounterpartToken *> shown;
        // isHidden looks at the token's own state and not at its ancestors, so it drops replaced
        // tokens without depending on whether the row around them is on show.
        for (CounterpartToken *token : tokens->findChildren<CounterpartToken *>())
            if (!token->isHidden())
                shown << token;
        return shown;
    }
    QAbstractButton *clearButton() const
    {
        // Replaced widgets wait hidden for their deferred deletion.
        for (QAbstractButton *clear : tokens->findChildren<QAbstractButton *>())
            if (!clear->isHidden() && clear->accessibleName() == u"Clear"_s)
                return clear;
        // No failure is recorded here, because a missing Clear button is the expected result while
        // a single token is listed.
        return nullptr;
    }

    // Members are destroyed in reverse order, so the host and its child widgets go before the
    // presentation and the store they were built on, and the temporary home goes last.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget host;
    // The host is the parent of these four widgets and deletes them; the fixture just keeps
    // pointers.
    ThemeChip *theme = nullptr;
    RoleChip *role = nullptr;
    AddCounterpartChip *add = nullptr;
    CounterpartsTokens *tokens = nullptr;
};

TEST_F(CopilotChipsTest, skillPackMenuSetsTheStylePinsAThemeAndOffersAPlainAnswerOnlyInSocraticMode)
{
    // The comparison is exact, and the two spaces and the shortcut are part of the entry's text.
    // Socratic mode is off in the fresh store, so the entry is absent.
    EXPECT_FALSE(entries(theme->menu()).contains(u"Answer plainly next  Ctrl+Shift+A"_s));
    // Theme and answer style are separate choice groups in one menu, so each has its own checked
    // entry. Choosing "Concise" below moves the check in the second group and leaves the first
    // alone.
    EXPECT_EQ(checked(theme->menu(), u"Auto-detect"_s), QStringList { u"Auto-detect"_s });
    EXPECT_EQ(checked(theme->menu(), u"Standard"_s), QStringList { u"Standard"_s });
    EXPECT_EQ(entry(theme->menu(), u"Standard"_s)->actionGroup()->objectName(), u"composer.answerStyle"_s);

    entry(theme->menu(), u"Concise"_s)->trigger();
    EXPECT_EQ(store.assistant().answerStyle.value(), AnswerStyle(AnswerStyle::concise));
    EXPECT_EQ(checked(theme->menu(), u"Standard"_s), QStringList { u"Concise"_s });

    const QString legal = CallTheme(CallTheme::legal).label();
    entry(theme->menu(), legal)->trigger();
    // The outer value() reads the store's property, which holds an optional theme; the arrow then
    // reaches into that optional. An empty optional stands for auto-detection, as the has_value
    // check below shows.
    EXPECT_EQ(store.assistant().callThemeOverride.value()->value, CallTheme::legal);
    EXPECT_EQ(checked(theme->menu(), u"Auto-detect"_s), QStringList { legal });
    QAbstractButton *chip = theme->findChild<QAbstractButton *>();
    EXPECT_EQ(chip->accessibleName(), u"Change the skill pack for this call"_s);
    // The next line runs while the menu is still open, so the chip has to open it without
    // blocking. A menu run through exec() would hold the test here until someone closed it.
    chip->click();
    EXPECT_TRUE(theme->menu()->isVisible()) << "a click on the chip opens its menu";
    EXPECT_TRUE(theme->menu()->actions().size() > 10);
    theme->menu()->close();
    EXPECT_TRUE(chip->toolTip().startsWith(legal + u" — pinned"_s));
    entry(theme->menu(), u"Auto-detect"_s)->trigger();
    EXPECT_FALSE(store.assistant().callThemeOverride.value().has_value());
    // No events are processed between the trigger and this check, so the tooltip has to follow the
    // store's change at once and not through a queued update.
    EXPECT_TRUE(chip->toolTip().startsWith(u"Auto-detected"_s));

    // Found by object name, without another aboutToShow, so the action must be a child of the menu
    // and still be there from the last opening.
    QAction *socratic = theme->menu()->findChild<QAction *>(u"composer.socraticMode"_s);
    ASSERT_TRUE(socratic);
    socratic->trigger();
    EXPECT_TRUE(store.assistant().socraticModeEnabled.value());
    QAction *plainly = entry(theme->menu(), u"Answer plainly next  Ctrl+Shift+A"_s);
    ASSERT_TRUE(plainly);
    EXPECT_EQ(plainly->objectName(), u"composer.socraticBreakout"_s);
    EXPECT_TRUE(plainly->isEnabled());
    // Asking for one plain answer sets a request beside the mode and does not switch the mode off:
    // at the end of the test the Socratic entry is still checked while the plain-answer entry is
    // disabled.
    plainly->trigger();
    EXPECT_TRUE(store.assistant().socraticBrokenOut.value());
    EXPECT_FALSE(entry(theme->menu(), u"Answer plainly next  Ctrl+Shift+A"_s)->isEnabled())
        << "disabled once chosen, until the store clears the request";
    EXPECT_TRUE(theme->menu()->findChild<QAction *>(u"composer.socraticMode"_s)->isChecked());
}

TEST_F(CopilotChipsTest, roleMenuChoosesARoleAndItsEditEntryOpensTheRoleSheet)
{
    const QList<RolePosition> &positions = presentation.copilotChips().rolePositions();
    ASSERT_FALSE(positions.isEmpty()) << "the shipped role matrix";
    EXPECT_FALSE(role->isHidden());
    EXPECT_EQ(checked(role->menu(), u"No role"_s), QStringList { u"No role"_s });
    EXPECT_TRUE(entries(role->menu()).contains(u"Write your own…"_s));

    entry(role->menu(), positions.first().label)->trigger();
    // The menu shows the label but the id is what gets stored, both in the live state and in the
    // user defaults.
    EXPECT_EQ(store.assistant().userRoleID.value(), positions.first().id);
    EXPECT_EQ(store.userDefaults().string(u"skills.userRole"_s), positions.first().id);
    EXPECT_EQ(checked(role->menu(), u"No role"_s), QStringList { positions.first().label });

    // The setter takes an id that no listed role has. The menu does not fall back to "No role" for
    // it, so the whole group stays unchecked.
    store.assistantSettings().setUserRoleID(u"retired-role"_s);
    EXPECT_TRUE(checked(role->menu(), u"No role"_s).isEmpty()) << "an unknown id checks nothing";

    entry(role->menu(), u"Write your own…"_s)->trigger();
    // The draft is an optional, and comparing it with an empty string succeeds only if it holds
    // one. A draft that was never begun would fail here.
    EXPECT_EQ(store.assistant().roleDraft.value(), QString()) << "the role sheet opens on the empty own role";
    store.assistantSettings().setRoleDraft(u"Procurement & legal"_s);
    store.assistantSettings().commitRoleDraft();
    settle();
    QStringList texts = entries(role->menu());
    EXPECT_TRUE(texts.contains(u"Edit your role…"_s));
    // In an action's text a single & marks the mnemonic, so the menu doubles it. The stored role
    // keeps one &, as the reopened draft shows at the end.
    EXPECT_TRUE(texts.contains(u"Procurement && legal"_s)) << "a data text's & is no mnemonic";
    EXPECT_EQ(checked(role->menu(), u"No role"_s), QStringList { u"Procurement && legal"_s });
    entry(role->menu(), u"Edit your role…"_s)->trigger();
    EXPECT_EQ(store.assistant().roleDraft.value(), u"Procurement & legal"_s);
}

TEST_F(CopilotChipsTest, addingPositionsFillsTheTokenRowWhoseButtonsTakeThemOffAgain)
{
    const QList<RolePosition> &positions = presentation.copilotChips().rolePositions();
    ASSERT_GE(positions.size(), 2);
    QAbstractButton *chip = add->findChild<QAbstractButton *>(u"copilot.counterpart.add"_s);
    ASSERT_TRUE(chip);
    // Measured while nobody is listed, as the baseline for two later checks: the chip grows after
    // the first addition and is back to exactly this width after Clear.
    const int iconOnly = chip->sizeHint().width();
    EXPECT_TRUE(tokens->isHidden()) << "nobody listed, no token row";

    entry(add->menu(), positions[0].label)->trigger();
    settle();
    EXPECT_GT(chip->sizeHint().width(), iconOnly) << "icon plus \"Add\" once someone is listed";
    EXPECT_FALSE(entries(add->menu()).contains(positions[0].label)) << "an added position leaves the menu";
    ASSERT_EQ(shownTokens().size(), 1);
    EXPECT_EQ(shownTokens()[0]->toolTip(), positions[0].label + u" is on this call"_s);
    EXPECT_FALSE(clearButton()) << "one token shows no Clear";

    entry(add->menu(), positions[1].label)->trigger();
    settle();
    ASSERT_EQ(shownTokens().size(), 2);
    ASSERT_TRUE(clearButton());

    // The first token's own remove button.
    QAbstractButton *remove = shownTokens()[0]->findChild<QAbstractButton *>();
    EXPECT_EQ(remove->accessibleName(), u"Remove "_s + positions[0].label + u" from this call"_s);
    remove->click();
    settle();
    // The list holds labels, whereas the user's own role is stored as an id.
    EXPECT_EQ(store.assistant().counterpartRoles.value(), QStringList { positions[1].label });
    // The menu follows the order of the positions and not the order of removal. With positions 0
    // and 1 added and 0 taken off again, 0 is the first entry once more.
    EXPECT_EQ(entries(add->menu()).first(), positions[0].label) << "back at its place in the list";

    entry(add->menu(), positions[0].label)->trigger();
    settle();
    // Clear is looked up afresh, because the row has changed since it was last found and the
    // earlier button may be waiting for deletion.
    clearButton()->click();
    settle();
    EXPECT_TRUE(store.assistant().counterpartRoles.value().isEmpty());
    EXPECT_TRUE(tokens->isHidden());
    EXPECT_EQ(chip->sizeHint().width(), iconOnly);
}

TEST_F(CopilotChipsTest, otherSpecialisationAsksInADialogThatStartsEmptyEachTime)
{
    entry(add->menu(), u"Other specialisation…"_s)->trigger();
    // trigger() has already returned while the dialog is open, so it is shown without a blocking
    // exec(). customDialog() gives null again once the dialog has been answered and events have
    // run.
    QDialog *dialog = add->customDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), u"Add a specialisation"_s);
    QLineEdit *field = dialog->findChild<QLineEdit *>(u"copilot.counterpart.custom-field"_s);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), u"e.g. Procurement lead"_s);
    // Spaces at the ends are dropped and inner runs shrink to one, so "  Procurement   lead " is
    // stored as "Procurement lead".
    field->setText(u"  Procurement   lead "_s);
    button(dialog, u"Add"_s)->click();
    settle();
    EXPECT_FALSE(add->customDialog());
    EXPECT_EQ(store.assistant().counterpartRoles.value(), QStringList { u"Procurement lead"_s });

    // Cancelling adds nothing; a blank entry closes the dialog all the same.
    add->beginCustomPosition();
    field = add->customDialog()->findChild<QLineEdit *>(u"copilot.counterpart.custom-field"_s);
    EXPECT_TRUE(field->text().isEmpty());
    field->setText(u"Head of legal"_s);
    button(add->customDialog(), u"Cancel"_s)->click();
    settle();
    EXPECT_FALSE(add->customDialog());
    add->beginCustomPosition();
    // The field is still empty here, so Add closes the dialog and leaves the list with its single
    // entry.
    button(add->customDialog(), u"Add"_s)->click();
    settle();
    EXPECT_FALSE(add->customDialog());
    EXPECT_EQ(store.assistant().counterpartRoles.value(), QStringList { u"Procurement lead"_s });
}

} // namespace

} // namespace VELMORA_UNITY_ID
