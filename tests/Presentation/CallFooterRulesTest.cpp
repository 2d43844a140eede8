/*
 * These tests cover the text and the decisions behind two call footers: the list of captured
 * decisions and the count of removed secrets. For the decisions, the state of the ledger read, the
 * number of rows and the fold flags together choose between a notice, a failure, a card of rows or
 * nothing. Further tests follow one row's date and status, the prompt behind the log button, and
 * when a ledger read has to start again. The rules are called as free or static functions on plain
 * values, so no ledger or window is needed.
 */
#include "Presentation/CallFooterRules.h"

#include "Models/QuickPrompt.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::CapturedFooterRules;
using namespace Qt::StringLiterals;

namespace {

// `decidedAt` and `isLocal` stay unset, so a row made from this falls back on its creation date
// and shows its status. The title is built from the id, which lets a test predict the tooltip: id
// 7 gives "Decision 7".
LedgerDecision decision(const QString &id, const QString &status = u"decided"_s)
{
    LedgerDecision made;
    made.id = id;
    made.title = u"Decision "_s + id;
    made.status = status;
    made.createdAt = u"2026-03-04T10:00:00Z"_s;
    return made;
}

// The ids run from "0" upwards in list order, so a result with the wrong rows, or the right rows
// in another order, compares unequal.
QList<LedgerDecision> decisions(int count)
{
    QList<LedgerDecision> made;
    for (int i = 0; i < count; ++i)
        made.append(decision(QString::number(i)));
    return made;
}

TEST(CapturedFooterText, theCountLineSaysHowManyWereFiledOrWhatToDoFirst)
{
    // Whether the call is live matters just at zero, where the text suggests the next step. From
    // one on, the two states read the same, and the singular is for exactly 1.
    const struct
    {
        qsizetype count;
        bool isLive;
        QString text;
    } cases[] = {
        { 0, true, u"Nothing yet. Log a decision when one lands"_s },
        { 0, false, u"Nothing yet. Start a call"_s },
        { 1, true, u"1 decision filed"_s },
        { 1, false, u"1 decision filed"_s },
        { 3, false, u"3 decisions filed"_s },
        { 12, true, u"12 decisions filed"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(filedSummary(c.count, c.isLive), c.text);
    }
}

TEST(CapturedFooterText, anEmptyListGetsTheNoticeOfItsReadAndAListedOneNone)
{
    const QString notLoaded = u"Your Decision Ledger hasn't loaded yet — refresh"_s;
    const QString unreachable = u"Couldn't reach your Decision Ledger — retry"_s;
    // Any listed row suppresses the notice, even after a failed read. Signed out is the one state
    // here that gives no notice for an empty list.
    const struct
    {
        const char *name;
        GroundingReadState read;
        qsizetype count;
        bool isLive;
        // The notice carries its own read state, which can differ from the one passed in: `muted`
        // comes back as `notRead`, with the not-loaded text.
        std::optional<EmptyNotice> notice;
    } cases[] = {
        { "read, live", GroundingReadState::read, 0, true,
            EmptyNotice { GroundingReadState::read, u"Nothing yet. Log a decision when one lands"_s } },
        { "read, no call", GroundingReadState::read, 0, false,
            EmptyNotice { GroundingReadState::read, u"Nothing yet. Start a call"_s } },
        { "not read", GroundingReadState::notRead, 0, true, EmptyNotice { GroundingReadState::notRead, notLoaded } },
        { "muted reads as not loaded", GroundingReadState::muted, 0, false,
            EmptyNotice { GroundingReadState::notRead, notLoaded } },
        { "signed out says nothing", GroundingReadState::signedOut, 0, true, std::nullopt },
        { "unavailable", GroundingReadState::unavailable, 0, false,
            EmptyNotice { GroundingReadState::unavailable, unreachable } },
        { "a listed decision hides a failure", GroundingReadState::unavailable, 1, true, std::nullopt },
        { "a listed decision hides not loaded", GroundingReadState::notRead, 2, true, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emptyNotice(c.read, c.count, c.isLive), c.notice);
    }
}

TEST(CapturedFooterText, theSectionIsANoticeTheFailureTheFirstRowsOrNothing)
{
    using Kind = Section::Kind;
    // With a limit of 10, the first ten are kept and 12 - 10 = 2 are reported as left over.
    const QList<LedgerDecision> twelve = decisions(12);
    const struct
    {
        const char *name;
        GroundingReadState read;
        QList<LedgerDecision> listed;
        bool collapsed;
        bool summaryOnly;
        // Rows that leave out the last member expect its default, meaning no rows left over. A
        // bare `{}` is a default-constructed section, the result for showing nothing.
        Section section;
    } cases[] = {
        { "twelve show the first ten and count the other two", GroundingReadState::read, twelve, false, false,
            { Kind::card, {}, twelve.first(10), 2 } },
        { "fewer than the limit show all", GroundingReadState::read, decisions(3), false, false,
            { Kind::card, {}, decisions(3) } },
        { "local rows show despite a failed read", GroundingReadState::unavailable, decisions(1), false, false,
            { Kind::card, {}, decisions(1) } },
        { "failed and empty", GroundingReadState::unavailable, {}, false, false,
            { Kind::failure, u"Couldn't reach your Decision Ledger — retry"_s, {} } },
        { "read and empty", GroundingReadState::read, {}, false, false,
            { Kind::notice, u"Nothing yet. Start a call"_s, {} } },
        { "signed out and empty", GroundingReadState::signedOut, {}, false, false, {} },
        { "folded", GroundingReadState::read, decisions(3), true, false, {} },
        { "summary only, even unfolded", GroundingReadState::unavailable, {}, false, true, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The call is passed as not live throughout, which is why the empty list says "Start a
        // call". The limit of 10 is fixed as well, so the rows vary just the read, the list and
        // the two flags.
        EXPECT_EQ(section(c.read, c.listed, false, 10, c.collapsed, c.summaryOnly), c.section);
    }
}

TEST(CapturedFooterText, theHeaderCountsOnlyWhatWasFiledAndOnlyWhileTheCardIsAway)
{
    // Two things are needed: at least one filed decision, and one of the two flags that take the
    // card away. The last of the four calls sets both flags and still fails on its count of 0.
    EXPECT_TRUE(showsHeaderSummary(3, true, false));
    EXPECT_TRUE(showsHeaderSummary(1, false, true));
    EXPECT_FALSE(showsHeaderSummary(3, false, false));
    EXPECT_FALSE(showsHeaderSummary(0, true, true));
    // `true` stands for folded. The symbol shows the present state, while the tooltip and the
    // accessible name say what a press would do.
    EXPECT_EQ(foldSymbol(true), u"chevron.right"_s);
    EXPECT_EQ(foldSymbol(false), u"chevron.down"_s);
    EXPECT_EQ(foldToolTip(true), u"Show the decisions"_s);
    EXPECT_EQ(foldToolTip(false), u"Collapse the decisions"_s);
    EXPECT_EQ(foldAccessibleName(true), u"Show decisions"_s);
    EXPECT_EQ(foldAccessibleName(false), u"Collapse decisions"_s);
}

TEST(CapturedFooterText, aRowShowsItsDateAndStatusAndOnlyTheExactDecidedStatusIsAccented)
{
    // Overrides the date and status fields that the plain builder leaves at fixed values,
    // including `createdAt`, so that a short date can be tried.
    const auto with
        = [](std::optional<QString> decidedAt, QString createdAt, QString status, std::optional<bool> local) {
              LedgerDecision made = decision(u"x"_s, status);
              made.decidedAt = decidedAt;
              made.createdAt = createdAt;
              made.isLocal = local;
              return made;
          };
    // The decided date wins over the created one. A local decision replaces its status with
    // "captured locally", and the accent needs the exact lower-case "decided": "Decided" is shown
    // as written but not accented.
    const struct
    {
        const char *name;
        LedgerDecision decision;
        QString meta;
        bool decided;
    } cases[] = {
        { "decided date first", with(u"2026-05-06T09:00:00Z"_s, u"2026-01-01T00:00:00Z"_s, u"decided"_s, false),
            u"2026-05-06 · decided"_s, true },
        { "created date without a decided one", with(std::nullopt, u"2026-01-02T00:00:00Z"_s, u"proposed"_s, {}),
            u"2026-01-02 · proposed"_s, false },
        { "a short date is shown whole", with(std::nullopt, u"2026"_s, u"open"_s, {}), u"2026 · open"_s, false },
        { "local says so whatever its status", with(std::nullopt, u"2026-01-03"_s, u"proposed"_s, true),
            u"2026-01-03 · captured locally"_s, false },
        { "a status differing in case is not decided", with(std::nullopt, u"2026-01-04"_s, u"Decided"_s, false),
            u"2026-01-04 · Decided"_s, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowMeta(c.decision), c.meta);
        EXPECT_EQ(isDecided(c.decision), c.decided);
    }
    EXPECT_EQ(rowToolTip(decision(u"7"_s)), u"Edit “Decision 7”"_s);
    EXPECT_EQ(moreRowsText(2), u"+2 more"_s);
}

TEST(CapturedFooterText, aRowShowsTheDayOfItsTimeWhereTheUserIs)
{
    // Five hours behind UTC: 01:00 UTC is still the evening before.
    const QTimeZone behind(-5 * 3600);
    // The stamp goes into `decidedAt`, which wins over the creation date set by the builder, so
    // the day shown comes from the stamp.
    const auto at = [](const char *stamp) {
        LedgerDecision made = decision(u"x"_s, u"decided"_s);
        made.decidedAt = QString::fromUtf8(stamp);
        return made;
    };
    // The first four stamps name the same moment, one of them a quarter second later, and must
    // give the same day. For example, 06:00 at +05:00 is 01:00 UTC, which is 20:00 on the 27th
    // five hours behind. Fractions of a second must not stop the stamp from being read.
    const struct
    {
        const char *stamp;
        QString meta;
    } cases[] = {
        { "2026-12-28T01:00:00Z", u"2026-12-27 · decided"_s },
        { "2026-12-28T01:00:00.250Z", u"2026-12-27 · decided"_s },
        { "2026-12-27T20:00:00-05:00", u"2026-12-27 · decided"_s },
        { "2026-12-28T06:00:00+05:00", u"2026-12-27 · decided"_s },
        // No offset: the text is the day already.
        { "2026-12-28T01:00:00", u"2026-12-28 · decided"_s },
        { "2026-12-28", u"2026-12-28 · decided"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stamp);
        // The zone is passed in, so the result doesn't depend on where the tests run.
        EXPECT_EQ(rowMeta(at(c.stamp), behind), c.meta);
    }
}

TEST(CapturedFooterText, theLogDecisionButtonRunsTheCataloguesPromptAndSaysWhenItCannot)
{
    const std::optional<QuickPrompt> prompt = logDecisionPrompt(QuickPrompts::all());
    // Asserted, because the next checks dereference the prompt. The lookup goes by the catalogue's
    // id.
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->id, u"logdecision"_s);
    EXPECT_EQ(prompt->title, u"Log Decision"_s);
    // Works on a copy of the catalogue. With the entry gone, the lookup must come back empty and
    // not settle for another prompt.
    QList<QuickPrompt> without = QuickPrompts::all();
    without.removeIf([](const QuickPrompt &p) { return p.id == u"logdecision"_s; });
    EXPECT_FALSE(logDecisionPrompt(without));
    EXPECT_EQ(logDecisionToolTip(true), u"Capture the decision just made and file it here"_s);
    EXPECT_EQ(logDecisionToolTip(false), u"Available once the call has something to quote"_s);
}

TEST(CapturedFooterReads, aReadStartsOnScreenOverAConfiguredLedgerOncePerAccountChange)
{
    // A trigger combines a session number with whether someone is signed in. `signedIn` and
    // `adopted` differ just in the number, so a new session of the same account still counts as a
    // change.
    const LedgerReadTrigger signedOut = ledgerReadTrigger(0, false);
    const LedgerReadTrigger signedIn = ledgerReadTrigger(0, true);
    const LedgerReadTrigger adopted = ledgerReadTrigger(1, true);
    EXPECT_TRUE(signedOut.unclaimed);
    EXPECT_FALSE(signedIn.unclaimed);
    const struct
    {
        const char *name;
        bool onScreen;
        bool configured;
        // The trigger of the read already under way; unset means none has started, as when the
        // footer first comes on screen.
        std::optional<LedgerReadTrigger> running;
        LedgerReadTrigger now;
        bool starts;
    } cases[] = {
        { "coming on screen", true, true, std::nullopt, signedOut, true },
        { "the same account again", true, true, signedOut, signedOut, false },
        { "signing in", true, true, signedOut, signedIn, true },
        { "a new session of the same account", true, true, signedIn, adopted, true },
        { "signing out", true, true, adopted, ledgerReadTrigger(1, false), true },
        { "off screen", false, true, std::nullopt, signedIn, false },
        { "no ledger", true, false, std::nullopt, signedIn, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A read starts when the footer is on screen, a ledger is configured and the trigger
        // differs from the running one. Repeating the same trigger must not start a second read,
        // while signing out must start one.
        EXPECT_EQ(startsLedgerRead(c.onScreen, c.configured, c.running, c.now), c.starts);
    }
}

TEST(SecretsFooterText, theLineCountsSecretsInTheSingularOnlyForOne)
{
    // Zero takes the plural and still produces a full line; `isShown` is what keeps it off the
    // screen. Callers have to ask for both.
    const struct
    {
        qint64 count;
        QString line;
        bool shown;
    } cases[] = {
        { 0, u"0 secrets removed from prompts"_s, false },
        { 1, u"1 secret removed from prompts"_s, true },
        { 2, u"2 secrets removed from prompts"_s, true },
        { 12, u"12 secrets removed from prompts"_s, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(SecretsFooterText::line(c.count), c.line);
        // The spoken label is the visible line plus a fixed hint, so the two can't drift apart in
        // their count.
        EXPECT_EQ(SecretsFooterText::accessibleLabel(c.count), c.line + u". See what was removed."_s);
        EXPECT_EQ(SecretsFooterText::isShown(c.count), c.shown);
    }
    // The search is case-sensitive and matches inside words, so a note containing "Machine" would
    // fail here too.
    EXPECT_FALSE(SecretsFooterText::breakdownNote().contains(u"Mac"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
