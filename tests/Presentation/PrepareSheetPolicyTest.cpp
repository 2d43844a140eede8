/*
 * Pins the prepare sheet's rules without a store: which meeting a save targets, when the toggle
 * and the save are enabled, and what the calendar block, row marks and start text show. The offer
 * card is checked the same way, from an offer's kind and binding to its texts. The facade test at
 * the end covers the wiring instead: it seeds a store through the test seam, issues commands, and
 * calls turn() before reading the result. The policy tests share one fixed start time and one
 * calendar event, so whole meetings can be compared field for field.
 */
#include "Presentation/PrepareSheetPolicy.h"
#include "AppState/EventPrep/EventPrep.h"
#include "FacadeTestFixture.h"
#include "Presentation/PrepFacade.h"
#include "Presentation/PrepOfferCard.h"

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// A fixed UTC instant keeps the expectations independent of the clock and the local time zone. The
// local static lives until the program ends, so the returned reference stays valid.
const QDateTime &sheetStart()
{
    static const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return start;
}

// Each call builds a new value with equal fields, so two separate calls compare equal. The start
// lies a day after sheetStart(), so a save that replaced the event's own time with the sheet's
// would be noticed.
UpcomingMeeting calendarEvent()
{
    return UpcomingMeeting { u"evt-1"_s, u"Acme review"_s, sheetStart().addDays(1), std::nullopt, {} };
}

TEST(PrepareSheetPolicy, APickedEventWinsOverANameAndABlankNameGivesNoTarget)
{
    const QString id = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    EXPECT_EQ(PrepareSheetPolicy::saveTarget(calendarEvent(), u"Typed"_s, sheetStart(), id), calendarEvent());
    // Spaces, a line break and a tab trim to nothing, and an empty name yields no target rather
    // than an untitled one.
    EXPECT_EQ(PrepareSheetPolicy::saveTarget(std::nullopt, u" \n\t "_s, sheetStart(), id), std::nullopt);
    const std::optional<UpcomingMeeting> named
        = PrepareSheetPolicy::saveTarget(std::nullopt, u"  Board prep \n"_s, sheetStart(), id);
    ASSERT_TRUE(named);
    // A typed name becomes a meeting whose id is "manual-" plus the id passed in. The outer
    // whitespace goes, the space inside "Board prep" stays, and the start is the one given to
    // saveTarget.
    EXPECT_EQ(*named, (UpcomingMeeting { u"manual-"_s + id, u"Board prep"_s, sheetStart(), std::nullopt, {} }));
    EXPECT_TRUE(PrepareSheetPolicy::isHandNamed(*named));
}

TEST(PrepareSheetPolicy, TheToggleNeedsACalendarTargetAndTheSaveAnyTargetBothWithContext)
{
    const UpcomingMeeting named { u"manual-x"_s, u"Board prep"_s, sheetStart(), std::nullopt, {} };
    const struct
    {
        const char *why;
        std::optional<UpcomingMeeting> target;
        qint64 chars;
        bool toggle;
        bool save;
    } cases[] = {
        { "no target", std::nullopt, 40, false, false },
        { "a calendar event with context", calendarEvent(), 40, true, true },
        { "a calendar event without context", calendarEvent(), 0, false, false },
        { "a hand-named call", named, 40, false, true },
    };
    for (const auto &c : cases) {
        // Context size gates both controls: the same event passes with 40 characters and fails
        // with 0. A hand-named call with 40 characters can be saved, yet its toggle stays
        // disabled.
        EXPECT_EQ(PrepareSheetPolicy::autoApplyEnabled(c.target, c.chars), c.toggle) << c.why;
        EXPECT_EQ(PrepareSheetPolicy::saveEnabled(c.target, c.chars), c.save) << c.why;
    }
    // Auto-apply is stored as off for a hand-named call even when the toggle's value comes in as
    // true.
    EXPECT_FALSE(PrepareSheetPolicy::savedAutoApply(named, true));
    EXPECT_TRUE(PrepareSheetPolicy::savedAutoApply(calendarEvent(), true));
}

