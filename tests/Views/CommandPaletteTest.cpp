/*
 * Runs the command palette inside a real main window and checks filtering, selection, hover and
 * what a row does when it is run. The fixture opens the palette through the window's menu action,
 * types into its search field, and then reads the outcome from the store, where screens, tokens
 * and the open flag live. Rows are addressed by id, and the selected one is found by asking the
 * row widgets themselves. Since the interface follows the store through the event loop, the
 * helpers process events after each change.
 */
#include "Views/Live/CommandPalette.h"
#include "AppState/Conversation/Conversation.h"

#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "Models/AppNavigation.h"
#include "Models/QuickPrompt.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/MainWindow.h"

#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

QuickPrompt custom(const QString &id, const QString &title)
{
    // The title doubles as the prompt text, so a search for the title also finds whatever matches
    // on the prompt.
    QuickPrompt made;
    made.id = id;
    made.title = title;
    made.prompt = title;
    made.isCustom = true;
    return made;
}

// The palette as the main window hosts it, driven from the keyboard like a user would.
class CommandPaletteTest : public testing::Test
{
protected:
    CommandPaletteTest()
    {
        // Must come before show(), so that showing the window does not set off the content's
        // startup work.
        window.content()->setStartupEnabled(false);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Lets pending events run once, so that widgets catch up with the store before a test looks at
    // them.
    static void turn() { QCoreApplication::processEvents(); }
    CommandPalette *palette() const { return window.findChild<CommandPalette *>(u"palette"_s); }
    QLineEdit *search() const { return window.findChild<QLineEdit *>(u"palette.search"_s); }
    PaletteRow *row(const QString &id) const { return palette()->rowView(id); }
    QString counter() const { return window.findChild<QLabel *>(u"palette.counter"_s)->text(); }

    // Goes through the menu action, so the path from the window to the palette is tested too. The
    // ASSERT leaves just this helper; the calling test carries on.
    void open()
    {
        window.findChild<QAction *>(u"main.menu.palette"_s)->trigger();
        turn();
        ASSERT_TRUE(palette()->isVisible());
    }
    // With times at 0 no key is sent and pending events are still processed, which lets the table
    // of cases below pass its count of Downs unchecked.
    void press(Qt::Key key, int times = 1)
    {
        for (int done = 0; done < times; ++done)
            QTest::keyClick(search(), key);
        turn();
    }
    void type(const QString &text)
    {
        QTest::keyClicks(search(), text);
        turn();
    }
    bool closed()
    {
        // The store has to say closed at once, while the widget is given time to hide. If the
        // store still says open, the wait is not even started.
        return !store.navigation().paletteOpen().value() && test::waitUntil([&] { return !palette()->isVisible(); });
    }
    QString selectedRow() const
    {
        QString selected;
        // Asks each row widget instead of trusting the palette's index, so an index and a
        // highlight that disagree show up. Returns an empty string when no row is selected.
        for (const PalettePresentation::Item &item : palette()->rows()) {
            if (row(item.id)->isSelected()) {
                EXPECT_TRUE(selected.isEmpty()) << "one selected row at a time";
                selected = item.id;
            }
        }
        return selected;
    }

    // The order matters: the temporary home exists before the store, and each later object refers
    // to earlier ones. Destruction runs backwards, so the window goes first and the home last.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { presentation, copilot };
};

TEST_F(CommandPaletteTest, opensOverTheWindowOnTheFirstRowAndMovesWithoutWrapping)
{
    ASSERT_NE(palette(), nullptr);
    EXPECT_FALSE(palette()->isVisible());
    open();
    EXPECT_EQ(palette()->geometry(), window.content()->rect()) << "the backdrop covers the whole window";
    const QWidget *sheet = window.findChild<QWidget *>(u"palette.sheet"_s);
    EXPECT_EQ(sheet->width(), CommandPalette::sheetWidth);
    EXPECT_EQ(sheet->geometry().center().x(), palette()->rect().center().x());
    EXPECT_TRUE(search()->hasFocus());
    // Eight rows come on top of the built-in quick prompts; adding a fixed row means changing this
    // number here and in the test of added prompts.
    const qsizetype total = 8 + QuickPrompts::all().size();
    EXPECT_EQ(palette()->rows().size(), total);
    EXPECT_EQ(selectedRow(), u"go-prepare"_s);
    EXPECT_EQ(counter(), u"1 of %1"_s.arg(total));

    press(Qt::Key_Up);
    EXPECT_EQ(palette()->selection(), 0) << "Up on the first row stays";
    // Three steps from index 0 reach index 3, which the counter shows as 4 because it counts from
    // one.
    press(Qt::Key_Down, 3);
    EXPECT_EQ(selectedRow(), u"go-apps"_s);
    EXPECT_EQ(counter(), u"4 of %1"_s.arg(total));
    // Five presses more than there are rows would come round to the top if the selection wrapped.
    press(Qt::Key_Down, int(total) + 5);
    EXPECT_EQ(palette()->selection(), total - 1) << "Down on the last row stays";
    EXPECT_EQ(counter(), u"%1 of %1"_s.arg(total));
    // The selection is also checked through the accessibility interface, since a screen reader
    // learns of it there and not from the highlight.
    const QAccessibleInterface *last = QAccessible::queryAccessibleInterface(row(palette()->rows().last().id));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row(u"go-prepare"_s))->state().selected);

    // Starts from the last row, so the reset to 0 is visible; the outer spaces and the capitals
    // must not affect the match.
    type(u"  CONTEXT "_s);
    EXPECT_EQ(palette()->selection(), 0) << "typing puts the selection back on the first row";
    EXPECT_EQ(selectedRow(), u"go-context"_s);
    EXPECT_EQ(counter(), u"1 of 2"_s);

    QTest::keyClick(search(), Qt::Key_Tab);
    EXPECT_TRUE(search()->hasFocus()) << "the keys stay in the field";
    press(Qt::Key_Escape);
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live) << "Escape only closes";

    open();
    EXPECT_EQ(palette()->query(), QString()) << "every opening starts empty";
    EXPECT_EQ(selectedRow(), u"go-prepare"_s);
    EXPECT_EQ(palette()->rows().size(), total);
}

