/*
 * Shows the prepare screen in a real window over a real store, feeds the store through its test
 * seam and reads back what the widgets display. The fixture moves the local time zone to
 * mid-morning first, then waits for the saved calls, builds the screen and lets events run. After
 * each change to the store a test runs turn() before it looks at the widgets. Meeting times are
 * counted from the screen's own now, which stays fixed while it is shown, so texts such as "in 20
 * minutes" do not depend on how long a test takes.
 */
#include "Views/Live/PrepareScreen.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "Context/ContextFolder.h"
#include "DesignSystem/StyledButton.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Presentation/Presentation.h"
#include "Views/Live/RailScreens.h"
#include "Views/PrepareCalendarView.h"
#include "Views/Recap/RecapSection.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// The process's local time zone, for the object's life, set to the one where it is now ten in the
// morning: the screen's later calls of today then fit in the day whenever the test runs.
class MorningTimeZone final
{
public:
    // The old value and whether there was one are read before the body overwrites TZ; qgetenv
    // alone cannot tell an unset variable from an empty one.
    MorningTimeZone()
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
    {
        const int hour = QDateTime::currentDateTimeUtc().time().hour();
        int ahead = 10 - hour; // hours east of UTC
        // The result stays between -12 and 11. At 22 UTC it is -12, giving "Etc/GMT+12" and 10
        // o'clock; at 23 UTC, -13 becomes 11, giving "Etc/GMT-11" and 10 o'clock on the next day.
        if (ahead < -12)
            ahead += 24;
        // The Etc zones count the other way: "Etc/GMT-5" is five hours east.
        qputenv("TZ", "Etc/GMT" + QByteArray(ahead > 0 ? "-" : "+") + QByteArray::number(std::abs(ahead)));
        // The C library reads TZ again here; without it, local time conversions could go on using
        // the former zone.
        tzset();
    }
    ~MorningTimeZone()
    {
        // A variable that was unset before is removed again, since leaving it empty would be a
        // different setting.
        if (m_hadPrevious)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time, possibly while another object still relies on
    // its own.
    MorningTimeZone(const MorningTimeZone &) = delete;
    MorningTimeZone &operator=(const MorningTimeZone &) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Members are built from top to bottom and destroyed in reverse. The time zone is therefore in
// place before the store and the screen take any time, and it is restored last. The window goes
// before the presentation and the store that its screen uses.
class PrepareScreenTest : public testing::Test
{
protected:
    PrepareScreenTest()
    {
        // Saved calls are listed before the screen is built, so the tests do not race with that
        // load. ASSERT cannot be used in a constructor, so a timeout is recorded and the test
        // still runs.
        EXPECT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
        window.resize(1000, 800);
        // The window is the parent and deletes the screen, which is why a plain pointer is enough.
        screen = new PrepareScreen(presentation, &window);
        screen->resize(window.size());
        window.show();
        turn();
    }

    static void turn()
    {
        // Handling one event can post another, such as a layout request after a store change, so a
        // single round may leave the widgets half updated.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // A meeting of today, `minutes` after the screen's now, half an hour long.
    UpcomingMeeting meeting(const QString &id, int minutes, QStringList attendees = {})
    {
        // Counted from the screen's now and not from the clock, so 20 minutes here reads as
        // exactly 20 minutes in the subtitle.
        const QDateTime start = screen->now().addSecs(minutes * 60);
        return UpcomingMeeting { id, u"Call "_s + id, start, start.addSecs(1800), std::move(attendees) };
    }
    QString subtitle() const { return screen->header()->subtitle(); }
    QList<StyledButton *> buttons(const QString &name) const { return screen->findChildren<StyledButton *>(name); }
    // Minutes into the day that leave room for the calls after it.
    static bool earlyEnoughInTheDay() { return QTime::currentTime() < QTime(21, 0); }

    const MorningTimeZone morning;
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    PrepareScreen *screen = nullptr;
};

} // namespace

TEST_F(PrepareScreenTest, theColumnsStackBelow760AndSitSideBySideWithA340SideColumnFromThere)
{
    const struct
    {
        // The widths 759 and 760 sit on either side of the switch; the other two lie well inside
        // each layout.
        int width;
        bool narrow;
    } cases[] = { { 759, true }, { 760, false }, { 1200, false }, { 500, true } };
    for (const auto &row : cases) {
        screen->resize(row.width, 900);
        turn();
        EXPECT_EQ(screen->isNarrow(), row.narrow) << row.width;
        const QRect main = screen->mainColumn()->geometry();
        const QRect side = screen->sideColumn()->geometry();
        if (row.narrow) {
            // QRect::bottom() is top plus height minus one, so a side column that starts right
            // under the main one passes.
            EXPECT_GE(side.top(), main.bottom()) << row.width;
        } else {
            EXPECT_EQ(side.width(), PrepareScreen::sideColumnWidth) << row.width;
            EXPECT_EQ(side.top(), main.top()) << row.width;
            EXPECT_GT(side.left(), main.right()) << row.width;
        }
    }
}

TEST_F(PrepareScreenTest, withNothingScheduledTheEmptyStateShowsAndLaterTodayHides)
{
    EXPECT_EQ(subtitle(), u"nothing scheduled"_s);
    EXPECT_TRUE(screen->emptyState()->isVisible());
    EXPECT_FALSE(screen->heroCard()->isVisible());
    EXPECT_FALSE(screen->laterTodaySection()->isVisible());
}

TEST_F(PrepareScreenTest, dismissingALaterRowStrikesItWithUndoAndLowersTheCount)
{
    // The time zone already puts the run in mid-morning; this stops the test with a clear message
    // should that not have worked.
    ASSERT_TRUE(earlyEnoughInTheDay()) << "the later calls would fall on tomorrow";
    Seam::setUpcomingMeetings(store,
        { meeting(u"hero"_s, 20, { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }), meeting(u"b"_s, 60),
            meeting(u"c"_s, 90) });
    turn();
    EXPECT_EQ(screen->heroMeetingID(), u"hero"_s);
    // The hero names four of the five attendees and sums up the rest as "+1".
    EXPECT_EQ(screen->findChild<QLabel *>(u"home.hero.attendees"_s)->text(), u"a, b, c, d +1"_s);
    EXPECT_EQ(subtitle(), u"3 calls · next in 20 minutes"_s);
    // The subtitle counts the hero as well, so three calls leave two in this section.
    EXPECT_EQ(screen->laterTodaySection()->countLabel()->text(), u"2"_s);
    ASSERT_EQ(buttons(u"home.laterToday.dismiss"_s).size(), 2);
    StyledButton *dismiss = buttons(u"home.laterToday.dismiss"_s).first();
    EXPECT_EQ(dismiss->accessibleName(), u"Dismiss Call b"_s);
    EXPECT_EQ(dismiss->toolTip(), u"Not this one"_s);

    dismiss->click();
    turn();
    // Dismissing records the id in the store and leaves the meeting in place. That is why the
    // subtitle drops to 2 calls while the section still counts 2 rows, one of them with undo.
    EXPECT_EQ(store.contextState().dismissedMeetingIDs.value(), QSet<QString> { u"b"_s });
    EXPECT_EQ(subtitle(), u"2 calls · next in 20 minutes"_s);
    EXPECT_EQ(screen->laterTodaySection()->countLabel()->text(), u"2"_s) << "the dismissed row stays listed";
    ASSERT_EQ(buttons(u"home.laterToday.undo"_s).size(), 1);
    EXPECT_EQ(buttons(u"home.laterToday.dismiss"_s).size(), 1);
    const QLabel *struck = screen->findChildren<QLabel *>(u"home.laterToday.title"_s).first();
    EXPECT_EQ(struck->text(), u"Call b"_s);
    EXPECT_TRUE(struck->font().strikeOut());

    buttons(u"home.laterToday.undo"_s).first()->click();
    turn();
    EXPECT_TRUE(store.contextState().dismissedMeetingIDs.value().isEmpty());
    EXPECT_EQ(subtitle(), u"3 calls · next in 20 minutes"_s);
    EXPECT_EQ(buttons(u"home.laterToday.dismiss"_s).size(), 2);
}

TEST_F(PrepareScreenTest, timesStayWithTheMomentTheScreenWasShown)
{
    // Starts just after the screen's now: by the time the store publishes it, it has begun.
    const QDateTime shownAt = screen->now();
    Seam::setUpcomingMeetings(
        store, { UpcomingMeeting { u"m"_s, u"Soon"_s, shownAt.addMSecs(1), shownAt.addSecs(1800), {} } });
    // Lets the clock pass the start, which is one millisecond after the screen's now. The subtitle
    // must still say "is starting", as it is measured from the moment the screen was shown.
    QThread::msleep(5);
    turn();
    EXPECT_EQ(subtitle(), u"1 call · next is starting"_s);

    // Hiding and showing takes a new now, and measured from that the same meeting has begun.
    screen->hide();
    screen->show();
    turn();
    EXPECT_GT(screen->now(), shownAt);
    EXPECT_EQ(subtitle(), u"1 call · one underway"_s) << "shown again: a new now";
}

TEST_F(PrepareScreenTest, theSideColumnListsFourFilesTwoFoldersAndTheFirstCommitment)
{
    QList<ImportedContextFile> files;
    // Seven files and three folders are more than the section lists, so the cut to four and two is
    // visible in the result.
    for (int n = 0; n < 7; ++n) {
        ImportedContextFile file;
        file.id = QUuid::createUuid();
        file.name = u"File %1"_s.arg(n);
        files.append(file);
    }
    QList<ContextFolder> folders;
    for (int n = 0; n < 3; ++n) {
        ContextFolder folder;
        folder.id = QUuid::createUuid();
        folder.name = u"Folder %1"_s.arg(n);
        folders.append(folder);
    }
    Seam::setContextFiles(store, files);
    Seam::setContextFolders(store, folders);
    // Checked before the summary is set, so that its appearance below is due to the actions.
    EXPECT_FALSE(screen->carriedForwardSection()->isVisible());
    SummaryArtifact summary;
    // Only the first action has an owner and none has a date, which gives the caption "Dana · No
    // date". One of the three is shown, leaving 2 for the note.
    summary.actions = QList<SummaryArtifact::Action> { { .task = u"Send the deck"_s, .owner = u"Dana"_s },
        { .task = u"Book the room"_s }, { .task = u"Call legal"_s } };
    Seam::setStructuredArtifact(store, StructuredArtifact::summary(summary));
    turn();

    QStringList shown;
    for (const QLabel *label : screen->contextSection()->findChildren<QLabel *>(u"home.context.file"_s))
        shown << label->text();
    // Files and folders are collected in separate passes, so the expected list does not depend on
    // how the section places one relative to the other.
    for (const QLabel *label : screen->contextSection()->findChildren<QLabel *>(u"home.context.folder"_s))
        shown << label->text();
    EXPECT_EQ(
        shown, (QStringList { u"File 0"_s, u"File 1"_s, u"File 2"_s, u"File 3"_s, u"Folder 0"_s, u"Folder 1"_s }));

    ASSERT_TRUE(screen->carriedForwardSection()->isVisible());
    EXPECT_EQ(screen->carriedForwardSection()->noteLabel()->text(), u"2 more past their date"_s);
    EXPECT_EQ(screen->findChild<QLabel *>(u"home.carriedForward.what"_s)->text(), u"Send the deck"_s);
    EXPECT_EQ(screen->findChild<QLabel *>(u"home.carriedForward.caption"_s)->text(), u"Dana · No date"_s);
}

TEST_F(PrepareScreenTest, thePracticeOfferIsForUsersWithoutSavedCalls)
{
    // Calls earlier tests of the run left in the shared folder are not this user's history.
    Seam::setSavedSessions(store, {});
    turn();
    EXPECT_TRUE(screen->practiceButton()->isVisible());
    SavedSessionSummary call;
    call.session.id = QUuid::createUuid();
    call.session.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    // The call carries the history owner of the store's current account, so that it counts as this
    // user's own.
    call.session.ownerAccountID = store.accountScope().historyOwnerID();
    Seam::setSavedSessions(store, { call });
    turn();
    EXPECT_FALSE(screen->practiceButton()->isVisible());
}

TEST_F(PrepareScreenTest, itsButtonsAndEscapeLeadToTheOtherScreens)
{
    const struct
    {
        const char16_t *control;
        AppScreen expected;
    } cases[] = { { u"home.addSource", AppScreen::context }, { u"home.startWhenCallStarts", AppScreen::live } };
    for (const auto &row : cases) {
        // Each click leaves the prepare screen, so every case starts by going back to it.
        store.navigation().showScreen(AppScreen::prepare);
        screen->findChild<StyledButton *>(QString::fromUtf16(row.control))->click();
        EXPECT_EQ(store.navigation().appScreen().value(), row.expected);
    }
    // The last case ended on the live screen; without this reset, the check after Escape would
    // pass even if the key did nothing.
    store.navigation().showScreen(AppScreen::prepare);
    // Gives the screen the keyboard focus before the Escape key is sent to it.
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Escape);
    EXPECT_EQ(store.navigation().appScreen().value(), AppScreen::live);
}

TEST_F(PrepareScreenTest, prepareOpensTheCalendarSheetOverTheWindowAndClosingDeletesIt)
{
    ASSERT_TRUE(earlyEnoughInTheDay()) << "the later call would fall on tomorrow";
    Seam::setUpcomingMeetings(store, { meeting(u"hero"_s, 10), meeting(u"later"_s, 60) });
    turn();
    // The hero is not among the later rows, so of the two meetings just one has this button.
    ASSERT_EQ(buttons(u"home.laterToday.prepare"_s).size(), 1);
    buttons(u"home.laterToday.prepare"_s).first()->click();
    // A QPointer turns null when its object is deleted, which is how the test sees the deletion
    // without touching a dangling pointer.
    QPointer<PrepareCalendarView> sheet = screen->prepareSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    sheet->close();
    turn();
    // Deferred deletes are not handled by processEvents() when no event loop is running, so they
    // are sent explicitly; turn() alone would leave the sheet alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    EXPECT_EQ(screen->prepareSheet(), nullptr);
}

} // namespace VELMORA_UNITY_ID
