/*
 * Checks the pure functions that turn a fact check's state into what its sheet shows: which
 * content fills it, the web search row and its buttons, the caption, the consulted pages and the
 * claim cards. The helpers build claims and search reports with just the fields a case needs. Each
 * table row feeds one state through the functions, with no store or event loop, so the tests can
 * run in any order.
 */
#include "Presentation/FactCheckSheetText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace FactCheckSheetText;

namespace {

// Every claim has the same text, and the optional fields stay unset unless given, so a case
// differs from another only in what it names.
FactClaim claim(FactClaim::Status status, std::optional<QString> provenance = std::nullopt,
    std::optional<QString> sourceUrl = std::nullopt)
{
    FactClaim made;
    made.text = u"Revenue was 4 million"_s;
    made.status = status;
    made.provenance = std::move(provenance);
    made.sourceUrl = std::move(sourceUrl);
    return made;
}

// A search that ran over the given number of pages, each with its own address and no title. Zero
// gives an empty list, not an unset one, which is how "Searched 0 web sources" is reached.
FactCheckWebSearchOutcome ran(int sources)
{
    FactCheckWebSearchOutcome search;
    search.ran = true;
    QList<FactCheckWebSearchOutcome::Source> list;
    for (int index = 0; index < sources; ++index)
        list.append({ u"https://example.com/%1"_s.arg(index), std::nullopt });
    search.sources = list;
    return search;
}

// The flag is optional because a report may leave it out. Unset and false must both read as a
// search that did not run.
FactCheckWebSearchOutcome notRun(std::optional<bool> ranFlag, std::optional<QString> reason)
{
    FactCheckWebSearchOutcome search;
    search.ran = ranFlag;
    search.reason = std::move(reason);
    return search;
}

TEST(FactCheckSheetText, theFirstMatchingStateFillsTheSheet)
{
    // The rows fix the precedence: claims win over running and over an error, running wins over an
    // error, and an error wins over the empty state. An error counts by being present, so an empty
    // string still gives the failed content.
    const QList<FactClaim> claims { claim(FactClaim::Status::verified) };
    const struct
    {
        const char *name;
        State state;
        Content expected;
    } cases[] = {
        { "running beats an error", { true, {}, u"Boom"_s, std::nullopt }, Content::running },
        { "running with claims shows them", { true, claims, std::nullopt, std::nullopt }, Content::results },
        { "an empty error still fails", { false, {}, QString(), std::nullopt }, Content::failed },
        { "claims beat an error", { false, claims, u"Boom"_s, std::nullopt }, Content::results },
        { "nothing at all", { false, {}, std::nullopt, ran(2) }, Content::empty },
    };
    for (const auto &c : cases)
        EXPECT_EQ(content(c.state), c.expected) << c.name;
}

TEST(FactCheckSheetText, theWebRowFollowsTheLanesReport)
{
    // Three claims with web addresses of which one counts as settled: the second has "Web" instead
    // of "web" as provenance, and needsContext is no verdict that settles a claim. That gives
    // "settled 1".
    const QList<FactClaim> settledOne { claim(FactClaim::Status::verified, u"web"_s, u"https://example.com/a"_s),
        claim(FactClaim::Status::contradicted, u"Web"_s, u"https://example.com/b"_s),
        claim(FactClaim::Status::needsContext, u"web"_s, u"https://example.com/c"_s) };
    const struct
    {
        const char *name;
        std::optional<FactCheckWebSearchOutcome> search;
        QList<FactClaim> claims;
        // Unset means no row at all. The flag inside is true in the rows where no search ran and
        // false where pages were searched, even when there were none.
        std::optional<WebStatus> status;
        // Whether verifying is offered while no check runs. Only a search that did not run and
        // whose reason says "not configured", in whatever letter case, turns it off.
        bool verify;
    } cases[] = {
        { "no report", std::nullopt, {}, std::nullopt, true },
        { "seven pages, nothing settled", ran(7), {},
            WebStatus { u"Searched 7 web sources — none settled a claim"_s, false }, true },
        { "one page, one settled", ran(1), settledOne, WebStatus { u"Searched 1 web sources — settled 1"_s, false },
            true },
        { "no pages", ran(0), {}, WebStatus { u"Searched 0 web sources — none settled a claim"_s, false }, true },
        { "not configured", notRun(false, u"Web search is NOT Configured on this server"_s), {},
            WebStatus { u"Web search is NOT Configured on this server"_s, true }, false },
        { "ran despite that reason",
            [] {
                // The reason matters only when the search did not run, so this one still reports
                // its 0 pages and leaves verifying on.
                FactCheckWebSearchOutcome search = ran(0);
                search.reason = u"not configured"_s;
                return search;
            }(),
            {}, WebStatus { u"Searched 0 web sources — none settled a claim"_s, false }, true },
        { "no flag, no reason", notRun(std::nullopt, std::nullopt), {},
            WebStatus { u"No web search ran for this check."_s, true }, true },
        { "an empty reason", notRun(false, QString()), {}, WebStatus { u"No web search ran for this check."_s, true },
            true },
    };
    for (const auto &c : cases) {
        const State state { false, c.claims, std::nullopt, c.search };
        EXPECT_EQ(webStatus(state), c.status) << c.name;
        EXPECT_EQ(verifyEnabled(state), c.verify) << c.name;
        // The help names the absent provider exactly in the case that disables verifying, so the
        // text and the button cannot disagree.
        EXPECT_EQ(verifyHelp(c.search).startsWith(u"This server has no web search provider"_s), !c.verify) << c.name;
        // The same report with a check under way disables verifying whatever the report says.
        EXPECT_FALSE(verifyEnabled(State { true, c.claims, std::nullopt, c.search })) << c.name << " while running";
    }
    EXPECT_TRUE(retryEnabled(State {}));
    EXPECT_FALSE(retryEnabled(State { .checking = true }));

    EXPECT_EQ(caption(ran(1)),
        u"Claims from the transcript, checked against the context you added for this call and against the web pages "
        u"listed below."_s);
    // No report and a report of a search that did not run share one caption, which must not claim
    // that web pages were used.
    for (const std::optional<FactCheckWebSearchOutcome> &search :
        { std::optional<FactCheckWebSearchOutcome>(), std::optional(notRun(false, u"x"_s)) })
        EXPECT_EQ(caption(search),
            u"Claims from the transcript, checked only against the context you added for this call."_s);
}

TEST(FactCheckSheetText, consultedPagesAreTheLinkableOnesAmongTheFirstFive)
{
    // The limit of five applies before the unusable entries are dropped. Of the first five, one
    // has no address, one is plain http and one is a script, so two links remain, and the sixth
    // does not move up although its address is good.
    FactCheckWebSearchOutcome search;
    search.ran = true;
    search.sources = QList<FactCheckWebSearchOutcome::Source> {
        { u"https://example.com/report"_s, u"Annual report"_s },
        { std::nullopt, u"No address"_s },
        { u"http://plain.example.com/page"_s, u"Not https"_s },
        { u"https://news.example.org/a"_s, QString() },
        { u"javascript:alert(1)"_s, u"Script"_s },
        { u"https://sixth.example.com/"_s, u"Beyond the fifth"_s },
    };
    const QList<Link> links = consultedSources(search);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].label, u"Annual report"_s);
    EXPECT_EQ(links[0].url, QUrl(u"https://example.com/report"_s));
    EXPECT_EQ(links[0].help, u"https://example.com/report"_s);
    EXPECT_EQ(links[1].label, u"news.example.org"_s) << "an empty title gives the host";
    // The row counts the whole report, 6 here, while the list links 2 of them.
    EXPECT_EQ(
        webStatus(State { false, {}, std::nullopt, search })->text, u"Searched 6 web sources — none settled a claim"_s)
        << "every source counts";

    search.ran = false;
    EXPECT_TRUE(consultedSources(search).isEmpty()) << "only a lane that ran lists its pages";
    // An address must be https with a host. User info, a query, an empty host and a space in the
    // host each make it unopenable.
    for (const char *bad : { "https://user@example.com/", "https://example.com/?q=1", "https:///path", "not a url",
             "https://exa mple.com" })
        EXPECT_FALSE(openableURL(QString::fromLatin1(bad))) << bad;
}

