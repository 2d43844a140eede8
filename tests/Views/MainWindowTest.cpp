#include "Views/MainWindow.h"

#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "Config/Config.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Integrations/FunnelTracker.h"
#include "Models/AppNavigation.h"
#include "Models/QuickPrompt.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Presentation/Presentation.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/RecordingConsentSheet.h"
#include "Views/SelectableTranscriptText.h"

#include "Platform/Async/Errors.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class MainWindowTest : public testing::Test
{
protected:
    QAction *action(const QString &identifier) { return window.findChild<QAction *>(identifier); }
    QString screen() const { return window.content()->currentScreen()->objectName(); }
    static void turn() { QCoreApplication::processEvents(); }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { presentation, copilot };
};

TEST_F(MainWindowTest, opensTitledAtItsDefaultSizeAndRunsItsStartUpOnce)
{
    Seam::setAppScreen(store, AppScreen::apps);
    window.show();
    EXPECT_EQ(window.windowTitle(), u"Brindove"_s);
    EXPECT_EQ(window.size(), QSize(1080, 840));
    EXPECT_EQ(window.minimumSize(), QSize(480, 480));
    ASSERT_TRUE(test::waitUntil([&] { return window.content()->startupFinished(); }));
    turn();
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live) << "the start-up shows the live screen";
    EXPECT_EQ(Config::onboardingDefaults().integer(u"onboarding.stateVersion"_s), 2);

    QSignalSpy quit(&window, &MainWindow::quitRequested);
    action(u"main.menu.quit"_s)->trigger();
    EXPECT_EQ(quit.count(), 1) << "quitting goes through the application's quit flow";
}

TEST_F(MainWindowTest, aFirstRunShowsTheWholeSetupChecklistInTheDefaultWindow)
{
    UserDefaults::standard().removeObject(u"consent.recording"_s);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    turn();
    turn();
    QAbstractButton *understand = nullptr;
    for (auto *button : window.findChildren<QAbstractButton *>())
        if (button->accessibleName() == u"I understand my responsibility to participants"_s)
            understand = button;
    ASSERT_NE(understand, nullptr);
    ASSERT_TRUE(understand->isVisible());
    // Not only laid out but inside what the checklist's scroll area shows, unscrolled.
    QScrollArea *scroll = nullptr;
    for (QWidget *up = understand; up && !scroll; up = up->parentWidget())
        scroll = qobject_cast<QScrollArea *>(up);
    ASSERT_NE(scroll, nullptr);
    const QRect shown(understand->mapTo(scroll->viewport(), QPoint()), understand->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << "the required affirmation sits below the fold at " << shown.y() << " of " << scroll->viewport()->height();
}

TEST_F(MainWindowTest, theGoMenuSwitchesScreensAndEscapeComesBackToLive)
{
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.content()->startupFinished(); }));
    const std::pair<int, QString> screens[]
        = { { 2, u"screen.context"_s }, { 3, u"screen.apps"_s }, { 4, u"screen.home"_s }, { 1, u"live.surface"_s } };
    for (const auto &[digit, shown] : screens) {
        QAction *item = action(u"main.menu.go.%1"_s.arg(digit));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->shortcut(), QKeySequence(u"Ctrl+%1"_s.arg(digit)));
        item->trigger();
        turn();
        EXPECT_EQ(screen().toStdString(), shown.toStdString());
    }
    action(u"main.menu.go.2"_s)->trigger();
    turn();
    QTest::keyClick(window.content()->currentScreen(), Qt::Key_Escape);
    turn();
    EXPECT_EQ(screen().toStdString(), "live.surface");

    action(u"main.menu.palette"_s)->trigger();
    action(u"main.menu.palette"_s)->trigger();
    EXPECT_TRUE(store.navigation().paletteOpen().value()) << "a second press leaves it open";
}

