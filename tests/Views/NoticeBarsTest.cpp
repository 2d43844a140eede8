/*
 * Tests the two notice bars, one for a long silence during a call and one for being signed out.
 * Each fixture places its bar above a content widget in a wide host window. Silence is made by
 * moving a manual clock, and the sign-out notice is set through the test seam; after events have
 * run, the tests read the bar and the store behind it. The last test puts both bars into the main
 * window and checks their order on several screens.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingLifecycleFixture.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Audio/AudioTestSignals.h"
#include "DesignSystem/StyledButton.h"
#include "Models/AppNavigation.h"
#include "Persistence/SessionStore.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"
#include "Views/Live/IdleRecordingNoticeBar.h"
#include "Views/Live/SignedOutNoticeBar.h"
#include "Views/MainWindow.h"
#include "Views/NoticeCard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

// A window-wide host, wider than a bar may grow, with `bar` on top of the content ("content").
std::unique_ptr<QWidget> hostFor(QWidget *&bar, const std::function<QWidget *(QWidget *)> &make)
{
    // The caller owns the host, and the host owns the bar and the content as their parent. The
    // plain pointer left in `bar` is valid only as long as the host lives.
    auto host = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar = make(host.get());
    layout->addWidget(bar);
    auto *content = new QWidget(host.get());
    content->setObjectName(u"content"_s);
    // The stretch gives the content all remaining height. A layout skips hidden widgets, so
    // without a notice the content begins at the very top.
    layout->addWidget(content, 1);
    host->resize(1000, 400);
    host->show();
    return host;
}

// The bar's card is never wider than 560 and its text wraps inside it.
void expectWrappedWithinTheBar(QWidget *bar, const QString &messageName)
{
    // The layout has to run before sizes mean anything; a card only just shown may still have its
    // old width.
    QCoreApplication::processEvents();
    auto *card = bar->findChild<NoticeCard *>();
    auto *message = bar->findChild<QLabel *>(messageName);
    // A failure here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(card && message);
    EXPECT_LE(card->width(), 560);
    EXPECT_GT(card->width(), 400) << "the card takes its full width on a wide window";
    EXPECT_GT(message->height(), 2 * message->fontMetrics().height()) << "a long notice wraps";
}

// A running call on the manual clock, its clock ticking, the bar over it.
class IdleRecordingNoticeBarTest : public RecordingLifecycleFixture
{
protected:
    // The call has to be running before the bar is built over it, and ticking begins last, so the
    // bar is there to see the first tick.
    IdleRecordingNoticeBarTest()
    {
        beginCall();
        presentation = std::make_unique<Presentation>(*state);
        host = hostFor(bar, [this](QWidget *parent) { return new IdleRecordingNoticeBar(*presentation, parent); });
        state->recording().startTicking();
        settle();
    }
    // The bar refers to the presentation, so the host goes first. Both go before the base fixture
    // takes down the store they use.
    ~IdleRecordingNoticeBarTest() override
    {
        host.reset();
        presentation.reset();
    }

    // Lets time pass without waiting: the clock jumps, and settle lets the call react to the new
    // time.
    void pass(std::chrono::seconds time)
    {
        clock.advance(time);
        settle();
    }
    // Adds a line stamped with the manual clock's present time, so the silence is counted from
    // here again. The existing lines are copied first because the seam replaces the whole list.
    void speakNow()
    {
        QList<TranscriptEntry> lines = state->recordingState().transcript.value();
        lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Are we still on?"_s, clock.now()));
        seam::setTranscript(*state, lines);
    }
    // The cast holds because the constructor puts an IdleRecordingNoticeBar, and nothing else,
    // into `bar`.
    IdleRecordingNoticeBar &idleBar() const { return *static_cast<IdleRecordingNoticeBar *>(bar); }
    QAbstractButton *button(const QString &name) const { return bar->findChild<QAbstractButton *>(name); }

    std::unique_ptr<Presentation> presentation;
    QWidget *bar = nullptr;
    std::unique_ptr<QWidget> host;
};

TEST_F(IdleRecordingNoticeBarTest, keepRecordingHoldsTheGuardForThatSilenceAndResumeCarriesOnAfterThePause)
{
    EXPECT_FALSE(bar->isVisible());
    pass(600s);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(idleBar().symbol(), u"clock.badge.exclamationmark"_s);
    EXPECT_EQ(idleBar().message(), u"Still recording — 10 min of silence"_s);
    // One button serves both notices. The pointer is kept through the test, and its text later
    // changes from "Keep recording" to "Resume".
    QAbstractButton *carryOn = button(u"idleNotice.carryOn"_s);
    QAbstractButton *stop = button(u"idleNotice.stop"_s);
    ASSERT_TRUE(carryOn && stop);
    EXPECT_EQ(carryOn->text(), u"Keep recording"_s);
    EXPECT_EQ(carryOn->accessibleName(), u"Keep recording"_s);
    EXPECT_EQ(stop->text(), u"Stop & save"_s);

    // Space on the focused button proves that it can be used from the keyboard; the mouse has its
    // turn with "Resume" below.
    carryOn->setFocus();
    QTest::keyClick(carryOn, Qt::Key_Space);
    settle();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    // Exact equality is possible because the manual clock moves only in pass().
    EXPECT_EQ(state->recording().idleDismissedAt(), clock.now());
    // The same silence brings neither the notice back nor the pause.
    pass(1200s);
    // By now 600 + 1200 = 1800 seconds have gone by in silence, well past the 20 minutes that
    // otherwise pause a call. The dismissal holds both steps back.
    EXPECT_FALSE(state->recording().idleRecordingNotice().value().has_value());
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));

    // Someone speaks; the silence after it is noticed anew and then pauses the call.
    speakNow();
    // A single jump of 20 minutes from the spoken line passes the 10 minute mark as well, and the
    // call must end up paused, not merely noticed.
    pass(1200s);
    ASSERT_EQ(state->recording().status().value(), Status(Status::paused));
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(idleBar().symbol(), u"pause.circle.fill"_s);
    EXPECT_EQ(idleBar().message(), u"Recording paused after 20 min of silence"_s);
    EXPECT_EQ(carryOn->text(), u"Resume"_s);
    QTest::mouseClick(carryOn, Qt::LeftButton);
    settle();
    EXPECT_EQ(state->recording().status().value(), Status(Status::recording));
    // Resuming clears the notice in the store too, so the bar is not just hidden over a notice
    // still held.
    EXPECT_FALSE(state->recording().idleRecordingNotice().value().has_value());
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(IdleRecordingNoticeBarTest, stopAndSaveHidesTheBarOnceTheCallStopsAndTheCallIsSaved)
{
    // The spoken line gives the call some text and starts the silence that pass() then stretches
    // to ten minutes.
    speakNow();
    pass(600s);
    ASSERT_TRUE(bar->isVisible());
    // A chunk still with the engine holds the stop in its stopping phase.
    feed(tone(6.5), *state->transcriptionRoute().micChunker());
    settle();
    // Without a request still waiting, the stop could finish within settle and its stopping phase
    // would never be seen.
    ASSERT_FALSE(engine->pending.empty());
    QTest::mouseClick(button(u"idleNotice.stop"_s), Qt::LeftButton);
    settle();
    ASSERT_EQ(presentation->recording().phase(), RecordingFacade::Phase::stopping);
    EXPECT_FALSE(bar->isVisible()) << "a stop in progress hides the bar at once";
    // Every request answered, the chunk's own and any hearing again of it that follows (its words
    // are the same as the chunk before the pause, which the road hears once more).
    for (int round = 0; round < 10 && state->recording().status().value() != Status(Status::idle); ++round) {
        // Answers may lead to new requests once settle runs, so one pass may not be enough. The
        // outer limit of ten rounds lets a stop that never ends fail at the assertion below
        // instead of looping on.
        while (!engine->pending.empty())
            engine->answer(u"Are we done?"_s);
        settle();
    }
    ASSERT_EQ(state->recording().status().value(), Status(Status::idle));
    ASSERT_TRUE(state->savedCalls().sessionStore());
    // The saved call is recognised by the current session's id, so another entry in the list would
    // not pass for it.
    bool saved = false;
    for (const SavedSession &session : state->savedCalls().sessionStore()->list())
        saved = saved || session.id == state->contextState().currentSessionID;
    EXPECT_TRUE(saved);

    // A notice still held once the call is no longer live shows nothing.
    for (const Status &status : { Status(Status::idle), Status(Status::starting), Status(Status::stopping),
             Status::makeError(u"Microphone access denied."_s) }) {
        // The status goes first and the notice second, so the notice is surely held when the bar
        // is checked. The bar must therefore look at the status too and not only at the notice.
        seam::setStatus(*state, status);
        seam::setIdleRecordingNotice(*state, u"Still recording — 10 min of silence"_s);
        settle();
        EXPECT_FALSE(bar->isVisible()) << int(status.kind);
    }
}

TEST_F(IdleRecordingNoticeBarTest, aLongNoticeWrapsInsideABarNoWiderThanItsLimit)
{
    // Six times 37 characters and a last sentence of 41 make 263, far more than fits on two lines
    // of the card.
    seam::setIdleRecordingNotice(*state,
        u"Still recording — 10 min of silence. "_s.repeated(6) + u"Nobody has spoken since the review began."_s);
    settle();
    ASSERT_TRUE(bar->isVisible());
    expectWrappedWithinTheBar(bar, u"idleNotice.message"_s);
}

// A fresh store with the signed-out bar over it.
class SignedOutNoticeBarTest : public StoreFixture
{
protected:
    // No call is begun here, as the signed-out notice does not depend on one.
    SignedOutNoticeBarTest()
    {
        presentation = std::make_unique<Presentation>(*state);
        host = hostFor(bar, [this](QWidget *parent) { return new SignedOutNoticeBar(*presentation, parent); });
    }
    ~SignedOutNoticeBarTest() override
    {
        host.reset();
        presentation.reset();
    }

    // Sets the notice and lets the bar react. The email may be empty, which the tests use when the
    // address does not matter.
    void notice(appstate::SignedOutReason reason, const QString &email)
    {
        seam::setSignedOutNotice(*state, std::optional<appstate::SignedOutNotice>({ reason, email }));
        QCoreApplication::processEvents();
    }
    SignedOutNoticeBar &signedOutBar() const { return *static_cast<SignedOutNoticeBar *>(bar); }

    std::unique_ptr<Presentation> presentation;
    QWidget *bar = nullptr;
    std::unique_ptr<QWidget> host;
};

TEST_F(SignedOutNoticeBarTest, eachReasonShowsItsTextWrappedAndNothingIsDrawnWithoutANotice)
{
    // GTEST_SKIP returns from the test, so nothing below runs where accounts are unavailable.
    if (!state->accountScope().kestromAvailable())
        GTEST_SKIP() << "a build without an account backend never shows the bar";
    EXPECT_FALSE(bar->isVisible());
    // A bar that merely drew nothing would still push the content down; its top edge at 0 shows
    // that the space is gone as well.
    EXPECT_EQ(host->findChild<QWidget *>(u"content"_s)->y(), 0) << "no room is kept for an absent notice";
    const struct Case
    {
        appstate::SignedOutReason reason;
        QString start;
    } cases[] = {
        { appstate::SignedOutReason::expired, u"Your Brindove session expired."_s },
        { appstate::SignedOutReason::sessionMissingAtLaunch, u"You've been signed out of Brindove."_s },
    };
    // The second notice replaces the first without a dismissal between them, so the bar must also
    // update its text while it is visible.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start.toStdString());
        notice(c.reason, u"ana@example.com"_s);
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(signedOutBar().message().startsWith(c.start)) << signedOutBar().message().toStdString();
        // The address makes up the last sentence, after either reason's own text.
        EXPECT_TRUE(signedOutBar().message().endsWith(u" Last signed in as ana@example.com."_s));
        expectWrappedWithinTheBar(bar, u"signedOutNotice.message"_s);
    }
}

TEST_F(SignedOutNoticeBarTest, signInOpensTheSheetOverTheNoticeAndDismissingClearsItInTheStore)
{
    if (!state->accountScope().kestromAvailable())
        GTEST_SKIP() << "a build without an account backend never shows the bar";
    notice(appstate::SignedOutReason::expired, QString());
    ASSERT_TRUE(bar->isVisible());
    auto *signIn = bar->findChild<QAbstractButton *>(u"signedOutNotice.signIn"_s);
    // Found as a StyledButton, not a plain button, because symbol() is read from it below.
    auto *dismiss = bar->findChild<StyledButton *>(u"signedOutNotice.dismiss"_s);
    ASSERT_TRUE(signIn && dismiss);
    // The accessible name is what a screen reader announces, and it says which notice the cross
    // removes.
    EXPECT_EQ(dismiss->accessibleName(), u"Dismiss sign-out notice"_s);
    EXPECT_EQ(dismiss->symbol(), u"xmark"_s);

    signIn->setFocus();
    QTest::keyClick(signIn, Qt::Key_Space);
    QCoreApplication::processEvents();
    // The sheet exists only once the click has been handled, and it is dereferenced next, so a
    // null pointer must end the test here.
    ASSERT_NE(signedOutBar().signInSheet(), nullptr);
    EXPECT_EQ(signedOutBar().signInSheet()->objectName(), u"account.signIn"_s);
    EXPECT_TRUE(state->callContext().signedOutNotice().value().has_value()) << "the notice stays behind the sheet";
    EXPECT_TRUE(bar->isVisible());
    signedOutBar().signInSheet()->close();
    QCoreApplication::processEvents();

    QTest::mouseClick(dismiss, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Dismissing has to clear the store's value. Hiding only this bar would leave the notice to
    // every other reader of the store.
    EXPECT_FALSE(state->callContext().signedOutNotice().value().has_value());
    EXPECT_FALSE(presentation->notices().hasSignedOutNotice()) << "every view that reads it sees none";
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(SignedOutNoticeBarTest, theWindowShowsBothBarsAboveEveryScreen)
{
    if (!state->accountScope().kestromAvailable())
        GTEST_SKIP() << "a build without an account backend never shows the bar";
    // Both the defaults and the visibility store are declared before the window that uses them, so
    // they outlive it; the defaults stay in memory and touch no real settings.
    UserDefaults layout = UserDefaults::inMemory();
    CopilotVisibilityStore copilot { layout, layout, [] { return nullptr; } };
    MainWindow window { *presentation, copilot };
    // Switched off before the window is shown, so no startup work runs and changes what the test
    // sets next.
    window.content()->setStartupEnabled(false);
    window.show();
    notice(appstate::SignedOutReason::expired, QString());
    // The idle bar shows only during a call, so its notice would have no effect without a
    // recording status.
    seam::setStatus(*state, Status::recording);
    seam::setIdleRecordingNotice(*state, u"Still recording — 10 min of silence"_s);
    QCoreApplication::processEvents();
    ContentView &content = *window.content();
    auto *signedOut = content.findChild<SignedOutNoticeBar *>();
    auto *idle = content.findChild<IdleRecordingNoticeBar *>();
    ASSERT_TRUE(signedOut && idle);
    for (const AppScreen screen : { AppScreen::live, AppScreen::context, AppScreen::apps, AppScreen::prepare }) {
        // The same two bars are checked on each screen, which shows that they belong to the
        // window's content and not to one screen.
        seam::setAppScreen(*state, screen);
        QCoreApplication::processEvents();
        SCOPED_TRACE(content.currentScreen()->objectName().toStdString());
        EXPECT_TRUE(signedOut->isVisible());
        EXPECT_TRUE(idle->isVisible());
        // Brings the screen's top edge into the content's coordinates, so it can be compared with
        // the bars however deeply the screen is nested.
        const int screenTop = content.currentScreen()->mapTo(&content, QPoint(0, 0)).y();
        // QRect::bottom() is the last row inside the rectangle: a bar of height 40 at 0 ends at 39
        // and the next may begin at 40.
        EXPECT_LE(signedOut->geometry().bottom(), idle->geometry().top());
        EXPECT_LE(idle->geometry().bottom(), screenTop) << "the bars never cover the screen's controls";
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