TEST_F(CommandPaletteTest, escapeOverARailScreenClosesOnlyThePalette)
{
    // Sets the screen directly in the store, without the palette, so the Escape below is the one
    // thing that could change it.
    Seam::setAppScreen(store, AppScreen::context);
    turn();
    ASSERT_EQ(window.content()->currentScreen()->objectName(), u"screen.context"_s);
    open();
    press(Qt::Key_Escape);
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::context) << "the screen under the palette stays";
}

TEST_F(CommandPaletteTest, returnClosesThePaletteAndRunsTheSelectedRow)
{
    QSignalSpy settings(palette(), &CommandPalette::settingsRequested);
    QSignalSpy windowSettings(&window, &MainWindow::settingsRequested);
    // The cases run in order on one store, so later ones build on earlier ones: the second recap
    // expects 2 because the first left the token at 1. Each gives the query, the Downs before
    // Return, the screen to start from and a check to run once the palette is closed.
    const struct
    {
        QString query;
        int downs;
        AppScreen from;
        std::function<void()> check;
    } cases[] = {
        { u"home"_s, 0, AppScreen::live,
            [&] { EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::prepare); } },
        { u"connected"_s, 0, AppScreen::live,
            [&] { EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::apps); } },
        { u"context"_s, 1, AppScreen::live,
            [&] { EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::context); } },
        { u"live"_s, 0, AppScreen::apps, [&] { EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live); } },
        // On the screen it names, a Go row only closes.
        { u"context"_s, 0, AppScreen::context,
            [&] { EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::context); } },
        { u"recap"_s, 0, AppScreen::apps,
            [&] {
                // A recap raises a token instead of changing the screen, so the apps screen the
                // step started from has to remain.
                EXPECT_EQ(store.navigation().recapToken().value(), 1);
                EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::apps);
            } },
        { u"Recap"_s, 0, AppScreen::apps,
            [&] { EXPECT_EQ(store.navigation().recapToken().value(), 2) << "tokens only grow"; } },
        { u"explain"_s, 0, AppScreen::live, [&] { EXPECT_EQ(store.navigation().walkthroughToken().value(), 1); } },
        { u"settings"_s, 0, AppScreen::live,
            [&] {
                EXPECT_EQ(settings.count(), 1);
                EXPECT_EQ(windowSettings.count(), 1) << "the window passes it on to whoever owns the settings";
            } },
        { u"fact check"_s, 0, AppScreen::context,
            [&] {
                // Started from the context screen to show that running a prompt also moves to the
                // live screen.
                EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
                ASSERT_TRUE(store.assistant().assistantFailure.value());
                EXPECT_EQ(store.assistant().assistantFailure.value()->message,
                    u"Nothing has been recorded yet, so there is nothing to analyze."_s)
                    << "the prompt ran, and its preflight said why it could not start";
            } },
        { u"  who owns the budget?\t"_s, 0, AppScreen::apps,
            [&] {
                // This query is handed on as a question: the move to the live screen comes with
                // it, and the leading spaces are gone from the text.
                EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
                // The shown composer takes the handed text up into its field.
                EXPECT_FALSE(store.composer().draft().value());
                EXPECT_EQ(presentation.composer().composerText(), u"who owns the budget?"_s);
                EXPECT_FALSE(store.liveAnswer().streaming().value()) << "the question waits in the composer, unsent";
            } },
    };
    for (const auto &step : cases) {
        SCOPED_TRACE(step.query.toStdString());
        // Each step sets its own screen and clears the last error, so it does not inherit where
        // the previous step ended.
        Seam::setAppScreen(store, step.from);
        Seam::setLastError(store, std::optional<QString>());
        turn();
        open();
        type(step.query);
        press(Qt::Key_Down, step.downs);
        press(Qt::Key_Return);
        EXPECT_TRUE(closed());
        step.check();
        // The recap and walkthrough sheets it opened go, so the next step starts on the window.
        for (QDialog *sheet : window.findChildren<QDialog *>())
            sheet->close();
        turn();
    }
    // Checked again after the loop: a later step that raised settings or the walkthrough by
    // mistake would not be caught by its own check.
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(store.navigation().walkthroughToken().value(), 1);
}