TEST_F(MainWindowTest, theFileMenuAndCtrlCommaAskForTheSettings)
{
    window.content()->setStartupEnabled(false);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy settings(&window, &MainWindow::settingsRequested);
    QAction *item = action(u"main.menu.settings"_s);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), u"Settings…"_s);
    EXPECT_EQ(item->shortcut(), QKeySequence(u"Ctrl+,"_s));
    item->trigger();
    EXPECT_EQ(settings.count(), 1);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings.count(), 2) << "the shortcut works from anywhere in the window";
}

TEST_F(MainWindowTest, thePromptsMenuPinsSixPromptsOnAltDigitsAndStopsOnlyAnAnswer)
{
    const auto titles = [&] {
        QStringList shown;
        for (QAction *item : window.findChild<QMenu *>(u"main.menu.prompts"_s)->actions())
            shown << (item->isSeparator() ? u"—"_s : item->text());
        return shown;
    };
    QStringList pinned;
    for (const QString &id : PromptShortcuts::digitOrder()) {
        QAction *item = action(u"main.menu.prompt."_s + id);
        ASSERT_NE(item, nullptr) << id.toStdString();
        EXPECT_EQ(item->shortcut(), QKeySequence(u"Alt+%1"_s.arg(*PromptShortcuts::digit(id))));
        pinned << item->text();
    }
    const QStringList before = titles();
    EXPECT_EQ(before.mid(0, 6), pinned);
    EXPECT_EQ(before.at(6), u"—"_s);
    EXPECT_EQ(before.count(u"—"_s), 2) << "no custom prompts: two separators";
    EXPECT_EQ(before.last(), u"Stop the Answer"_s);
    EXPECT_FALSE(action(u"main.menu.stopAnswer"_s)->isEnabled());

    QuickPrompt mine;
    mine.id = u"custom-1"_s;
    mine.title = u"R&D prompt"_s;
    mine.isCustom = true;
    Seam::setCustomPrompts(store, QList<QuickPrompt> { mine });
    Seam::setAnswerStreaming(store, true);
    turn();
    const QStringList after = titles();
    EXPECT_EQ(after.count(u"—"_s), 3);
    QAction *own = window.findChild<QMenu *>(u"main.menu.prompts"_s)->actions().at(after.size() - 3);
    EXPECT_EQ(own->objectName(), u"main.menu.prompt.custom-1"_s) << "its item sits just before the last separator";
    EXPECT_EQ(own->iconText(), u"R&D prompt"_s) << "the title's \"&\" shows as typed, not as a mnemonic";
    EXPECT_TRUE(action(u"main.menu.stopAnswer"_s)->isEnabled());
    action(u"main.menu.stopAnswer"_s)->trigger();
    EXPECT_FALSE(store.liveAnswer().streaming().value());
}

TEST_F(MainWindowTest, theBlindSpotMenuFollowsTheCardsAndThePause)
{
    QAction *pause = action(u"main.menu.signals.pause"_s);
    EXPECT_EQ(pause->text(), u"Pause Ridav Uzivu for This Call"_s);
    EXPECT_FALSE(action(u"main.menu.signals.ask"_s)->isEnabled());
    EXPECT_FALSE(action(u"main.menu.signals.dismiss"_s)->isEnabled());
    EXPECT_EQ(action(u"main.menu.signals.ask"_s)->shortcut(), QKeySequence(u"Alt+A"_s));

    Suggestion card;
    card.title = u"Who owns the budget?"_s;
    Seam::setSuggestions(store, QList<Suggestion> { card });
    turn();
    EXPECT_FALSE(action(u"main.menu.signals.ask"_s)->isEnabled()) << "all seen";
    EXPECT_TRUE(action(u"main.menu.signals.dismiss"_s)->isEnabled());
    EXPECT_TRUE(action(u"main.menu.signals.markRead"_s)->isEnabled());

    pause->trigger();
    turn();
    EXPECT_EQ(pause->text(), u"Resume Ridav Uzivu for This Call"_s);
    pause->trigger();
    turn();
    EXPECT_EQ(pause->text(), u"Pause Ridav Uzivu for This Call"_s);
    EXPECT_FALSE(action(u"main.menu.answerPlainly"_s)->isEnabled()) << "outside Socratic mode";
}

