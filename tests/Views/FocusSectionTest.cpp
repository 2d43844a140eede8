/*
 * Runs the focus section inside a shown host widget, over a store whose time comes from a manual
 * clock. The tests push meetings, briefs, errors or an applied meeting into the store through the
 * test seam, let the event loop turn, and then look at the rows and banners. Clicks go the other
 * way, and their effect is read from the section or from the store's context state. Since updates
 * are awaited through settle(), a check made before it may see the old rows.
 */
#include "Views/FocusSection.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "Platform/Async/Clock.h"
#include "Presentation/Presentation.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using seam = appstate::StoreTestSeam;

class FocusSectionTest : public testing::Test
{
protected:
    // One manual clock serves as both the time source and the sleeper, so store time moves when a
    // test advances it.
    static AppStateDependencies clocked(ManualClock &clock)
    {
        AppStateDependencies dependencies;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        return dependencies;
    }
    FocusSectionTest()
    {
        auto *layout = new QVBoxLayout(&host);
        section = new FocusSection(presentation, &host);
        layout->addWidget(section);
        host.resize(420, 600);
        host.show();
        settle();
    }
    // Three passes, so that events posted while one pass runs are handled by a later one.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // Builds a 30 minute meeting relative to the manual clock. A negative start gives one already
    // running: -5 starts five minutes ago and ends in 25.
    UpcomingMeeting meeting(const QString &id, const QString &title, int startMinutes)
    {
        return UpcomingMeeting { id, title, clock.now().addSecs(startMinutes * 60),
            clock.now().addSecs((startMinutes + 30) * 60), {} };
    }
    // A missing control is reported but does not stop the test, and the null is still returned to
    // the caller.
    template<typename T = QAbstractButton> T *control(const QString &identifier) const
    {
        T *found = section->findChild<T *>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }
    // Looks the row up by title each time, since rows come and go as the store changes; null when
    // no row has that title.
    FocusRow *row(const QString &title) const
    {
        for (FocusRow *row : section->rows())
            if (row->item().title == title)
                return row;
        return nullptr;
    }

    // The order of these members matters: the store is built from the clock and the presentation
    // from the store, and the host, which owns the section, is destroyed before all of them.
    test::TempHome home;
    ManualClock clock;
    AppState store { clocked(clock) };
    Presentation presentation { store };
    QWidget host;
    FocusSection *section = nullptr;
};

TEST_F(FocusSectionTest, drawsNothingWithoutContentAndTicksOnlyWhileItsScreenShows)
{
    EXPECT_FALSE(section->isVisible());
    // The section itself is hidden here, so ticking depends on whether its host is shown and not
    // on its own visibility.
    EXPECT_TRUE(section->isTicking()) << "a meeting coming within two hours must still appear";
    host.hide();
    EXPECT_FALSE(section->isTicking());
    host.show();
    EXPECT_TRUE(section->isTicking());

    seam::setUpcomingMeetings(store, { meeting(u"m-1"_s, u"Standup"_s, 10) });
    settle();
    EXPECT_TRUE(section->isVisible());
    EXPECT_TRUE(section->isTicking());
    ASSERT_EQ(section->rows().size(), 1);
    FocusRow *standup = section->rows().first();
    EXPECT_EQ(standup->item().detail, u"in 10 min"_s);

    // The next tick moves the time on in the same row.
    clock.advance(std::chrono::minutes(4));
    // Advancing the manual clock does not fire a QTimer, so the tick is raised by invoking the
    // timer's signal by name. Ten minutes less the four just passed leaves "in 6 min".
    auto *timer = section->findChild<QTimer *>();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), FocusSection::tickIntervalMs);
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
    settle();
    ASSERT_EQ(section->rows().size(), 1);
    // Compares pointers: the row widget is updated in place, not replaced.
    EXPECT_EQ(section->rows().first(), standup);
    EXPECT_EQ(standup->item().detail, u"in 6 min"_s);
}

