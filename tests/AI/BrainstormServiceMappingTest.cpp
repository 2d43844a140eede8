/*
 * Feeds hand-made reply items through the mapping functions, without a network, and checks which
 * become cards and how their text is cleaned. The helpers at the top produce an item that would be
 * kept, and each case changes just the part it is about. Some defects drop the card, which shows
 * as an absent result; others keep it but turn it into plain advice. The quote rules apply to
 * covered entries as well, which come back as a filtered list.
 */
#include "AI/BrainstormService.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Item = BrainstormService::BackendResponse::Item;

// The quote cases depend on this wording: the accent in Café, the number without a comma, and the
// words around May.
const QString mappedTranscript = u"[mic] We will launch the beta in May if QA signs off on the build.\n"
                                 u"[system] The Café budget is 12000 dollars, approved by Dana last week.\n"_s;
// Five words and 22 characters, so it clears both length rules that the cases below probe.
const QString grounded = u"launch the beta in May"_s;

// Both sources used below share this text, so an excerpt resolves against either id and only the
// age sets them apart.
OpportunityEvidenceSource mappedSource(const QString &id, std::optional<double> staleAge = std::nullopt)
{
    return { id, u"drive"_s, u"Drive"_s, u"read"_s, u"Forecast: the beta ships in May with 3 pilots."_s, 1000.0,
        std::nullopt, staleAge, std::nullopt };
}

// The defaults give a card that is kept. Passing std::nullopt as evidence is different from
// leaving the argument out, which uses the good quote.
Item mappedItem(QString kind = u"risk"_s, std::optional<QString> evidence = grounded)
{
    Item item;
    item.title = u"Beta date"_s;
    item.kind = std::move(kind);
    item.evidence = std::move(evidence);
    return item;
}

std::optional<Suggestion> mapped(
    const Item &item, const QList<OpportunityEvidenceSource> &sources = {}, const CallAnalysisProfile &profile = {})
{
    return BrainstormService::map(item, mappedTranscript, profile, sources);
}

TEST(BrainstormMapping, aCardMustQuoteTheScannedTranscript)
{
    struct Case
    {
        const char *name;
        std::optional<QString> evidence;
        bool kept;
    };
    // Case, accents and punctuation between words are ignored, but a comma inside a number still
    // makes a difference. Being found is not enough: "the beta" stands in the transcript and is
    // refused, and "in May if" has three words but only 9 characters.
    const Case cases[] = {
        { "absent", std::nullopt, false },
        { "empty", u""_s, false },
        { "two words, found verbatim", u"the beta"_s, false },
        { "three words under 12 characters", u"in May if"_s, false },
        { "case, accents and punctuation differ", u"the CAFE budget -- is 12000 dollars"_s, true },
        { "a thousands comma the transcript lacks", u"budget is 12,000 dollars"_s, false },
        { "not said", u"we will cancel the beta"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapped(mappedItem(u"risk"_s, c.evidence)).has_value(), c.kept);
    }

    // Sixty words make a quote of 409 characters. The mapped helper is bound to the shared
    // transcript, so map is called directly with one that contains this quote.
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words.append(u"word%1"_s.arg(i));
    const QString longQuote = words.join(u' ');
    EXPECT_TRUE(BrainstormService::map(mappedItem(u"risk"_s, longQuote), u"said: "_s + longQuote + u"."_s, {}, {}))
        << "a long quote is not refused for its length";

    // A good quote does not save a card without a title, and a title of blanks counts as none.
    Item untitled = mappedItem();
    untitled.title = u"  \n"_s;
    EXPECT_FALSE(mapped(untitled));
    untitled.title = std::nullopt;
    EXPECT_FALSE(mapped(untitled));
}

TEST(BrainstormMapping, kindsAndHunchFieldsFollowTheirRules)
{
    struct Case
    {
        std::optional<QString> kind;
        SuggestionKind expected;
    };
    // Kinds are matched exactly: a capital letter or a blank in place of the underscore falls back
    // to advice. The card itself is kept.
    const Case cases[] = {
        { u"question"_s, SuggestionKind::question }, { u"missing_info"_s, SuggestionKind::missingInfo },
        { u"Question"_s, SuggestionKind::advice }, { u"missing info"_s, SuggestionKind::advice },
        { std::nullopt, SuggestionKind::advice }, { u"hypothesis"_s, SuggestionKind::advice }, // no claim or test
    };
    for (const Case &c : cases) {
        Item item = mappedItem();
        item.kind = c.kind;
        EXPECT_EQ(mapped(item)->kind, c.expected) << c.kind.value_or(u"(absent)"_s).toStdString();
    }

    // A hunch needs both a claim and a cheap test. The cost is optional: when blank it becomes
    // absent and the kind stays. Outer blanks are trimmed from the title, quote, claim and test.
    Item hunch = mappedItem(u"hypothesis"_s);
    hunch.title = u"  Beta date  "_s;
    hunch.detail = u"   "_s;
    hunch.evidence = u"  "_s + grounded + u"\n"_s;
    hunch.claim = u" May is too early "_s;
    hunch.cheapTest = u" ask QA "_s;
    hunch.costOfMissing = u"  "_s;
    const Suggestion kept = *mapped(hunch);
    EXPECT_EQ(kept.kind, SuggestionKind::hypothesis);
    EXPECT_EQ(kept.title, u"Beta date"_s);
    EXPECT_EQ(kept.detail, u"   "_s) << "the detail is kept as received";
    EXPECT_EQ(kept.evidence, grounded);
    EXPECT_EQ(kept.claim, u"May is too early"_s);
    EXPECT_EQ(kept.cheapTest, u"ask QA"_s);
    EXPECT_FALSE(kept.costOfMissing);
    // The default profile is not written onto the card; compare the end of this test, where a
    // changed one is.
    EXPECT_FALSE(kept.analysisProfile || kept.citations || kept.evidenceTimestamp || kept.coveredAt);
    EXPECT_NE(mapped(hunch)->id, kept.id) << "every card gets a new id";

    // A blank test counts as missing. The card survives as advice but loses its claim too, so no
    // card of another kind carries half a hunch.
    hunch.cheapTest = u" "_s;
    const Suggestion demoted = *mapped(hunch);
    EXPECT_EQ(demoted.kind, SuggestionKind::advice);
    EXPECT_FALSE(demoted.claim || demoted.cheapTest);

    // Other kinds drop the three hunch fields even when the reply fills them in.
    Item risk = mappedItem();
    risk.claim = u"c"_s;
    risk.cheapTest = u"t"_s;
    risk.costOfMissing = u"m"_s;
    const Suggestion plain = *mapped(risk);
    EXPECT_FALSE(plain.claim || plain.cheapTest || plain.costOfMissing);
    // A missing detail becomes empty text. QString compares null and empty as equal, so this does
    // not tell them apart.
    EXPECT_EQ(plain.detail, QString());

    CallAnalysisProfile profile;
    profile.lens = CallAnalysisLens::decisions;
    EXPECT_EQ(mapped(risk, {}, profile)->analysisProfile, profile);
}

