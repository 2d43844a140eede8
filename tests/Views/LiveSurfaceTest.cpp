#include "Views/Live/LiveSurface.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/Theme.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Views/AIStudioView.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/Live/CopilotEdgeTab.h"
#include "Views/Live/PaneHeader.h"
#include "Views/Live/RailScreens.h"
#include "Views/Live/RunPromptDock.h"
#include "Views/MeetingColumn.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class LiveSurfaceTest : public testing::Test
{
protected:
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<LiveSurface> shownSurface(QSize size)
    {
        auto *pane = new AIStudioView(presentation, [this] { copilot.setVisible(!copilot.isVisible()); });
        auto surface = std::make_unique<LiveSurface>(copilot, presentation.signalCards(),
            new MeetingColumn(presentation, 180), pane, new RunPromptDock(presentation));
        surface->resize(size);
        surface->show();
        turn();
        return surface;
    }

    static bool columnShown(const LiveSurface &surface) { return surface.copilotColumn()->isVisible(); }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
};

TEST_F(LiveSurfaceTest, foldsTheColumnIntoTheEdgeTabBelowTheThresholdOrWhenHidden)
{
    const auto surface = shownSurface({ 1080, 840 });
    const struct
    {
        bool wanted;
        int width;
        bool column;
    } cases[] = {
        { true, 815, false },
        { true, 816, true },
        { true, 1200, true },
        { false, 1200, false },
        { false, 816, false },
        { true, 480, false },
    };
    for (const auto &c : cases) {
        copilot.setVisible(c.wanted);
        surface->resize(c.width, 700);
        turn();
        EXPECT_EQ(columnShown(*surface), c.column) << c.wanted << " " << c.width;
        EXPECT_EQ(surface->edgeTab()->isVisible(), !c.column) << c.wanted << " " << c.width;
        EXPECT_EQ(surface->showsCopilotColumn(), c.column);
    }
    // Revealed on screen, the column slides in from the trailing edge and settles beside the
    // meeting column.
    copilot.setVisible(false);
    surface->resize(1000, 700);
    turn();
    // The fold above has slid all the way out (a reveal during it turns back from where it is).
    ASSERT_TRUE(test::waitUntil([&] { return surface->edgeTab()->x() == 1000 - surface->edgeTab()->width(); }));
    copilot.reveal();
    EXPECT_TRUE(columnShown(*surface));
    EXPECT_GT(surface->copilotColumn()->x(), 1000 - 336) << "it starts outside";
    ASSERT_TRUE(test::waitUntil([&] { return surface->copilotColumn()->x() == 1000 - 336; }));
    EXPECT_EQ(surface->copilotColumn()->width(), 336);
    EXPECT_EQ(surface->meetingColumn()->width(), 1000 - 336);
    EXPECT_EQ(surface->minimumWidth(), 480);
}

TEST_F(LiveSurfaceTest, handsTheMeetingColumnTheNotesEditorHeightOfItsTier)
{
    const auto surface = shownSurface({ 1080, 639 });
    EXPECT_EQ(surface->meetingColumn()->notesEditorHeight(), 80);
    surface->resize(1080, 640);
    turn();
    EXPECT_EQ(surface->meetingColumn()->notesEditorHeight(), 180);
}

TEST_F(LiveSurfaceTest, theEdgeTabCountsListedUnseenCardsAndRevealsFromMouseAndKeyboard)
{
    copilot.setVisible(false);
    const auto surface = shownSurface({ 1080, 840 });
    CopilotEdgeTab *tab = surface->edgeTab();
    EXPECT_EQ(tab->objectName(), u"live.copilotEdgeTab"_s);
    EXPECT_EQ(tab->size(), QSize(24, 146));
    EXPECT_EQ(tab->geometry().topRight(), QPoint(1079, 0)) << "at the top of the trailing edge";
    EXPECT_EQ(tab->badge(), QString());
    EXPECT_EQ(tab->accessibleName(), u"Show the Copilot column"_s);
    EXPECT_EQ(tab->toolTip(), u"Show the Copilot column (Ctrl+\\)"_s);

    Suggestion first;
    Suggestion second;
    Suggestion seen;
    Seam::setSuggestions(store, QList<Suggestion> { first, seen, second });
    Seam::setSignalLedger(store, SignalSeenLedger { { first.id, second.id, QUuid::createUuid() } });
    turn();
    EXPECT_EQ(tab->badge(), u"2"_s) << "an unseen id of no listed card does not count";
    EXPECT_EQ(tab->accessibleName(), u"Show the Copilot column, 2 unseen ridav uzivu"_s);

    // The fill, beside the turned label: the panel at rest, the hover surface once the fade is done.
    const auto fill = [tab] { return tab->grab().toImage().pixelColor(21, 100); };
    EXPECT_EQ(fill(), Theme::panel.resolve(tab));
    QEnterEvent enter(QPointF(12, 70), QPointF(12, 70), QPointF(12, 70));
    QCoreApplication::sendEvent(tab, &enter);
    EXPECT_TRUE(tab->isHovering());
    EXPECT_TRUE(test::waitUntil([&] { return fill() == Theme::surfaceHover.resolve(tab); }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tab, &leave);
    EXPECT_FALSE(tab->isHovering());
    EXPECT_TRUE(test::waitUntil([&] { return fill() == Theme::panel.resolve(tab); }));

    // Between the symbols, where nothing is drawn, is still the tab.
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(3, 30));
    turn();
    EXPECT_TRUE(copilot.isVisible());
    EXPECT_TRUE(columnShown(*surface));
    EXPECT_FALSE(tab->isVisible());

    copilot.setVisible(false);
    turn();
    tab->setFocus();
    QTest::keyClick(tab, Qt::Key_Space);
    turn();
    EXPECT_TRUE(copilot.isVisible()) << "the tab works from the keyboard";
}