TEST_F(MainWindowTest, recordingWithoutConsentShowsTheSheetAndNotNowStoresNothing)
{
    window.show();
    UserDefaults::standard().removeObject(u"consent.recording"_s);
    store.recording().toggleRecording();
    turn();
    turn();
    auto *sheet = window.findChild<RecordingConsentSheet *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(store.recording().status().value(), appstate::RecordingStatus::idle)
        << "nothing records before the consent";
    for (const QString &name : { u"consent.confirm"_s, u"consent.notNow"_s }) {
        auto *button = sheet->findChild<QAbstractButton *>(name);
        EXPECT_GE(button->width(), button->sizeHint().width()) << name.toStdString() << ": its text is not clipped";
        EXPECT_TRUE(sheet->rect().contains(QRect(button->mapTo(sheet, QPoint()), button->size())))
            << name.toStdString();
    }

    sheet->findChild<QAbstractButton *>(u"consent.notNow"_s)->click();
    turn();
    turn();
    EXPECT_FALSE(store.recording().showRecordingConsent().value());
    EXPECT_FALSE(UserDefaults::standard().contains(u"consent.recording"_s));
    EXPECT_TRUE(test::waitUntil([&] { return window.findChild<RecordingConsentSheet *>() == nullptr; }));
}

// A window whose store counts the recording starts the consent sheet asks for, and ends each one
// there, before anything is captured.
class RecordingConsentTest : public testing::Test
{
protected:
    static AppStateDependencies countingStarts(int &starts)
    {
        AppStateDependencies dependencies;
        dependencies.hooks.recordingStartBeforeTaskBody = [&starts](TaskContext) -> QCoro::Task<void> {
            ++starts;
            throw CancellationError();
            co_return;
        };
        return dependencies;
    }
    static void turn() { QCoreApplication::processEvents(); }
    RecordingConsentSheet *sheet() const { return window.findChild<RecordingConsentSheet *>(); }

    int starts = 0;
    test::TempHome home;
    AppState store { countingStarts(starts) };
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { presentation, copilot };
};

TEST_F(RecordingConsentTest, confirmingByButtonOrReturnStoresTheConsentClosesTheSheetAndStartsTheRecording)
{
    window.content()->setStartupEnabled(false);
    window.show();
    for (const bool byReturn : { false, true }) {
        UserDefaults::standard().removeObject(u"consent.recording"_s);
        const int before = starts;
        store.recording().toggleRecording();
        turn();
        turn();
        RecordingConsentSheet *shown = sheet();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible());
        EXPECT_EQ(starts, before) << "nothing starts before the consent";
        if (byReturn) // wherever the focus is, even on "Not now"
            QTest::keyClick(shown->findChild<QAbstractButton *>(u"consent.notNow"_s), Qt::Key_Return);
        else
            shown->findChild<QAbstractButton *>(u"consent.confirm"_s)->click();
        turn();
        turn();
        EXPECT_TRUE(UserDefaults::standard().boolValue(u"consent.recording"_s)) << byReturn;
        EXPECT_FALSE(store.recording().showRecordingConsent().value()) << byReturn;
        EXPECT_TRUE(test::waitUntil([&] { return starts == before + 1; })) << byReturn;
        EXPECT_TRUE(test::waitUntil([&] { return sheet() == nullptr; })) << byReturn;
    }

    // Once given, the consent is not asked for again.
    store.recording().toggleRecording();
    turn();
    turn();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return starts == 3; }));
}