TEST(FactCheckSheetText, aCardShowsOnlyTheLinesItsClaimHas)
{
    const struct
    {
        FactClaim::Status status;
        const char *badge;
        Tone tone;
    } verdicts[] = {
        { FactClaim::Status::verified, "VERIFIED", Tone::verified },
        { FactClaim::Status::contradicted, "CONTRADICTED", Tone::danger },
        { FactClaim::Status::needsContext, "NEEDS SOURCE", Tone::amber },
        { FactClaim::Status::unverifiable, "NOT CHECKABLE", Tone::muted },
        { FactClaim::Status::inconsistent, "DOESN'T ADD UP", Tone::danger },
    };
    // A claim with only a text and a status shows its badge, tone and text, and none of the
    // optional lines.
    for (const auto &v : verdicts) {
        const Card bare = card(claim(v.status));
        EXPECT_EQ(bare.badge, QString::fromLatin1(v.badge));
        EXPECT_EQ(bare.tone, v.tone);
        EXPECT_FALSE(
            bare.web || bare.confidence || bare.explanation || bare.quote || bare.link || bare.counterQuestion);
        EXPECT_EQ(bare.text, u"Revenue was 4 million"_s);
    }

    // The opposite of the bare claim: all optional lines are filled. Without a source title the
    // link is labelled with the host, and a title set later replaces it.
    FactClaim full = claim(FactClaim::Status::contradicted, u"web"_s, u"https://example.com/q3"_s);
    full.explanation = u"The report says 3.2 million."_s;
    full.source = u"Q3 revenue: 3.2M"_s;
    full.confidence = FactClaim::Confidence::medium;
    full.counterQuestion = u"Which quarter?"_s;
    const Card shown = card(full);
    EXPECT_TRUE(shown.web);
    EXPECT_EQ(shown.confidence, u"Medium"_s);
    EXPECT_EQ(shown.quote, u"\u201CQ3 revenue: 3.2M\u201D"_s);
    ASSERT_TRUE(shown.link);
    EXPECT_EQ(shown.link->label, u"example.com"_s);
    EXPECT_EQ(shown.counterQuestion, u"Which quarter?"_s);
    full.sourceTitle = u"Q3 report"_s;
    EXPECT_EQ(card(full).link->label, u"Q3 report"_s);

    // The web mark and the link both depend on the exact provenance "web", so "Web" loses both
    // even with a good address.
    EXPECT_FALSE(card(claim(FactClaim::Status::verified, u"Web"_s, u"https://example.com/q3"_s)).web)
        << "provenance matches in its own case only";
    EXPECT_FALSE(card(claim(FactClaim::Status::verified, u"Web"_s, u"https://example.com/q3"_s)).link);
    EXPECT_FALSE(card(claim(FactClaim::Status::verified, u"web"_s)).link);
    EXPECT_FALSE(card(claim(FactClaim::Status::verified, u"web"_s, u"ftp://example.com/q3"_s)).link);
    // Mark and link are separate: an address that cannot be opened removes the link but keeps the
    // web mark.
    EXPECT_EQ(card(claim(FactClaim::Status::verified, u"web"_s, u"ftp://example.com/q3"_s)).web, true);
    // Present but empty texts count as absent, otherwise the card would show an empty pair of
    // quotation marks.
    FactClaim empty = claim(FactClaim::Status::verified);
    empty.source = QString();
    empty.counterQuestion = QString();
    EXPECT_FALSE(card(empty).quote || card(empty).counterQuestion);
}

} // namespace

} // namespace VELMORA_UNITY_ID
