/*
 * These tests pin the wording and the show-or-hide choices of a blind-spot card: its covered line,
 * quote row, citation sources, test block, buttons and kind labels. Small builders make a
 * `Suggestion` or citation with just the fields a test cares about, and the rest stay at their
 * defaults. Functions that can leave a part out return an empty optional, so "nothing to show" is
 * compared with `std::nullopt`, apart from text that is merely empty. Expected strings are spelled
 * out in full, so a change of punctuation, quote marks or spacing fails here.
 */
#include "Presentation/BlindSpotCardText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::BlindSpotCardText;
using namespace Qt::StringLiterals;

namespace {

// Passed explicitly to the functions that format dates, so the month name, the order of the date
// and the 12-hour clock don't depend on the settings of the machine running the tests.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// `coveredAt` is what makes the card covered; the evidence is separate and may be absent. The
// current time will do because no expectation reads its value.
Suggestion coveredCard(std::optional<QString> coveredEvidence)
{
    Suggestion card { .title = u"Ask about the budget"_s };
    card.coveredAt = QDateTime::currentDateTimeUtc();
    card.coveredEvidence = std::move(coveredEvidence);
    return card;
}

// Leaving out `cost` gives an empty optional, which differs from passing an empty `QString`; the
// tests below use both.
Suggestion hunch(std::optional<QString> claim, std::optional<QString> test, std::optional<QString> cost = {})
{
    return Suggestion { .title = u"They may lack sign-off"_s,
        .kind = SuggestionKind::hypothesis,
        .claim = std::move(claim),
        .cheapTest = std::move(test),
        .costOfMissing = std::move(cost) };
}

OpportunityCitation citation(std::optional<QString> url)
{
    OpportunityCitation made;
    made.providerName = u"Notion"_s;
    made.excerpt = u"Budget frozen until Q3"_s;
    // The date and time are read in the machine's local zone before becoming seconds. The expected
    // "3:07" therefore holds in whatever zone the tests run, as long as the formatter turns the
    // seconds back into local time.
    made.retrievedAt = QDateTime(QDate(2026, 3, 4), QTime(15, 7)).toSecsSinceEpoch();
    made.url = std::move(url);
    return made;
}

} // namespace

TEST(BlindSpotCardText, coveredCardsShowTheirEvidenceOnlyWhenItIsKnownAndNotHidden)
{
    EXPECT_EQ(coveredLine(coveredCard(std::nullopt), false), std::nullopt);
    // An optional that holds an empty string still counts as known evidence, so the line appears
    // with nothing between its quote marks. `std::nullopt` in the line before gives no line at
    // all.
    EXPECT_EQ(coveredLine(coveredCard(QString()), false), u"Covered: “”"_s);
    EXPECT_EQ(coveredLine(coveredCard(u"We have 40k"_s), false), u"Covered: “We have 40k”"_s);
    EXPECT_EQ(coveredLine(coveredCard(u"We have 40k"_s), true), std::nullopt);
    // The spoken label takes no hide flag and drops the quote marks that the visible line has.
    EXPECT_EQ(coveredAccessibleLabel(coveredCard(u"We have 40k"_s)), u"Covered on the call: We have 40k"_s);
    EXPECT_EQ(coveredLine(Suggestion { .coveredEvidence = u"said"_s }, false), std::nullopt); // not covered

    // The cover button needs an action and an open card.
    EXPECT_TRUE(showsCoverButton(Suggestion {}, true));
    EXPECT_FALSE(showsCoverButton(Suggestion {}, false));
    EXPECT_FALSE(showsCoverButton(coveredCard(std::nullopt), true));
}

TEST(BlindSpotCardText, theQuoteRowKeepsEvidenceAsStoredAndSkipsBlankOrHiddenEvidence)
{
    // Blank evidence is skipped, but trimming is just for that decision: the row with outer spaces
    // keeps them inside the quote marks.
    const struct
    {
        std::optional<QString> evidence;
        bool hide;
        std::optional<QString> quoted;
    } cases[] = {
        { std::nullopt, false, std::nullopt },
        { u" \n\t"_s, false, std::nullopt },
        { u"  we ship in May "_s, false, u"“  we ship in May ”"_s },
        { u"we ship in May"_s, true, std::nullopt },
    };
    for (const auto &c : cases) {
        const auto made = quote(Suggestion { .evidence = c.evidence }, c.hide, kEnglish);
        // Both branches become an optional string, so a missing quote and a wrong quote fail
        // through the same comparison.
        EXPECT_EQ(made ? std::optional(made->quoted) : std::nullopt, c.quoted);
        if (made) {
            // These cards have no `evidenceTimestamp`, and without one there is no header.
            EXPECT_EQ(made->header, std::nullopt);
            EXPECT_EQ(made->accessibleLabel, u"Quoted from the call: "_s + *c.evidence);
        }
    }

    Suggestion stamped { .evidence = u"we ship in May"_s };
    stamped.evidenceTimestamp = QDateTime(QDate(2026, 3, 4), QTime(14, 5, 9));
    // `quote` returns a temporary, so the header is copied out of it; a reference to the member
    // would dangle after this statement.
    const auto header = quote(stamped, false, kEnglish)->header;
    // Has to be an ASSERT, since the next check dereferences the header. 14:05:09 is expected as
    // 2:05:09 with PM.
    ASSERT_TRUE(header);
    // Time of day with seconds, no date; the space before "PM" differs between locale data versions.
    EXPECT_TRUE(header->startsWith(u"From the call · 2:05:09"_s) && header->endsWith(u"PM"_s)) << header->toStdString();
}