TEST_F(LiveSurfaceTest, thePaneHeaderCollapsesTheColumnAndCountsTheCallsAnswers)
{
    const auto surface = shownSurface({ 1080, 840 });
    auto *header = surface->findChild<PaneHeader *>(u"copilot.header"_s);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), 40);
    QAbstractButton *collapse = header->collapseButton();
    ASSERT_NE(collapse, nullptr);
    EXPECT_EQ(collapse->objectName(), u"copilot.header.collapse"_s);
    EXPECT_EQ(collapse->toolTip(), u"Hide Copilot (Ctrl+\\)"_s);
    EXPECT_EQ(collapse->accessibleName(), u"Hide Copilot"_s);
    EXPECT_EQ(header->findChild<QLabel *>(u"copilot.header.title"_s)->text(), u"COPILOT"_s);

    auto *count = header->findChild<AssistantAnswerCount *>();
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(count->isVisible()) << "no answers yet";
    Seam::setAIHistory(store, QList<AIExchange> { AIExchange {}, AIExchange {} });
    turn();
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), u"2 answers"_s);

    collapse->click();
    turn();
    EXPECT_FALSE(copilot.isVisible());
    EXPECT_FALSE(columnShown(*surface)) << "hidden at once";
    EXPECT_TRUE(surface->edgeTab()->isVisible());
    EXPECT_EQ(layout.boolean(u"layout.copilot"_s), false);
}

TEST(PaneHeader, slotsPaddingAndTheCollapseButtonFollowItsOptions)
{
    QWidget host;
    auto *trailing = new QLabel(u"end"_s);
    auto *bare = new PaneHeader(u"pane.bare"_s,
        { .icon = u"sparkles"_s, .title = u"A pane with a rather long title"_s, .trailing = trailing }, &host);
    EXPECT_EQ(bare->collapseButton(), nullptr);
    EXPECT_EQ(bare->layout()->contentsMargins().left(), 15);
    EXPECT_EQ(bare->layout()->contentsMargins().right(), 15);

    auto *inset = new PaneHeader(u"pane.inset"_s,
        { .icon = u"sparkles"_s, .title = u"Notes"_s, .onCollapse = [] {}, .leadingInset = 20 }, &host);
    EXPECT_EQ(inset->layout()->contentsMargins().left(), 35);
    EXPECT_EQ(inset->collapseButton()->toolTip(), u"Hide Notes"_s) << "no shortcut, none in brackets";

    bare->resize(160, 40);
    host.show();
    QCoreApplication::processEvents();
    auto *title = bare->findChild<QLabel *>(u"pane.bare.title"_s);
    EXPECT_EQ(title->width(), title->sizeHint().width()) << "the title is never cut, however narrow the pane";
}

