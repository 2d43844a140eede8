/*
 * Checks the rules that decide how the focus section looks and reads, as plain functions of their
 * arguments. A row's kind, together with whether it has a meeting, chooses its icon, tone, cue,
 * help and tap. Other functions choose what dismissing means, shorten the banner's title, build
 * the brief's lines and decide whether the section is shown at all.
 */
#include "Presentation/FocusRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::FocusRules;
using namespace Qt::StringLiterals;

TEST(FocusRules, eachKindHasItsIconToneCueHelpAndTap)
{
    using Kind = FocusItem::Kind;
    const QString send = u"Send to the assistant"_s;
    const struct
    {
        Kind kind;
        // Matters for reminders only: with a meeting the tap loads its context, without one the
        // row has no cue and its tap does nothing.
        std::optional<QString> meetingID;
        RowLook look;
    } cases[] = {
        { Kind::reminder, u"m-1"_s,
            { u"clock"_s, Tone::amber, u"tray.and.arrow.down"_s,
                u"Load this meeting's title, agenda and attendees into the call context"_s, Tap::act } },
        { Kind::reminder, std::nullopt,
            { u"clock"_s, Tone::amber, std::nullopt, u"Upcoming meeting"_s, Tap::nothing } },
        { Kind::risk, {}, { u"exclamationmark.triangle"_s, Tone::recordRed, u"arrow.up.circle"_s, send, Tap::act } },
        { Kind::question, {}, { u"questionmark.bubble"_s, Tone::accent, u"arrow.up.circle"_s, send, Tap::act } },
        { Kind::missingInfo, {}, { u"magnifyingglass"_s, Tone::speakerThem, u"arrow.up.circle"_s, send, Tap::act } },
        { Kind::advice, {}, { u"lightbulb"_s, Tone::speakerYou, u"arrow.up.circle"_s, send, Tap::act } },
        { Kind::alert, {}, { u"exclamationmark.triangle.fill"_s, Tone::danger, u"xmark"_s, u"Dismiss"_s, Tap::act } },
    };
    for (const auto &[kind, meetingID, look] : cases) {
        const FocusItem item { .id = u"x"_s, .kind = kind, .title = u"Standup"_s, .meetingID = meetingID };
        EXPECT_EQ(rowLook(item), look) << int(kind);
    }
    EXPECT_EQ(cueOpacity(false), 0.4);
    EXPECT_EQ(cueOpacity(true), 1.0);
}

TEST(FocusRules, onlyTheAlertAndMeetingsCanBeDismissed)
{
    const FocusItem alert { .id = u"alert"_s, .kind = FocusItem::Kind::alert, .title = u"Needs attention"_s };
    EXPECT_EQ(dismiss(alert),
        (Dismiss { Dismiss::Action::clearAlert, u"Dismiss this alert"_s,
            u"Dismiss — the error is cleared, nothing else changes"_s }));
    const FocusItem meeting { .kind = FocusItem::Kind::reminder, .title = u"Standup"_s, .meetingID = u"m-1"_s };
    EXPECT_EQ(dismiss(meeting),
        (Dismiss {
            Dismiss::Action::hideMeeting, u"Hide Standup"_s, u"Hide this meeting — it stays in your calendar"_s }));
    // A reminder without a meeting ID has nothing that could be hidden, so it offers no dismissal.
    // Advice offers none either, even with a suggestion ID.
    EXPECT_FALSE(dismiss(FocusItem { .kind = FocusItem::Kind::reminder }));
    EXPECT_FALSE(dismiss(FocusItem { .kind = FocusItem::Kind::advice, .suggestionID = QUuid::createUuid() }));
}

TEST(FocusRules, textsOfTheBannerBriefAndHiddenMeetings)
{
    EXPECT_EQ(appliedMeetingTitle(u"Calendar · Pricing review"_s), u"Pricing review"_s);
    // The marker "Calendar · " is taken out wherever it stands, not only at the start, so what
    // precedes it stays: "Outlook " and "Q3" are joined.
    EXPECT_EQ(appliedMeetingTitle(u"Outlook Calendar · Q3"_s), u"Outlook Q3"_s);
    EXPECT_EQ(appliedMeetingTitle(u"calendar · Q3"_s), u"calendar · Q3"_s) << "exact case only";
    EXPECT_EQ(appliedMeetingTitle(u"Notes"_s), u"Notes"_s);

    // One line with a person and one without: the dash and the name are added to the origin only
    // when there is a name.
    const MeetingBrief::Line read { u"Prices go up"_s, u"Pricing proposal"_s, false, u"Anna"_s };
    const MeetingBrief::Line last { u"Send the quote"_s, u"your last call"_s, true, std::nullopt };
    EXPECT_EQ(briefLineOrigin(read), u"Pricing proposal — Anna"_s);
    EXPECT_EQ(briefLineOrigin(last), u"your last call"_s);
    // The label joins the texts in the order given and leaves out their origins.
    EXPECT_EQ(briefAccessibleLabel({ last, read }), u"Brief: Send the quote. Prices go up"_s);

    EXPECT_EQ(hiddenCountText(1), u"1 hidden"_s);
    EXPECT_FALSE(offersShowAll(1));
    // Restoring all at once is offered from two hidden meetings on.
    EXPECT_TRUE(offersShowAll(2));
}

TEST(FocusRules, theSectionShowsOnlyWithSomethingToShow)
{
    // Each count or flag is enough alone, except the prep offer, which needs its setting on as
    // well. A pending offer with the setting off leaves the section hidden.
    const struct
    {
        SectionInput input;
        bool shown;
    } cases[] = {
        { {}, false },
        { { .focusItemCount = 1 }, true },
        { { .hiddenMeetingCount = 1 }, true },
        { { .meetingApplied = true }, true },
        { { .eventPrepEnabled = true, .prepOfferPending = true }, true },
        { { .eventPrepEnabled = false, .prepOfferPending = true }, false },
    };
    for (const auto &[input, shown] : cases)
        EXPECT_EQ(sectionShown(input), shown);
    // A count of 0 gives no text instead of "0", because the section can be shown for hidden
    // meetings alone.
    EXPECT_FALSE(headerCount(0)) << "hidden meetings alone show no count";
    EXPECT_EQ(headerCount(5), u"5"_s);
}

} // namespace VELMORA_UNITY_ID