TEST_F(CommandPaletteTest, hoverOnlyHighlightsAndClicksRunTheirRowOrClose)
{
    open();
    PaletteRow *live = row(u"go-live"_s);
    // A made-up enter event sets the hover without moving the real pointer, whose position the
    // test does not control.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(live, &enter);
    EXPECT_EQ(palette()->hovered(), u"go-live"_s);
    EXPECT_TRUE(live->isHovered());
    EXPECT_EQ(selectedRow(), u"go-prepare"_s) << "hover never moves the selection";
    // Enter and leave events of neighbouring rows can arrive in either order, so a row may clear
    // the hover just when it holds it itself.
    QEvent leaveOther(QEvent::Leave);
    QApplication::sendEvent(row(u"go-apps"_s), &leaveOther);
    EXPECT_EQ(palette()->hovered(), u"go-live"_s) << "leaving another row keeps the hover";
    press(Qt::Key_Return);
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::prepare)
        << "Return runs the selected row, not the hovered one";

    open();
    // The hover on go-live from the previous opening must not survive into this one.
    EXPECT_EQ(palette()->hovered(), std::nullopt);
    QTest::mouseClick(row(u"go-apps"_s), Qt::LeftButton);
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::apps);

    open();
    QWidget *sheet = window.findChild<QWidget *>(u"palette.sheet"_s);
    // Aims 4 pixels above the sheet's bottom edge, a spot on the sheet that is expected to run no
    // row.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(sheet->width() / 2, sheet->height() - 4));
    turn();
    EXPECT_TRUE(store.navigation().paletteOpen().value()) << "a click on the sheet is not on the backdrop";
    // The palette widget covers the whole window and the sheet is centred in it, so its top left
    // corner is backdrop.
    QTest::mouseClick(palette(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::apps);
}

TEST_F(CommandPaletteTest, promptsAddedWhileOpenShowAtOnceAndRowsWithOneIDStayApart)
{
    open();
    // Two stored prompts with one id: each row keeps a place of its own, so the selection
    // moves from one to the other instead of lighting the first twice.
    Seam::setCustomPrompts(store,
        QList<QuickPrompt> { custom(u"custom-x"_s, u"Weekly numbers"_s), custom(u"custom-x"_s, u"Weekly numbers"_s) });
    turn();
    // The query is empty here, so both new rows add to the full list without the palette being
    // reopened.
    EXPECT_EQ(palette()->rows().size(), 8 + QuickPrompts::all().size() + 2);
    type(u"weekly"_s);
    ASSERT_EQ(palette()->rows().size(), 2);
    const QString first = palette()->rows().at(0).id;
    const QString second = palette()->rows().at(1).id;
    // Row ids differ although both prompts carry custom-x, so a row id cannot be assumed to equal
    // the prompt id.
    EXPECT_NE(first, second);
    EXPECT_EQ(selectedRow(), first);
    press(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), second);
    EXPECT_EQ(counter(), u"2 of 2"_s);

    // The query "weekly" still applies, so one row is left while the selection stood at index 1;
    // it has to fall back to 0.
    Seam::setCustomPrompts(store, QList<QuickPrompt> { custom(u"custom-x"_s, u"Weekly numbers"_s) });
    turn();
    EXPECT_EQ(palette()->rows().size(), 1);
    EXPECT_EQ(counter(), u"1 of 1"_s) << "a selection past the rows left comes back onto them";
    press(Qt::Key_Return);
    EXPECT_TRUE(closed());
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
    ASSERT_TRUE(store.assistant().lastAssistantRun) << "the custom prompt ran";
    // The run is recorded under the stored prompt's id, not under an id made up to tell the rows
    // apart.
    EXPECT_EQ(store.assistant().lastAssistantRun->promptID, u"custom-x"_s);
    // Ends the answer the prompt started, so it is not left running while the fixture is torn
    // down.
    store.conversation().stopAnswer();
}

} // namespace

} // namespace VELMORA_UNITY_ID