TEST_F(FocusSectionTest, rowsActDismissAndHideMeetingsWhichTheDisclosureShowsAgain)
{
    // One meeting already running and two still to come; with the error set below, that makes four
    // rows, the alert first.
    seam::setUpcomingMeetings(store,
        { meeting(u"m-1"_s, u"Pricing review"_s, -5), meeting(u"m-2"_s, u"Standup"_s, 20),
            meeting(u"m-3"_s, u"Hiring"_s, 40) });
    MeetingBrief brief;
    brief.openFromLastTime = { { u"Send the quote"_s, true, u"notes"_s } };
    // The brief is keyed by meeting id, so one of the three meetings gets brief lines.
    seam::setMeetingBriefs(store, { { u"m-1"_s, brief } });
    seam::setLastError(store, u"Disk full."_s);
    settle();

    ASSERT_EQ(section->rows().size(), 4);
    EXPECT_EQ(section->rows().first()->item().kind, FocusItem::Kind::alert);
    const QList<FocusBriefLines *> briefs = section->findChildren<FocusBriefLines *>();
    ASSERT_EQ(briefs.size(), 1);
    EXPECT_EQ(briefs.first()->accessibleName(), u"Brief: Send the quote"_s);
    EXPECT_EQ(row(u"Pricing review"_s)->dismissButton()->accessibleName(), u"Hide Pricing review"_s);

    // A click on the alert row clears the error.
    QTest::mouseClick(section->rows().first(), Qt::LeftButton, {}, QPoint(40, 10));
    settle();
    EXPECT_FALSE(store.contextState().lastError.value());
    ASSERT_EQ(section->rows().size(), 3);

    // Both rows are dismissed before the event loop turns, so the section has to cope with two
    // changes in one update.
    row(u"Standup"_s)->dismissButton()->click();
    row(u"Hiring"_s)->dismissButton()->click();
    settle();
    EXPECT_EQ(section->rows().size(), 1);
    auto *hidden = section->findChild<HiddenMeetingsDisclosure *>();
    ASSERT_TRUE(hidden && hidden->isVisible());
    EXPECT_EQ(hidden->foldButton()->text(), u"2 hidden"_s);
    EXPECT_FALSE(hidden->isExpanded());
    hidden->foldButton()->click();
    settle();
    EXPECT_TRUE(control(u"focus.hidden.showAll"_s)->isVisible());

    // Two meetings are hidden and findChild returns one match, so this click brings back a single
    // meeting: rows go from 1 to 2 and the hidden count from 2 to 1.
    control(u"focus.hidden.show"_s)->click();
    settle();
    EXPECT_EQ(section->rows().size(), 2);
    EXPECT_EQ(hidden->foldButton()->text(), u"1 hidden"_s);
    // Searches directly instead of through control(), which would report the expected absence as a
    // failure.
    EXPECT_FALSE(section->findChild<QAbstractButton *>(u"focus.hidden.showAll"_s)) << "one meeting: no Show all";
}

TEST_F(FocusSectionTest, theAppliedMeetingBannerUndoesAndHidesOrKeeps)
{
    seam::setUpcomingMeetings(store, { meeting(u"m-1"_s, u"Pricing review"_s, 10) });
    // Carries the id of the listed meeting, which ties the banner to that row. The label has a
    // source in front of the title, and the banner shows just the title.
    const appstate::AppliedMeetingContext applied { u"m-1"_s, u"Calendar · Pricing review"_s, {}, {}, {}, 0 };
    seam::setAppliedMeetingContext(store, applied);
    settle();
    auto *banner = section->findChild<AppliedMeetingBanner *>();
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->shownTitle(), u"Pricing review"_s);

    control(u"focus.applied.keep"_s)->click();
    settle();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(section->rows().size(), 1) << "Keep leaves the meeting in the list";

    // Applies the same context again, so that undo starts from the state that keep started from.
    seam::setAppliedMeetingContext(store, applied);
    settle();
    control(u"focus.applied.undo"_s)->click();
    settle();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(section->rows().isEmpty());
    // Undo also dismisses the meeting: its id lands in the dismissed set, which is why the list is
    // now empty.
    EXPECT_TRUE(store.contextState().dismissedMeetingIDs.value().contains(u"m-1"_s));
}

} // namespace VELMORA_UNITY_ID