TEST(BrainstormMapping, everyCitationMustResolveAgainstTheSourcesSent)
{
    const OpportunityCitationReference good { u"s1"_s, u"the beta ships in May"_s };
    const auto cited = [](QString kind, QList<OpportunityCitationReference> references) {
        // Read before kind is moved from. A hunch also needs its claim and test here, or it would
        // be demoted to advice and the stale-data cases would check the wrong kind.
        const bool hunch = kind == u"hypothesis"_s;
        Item item = mappedItem(std::move(kind));
        if (hunch) {
            item.claim = u"c"_s;
            item.cheapTest = u"t"_s;
        }
        item.citations = std::move(references);
        return item;
    };
    const QList<OpportunityEvidenceSource> fresh { mappedSource(u"s1"_s), mappedSource(u"s2"_s) };

    const std::optional<Suggestion> once = mapped(cited(u"risk"_s, { good, good }), fresh);
    ASSERT_TRUE(once);
    ASSERT_TRUE(once->citations);
    EXPECT_EQ(once->citations->size(), 1) << "a repeated reference counts once";
    EXPECT_FALSE(mapped(cited(u"risk"_s, { good, { u"s9"_s, u"the beta ships in May"_s } }), fresh))
        << "one reference that does not resolve loses the card";
    EXPECT_FALSE(mapped(cited(u"risk"_s, { good }), {})) << "no sources were sent";
    EXPECT_TRUE(mapped(cited(u"risk"_s, {}), {})) << "an empty list cites nothing";
    // Six different excerpts, each present in the source text, so none is merged as a duplicate
    // and only the count separates the two calls.
    QList<OpportunityCitationReference> six;
    for (const QString &excerpt : { u"Forecast: the beta"_s, u"the beta ships"_s, u"beta ships in May"_s,
             u"ships in May with"_s, u"in May with 3 pilots"_s, u"with 3 pilots."_s })
        six.append({ u"s1"_s, excerpt });
    EXPECT_TRUE(mapped(cited(u"risk"_s, six.mid(0, 5)), fresh));
    EXPECT_FALSE(mapped(cited(u"risk"_s, six), fresh)) << "more than five references are not resolved at all";

    // Resting only on stale connector data: only a question or a hunch survives.
    const QList<OpportunityEvidenceSource> stale { mappedSource(u"s1"_s, 600.0), mappedSource(u"s2"_s, 0.0) };
    const OpportunityCitationReference staleRef { u"s1"_s, u"the beta ships in May"_s };
    const OpportunityCitationReference freshRef { u"s2"_s, u"the beta ships in May"_s };
    for (const QString &kind : { u"risk"_s, u"advice"_s, u"missing_info"_s })
        EXPECT_FALSE(mapped(cited(kind, { staleRef }), stale)) << kind.toStdString();
    for (const QString &kind : { u"question"_s, u"hypothesis"_s }) {
        const std::optional<Suggestion> card = mapped(cited(kind, { staleRef }), stale);
        ASSERT_TRUE(card) << kind.toStdString();
        // The age goes with the citation onto the surviving card.
        EXPECT_EQ(card->citations->constFirst().staleAge, 600.0);
    }
    EXPECT_TRUE(mapped(cited(u"risk"_s, { staleRef, freshRef }), stale)) << "one fresh citation keeps any kind";
}

TEST(BrainstormMapping, coveredEntriesNeedATitleAndAGroundedQuote)
{
    using Covered = BrainstormService::BackendResponse::Covered;
    const QList<Covered> entries {
        { u"  Beta date \n"_s, u"  launch the beta in MAY "_s },
        { u"No quote"_s, std::nullopt },
        { u"Blank quote"_s, u"  "_s },
        { u"Not said"_s, u"we will cancel the beta"_s },
        { u"   "_s, grounded },
        { std::nullopt, grounded },
        { u"Budget"_s, u"budget is 12000 dollars"_s },
    };
    // Order is kept and outer blanks go, but the quote keeps the capitals of the reply, "MAY",
    // although it was matched without regard to case.
    EXPECT_EQ(BrainstormService::coveredItems(entries, mappedTranscript),
        (QList<BrainstormService::CoveredItem> {
            { u"Beta date"_s, u"launch the beta in MAY"_s }, { u"Budget"_s, u"budget is 12000 dollars"_s } }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
