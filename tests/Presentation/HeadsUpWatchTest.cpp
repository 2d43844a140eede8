/*
 * Checks the rules behind the heads-up block of a call: when it shows, when a scan may run, what
 * the indicator says, how older cards fold and which status line wins. Most tests start from an
 * Inputs value, change one field at a time and ask the rule again, so each expectation points at
 * the field just changed. The folding and status tests work on card lists and resolved
 * presentations instead.
 */
#include "Presentation/HeadsUpWatch.h"

#include "Models/Suggestion.h"
#include "Presentation/BlindSpotPanelPresentation.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using HeadsUpWatch::Indicator;

namespace {

// The baseline of a watched call: recording, scans enabled, loop alive and, by default, not
// snoozed. Tests switch single fields from here, so a change to this baseline shifts what they
// prove.
HeadsUpWatch::Inputs watching()
{
    return { .recording = true, .blindSpotsEnabled = true, .loopRunning = true };
}

// The titles are just the index. No id is set, yet the folding test tells cards apart by id, so it
// relies on each default-made Suggestion having its own.
QList<Suggestion> cards(int count)
{
    QList<Suggestion> made;
    for (int index = 0; index < count; ++index)
        made.append(Suggestion { .title = QString::number(index) });
    return made;
}

} // namespace

TEST(HeadsUpWatchTest, theBlockShowsWhileAnythingIsThereAndFactClaimsCountOnlyWithTheSetting)
{
    struct Case
    {
        const char *name;
        HeadsUpWatch::Inputs inputs;
        bool shown;
    };
    // Fields left out keep their defaults. The watching case leaves loopRunning unset and still
    // shows the block, so the block does not depend on the loop, whereas the indicator does. Cards
    // and notes show it without a recording; fact claims also need their setting.
    const Case cases[] = {
        { "nothing, not recording", {}, false },
        { "recording, scans off", { .recording = true }, false },
        { "recording, paused", { .recording = true, .blindSpotsEnabled = true, .snoozed = true }, false },
        { "recording and watching", { .recording = true, .blindSpotsEnabled = true }, true },
        { "cards after the call", { .hasSuggestions = true }, true },
        { "a rhetoric note", { .hasRhetoricNote = true }, true },
        { "a facilitation note", { .hasFacilitationNote = true }, true },
        { "claims, setting off", { .hasFactClaims = true }, false },
        { "claims, setting on", { .hasFactClaims = true, .factCheckDuringCalls = true }, true },
    };
    for (const Case &test : cases)
        EXPECT_EQ(HeadsUpWatch::showsBlock(test.inputs), test.shown) << test.name;
    EXPECT_EQ(HeadsUpWatch::emptyStateTitle(true), u"Nothing raised yet."_s);
    EXPECT_EQ(HeadsUpWatch::emptyStateTitle(false), u"Ridav uzivu appear while a call is recording."_s);
}

TEST(HeadsUpWatchTest, aScanMayRunOnlyOnAWatchedCallAndTheReasonIsAskedOnlyForAnIdleOpportunityScan)
{
    int asked = 0;
    // Builds a callable that returns the given reason and counts each time it is called. The count
    // is captured by reference, so it adds up over the whole test and shows whether canScan()
    // asked at all.
    const auto reason = [&asked](std::optional<QString> given) {
        return [&asked, given] {
            ++asked;
            return given;
        };
    };
    HeadsUpWatch::Inputs inputs = watching();
    EXPECT_TRUE(HeadsUpWatch::canScan(inputs, reason(u"never asked"_s)));
    inputs.opportunityIsRunning = true;
    EXPECT_TRUE(HeadsUpWatch::canScan(inputs, reason(u"never asked"_s))) << "the standard scan ignores it";
    EXPECT_EQ(asked, 0);

    // From here on the mode is the one that consults both the running flag and the reason.
    inputs.mode = BlindSpotMode::missedOpportunities;
    EXPECT_FALSE(HeadsUpWatch::canScan(inputs, reason(std::nullopt)));
    EXPECT_EQ(asked, 0) << "a running opportunity scan is enough";
    inputs.opportunityIsRunning = false;
    // A reason with a value blocks the scan and nullopt lets it run. These two calls are the first
    // to ask, which makes the count 2.
    EXPECT_FALSE(HeadsUpWatch::canScan(inputs, reason(u"Connect an app."_s)));
    EXPECT_TRUE(HeadsUpWatch::canScan(inputs, reason(std::nullopt)));
    EXPECT_EQ(asked, 2);

    // Each input lacks one step of a watched call: no recording, scans not enabled, or snoozed.
    // The reason is nullopt, so the refusal can come from the inputs alone.
    for (HeadsUpWatch::Inputs off : { HeadsUpWatch::Inputs {}, HeadsUpWatch::Inputs { .recording = true },
             HeadsUpWatch::Inputs { .recording = true, .blindSpotsEnabled = true, .snoozed = true } })
        EXPECT_FALSE(HeadsUpWatch::canScan(off, reason(std::nullopt)));
}

