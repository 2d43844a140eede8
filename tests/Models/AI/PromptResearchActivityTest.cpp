#include "Models/AI/PromptActivityTracker.h"
#include "Models/AI/PromptOriginContext.h"
#include "Models/ImportedContextFile.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Phase = PromptResearchActivityEvent::Phase;
using Outcome = PromptResearchActivityEvent::Outcome;
using AgenticReadStep::Failure;
using AgenticReadStep::Refusal;
using Status = WorkflowStep::Status;

TEST(PromptResearchActivityEvent, theClosingEventFollowsRefusalThenFailureThenResult)
{
    struct Case
    {
        const char *name;
        AgenticReadOutcome result;
        Phase phase;
        std::optional<Outcome> outcome;
    };
    const auto read = [](bool produced, std::optional<Failure> failure = std::nullopt) {
        return AgenticReadStep::Attribution { u"search"_s, u"Notion"_s, produced, failure };
    };
    const auto refused = [](Refusal refusal) { return AgenticReadOutcome { std::nullopt, refusal, {}, std::nullopt }; };
    const QList<Case> cases {
        { "budget", refused(Refusal::budgetSpent), Phase::refused, Outcome::budgetReached },
        { "not a read", refused(Refusal::notAReadTool), Phase::refused, Outcome::readNotAllowed },
        { "deadline", refused(Refusal::deadlinePassed), Phase::refused, Outcome::timedOut },
        { "unknown tool", refused(Refusal::unknownTool), Phase::refused, Outcome::unknownTool },
        { "arguments", refused(Refusal::invalidArguments), Phase::refused, Outcome::missingInputs },
        { "schema", refused(Refusal::unsupportedSchema), Phase::refused, Outcome::unsupportedSchema },
        { "refused as cancelled", refused(Refusal::cancelled), Phase::cancelled, Outcome::cancelled },
        { "own failure cancelled", { read(true), std::nullopt, {}, Failure::cancelled }, Phase::cancelled,
            Outcome::cancelled },
        { "attribution timed out", { read(true, Failure::timedOut), std::nullopt, {}, std::nullopt }, Phase::failed,
            Outcome::timedOut },
        { "failed", { read(false, Failure::failed), std::nullopt, {}, Failure::failed }, Phase::failed,
            Outcome::unavailable },
        { "no attribution", {}, Phase::empty, Outcome::noResults },
        { "result", { read(true), std::nullopt, {}, std::nullopt }, Phase::succeeded, std::nullopt },
        { "no result", { read(false), std::nullopt, {}, std::nullopt }, Phase::empty, Outcome::noResults },
    };
    const QUuid id = QUuid::createUuid();
    for (const Case &item : cases) {
        const auto event = PromptResearchActivityEvent::terminal(id, u"notion"_s, u"search"_s, item.result);
        EXPECT_EQ(event, (PromptResearchActivityEvent { id, u"notion"_s, u"search"_s, item.phase, item.outcome }))
            << item.name;
    }
    EXPECT_EQ(PromptResearchActivityEvent::rawValue(Outcome::budgetReached), u"budgetReached"_s);
    EXPECT_EQ(PromptResearchActivityEvent::phaseFromRawValue(u"refused"_s), Phase::refused);
    EXPECT_FALSE(PromptResearchActivityEvent::outcomeFromRawValue(u"NoResults"_s));
}

QList<WorkflowStep> activityRows(int count)
{
    QList<WorkflowStep> rows;
    for (int id = 1; id <= count; ++id)
        rows.append({ id, u"Row"_s, Status::succeeded, std::nullopt, std::nullopt, std::nullopt });
    return rows;
}

