/*
 * Drives a live answer's workflow trace through its moves and checks the step list after them:
 * stages recorded one by one, stages matched against an installed plan, updates addressed by app
 * and label, and a failure that sweeps the open steps. The fixture rebuilds the store with a
 * diagnostics sink that appends to a local list, so a test can compare the steps with the events
 * reported for them. Calls within a test build on each other, because the step counter, the
 * running mark and the plan carry over. The last two tests call the rule functions directly and
 * need no answer in progress.
 */
#include "AppStateTestFixture.h"

#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Dev/DevCallDiagnostics.h"

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Step = WorkflowStep::Status;

// Leaves the status at its default, which the plan tests read back as pending. A step without an
// app is one that no connector owns.
WorkflowStep planned(qint64 id, const QString &label, std::optional<WorkflowApp> app = std::nullopt)
{
    WorkflowStep step;
    step.id = id;
    step.label = label;
    step.app = app;
    return step;
}

const WorkflowApp notion { u"mcp:notion"_s, u"Notion"_s, u"app"_s, WorkflowConnectionKind::mcp };
const WorkflowApp ledger { u"api:decision-ledger"_s, u"Decision Ledger"_s, u"checkmark.seal"_s,
    WorkflowConnectionKind::api };

class AnswerTrace : public StoreFixture
{
protected:
    AnswerTrace()
    {
        // The sink has to be in the dependencies before the rebuild, since the store takes them
        // over by move.
        AppStateDependencies dependencies;
        dependencies.devCallDiagnostics
            = std::make_shared<DevCallDiagnostics>([this](const QString &event, const QVariantMap &fields) {
                  events.append({ event, fields });
              });
        rebuildStore(std::move(dependencies));
    }
    // Reduces the trace to its statuses, so one list comparison checks the number of steps, their
    // order and their state together.
    QList<Step> statuses() const
    {
        QList<Step> all;
        for (const WorkflowStep &step : state->liveAnswer().workflowSteps().value())
            all.append(step.status);
        return all;
    }
    QList<std::pair<QString, QVariantMap>> events;
};

TEST_F(AnswerTrace, recordedStagesCloseThePreviousStepUnlessItBelongsToAConnector)
{
    // The second stage closes the first as succeeded and becomes the running one. The empty stage
    // adds no step and leaves the second running, so the last id and the counter both stay at 2.
    seam::setAnswerStage(*state, u"Read the call"_s);
    seam::setAnswerStage(*state, u"Compose the answer"_s);
    seam::setAnswerStage(*state, std::optional<QString>());
    EXPECT_EQ(statuses(), (QList<Step> { Step::succeeded, Step::running })) << "clearing the stage records nothing";
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().last().id, 2);
    EXPECT_EQ(state->liveAnswer().stepSeq(), 2);

    // A running connector step is added by hand with id 3, and the counter is moved to 3 to agree
    // with it. The next stage then finds a connector step last and closes neither it nor the
    // composing step before it, which leaves three steps running.
    QList<WorkflowStep> steps = state->liveAnswer().workflowSteps().value();
    steps.append(planned(3, u"Search Notion"_s, notion));
    steps.last().status = Step::running;
    seam::setWorkflowSteps(*state, steps);
    seam::setStepSeq(*state, 3);
    seam::setAnswerStage(*state, u"Audit against transcript"_s);
    EXPECT_EQ(statuses(), (QList<Step> { Step::succeeded, Step::running, Step::running, Step::running }));
    EXPECT_EQ(events.last().first, u"workflow_step"_s);
    EXPECT_EQ(events.last().second.value(u"label"_s).toString(), u"Audit against transcript"_s);
}

TEST_F(AnswerTrace, aPlannedStageMovesTheRunningMarkAndAStageOutsideThePlanIsAppended)
{
    // An empty plan does not count as a plan: the trace stays unplanned and the counter stays at
    // 0.
    state->liveAnswer().installWorkflowPlan({});
    EXPECT_TRUE(state->liveAnswer().workflowSteps().value().isEmpty());
    EXPECT_EQ(state->liveAnswer().stepSeq(), 0);
    EXPECT_FALSE(state->liveAnswer().tracePreplanned());

    // Installing three steps moves the counter to 3, which is why the stage outside the plan gets
    // id 4 further down.
    state->liveAnswer().installWorkflowPlan({ planned(1, u"Search relevant context"_s, notion),
        planned(2, u"Read recent decisions"_s, ledger), planned(3, u"Compose the answer"_s) });
    EXPECT_TRUE(state->liveAnswer().tracePreplanned());
    EXPECT_EQ(state->liveAnswer().stepSeq(), 3);
    EXPECT_EQ(events.last().first, u"workflow_plan"_s);

    // Without a label the app id alone finds the step. The next two stages match labels in the
    // plan, so no step is added: the second step runs and is then closed, and the third runs. The
    // ledger step has an app too, yet it is closed; the step started by this direct update is the
    // one left running.
    state->liveAnswer().updateWorkflowStep(notion.id, std::nullopt, Step::running, std::nullopt, u"search"_s);
    seam::setAnswerStage(*state, u"Read recent decisions"_s);
    seam::setAnswerStage(*state, u"Compose the answer"_s);
    EXPECT_EQ(statuses(), (QList<Step> { Step::running, Step::succeeded, Step::running }))
        << "the connector step waits for its grounding outcome";
    seam::setAnswerStage(*state, u"Audit against transcript"_s);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().size(), 4);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().last().id, 4);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().at(0).tool, u"search"_s);
}

