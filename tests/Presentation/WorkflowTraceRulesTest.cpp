#include "Presentation/WorkflowTraceRules.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = WorkflowStep::Status;
using Kind = WorkflowConnectionKind;

namespace {

WorkflowStep step(qint64 id, Status status, std::optional<Kind> kind = std::nullopt, const QString &appID = {},
    const QString &label = u"Read the transcript"_s, std::optional<QString> detail = std::nullopt)
{
    WorkflowStep made { .id = id, .label = label, .status = status, .detail = detail };
    if (kind)
        made.app = WorkflowApp { .id = appID, .name = appID.section(u':', 1), .symbol = u"app"_s, .kind = *kind };
    return made;
}

WorkflowStep check(qint64 id, Status status, const QString &provider, std::optional<QString> detail = std::nullopt)
{
    return step(id, status, Kind::mcp, u"mcp:"_s + provider, u"Search "_s + provider, detail);
}

PromptActivitySnapshot::Source source(int n)
{
    return { .id = u"notion:%1"_s.arg(n),
        .providerID = u"notion"_s,
        .providerName = u"Notion"_s,
        .sourceURL = u"https://notion.so/p%1"_s.arg(n),
        .retrievedAt = 1'700'000'000,
        .excerpt = u"Launch on the 12th"_s };
}

PromptActivitySnapshot withSources(int count, const QList<WorkflowStep> &steps = {})
{
    QList<PromptActivitySnapshot::Source> sources;
    for (int i = 0; i < count; ++i)
        sources.append(source(i));
    return PromptActivitySnapshot(steps, sources, std::nullopt, {});
}

QList<qint64> ids(const QList<WorkflowStep> &steps)
{
    QList<qint64> out;
    for (const WorkflowStep &s : steps)
        out.append(s.id);
    return out;
}

TEST(WorkflowTraceRulesTest, pendingConnectorChecksAreNeitherShownNorCounted)
{
    const QList<WorkflowStep> steps { step(0, Status::pending), check(1, Status::pending, u"notion"_s),
        step(2, Status::pending, Kind::api, u"ledger:decisions"_s), step(3, Status::pending, Kind::ai, u"ai:model"_s),
        step(4, Status::pending, Kind::local, u"brindove:research"_s), check(5, Status::running, u"linear"_s) };
    EXPECT_EQ(ids(WorkflowTrace::observedSteps(steps)), (QList<qint64> { 0, 3, 4, 5 }));
}

TEST(WorkflowTraceRulesTest, theFoldedListKeepsRunningThenLatestFailuresThenTheEarliest)
{
    struct Case
    {
        const char *name;
        QList<WorkflowStep> observed;
        bool showAll;
        QList<qint64> shown;
    };
    QList<WorkflowStep> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(step(i, Status::succeeded));
    QList<WorkflowStep> mixed = seven;
    mixed[1].status = Status::running;
    mixed[6].status = Status::running;
    mixed[3].status = Status::failed;
    QList<WorkflowStep> lateFailures;
    for (int i = 0; i < 9; ++i)
        lateFailures.append(step(i, i >= 2 ? Status::failed : Status::succeeded));
    // The same id on every row still gives six rows, chosen by position.
    QList<WorkflowStep> repeated;
    for (int i = 0; i < 8; ++i)
        repeated.append(step(7, i == 7 ? Status::running : Status::succeeded, std::nullopt, {}, u"Step %1"_s.arg(i)));
    const QList<Case> cases {
        { "six or fewer show whole", seven.first(6), false, { 0, 1, 2, 3, 4, 5 } },
        { "seven cut to the first six", seven, false, { 0, 1, 2, 3, 4, 5 } },
        { "show all", seven, true, { 0, 1, 2, 3, 4, 5, 6 } },
        { "running and failed kept", mixed, false, { 0, 1, 2, 3, 4, 6 } },
        { "latest failures win", lateFailures, false, { 3, 4, 5, 6, 7, 8 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(WorkflowTrace::visibleSteps(c.observed, c.showAll)), c.shown);
    }
    const QList<WorkflowStep> shown = WorkflowTrace::visibleSteps(repeated, false);
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown.first().label, u"Step 0"_s);
    EXPECT_EQ(shown.last().label, u"Step 7"_s);
}

TEST(WorkflowTraceRulesTest, theHeaderNamesTheStepInProgressElseHowTheAnswerEnded)
{
    struct Case
    {
        const char *name;
        QList<WorkflowStep> steps;
        bool streaming;
        std::optional<PromptActivitySnapshot> activity;
        QString action;
        QString summary;
        bool danger;
    };
    const QList<Case> cases {
        { "nothing yet, streaming", {}, true, {}, u"Preparing answer"_s, u""_s, false },
        { "nothing at all", {}, false, {}, u"How this answer was made"_s, u""_s, false },
        { "only sources", {}, false, withSources(2), u"How this answer was made"_s, u"2 sources"_s, false },
        { "a connector running beats earlier own work",
            { step(0, Status::running), check(1, Status::running, u"Notion"_s) }, true, {}, u"Checking Notion"_s, u""_s,
            false },
        { "own work running", { step(0, Status::running, std::nullopt, {}, u"  Draft   the  answer "_s) }, true, {},
            u"Draft the answer"_s, u""_s, false },
        { "two apps failed, one twice",
            { check(0, Status::failed, u"Notion"_s), check(1, Status::failed, u"Notion"_s),
                check(2, Status::failed, u"Linear"_s) },
            false, {}, u"Notion and 1 more unavailable"_s, u"3 failed"_s, true },
        { "one app failed", { check(0, Status::failed, u"Linear"_s) }, false, {}, u"Linear unavailable"_s,
            u"1 failed"_s, true },
        { "own work failed", { step(0, Status::failed), step(1, Status::succeeded) }, false, {}, u"Activity has gaps"_s,
            u"1 failed"_s, true },
        { "connector skipped", { check(0, Status::skipped, u"Notion"_s) }, false, {}, u"Activity has gaps"_s,
            u"1 not checked"_s, false },
        { "local step skipped", { step(0, Status::skipped, Kind::local, u"brindove:research"_s) }, false, {},
            u"How this answer was made"_s, u"1 not checked"_s, false },
        { "only stopped", { step(0, Status::cancelled), step(1, Status::cancelled) }, false, {}, u"Activity stopped"_s,
            u"2 stopped"_s, false },
        { "checked apps, no matches and sources",
            { check(0, Status::noResults, u"Linear"_s), check(1, Status::succeeded, u"Notion"_s) }, false,
            withSources(2), u"How this answer was made"_s, u"2 apps checked · 1 with no matches · 2 sources"_s, false },
        { "an app that found something once is not without matches",
            { check(0, Status::noResults, u"Notion"_s), check(1, Status::succeeded, u"Notion"_s) }, false, {},
            u"How this answer was made"_s, u"1 app checked"_s, false },
        { "own steps completed", { step(0, Status::succeeded), step(1, Status::succeeded), step(2, Status::succeeded) },
            false, {}, u"How this answer was made"_s, u"3 steps completed"_s, false },
        { "completed steps give way to any other part",
            { step(0, Status::succeeded), step(1, Status::succeeded), step(2, Status::failed) }, false, {},
            u"Activity has gaps"_s, u"1 failed"_s, true },
        { "one completed step", { step(0, Status::succeeded) }, false, withSources(1), u"How this answer was made"_s,
            u"1 step completed · 1 source"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<WorkflowStep> observed = WorkflowTrace::observedSteps(c.steps);
        EXPECT_EQ(WorkflowTrace::currentAction(observed, c.streaming), c.action);
        EXPECT_EQ(WorkflowTrace::outcomeSummary(observed, c.activity), c.summary);
        EXPECT_EQ(WorkflowTrace::summaryShowsFailure(observed), c.danger);
    }
}

TEST(WorkflowTraceRulesTest, rawToolIdentifiersReadAsAGenericOperation)
{
    struct Case
    {
        QString label;
        bool external;
        QString operation;
    };
    const QList<Case> cases {
        { u"search_pages"_s, true, u"Check relevant context"_s },
        { u"search_pages"_s, false, u"Prepare answer"_s },
        { u"Call MCP tool"_s, true, u"Check relevant context"_s },
        { u"notion.Api-query"_s, false, u"Prepare answer"_s },
        { u" \n\t "_s, false, u"Prepare answer"_s },
        // Words are letters only: "mcp2" splits to "mcp".
        { u"mcp2 lookup"_s, true, u"Check relevant context"_s },
        { u"Rapid update"_s, true, u"Rapid update"_s },
        { u"  Read   the transcript "_s, false, u"Read the transcript"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const WorkflowStep s = c.external ? step(0, Status::running, Kind::api, u"ledger:x"_s, c.label)
                                          : step(0, Status::running, Kind::ai, u"ai:model"_s, c.label);
        EXPECT_EQ(WorkflowTrace::operation(s), c.operation);
    }
}

TEST(WorkflowTraceRulesTest, eachRowSaysHowItsStepEndedAndWhetherItCanRetry)
{
    struct Case
    {
        const char *name;
        WorkflowStep step;
        QString outcome;
        std::optional<QString> provider;
    };
    const QList<Case> cases {
        { "pending", step(0, Status::pending), u"Waiting"_s, {} },
        { "reading", check(0, Status::running, u"notion"_s, u"Reading selected content"_s),
            u"Reading selected content"_s, u"notion"_s },
        { "running", check(0, Status::running, u"notion"_s, u"Anything"_s), u"In progress"_s, u"notion"_s },
        { "found", check(0, Status::succeeded, u"notion"_s, u"Source found"_s), u"Source found"_s, u"notion"_s },
        { "external finished", check(0, Status::succeeded, u"notion"_s), u"Check finished"_s, u"notion"_s },
        { "own work complete", step(0, Status::succeeded), u"Complete"_s, {} },
        { "refused", check(0, Status::skipped, u"notion"_s, u"This check was not allowed"_s),
            u"This check was not allowed"_s, u"notion"_s },
        { "skipped", step(0, Status::skipped), u"Not checked"_s, {} },
        { "connector failed", check(0, Status::failed, u"notion"_s), u"Could not check this app"_s, u"notion"_s },
        { "integration failed has no provider", step(0, Status::failed, Kind::api, u"mcp:ledger"_s),
            u"Could not check this app"_s, {} },
        { "bare prefix has no provider", step(0, Status::failed, Kind::mcp, u"mcp:"_s), u"Could not check this app"_s,
            {} },
        { "other prefix has no provider", step(0, Status::failed, Kind::mcp, u"google:drive"_s),
            u"Could not check this app"_s, {} },
        { "own work failed", step(0, Status::failed), u"Could not finish"_s, {} },
        { "stopped whatever its detail", check(0, Status::cancelled, u"notion"_s, u"Source found"_s), u"Stopped"_s,
            u"notion"_s },
        { "no results", check(0, Status::noResults, u"notion"_s, u"No matching content found"_s),
            u"No matching content"_s, u"notion"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkflowTrace::outcome(c.step), c.outcome);
        EXPECT_EQ(WorkflowTrace::providerID(c.step), c.provider);
    }
    const WorkflowStep running = check(0, Status::running, u"Notion"_s);
    EXPECT_EQ(WorkflowTrace::rowAccessibleName(running), u"Search Notion, Notion, In progress"_s);
    EXPECT_EQ(WorkflowTrace::appName(step(0, Status::failed)), u"Brindove"_s);
    EXPECT_EQ(WorkflowTrace::retryAccessibleName(step(0, Status::failed)), u"Retry app check"_s);
}

TEST(WorkflowTraceRulesTest, theResearcherLineAndShowAllButtonsFollowWhatIsCut)
{
    const WorkflowStep research = step(9, Status::succeeded, Kind::local, u"brindove:research"_s);
    EXPECT_TRUE(WorkflowTrace::hasResearch({}, withSources(1)));
    EXPECT_FALSE(WorkflowTrace::hasResearch({ check(0, Status::skipped, u"n"_s) }, {}));
    EXPECT_FALSE(WorkflowTrace::hasResearch({ step(0, Status::failed, Kind::api, u"ledger:x"_s) }, {}));
    EXPECT_TRUE(WorkflowTrace::hasResearch({ check(0, Status::noResults, u"n"_s) }, {}));
    EXPECT_TRUE(WorkflowTrace::showsResearcherLine(true, {}));
    EXPECT_FALSE(WorkflowTrace::showsResearcherLine(true, { research }));
    EXPECT_FALSE(WorkflowTrace::showsResearcherLine(false, {}));

    EXPECT_EQ(WorkflowTrace::stepsButtonTitle(6, false), std::nullopt);
    EXPECT_EQ(WorkflowTrace::stepsButtonTitle(7, false), u"Show all 7 steps"_s);
    EXPECT_EQ(WorkflowTrace::stepsButtonTitle(7, true), u"Show fewer steps"_s);
    EXPECT_EQ(WorkflowTrace::sourcesButtonTitle(3, false), std::nullopt);
    EXPECT_EQ(WorkflowTrace::sourcesButtonTitle(4, false), u"Show all 4 sources"_s);
    EXPECT_EQ(WorkflowTrace::sourcesButtonTitle(4, true), u"Show fewer sources"_s);
    EXPECT_EQ(WorkflowTrace::visibleSources(withSources(4), false).size(), 3);
    EXPECT_EQ(WorkflowTrace::visibleSources(withSources(4), true).size(), 4);
    EXPECT_TRUE(WorkflowTrace::visibleSources(std::nullopt, true).isEmpty());

    // A record whose only steps wait shows no card but still takes its room.
    const PromptActivitySnapshot waiting({ check(0, Status::pending, u"n"_s) }, {}, std::nullopt, {});
    const QList<WorkflowStep> observed = WorkflowTrace::observedSteps(waiting.steps());
    EXPECT_FALSE(WorkflowTrace::showsCard(false, observed, waiting));
    EXPECT_FALSE(WorkflowTrace::isEmpty(false, observed, waiting));
    EXPECT_TRUE(WorkflowTrace::isEmpty(false, {}, std::nullopt));
    EXPECT_TRUE(WorkflowTrace::showsCard(true, {}, std::nullopt));
}

TEST(WorkflowTraceRulesTest, onlyStrictHttpsLinksWithAHostAndNoUserInfoOpen)
{
    struct Case
    {
        const char *name;
        std::optional<QString> address;
        bool opens;
    };
    const QList<Case> cases {
        { "https", u"https://www.notion.so/Launch-plan-12ab?pvs=4#part"_s, true },
        { "capital scheme", u"HTTPS://notion.so/page"_s, true },
        { "absent", std::nullopt, false },
        { "empty", u""_s, false },
        { "http", u"http://notion.so/page"_s, false },
        { "javascript", u"javascript:alert(1)"_s, false },
        { "file", u"file:///etc/passwd"_s, false },
        { "no host", u"https:///page"_s, false },
        { "no slashes", u"https:notion.so"_s, false },
        { "user name", u"https://anna@notion.so/page"_s, false },
        { "user and password", u"https://anna:secret@notion.so/page"_s, false },
        { "space in host", u"https://notion .so/page"_s, false },
        { "bad percent escape", u"https://notion.so/%zz"_s, false },
        { "relative", u"/page"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> link = WorkflowTrace::sourceLink(c.address);
        EXPECT_EQ(link.has_value(), c.opens);
        if (link)
            EXPECT_EQ(link->toString(), QUrl(*c.address, QUrl::StrictMode).toString());
    }
}

TEST(WorkflowTraceRulesTest, thePreviewUnwrapsOneJsonLevelAndNothingElse)
{
    struct Case
    {
        const char *name;
        QString excerpt;
        std::optional<QString> preview;
    };
    const QString deep = u"{\"text\":\"ok\",\"m\":"_s + u"["_s.repeated(40) + u"]"_s.repeated(40) + u"}"_s;
    const QString large = u"{\"text\":\"%1\"}"_s.arg(u"a"_s.repeated(WorkflowTrace::maxPreviewJsonBytes));
    const QList<Case> cases {
        { "plain text trimmed", u"  Launch on the 12th \n"_s, u"Launch on the 12th"_s },
        { "blank", u" \n\t "_s, std::nullopt },
        { "redaction marker is text", u" [redacted] owns the fix"_s, u"[redacted] owns the fix"_s },
        { "text member trimmed", u"{\"text\": \"  Bob owns it \", \"id\": 3}"_s, u"Bob owns it"_s },
        { "array", u"[\"a\", \"b\"]"_s, std::nullopt },
        { "object without text", u"{\"title\": \"x\"}"_s, std::nullopt },
        { "text is a number", u"{\"text\": 5}"_s, std::nullopt },
        { "invalid JSON", u"{not json"_s, std::nullopt },
        { "fenced", u"```json\n{\"text\": \"x\"}\n```"_s, std::nullopt },
        { "bracketed plain text", u"[Draft] Launch plan"_s, std::nullopt },
        { "nested JSON in text", u"{\"text\": \"{\\\"text\\\": \\\"x\\\"}\"}"_s, std::nullopt },
        { "redacted text member", u"{\"text\": \"[redacted] said yes\"}"_s, u"[redacted] said yes"_s },
        { "blank text member", u"{\"text\": \"  \"}"_s, std::nullopt },
        { "too deep", deep, std::nullopt },
        { "too large", large, std::nullopt },
        { "brackets inside strings do not count", u"{\"text\":\"ok\",\"m\":\"%1\"}"_s.arg(u"["_s.repeated(40)),
            u"ok"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkflowTrace::previewText(c.excerpt), c.preview);
    }
}

TEST(WorkflowTraceRulesTest, theOriginUnfoldsOnlyWhenItHasAQuoteOrATime)
{
    const QDateTime said = QDateTime(QDate(2026, 12, 18), QTime(9, 5));
    struct Case
    {
        const char *name;
        PromptActivitySnapshot::Origin origin;
        bool detail;
        std::optional<QString> quote;
    };
    const QList<Case> cases {
        { "title only", { u"Budget owner unclear"_s, std::nullopt, std::nullopt }, false, std::nullopt },
        { "empty quote", { u"Budget owner unclear"_s, u""_s, std::nullopt }, false, std::nullopt },
        { "spaces count as a quote", { u"T"_s, u"  "_s, std::nullopt }, true, u"“  ”"_s },
        { "quote", { u"T"_s, u"Who signs off?"_s, std::nullopt }, true, u"“Who signs off?”"_s },
        { "time only", { u"T"_s, std::nullopt, said }, true, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkflowTrace::originHasDetail(c.origin), c.detail);
        EXPECT_EQ(WorkflowTrace::originQuote(c.origin), c.quote);
    }
    const PromptActivitySnapshot::Origin timed { u"Budget owner unclear"_s, std::nullopt, said };
    // Hours and minutes, no seconds, whatever the locale writes around them.
    const QString evidence = WorkflowTrace::evidenceLine(timed).value_or(QString());
    EXPECT_TRUE(evidence.startsWith(u"Evidence at "_s)) << evidence.toStdString();
    EXPECT_TRUE(evidence.contains(u"05"_s)) << evidence.toStdString();
    EXPECT_FALSE(evidence.contains(u"05:00"_s)) << evidence.toStdString();
    EXPECT_EQ(WorkflowTrace::originHeader(timed), u"From blind spot: Budget owner unclear"_s);
    EXPECT_EQ(
        WorkflowTrace::originToggleAccessibleName(true, timed), u"Hide blind-spot context: Budget owner unclear"_s);
    EXPECT_TRUE(WorkflowTrace::checkedLine(1'700'000'000).startsWith(u"Checked "_s));
    // A time past any calendar still formats.
    EXPECT_TRUE(WorkflowTrace::checkedLine(std::numeric_limits<double>::infinity()).startsWith(u"Checked "_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