TEST_F(RecordingConsentTest, theLinksOpenTheSitesPagesOnlyOverHttpsAndLeaveTheSheetOpen)
{
    const QStringList pages { u"https://site.test/privacy"_s, u"https://site.test/terms"_s };
    const std::pair<QString, QStringList> cases[] = {
        { u"https://site.test"_s, pages },
        { u"https://site.test/en/"_s, pages },
        { u"http://site.test"_s, {} },
        { u"javascript:alert(1)"_s, {} },
    };
    for (const auto &[base, expected] : cases) {
        QStringList opened;
        RecordingConsentSheet shown(
            presentation, base, nullptr, [&](const QUrl &url) { opened.append(url.toString()); });
        shown.show();
        for (const QString &name : { u"consent.privacy"_s, u"consent.terms"_s }) {
            auto *link = shown.findChild<QLabel *>(name);
            ASSERT_NE(link, nullptr) << name.toStdString();
            QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
        }
        turn();
        EXPECT_EQ(opened, expected) << base.toStdString();
        EXPECT_TRUE(shown.isVisible()) << base.toStdString();
        EXPECT_FALSE(UserDefaults::standard().contains(u"consent.recording"_s));
    }
}

TEST_F(MainWindowTest, theCopilotEdgeTabRevealsTheHiddenColumn)
{
    window.show();
    copilot.setVisible(false);
    turn();
    auto *edge = window.findChild<QAbstractButton *>(u"live.copilotEdgeTab"_s);
    ASSERT_NE(edge, nullptr);
    EXPECT_TRUE(edge->isVisible());
    EXPECT_FALSE(window.findChild<QWidget *>(u"live.copilotColumn"_s)->isVisible());
    edge->click();
    turn();
    EXPECT_TRUE(copilot.isVisible());
    EXPECT_TRUE(window.findChild<QWidget *>(u"live.copilotColumn"_s)->isVisible());
    EXPECT_FALSE(edge->isVisible());
}

TEST_F(MainWindowTest, theWindowsReadingTextFollowsTheStoredReadingScale)
{
    auto *transcript = window.findChild<SelectableTranscriptText *>();
    ASSERT_NE(transcript, nullptr);
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(transcript), Config::readingTextScale(UserDefaults::standard()));
    Config::setReadingTextScale(1.3, UserDefaults::standard());
    turn();
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(transcript), 1.3);
    Config::setReadingTextScale(1.0, UserDefaults::standard());
    turn();
    EXPECT_DOUBLE_EQ(ReadingTextScale::of(transcript), 1.0);
}

TEST(MainWindowFeedbackRetry, eachAppearanceOfTheWindowPostsAnAnswerTheBackendHasNotTakenYet)
{
    test::TempHome home;
    test::LoopbackHttpServer server;
    server.on("POST", "/api/funnel", test::Response(204));
    server.on("POST", "/api/feedback", test::Response(503));
    QNetworkAccessManager network;
    AppStateDependencies dependencies;
    dependencies.feedbackBaseURL = server.url().toString();
    dependencies.funnelRoute
        = std::make_shared<const FunnelTracker::Route>(FunnelTracker::Route { .baseURL = server.url().toString(),
            .session = &network,
            .keychain = std::make_shared<InMemoryKeychainStore>() });
    AppState store { std::move(dependencies) };
    FirstMeetingPrompt::record(store.userDefaults(), FirstMeetingPrompt::Rating::good, u"Clear"_s, std::nullopt,
        QDateTime::currentDateTimeUtc());
    Presentation presentation { store };
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { presentation, copilot };
    const auto feedbackPosts = [&] {
        const QList<test::RecordedRequest> requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
            [](const test::RecordedRequest &request) { return request.path == "/api/feedback"; });
    };

    for (int appearance = 1; appearance <= 2; ++appearance) {
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return feedbackPosts() == appearance; })) << appearance;
        ASSERT_TRUE(test::waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
        window.hide();
    }
    EXPECT_TRUE(FirstMeetingPrompt::unsent(store.userDefaults())) << "a server error leaves it for the next one";
}

} // namespace

} // namespace VELMORA_UNITY_ID