TEST(PrepareSheetPolicy, TheCalendarBlockAndCaptionFollowTheCalendarAndTheLoad)
{
    using Block = PrepareSheetPolicy::CalendarBlock;
    // The cases fix a precedence. Without a calendar the connect row wins although a load is
    // running, and a running load wins over a list that is not empty.
    EXPECT_EQ(PrepareSheetPolicy::calendarBlock(false, true, false), Block::connectRow);
    EXPECT_EQ(PrepareSheetPolicy::calendarBlock(true, true, false), Block::loading) << "a list shown before hides";
    EXPECT_EQ(PrepareSheetPolicy::calendarBlock(true, false, true), Block::empty);
    EXPECT_EQ(PrepareSheetPolicy::calendarBlock(true, false, false), Block::list);
    EXPECT_EQ(PrepareSheetPolicy::nameCaption(true), u"Or name the call yourself"_s);
    EXPECT_EQ(PrepareSheetPolicy::nameCaption(false), u"Name the call"_s);
    // The two marks are independent: the first follows the current target, the second follows
    // whether the event's id is in the prepared set.
    EXPECT_EQ(PrepareSheetPolicy::rowMarks(calendarEvent(), std::nullopt, { u"evt-1"_s }),
        (PrepareSheetPolicy::RowMarks { false, true }));
    EXPECT_EQ(PrepareSheetPolicy::rowMarks(calendarEvent(), calendarEvent(), {}),
        (PrepareSheetPolicy::RowMarks { true, false }));
    // The 42 seconds share no digits pair with the expected date or "10:05", so finding "42" can
    // only mean that seconds were printed. Checking fragments leaves the exact spacing of the time
    // open.
    const QString text = PrepareSheetPolicy::startText(
        QDateTime(QDate(2026, 12, 20), QTime(10, 5, 42)), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(text.startsWith(u"Dec 20, 2026, "_s)) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"10:05"_s)) << qPrintable(text);
    EXPECT_FALSE(text.contains(u"42"_s)) << qPrintable(text);
}

TEST(PrepOfferCard, EachOfferSaysWhatHappenedToItsEvent)
{
    EventContextBinding binding { QUuid::createUuid(), u"evt"_s, u"Acme review"_s, sheetStart(), QUuid::createUuid(),
        true, sheetStart() };
    using Kind = EventPrepMatcher::Offer::Kind;
    EXPECT_EQ(PrepOfferCard::of({ Kind::ready, binding }),
        (PrepOfferCard {
            u"Acme review"_s, u"Prepared context is ready for this call."_s, true, u"Don't auto-apply"_s }));
    // With auto-apply off the button has to offer the opposite action, so its text changes along
    // with the offer's caption.
    binding.autoApply = false;
    EXPECT_EQ(PrepOfferCard::of({ Kind::staleMoved, binding }),
        (PrepOfferCard { u"Acme review"_s, u"This event moved. Apply the prepared context anyway, or delete it."_s,
            false, u"Auto-apply next time"_s }));
    EXPECT_EQ(PrepOfferCard::of({ Kind::staleMissing, binding })->caption,
        u"This event is gone from the calendar. The prepare is still here."_s);
    // A default offer carries no event to describe, so there is no card at all, not one with empty
    // texts.
    EXPECT_EQ(PrepOfferCard::of({}), std::nullopt);
}

using PrepFacadeTest = FacadeTest<PrepFacade>;

TEST_F(PrepFacadeTest, ShowsPreparedEventsAndTheContextSizeAndRunsTheOffersButtons)
{
    appstate::StoreTestSeam::setContextNotes(store, u"notes"_s);
    // Uses the real clock, unlike the tests above, so that the meeting is still ten minutes ahead
    // whenever the test runs.
    const UpcomingMeeting soon { u"evt-1"_s, u"Acme review"_s, QDateTime::currentDateTimeUtc().addSecs(600),
        std::nullopt, {} };
    appstate::StoreTestSeam::setUpcomingMeetings(store, { soon });
    ASSERT_TRUE(facade.savePreparation(soon, false));
    turn();
    EXPECT_EQ(facade.preparedEventIDs(), QSet<QString> { u"evt-1"_s });
    // The five characters of "notes" are the only context seeded here.
    EXPECT_EQ(facade.totalContextChars(), 5);
    EXPECT_EQ(facade.offer().kind, EventPrepMatcher::Offer::Kind::ready);
    EXPECT_FALSE(facade.googleHasCalendarScope());

    // The preparation was saved with auto-apply false, so a single toggle must end at true.
    facade.toggleOfferAutoApply();
    turn();
    EXPECT_TRUE(facade.offer().binding->autoApply);
    facade.deleteOffer();
    turn();
    EXPECT_EQ(facade.offer().kind, EventPrepMatcher::Offer::Kind::none);
    EXPECT_TRUE(facade.preparedEventIDs().isEmpty());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