TEST_F(AnswerTrace, updatesFindTheStepByAppAndLabelAndFailingTouchesOnlyOpenSteps)
{
    state->liveAnswer().installWorkflowPlan({ planned(1, u"Search relevant context"_s, notion),
        planned(2, u"Read recent decisions"_s, ledger), planned(3, u"Compose the answer"_s) });
    // When a label is given it must match along with the app. The ledger app with a label its step
    // does not carry changes nothing, and the same app with the right label closes step 2.
    state->liveAnswer().updateWorkflowStep(ledger.id, u"Another label"_s, Step::succeeded, u"x"_s, std::nullopt);
    EXPECT_EQ(statuses(), (QList<Step> { Step::pending, Step::pending, Step::pending })) << "no such label";
    state->liveAnswer().updateWorkflowStep(
        ledger.id, u"Read recent decisions"_s, Step::succeeded, u"3 decisions"_s, std::nullopt);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().at(1).detail, u"3 decisions"_s);

    // Steps 1 and 3 are still pending, so they fail and the first takes the reason as its detail.
    // Step 2 has already succeeded and keeps both its status and its own detail.
    state->liveAnswer().failWorkflowInFlight(u"the account session changed"_s);
    EXPECT_EQ(statuses(), (QList<Step> { Step::failed, Step::succeeded, Step::failed }));
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().at(0).detail, u"the account session changed"_s);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().at(1).detail, u"3 decisions"_s);
}

TEST_F(AnswerTrace, theAIAppIsNamedForTheSelection)
{
    struct Case
    {
        QString selection;
        QString name;
    };
    // Different selections may share a name, as the first two rows do, while the id keeps the full
    // selection: "auto:anthropic" gives "ai:auto:anthropic".
    const Case cases[] = {
        { u"auto"_s, u"Brindove AI"_s },
        { u"orchestrate:max"_s, u"Brindove AI"_s },
        { u"council:us"_s, u"AI Council"_s },
        { u"auto:anthropic"_s, u"Anthropic"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selection.toStdString());
        ASSERT_TRUE(Config::setSelectedModelID(c.selection, UserDefaults::standard()));
        const WorkflowApp app = appstate::workflowAIApp(UserDefaults::standard());
        EXPECT_EQ(app.name, c.name);
        EXPECT_EQ(app.id, u"ai:"_s + c.selection);
        EXPECT_EQ(app.kind, WorkflowConnectionKind::ai);
    }
    // Given a model instead of the settings, the app is named after the provider and not after the
    // model's label.
    EXPECT_EQ(appstate::workflowAIApp(LLMModel { .id = u"m"_s, .label = u"M"_s, .provider = LLMProvider::zhipu }).name,
        u"Zhipu GLM"_s);
}

TEST_F(AnswerTrace, sourceLabelsAndDiagnosticFormsFollowTheirTables)
{
    // The rows are passed with an empty name and the api kind, even the mcp one, so the label can
    // only come from the id.
    const std::pair<QString, QString> labels[] = {
        { u"api:decision-ledger"_s, u"Read recent decisions"_s },
        { u"google:calendar"_s, u"Read current calendar event"_s },
        { u"google:docs"_s, u"Read documents linked in the call"_s },
        { u"google:sheets"_s, u"Read spreadsheets linked in the call"_s },
        { u"google:slides"_s, u"Read presentations linked in the call"_s },
        { u"google:forms"_s, u"Read forms linked in the call"_s },
        { u"mcp:notion"_s, u"Search relevant context"_s },
    };
    for (const auto &[id, label] : labels)
        EXPECT_EQ(appstate::sourceWorkflowLabel(WorkflowApp { id, {}, {}, WorkflowConnectionKind::api }), label)
            << id.toStdString();

    // Absent app, tool and detail leave no keys behind. QVariantMap sorts its keys, hence the
    // alphabetical list.
    const QVariantMap bare = appstate::diagnosticWorkflowStep(planned(7, u"Compose"_s));
    EXPECT_EQ(bare.keys(), (QStringList { u"done"_s, u"id"_s, u"label"_s, u"status"_s }));
    EXPECT_FALSE(bare.value(u"done"_s).toBool());
    // A step that found nothing is still done: done says that the step has ended, not that it
    // succeeded.
    WorkflowStep full = planned(8, u"Search"_s, notion);
    full.status = Step::noResults;
    full.tool = u"search"_s;
    full.detail = u"none"_s;
    const QVariantMap form = appstate::diagnosticWorkflowStep(full);
    EXPECT_TRUE(form.value(u"done"_s).toBool());
    EXPECT_EQ(form.value(u"status"_s).toString(), u"noResults"_s);
    EXPECT_EQ(form.value(u"app"_s).toMap().value(u"connection"_s).toString(), u"mcp"_s);
    EXPECT_EQ(form.value(u"tool"_s).toString(), u"search"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