TEST(HeadsUpWatchTest, theIndicatorNeedsALiveLoopOnAWatchedCallAndTellsAScanFromWatching)
{
    HeadsUpWatch::Inputs inputs = watching();
    EXPECT_EQ(HeadsUpWatch::indicator(inputs), Indicator::watching);
    inputs.scanInFlight = true;
    EXPECT_EQ(HeadsUpWatch::indicator(inputs), Indicator::scanning);
    // scanInFlight is still true at this point, so a stopped loop outranks a scan in flight.
    inputs.loopRunning = false;
    EXPECT_EQ(HeadsUpWatch::indicator(inputs), Indicator::none);
    inputs = watching();
    inputs.snoozed = true;
    EXPECT_EQ(HeadsUpWatch::indicator(inputs), Indicator::none);
    EXPECT_EQ(HeadsUpWatch::indicatorHelp(Indicator::scanning), u"Scanning now"_s);
    EXPECT_EQ(HeadsUpWatch::indicatorHelp(Indicator::watching), u"Watching this call"_s);
    EXPECT_EQ(HeadsUpWatch::indicatorHelp(Indicator::none), QString());
    EXPECT_EQ(HeadsUpWatch::unreadTitle(2), u"2 new"_s);
    EXPECT_EQ(HeadsUpWatch::unreadHelp(2), u"2 new — click to mark as read"_s);
    EXPECT_EQ(HeadsUpWatch::unreadAccessibleName(2), u"2 new ridav uzivu, mark as read"_s);
}

TEST(HeadsUpWatchTest, earlierCardsFoldUpToTheFirstUnseenOneAndTheLastThreeAlwaysShow)
{
    struct Case
    {
        int count;
        std::optional<int> firstUnseen;
        bool expanded;
        int folded;
    };
    // The folded count is the smaller of the first unseen index and count - 3, and never below
    // zero. With 10 cards, first unseen 2 gives min(2, 7) = 2 and first unseen 9 gives min(9, 7) =
    // 7. With 4 cards all seen, 1 folds. An expanded list folds nothing.
    const Case cases[] = {
        { 0, std::nullopt, false, 0 },
        { 3, std::nullopt, false, 0 },
        { 4, std::nullopt, false, 1 },
        { 10, 2, false, 2 },
        { 10, 9, false, 7 },
        { 10, 0, false, 0 },
        { 10, std::nullopt, true, 0 },
    };
    for (const Case &test : cases) {
        const QList<Suggestion> list = cards(test.count);
        // The set starts with an id that no card in the list has. It must not count as unseen
        // here, or the cases without an unseen card would stop folding.
        QSet<QUuid> unseen { QUuid::createUuid() };
        if (test.firstUnseen) {
            // Every card from the first unseen one to the end is marked, as when new cards arrive
            // after the last read one.
            for (int index = *test.firstUnseen; index < test.count; ++index)
                unseen.insert(list[index].id);
        }
        EXPECT_EQ(SignalsList::foldedCount(list, unseen, test.expanded), test.folded)
            << test.count << " cards, first unseen " << test.firstUnseen.value_or(-1);
    }
    EXPECT_EQ(SignalsList::earlierLabel(1), u"1 earlier blind spot"_s);
    EXPECT_EQ(SignalsList::earlierLabel(7), u"7 earlier blind spots"_s);
    EXPECT_EQ(SignalsList::factCheckFlagLabel(1), u"1 fact to review"_s);
    EXPECT_EQ(SignalsList::factCheckFlagLabel(3), u"3 facts to review"_s);
}

TEST(HeadsUpWatchTest, aPlainStatusLineGivesWayToTheOpportunityLineButAFailureNeverDoes)
{
    // Both presentations are resolved with the same time and flags, so the failure message is the
    // one thing that differs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const BlindSpotPanelPresentation plain
        = BlindSpotPanelPresentation::resolve(true, false, true, true, false, std::nullopt, std::nullopt, now);
    const BlindSpotPanelPresentation failed
        = BlindSpotPanelPresentation::resolve(true, false, true, true, false, u"Scan failed."_s, std::nullopt, now);
    // The checks below rest on these two tones, so the test stops here if either is different.
    ASSERT_EQ(plain.tone, BlindSpotStatusTone::neutral);
    ASSERT_EQ(failed.tone, BlindSpotStatusTone::warning);
    EXPECT_TRUE(SignalsList::showsStatusLine(plain, std::nullopt));
    // The optional holds a null QString, so it has a value. Presence decides, not whether the text
    // is empty.
    EXPECT_FALSE(SignalsList::showsStatusLine(plain, QString())) << "an empty message counts as a value";
    EXPECT_TRUE(SignalsList::showsStatusLine(failed, u"Comparing with Notion…"_s));
    // A default presentation has no status line to show, even with no opportunity line competing
    // for the place.
    EXPECT_FALSE(SignalsList::showsStatusLine(BlindSpotPanelPresentation {}, std::nullopt));
}

} // namespace VELMORA_UNITY_ID
