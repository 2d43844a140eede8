/*
 * Checks how generated artifacts are held against the transcript they came from, and how
 * quantities are reduced to one comparable text. For each artifact, validate() lists the
 * violations and downgrade() returns a copy with the doubtful parts removed or flagged, so the
 * tests run both on the same input. Owner and quote checks depend on the shared transcript below,
 * and rewording it changes many expected results.
 */
#include "Models/AI/ArtifactValidator.h"
#include "Models/AI/NumbersGuard.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace AV = ArtifactValidator;
using Violation = AV::Violation;

// The curly apostrophe, straight quotes and ellipsis character are deliberate test material:
// quotes further down spell them differently and must still match. "Ed" occurs as a word only in
// "Ed's", and inside "need".
const QString transcript = u"[09:41:07][You] We’ll ship the \"beta\" on Friday… no later.\n"
                           u"[09:41:12][Other speaker] Maria: I need the budget by Monday. Ed's team reviews it.\n"_s;

TEST(ArtifactValidatorNormalize, foldsCaseQuotesEllipsesSpacesAndOuterPunctuation)
{
    // Quote marks vanish without leaving a space, so "We’ll" becomes "well" and two quoted letters
    // join as "xy". Spaces are collapsed after that, or "b ' c" would keep two. Punctuation is
    // stripped at the ends only: the comma in "hello, world" and the inner dash stay.
    const std::pair<QString, QString> cases[] = {
        { u"  «Hello,  World!»  "_s, u"hello, world"_s },
        { u"“We’ll SHIP”…"_s, u"well ship"_s },
        { u"a\n\t b ' c"_s, u"a b c"_s },
        { u"`x`\"y\""_s, u"xy"_s },
        { u"...!?"_s, u""_s },
        { u"Ünïcode — Ω."_s, u"ünïcode — ω"_s },
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(AV::normalize(input), expected) << input.toStdString();
}

TEST(ArtifactValidatorOwner, groundsFlagsAndWholeWordMentionsOnly)
{
    struct Case
    {
        std::optional<QString> owner;
        bool grounded;
    };
    // No owner, bracketed flags and "open" in any case make no claim about a person, so they pass.
    // Anything else needs a whole-word mention, and any word will do, even "need". "!!" fails
    // although an empty owner passes, since nothing searchable remains of it.
    const Case cases[] = {
        { std::nullopt, true },
        { u""_s, true },
        { u"[OWNER?]"_s, true },
        { u"  [anyone]"_s, true },
        { u"OPEN"_s, true },
        { u"oPeN"_s, true },
        { u"Maria"_s, true },
        { u"maria rossi"_s, true }, // the first name is enough
        { u"MA"_s, false },
        { u"Ma Rossi"_s, false }, // a two-letter first word does not count
        { u"Ed"_s, true }, // as "Ed's"
        { u"need"_s, true },
        // Substrings of other words are no mention: "Ed" in "need", "Ria" in "Maria".
        { u"Ria"_s, false },
        { u"eed"_s, false },
        { u"Fri"_s, false },
        { u"!!"_s, false },
        { u"Bob"_s, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(AV::ownerIsGrounded(c.owner, transcript), c.grounded) << c.owner.value_or(u"<none>"_s).toStdString();
    // Here "Ed" occurs only inside "need"; in the next line the colon ends the word, so it counts.
    EXPECT_FALSE(AV::ownerIsGrounded(u"Ed"_s, u"We need it"_s));
    EXPECT_TRUE(AV::ownerIsGrounded(u"Ed"_s, u"Ed: fine"_s));
}

TEST(ArtifactValidatorTasks, reportsEmptyTasksAndUngroundedOwnersAndDowngrades)
{
    TasksArtifact none;
    none.slackSummary = u"nothing"_s;
    EXPECT_EQ(AV::validate(none, transcript), (QList<Violation> { { u"items"_s, u"no action items extracted"_s } }));
    // Downgrading cannot invent tasks, so an empty list still fails validation afterwards.
    EXPECT_EQ(AV::downgrade(none, transcript), none);

    TasksArtifact tasks;
    tasks.dacis = QList<TasksArtifact::Daci> { { u"Ship"_s, u"Bob"_s, {}, {}, {} } };
    // The second item breaks two rules and yields two violations. Bob in the DACI entry yields
    // none, because the owner check covers the items.
    tasks.items = { { u"Budget"_s, u"Maria"_s }, { u"  \n"_s, u"Bob"_s }, { u"Review"_s, u"Ria"_s },
        { u"Ship"_s, u"[OWNER?]"_s, u"[DUE?]"_s } };
    EXPECT_EQ(AV::validate(tasks, transcript),
        (QList<Violation> { { u"items[1].task"_s, u"empty task"_s },
            { u"items[1].owner"_s, u"owner \"Bob\" was never mentioned — use [OWNER?]"_s },
            { u"items[2].owner"_s, u"owner \"Ria\" was never mentioned — use [OWNER?]"_s } }));
    EXPECT_EQ(AV::validate(tasks, transcript)[0].text(), u"items[1].task: empty task"_s);

    // A blank task is removed with its owner, while an unmentioned owner is replaced by the flag.
    // Violation indexes refer to the input: "Review" is items[2] there but second in this result.
    const TasksArtifact downgraded = AV::downgrade(tasks, transcript);
    TasksArtifact expected = tasks;
    expected.items
        = { { u"Budget"_s, u"Maria"_s }, { u"Review"_s, u"[OWNER?]"_s }, { u"Ship"_s, u"[OWNER?]"_s, u"[DUE?]"_s } };
    EXPECT_EQ(downgraded, expected);
}

TEST(ArtifactValidatorSummary, checksTldrQuotesOwnersAndStatusesInOrder)
{
    SummaryArtifact summary;
    summary.tldr = { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s };
    summary.decisions = QList<SummaryArtifact::QuotedItem> {
        // Differs only in case, quote marks, the ellipsis and outer punctuation: verbatim.
        { u"Ship Friday"_s, u"“WE'LL SHIP THE BETA ON FRIDAY...”"_s, u"You"_s, u"09:41:07"_s },
        { u"Budget"_s, u"I need the budget by Tuesday"_s, u"Maria"_s, u"09:41:12"_s },
        { u"Short"_s, u"no quote"_s, u"Ed"_s, {} }, // 8 characters, not in the transcript
        { u"Shorter"_s, u"not said"_s.left(7), u"Ed"_s, {} }, // 7 characters: never checked
        { u"No quote"_s, u""_s, {}, {} },
    };
    // The first quote spans a newline and differs in case, and both are folded away. The second is
    // reported for its quote alone, not for Bob.
    summary.risks = QList<SummaryArtifact::QuotedItem> { { u"Late"_s, u"the budget\nby monday"_s, {}, {} },
        { u"Scope"_s, u"we might cut scope"_s, u"Bob"_s, {} } };
    summary.actions
        = QList<SummaryArtifact::Action> { { u"Budget"_s, u"Maria"_s }, { u"Review"_s, u"Ria"_s }, { u"Plan"_s, {} } };
    // Status is compared without regard to case, so "Kept" and "REOPENED" pass and keep their
    // spelling.
    summary.continuity = QList<SummaryArtifact::Continuity> { { u"Beta"_s, u"Kept"_s }, { u"Docs"_s, u"done"_s },
        { u"Ops"_s, u"REOPENED"_s } };
    summary.nextMeeting = u"Monday"_s;

    EXPECT_EQ(AV::validate(summary, transcript),
        (QList<Violation> {
            { u"tldr"_s, u"TL;DR must be at most 3 bullets"_s },
            { u"decisions[1].quote"_s, u"quote not found verbatim in the transcript"_s },
            { u"decisions[2].quote"_s, u"quote not found verbatim in the transcript"_s },
            { u"risks[1].quote"_s, u"quote not found verbatim in the transcript"_s },
            { u"actions[1].owner"_s, u"owner \"Ria\" was never mentioned"_s },
            { u"continuity[1].status"_s, u"status must be kept|slipped|reopened"_s },
        }));

    // Each repair differs: extra bullets are cut from the end, a failed quote is cleared with the
    // name beside it but keeps text and time, and an unmentioned owner is reset without a
    // placeholder. A continuity entry with an unknown status is dropped whole.
    SummaryArtifact expected = summary;
    expected.tldr = { u"a"_s, u"b"_s, u"c"_s };
    (*expected.decisions)[1] = { u"Budget"_s, {}, {}, u"09:41:12"_s };
    (*expected.decisions)[2] = { u"Short"_s, {}, {}, {} };
    (*expected.risks)[1] = { u"Scope"_s, {}, {}, {} };
    (*expected.actions)[1].owner.reset();
    expected.continuity = QList<SummaryArtifact::Continuity> { { u"Beta"_s, u"Kept"_s }, { u"Ops"_s, u"REOPENED"_s } };
    EXPECT_EQ(AV::downgrade(summary, transcript), expected);
}

TEST(ArtifactValidatorSummary, emptyTldrIsRequiredAndStaysEmpty)
{
    SummaryArtifact summary;
    EXPECT_EQ(AV::validate(summary, transcript), (QList<Violation> { { u"tldr"_s, u"TL;DR is required"_s } }));
    // Unlike a list that is too long, a missing TL;DR has no repair, so the artifact comes back
    // unchanged.
    EXPECT_EQ(AV::downgrade(summary, transcript), summary);
    summary.tldr = { u"one"_s };
    EXPECT_TRUE(AV::validate(summary, transcript).isEmpty());
}

TEST(NumbersGuardCanonical, writesOneTextPerQuantity)
{
    // Currency signs and thousands commas are dropped and suffixes multiplied out, so "€2bn" gives
    // 2000000000, while a percent sign stays because 12% is not 12. Fifteen digits are still
    // written in full; from 1e15 the exponent form takes over, with at least two exponent digits.
    // Text that is not a number, such as "1/3", "k" or a lone "$", is only lowercased and keeps
    // its spaces.
    const std::pair<QString, QString> cases[] = {
        { u"$1.5M"_s, u"1500000"_s },
        { u"1,500,000"_s, u"1500000"_s },
        { u"1.5 mm"_s, u"1500000"_s },
        { u"€2bn"_s, u"2000000000"_s },
        { u"£7K"_s, u"7000"_s },
        { u"12 %"_s, u"12%"_s },
        { u"0.5%"_s, u"0.5%"_s },
        { u"3.50"_s, u"3.5"_s },
        { u"-5m"_s, u"-5000000"_s },
        { u"+4"_s, u"4"_s },
        { u"0.1"_s, u"0.1"_s },
        { u"1e20"_s, u"1e+20"_s },
        { u"1e-7"_s, u"1e-07"_s },
        { u"999999999999999"_s, u"999999999999999"_s },
        { u"1000000000000000"_s, u"1e+15"_s },
        { u"2.5e15"_s, u"2.5e+15"_s },
        { u"1/3"_s, u"1/3"_s },
        { u"k"_s, u"k"_s },
        { u"About Ten"_s, u"about ten"_s },
        { u" Twelve "_s, u" twelve "_s },
        { u""_s, u""_s },
        { u"$"_s, u"$"_s },
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(NumbersGuard::canonical(input), expected) << input.toStdString();
    EXPECT_EQ(NumbersGuard::canonical(u"$1.5M"_s), NumbersGuard::canonical(u"1,500,000"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
