/*
 * Keeps an answer's workflow steps in line with its connector reads. beginResearch parks the
 * running AI rows and adds a preparation row, apply turns each accepted event into one row found
 * through its operation id, and finishResearch settles the preparation row and wakes the parked
 * rows. The caller owns the list, which is changed in place, and rows are found again by id on
 * each call. finish uses the list alone, so it should come after finishResearch: AI rows that are
 * still parked are pending and would end as skipped.
 */
#include "Models/AI/PromptActivityTracker.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

void PromptActivityTracker::finish(QList<WorkflowStep> &steps, bool cancelled, bool failed)
{
    for (WorkflowStep &step : steps) {
        if (step.status == WorkflowStep::Status::pending) {
            step.status = WorkflowStep::Status::skipped;
        } else if (step.status == WorkflowStep::Status::running) {
            // With both flags false, a running mcp row ends as failed while a running ai or local
            // row ends as succeeded.
            const bool connectorCheck = step.app && step.app->kind == WorkflowConnectionKind::mcp;
            step.status = cancelled        ? WorkflowStep::Status::cancelled
                : failed || connectorCheck ? WorkflowStep::Status::failed
                                           : WorkflowStep::Status::succeeded;
        }
    }
}

namespace {

constexpr qsizetype researchTraceRowLimit = 64;

WorkflowApp researchTraceApp()
{
    return { u"brindove:research"_s, u"Brindove researcher"_s, u"magnifyingglass"_s, WorkflowConnectionKind::local };
}

// One above the largest id in the list: ids 3 and 7 give 8, and an empty list gives 1.
qint64 researchTraceNextID(const QList<WorkflowStep> &steps)
{
    qint64 largest = 0;
    for (const WorkflowStep &step : steps)
        largest = std::max(largest, step.id);
    return largest + 1;
}

} // namespace

void PromptActivityTracker::beginResearch(QList<WorkflowStep> &steps)
{
    // finishResearch leaves this id set, so a second pass with the same tracker parks nothing and
    // adds no row.
    if (preparationRowID)
        return;
    for (WorkflowStep &step : steps) {
        if (step.status == WorkflowStep::Status::running && step.app && step.app->kind == WorkflowConnectionKind::ai) {
            // The id is remembered so that finishResearch wakes just these rows and not ones that
            // were pending beforehand.
            suspendedSteps.insert(int(step.id));
            step.status = WorkflowStep::Status::pending;
        }
    }
    const qint64 id = researchTraceNextID(steps);
    preparationRowID = int(id);
    steps.append(
        { id, u"Prepare app checks"_s, WorkflowStep::Status::running, researchTraceApp(), std::nullopt, std::nullopt });
}

void PromptActivityTracker::apply(
    const PromptResearchActivityEvent &event, const QHash<QString, QString> &serverNames, QList<WorkflowStep> &steps)
{
    using Phase = PromptResearchActivityEvent::Phase;
    // A closed read stays closed: a late or repeated event cannot set its row back to running.
    if (terminal.contains(event.operationID))
        return;
    QString name = u"Connected app"_s;
    WorkflowApp app = researchTraceApp();
    if (event.providerID) {
        const auto found = serverNames.constFind(*event.providerID);
        // Leaving before any state changes keeps the preparation row running and the operation
        // unrecorded.
        if (found == serverNames.constEnd())
            return;
        name = *found;
        app = { u"mcp:"_s + *event.providerID, name, u"app"_s, WorkflowConnectionKind::mcp };
    }
    struct Row
    {
        WorkflowStep::Status status;
        QString detail;
    };
    const Row row = [&]() -> Row {
        switch (event.phase) {
        case Phase::started:
            return { WorkflowStep::Status::running, u"Reading selected content"_s };
        case Phase::succeeded:
            return { WorkflowStep::Status::succeeded, u"Source found"_s };
        case Phase::empty:
            return { WorkflowStep::Status::noResults, u"No matching content found"_s };
        case Phase::failed:
            return { WorkflowStep::Status::failed, u"Could not check this app"_s };
        case Phase::refused:
            return { WorkflowStep::Status::skipped, u"This check was not allowed"_s };
        case Phase::cancelled:
            break;
        }
        return { WorkflowStep::Status::cancelled, u"Check stopped"_s };
    }();
    // The first accepted start shows that preparation is over; later starts only set the same
    // status again.
    if (event.phase == Phase::started && preparationRowID) {
        for (WorkflowStep &step : steps)
            if (step.id == *preparationRowID) {
                step.status = WorkflowStep::Status::succeeded;
                break;
            }
    }
    if (event.providerID)
        observedProviders.insert(*event.providerID);
    qint64 id = 0;
    if (const auto known = rows.constFind(event.operationID); known != rows.constEnd()) {
        id = *known;
    } else {
        // A read without a row first claims a pending row of the same app, so a planned check is
        // filled in rather than doubled. If the app's only row is already running for another
        // read, this one gets a fresh id.
        const auto pending = std::find_if(steps.cbegin(), steps.cend(), [&](const WorkflowStep &step) {
            return step.app && step.app->id == app.id && step.status == WorkflowStep::Status::pending;
        });
        id = pending != steps.cend() ? pending->id : researchTraceNextID(steps);
        rows.insert(event.operationID, int(id));
    }
    const WorkflowStep built { id, u"Check "_s + name, row.status, app, event.toolName, row.detail };
    const auto existing
        = std::find_if(steps.begin(), steps.end(), [&](const WorkflowStep &step) { return step.id == id; });
    // The row is replaced whole, tool name and detail included. The limit stops only new rows:
    // with 64 in the list, existing ones are still updated.
    if (existing != steps.end())
        *existing = built;
    else if (steps.size() < researchTraceRowLimit)
        steps.append(built);
    if (event.phase != Phase::started)
        terminal.insert(event.operationID);
}

void PromptActivityTracker::finishResearch(QList<WorkflowStep> &steps)
{
    if (preparationRowID) {
        for (WorkflowStep &step : steps)
            if (step.id == *preparationRowID) {
                // A preparation row that was already settled, for example as cancelled, keeps its
                // status.
                if (step.status == WorkflowStep::Status::pending || step.status == WorkflowStep::Status::running)
                    step.status = WorkflowStep::Status::succeeded;
                break;
            }
    }
    // Only rows still pending are woken, so a status set while they were parked survives. Clearing
    // the set afterwards keeps a second call from restarting them.
    for (WorkflowStep &step : steps)
        if (suspendedSteps.contains(int(step.id)) && step.status == WorkflowStep::Status::pending)
            step.status = WorkflowStep::Status::running;
    suspendedSteps.clear();
}

} // namespace velmora