TEST_F(LiveSurfaceTest, railScreensReturnToTheCallByBackButtonAndEscape)
{
    ContentView content(presentation, copilot);
    content.setStartupEnabled(false);
    content.resize(1080, 840);
    content.show();
    NavigationFacade &navigation = presentation.navigation();
    const struct
    {
        AppScreen screen;
        const char *identifier;
        const char *title;
    } cases[] = {
        { AppScreen::context, "screen.context", "Context" },
        { AppScreen::apps, "screen.apps", "Connected apps" },
        { AppScreen::prepare, "screen.home", "Today" },
    };
    for (const auto &c : cases) {
        for (const bool byEscape : { false, true }) {
            navigation.showScreen(c.screen);
            turn();
            QWidget *shown = content.currentScreen();
            ASSERT_EQ(shown->objectName().toStdString(), c.identifier);
            auto *header = shown->findChild<ScreenHeader *>();
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->height(), 44);
            EXPECT_EQ(header->layout()->contentsMargins().left(), 78);
            EXPECT_EQ(header->findChild<QLabel *>(u"screen.header.title"_s)->text().toStdString(), c.title);
            QAbstractButton *back = header->backButton();
            EXPECT_EQ(back->toolTip(), u"Back to the call"_s);
            EXPECT_EQ(back->accessibleName(), u"Back to the call"_s);
            if (byEscape) {
                EXPECT_EQ(content.focusWidget(), shown) << c.identifier << ": the screen takes the focus on arrival";
                // From a control inside the screen, the key passes up to the screen's rule.
                back->setFocus();
                QTest::keyClick(back, Qt::Key_Escape);
            } else {
                back->click();
            }
            turn();
            EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live)
                << c.identifier << (byEscape ? " escape" : " back");
            EXPECT_EQ(content.currentScreen()->objectName(), u"live.surface"_s);
        }
    }
}

TEST_F(LiveSurfaceTest, aLongSubtitleStaysOneLineAndTheTitleWhole)
{
    QWidget host;
    auto *header = new ScreenHeader(presentation.navigation(), u"Connected apps"_s,
        u"what can be read, and what can be written back, and much more besides, far past the header's end"_s, &host);
    header->resize(420, 44);
    host.show();
    turn();
    auto *title = header->findChild<QLabel *>(u"screen.header.title"_s);
    auto *subtitle = header->findChild<QLabel *>(u"screen.header.subtitle"_s);
    EXPECT_EQ(title->width(), title->sizeHint().width());
    EXPECT_LE(subtitle->geometry().right(), 420 - ScreenHeader::trailingPadding);
    EXPECT_FALSE(subtitle->wordWrap());
}

TEST_F(LiveSurfaceTest, theWindowActsOnEveryRiseOfARequestToken)
{
    ContentView content(presentation, copilot);
    content.setStartupEnabled(false);
    content.show();
    const auto shownSheets = [&] {
        int shown = 0;
        for (QDialog *sheet : content.findChildren<QDialog *>(u"recap.sheet"_s))
            shown += sheet->isVisible() ? 1 : 0;
        return shown;
    };
    for (int round = 0; round < 2; ++round) {
        store.navigation().requestRecap();
        turn();
        ASSERT_EQ(shownSheets(), 1) << "round " << round;
        content.findChild<QAbstractButton *>(u"recap.transcript"_s)->click();
        turn();
        ASSERT_EQ(shownSheets(), 0) << "round " << round;
    }

    Seam::setAppScreen(store, AppScreen::context);
    turn();
    store.navigation().requestTour();
    turn();
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live) << "the tour starts from the live screen";
}

TEST_F(LiveSurfaceTest, theFirstMeetingFeedbackSheetShowsWhileTheStoreAsksAndClosingItEndsTheAsk)
{
    ContentView content(presentation, copilot);
    content.setStartupEnabled(false);
    content.show();
    const auto sheet = [&] { return content.findChild<QDialog *>(u"feedback.firstMeeting.sheet"_s); };
    turn();
    EXPECT_EQ(sheet(), nullptr);
    for (const bool byEscape : { false, true }) {
        Seam::setShowFirstMeetingFeedback(store, true);
        turn();
        ASSERT_NE(sheet(), nullptr) << byEscape;
        EXPECT_TRUE(sheet()->isVisible());
        if (byEscape)
            QTest::keyClick(sheet(), Qt::Key_Escape);
        else
            sheet()->findChild<QAbstractButton *>(u"feedback.firstMeeting.notNow"_s)->click();
        turn();
        EXPECT_FALSE(store.recording().showFirstMeetingFeedback().value()) << byEscape;
        EXPECT_TRUE(test::waitUntil([&] { return sheet() == nullptr; })) << byEscape;
    }
}

TEST_F(LiveSurfaceTest, aWindowClosedWithItsSheetsOpenTakesThemAlongWithoutAsking)
{
    auto content = std::make_unique<ContentView>(presentation, copilot);
    content->setStartupEnabled(false);
    content->show();
    Seam::setShowFirstMeetingFeedback(store, true);
    turn();
    ASSERT_NE(content->findChild<QDialog *>(u"feedback.firstMeeting.sheet"_s), nullptr);
    // The sheets go with the view's children; nothing may reach back into the view by then.
    content.reset();
    turn();
    EXPECT_TRUE(store.recording().showFirstMeetingFeedback().value()) << "an unanswered ask stays for the next window";
}

} // namespace

} // namespace VELMORA_UNITY_ID