TEST(PromptActivityTracker, readsFillPendingRowsOrAppendUpTo64)
{
    const QHash<QString, QString> names { { u"notion"_s, u"Notion"_s } };
    const WorkflowApp notion { u"mcp:notion"_s, u"Notion"_s, u"app"_s, WorkflowConnectionKind::mcp };
    QList<WorkflowStep> steps { { 4, u"Check Notion"_s, Status::pending, notion, std::nullopt, std::nullopt } };
    PromptActivityTracker tracker;
    tracker.beginResearch(steps);
    EXPECT_EQ(steps.last().id, 5);
    const QUuid first = QUuid::createUuid();
    tracker.apply({ first, u"notion"_s, u"search"_s, Phase::refused, Outcome::budgetReached }, names, steps);
    EXPECT_EQ(steps[0],
        (WorkflowStep { 4, u"Check Notion"_s, Status::skipped, notion, u"search"_s, u"This check was not allowed"_s }));
    tracker.apply({ first, u"notion"_s, u"search"_s, Phase::started }, names, steps);
    EXPECT_EQ(steps[0].status, Status::skipped) << "closed operations ignore later events";

    tracker.apply({ QUuid::createUuid(), std::nullopt, std::nullopt, Phase::empty, Outcome::noResults }, names, steps);
    EXPECT_EQ(steps.last().label, u"Check Connected app"_s);
    EXPECT_EQ(steps.last().app->id, u"brindove:research"_s);
    EXPECT_EQ(steps.last().detail, u"No matching content found"_s);

    PromptActivityTracker empty;
    QList<WorkflowStep> untouched = activityRows(1);
    empty.apply({ QUuid::createUuid(), u"notion"_s, std::nullopt, Phase::started }, {}, untouched);
    EXPECT_EQ(untouched, activityRows(1));
    EXPECT_TRUE(empty.observedProviders.isEmpty());

    QList<WorkflowStep> full = activityRows(64);
    const QUuid late = QUuid::createUuid();
    empty.apply({ late, u"notion"_s, std::nullopt, Phase::started }, names, full);
    EXPECT_EQ(full.size(), 64);
    EXPECT_EQ(empty.rows.value(late), 65);
}

TEST(PromptActivityTracker, finishSettlesPendingAsSkippedAndSilentConnectorChecksAsFailed)
{
    const WorkflowApp ai { u"ai:x"_s, u"X"_s, u"cpu"_s, WorkflowConnectionKind::ai };
    const WorkflowApp app { u"mcp:n"_s, u"N"_s, u"app"_s, WorkflowConnectionKind::mcp };
    const QList<WorkflowStep> open { { 1, u"Compose"_s, Status::running, ai, std::nullopt, std::nullopt },
        { 2, u"Check N"_s, Status::running, app, std::nullopt, std::nullopt },
        { 3, u"Check N"_s, Status::pending, app, std::nullopt, std::nullopt },
        { 4, u"Plain"_s, Status::running, std::nullopt, std::nullopt, std::nullopt },
        { 5, u"Done"_s, Status::noResults, app, std::nullopt, std::nullopt } };
    const auto settled = [&](bool cancelled, bool failed) {
        QList<WorkflowStep> steps = open;
        PromptActivityTracker::finish(steps, cancelled, failed);
        QList<Status> statuses;
        for (const WorkflowStep &step : steps)
            statuses.append(step.status);
        return statuses;
    };
    EXPECT_EQ(settled(false, false),
        (QList<Status> { Status::succeeded, Status::failed, Status::skipped, Status::succeeded, Status::noResults }));
    EXPECT_EQ(settled(true, true),
        (QList<Status> {
            Status::cancelled, Status::cancelled, Status::skipped, Status::cancelled, Status::noResults }));
    EXPECT_EQ(settled(false, true),
        (QList<Status> { Status::failed, Status::failed, Status::skipped, Status::failed, Status::noResults }));
}

TEST(PromptDataOrigins, filesOfGoogleOrUnknownOriginMayCarryGoogleData)
{
    const auto file = [](std::optional<ImportedContextOrigin> origin) {
        ImportedContextFile item;
        item.origin = origin;
        return item;
    };
    using Origin = ImportedContextOrigin;
    EXPECT_FALSE(PromptDataOrigins::mayCarryGoogleData({}, false, false));
    EXPECT_FALSE(PromptDataOrigins::mayCarryGoogleData(
        { file(Origin::local), file(Origin::microsoft365), file(Origin::connectedAccount), file(Origin::mcp) }, false,
        false));
    EXPECT_TRUE(PromptDataOrigins::mayCarryGoogleData({ file(Origin::local), file(std::nullopt) }, false, false));
    EXPECT_TRUE(PromptDataOrigins::mayCarryGoogleData({ file(Origin::googleWorkspace) }, false, false));
    EXPECT_TRUE(PromptDataOrigins::mayCarryGoogleData({}, true, false));
    EXPECT_TRUE(PromptDataOrigins::mayCarryGoogleData({}, false, true));
}

} // namespace

} // namespace VELMORA_UNITY_ID