TEST(BlindSpotCardText, sourcesLinkOnlySafeAddressesAndKeepTheirOtherLines)
{
    // The first row shows that a fragment survives in the link. The rows after the missing address
    // each break one condition: plain http, a user name and password, a query, another scheme, and
    // an https address with no host.
    const struct
    {
        std::optional<QString> url;
        std::optional<QUrl> link;
    } cases[] = {
        { u"https://notion.so/page#part"_s, QUrl(u"https://notion.so/page#part"_s) },
        { std::nullopt, std::nullopt },
        { u"http://notion.so/page"_s, std::nullopt },
        { u"https://me:pw@notion.so/page"_s, std::nullopt },
        { u"https://notion.so/page?id=1"_s, std::nullopt },
        { u"javascript:alert(1)"_s, std::nullopt },
        { u"https:///nohost"_s, std::nullopt },
    };
    for (const auto &c : cases) {
        Suggestion card;
        card.citations = QList { citation(c.url) };
        const QList<Source> made = sources(card, kEnglish);
        // A refused address costs the source its link, not its row. The size is asserted first
        // because the checks below index the list.
        ASSERT_EQ(made.size(), 1);
        EXPECT_EQ(made[0].link, c.link) << c.url.value_or(u"(none)"_s).toStdString();
        EXPECT_EQ(made[0].providerName, u"Notion"_s);
        EXPECT_EQ(made[0].excerpt, u"“Budget frozen until Q3”"_s);
        EXPECT_TRUE(made[0].checked.startsWith(u"Checked Mar 4, 2026, 3:07"_s)) << made[0].checked.toStdString();
        EXPECT_EQ(made[0].reportingWindow, std::nullopt);
    }

    OpportunityCitation stale = citation(std::nullopt);
    // Any prefix check would miss this: a set stale age adds a suffix to the same `checked` text,
    // after the date.
    stale.staleAge = 3600;
    stale.reportingWindow = u"last 30 days"_s;
    Suggestion card;
    card.citations = QList { stale };
    // `value(0)` gives a default-constructed `Source` if the list is empty, so a missing row shows
    // up as failed expectations, not as an out-of-range access.
    const Source made = sources(card, kEnglish).value(0);
    EXPECT_TRUE(made.checked.endsWith(u" · Cached evidence"_s));
    EXPECT_EQ(made.reportingWindow, u"Reporting window: last 30 days"_s);

    card.citations = QList<OpportunityCitation> {};
    EXPECT_TRUE(sources(card, kEnglish).isEmpty());
}

TEST(BlindSpotCardText, onlyATestableHunchHasATestBlockAndACopyButton)
{
    // The test sentence appears twice in the block: bare, and again with a spoken prefix. The cost
    // goes last, with its own prefix.
    EXPECT_EQ(testBlock(hunch(u"No sign-off yet"_s, u"Who else signs?"_s, u"We lose a quarter"_s)),
        (TestBlock { u"No sign-off yet"_s, u"Who else signs?"_s, u"Say this to test it: Who else signs?"_s,
            u"If wrong: We lose a quarter"_s }));
    // An empty cost drops the "If wrong" line but leaves the block in place; the outer spaces
    // around the test don't prevent it either.
    EXPECT_EQ(testBlock(hunch(u"No sign-off yet"_s, u" Who else signs? "_s, QString()))->ifWrong, std::nullopt);
    EXPECT_TRUE(showsCopyButton(hunch(u"No sign-off yet"_s, u"Who else signs?"_s)));

    // Claim and test must both hold more than whitespace: the three hunches have a blank claim, a
    // blank test and an absent claim. The copy button follows the same condition as the block.
    for (const Suggestion &untestable : { hunch(u"  "_s, u"Who else signs?"_s), hunch(u"No sign-off"_s, u"\n"_s),
             hunch(std::nullopt, u"Who else signs?"_s) }) {
        EXPECT_EQ(testBlock(untestable), std::nullopt);
        EXPECT_FALSE(showsCopyButton(untestable));
    }
    // Both texts stay filled in and just the kind changes, so this proves that the kind alone can
    // rule the block out.
    Suggestion risk = hunch(u"No sign-off yet"_s, u"Who else signs?"_s);
    risk.kind = SuggestionKind::risk;
    EXPECT_EQ(testBlock(risk), std::nullopt);

    EXPECT_EQ(copyLabel(false), u"Copy the test"_s);
    EXPECT_EQ(copyLabel(true), u"Copied"_s);
    EXPECT_EQ(copySymbol(true), u"checkmark"_s);
}

TEST(BlindSpotCardText, kindsHaveUpperCasedLabelsAndTheirSymbols)
{
    // Labels can't be derived by upper-casing the enumerator: `missingInfo` reads MISSING and
    // `hypothesis` reads HUNCH. A new kind needs its own row, because the loop covers just what is
    // listed.
    const struct
    {
        SuggestionKind kind;
        QString label;
        QString symbol;
    } cases[] = {
        { SuggestionKind::question, u"ASK"_s, u"questionmark.bubble"_s },
        { SuggestionKind::risk, u"RISK"_s, u"exclamationmark.triangle"_s },
        { SuggestionKind::missingInfo, u"MISSING"_s, u"magnifyingglass"_s },
        { SuggestionKind::advice, u"ADVICE"_s, u"lightbulb"_s },
        { SuggestionKind::hypothesis, u"HUNCH"_s, u"binoculars.fill"_s },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kindLabel(c.kind), c.label);
        EXPECT_EQ(kindSymbol(c.kind), c.symbol);
    }
}

} // namespace VELMORA_UNITY_ID
