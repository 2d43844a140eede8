/*
 * Turns the way a connector read ended into its closing event, and converts phases and outcomes to
 * and from text. Constant tables drive both jobs: terminal looks up refusals and failures in the
 * closing tables, and the raw value functions search the name tables. A new enum value therefore
 * means a new table row, not a new branch.
 */
#include "Models/AI/PromptResearchActivityEvent.h"

#include "Models/Coding/RawValueEnum.h"

#include <array>
#include <utility>

namespace velmora {

namespace {

using ActivityPhase = PromptResearchActivityEvent::Phase;
using ActivityOutcome = PromptResearchActivityEvent::Outcome;
using ActivityRefusal = AgenticReadStep::Refusal;
using ActivityFailure = AgenticReadStep::Failure;

// Writing and reading share this table, so changing a string changes both directions and text
// written with the old name no longer matches.
constexpr std::array activityPhaseNames {
    std::pair { ActivityPhase::started, u"started" },
    std::pair { ActivityPhase::succeeded, u"succeeded" },
    std::pair { ActivityPhase::empty, u"empty" },
    std::pair { ActivityPhase::failed, u"failed" },
    std::pair { ActivityPhase::refused, u"refused" },
    std::pair { ActivityPhase::cancelled, u"cancelled" },
};

// Kept apart from the phase names because "cancelled" occurs in both and stands for a different
// enum in each.
constexpr std::array activityOutcomeNames {
    std::pair { ActivityOutcome::noResults, u"noResults" },
    std::pair { ActivityOutcome::timedOut, u"timedOut" },
    std::pair { ActivityOutcome::unavailable, u"unavailable" },
    std::pair { ActivityOutcome::readNotAllowed, u"readNotAllowed" },
    std::pair { ActivityOutcome::missingInputs, u"missingInputs" },
    std::pair { ActivityOutcome::unknownTool, u"unknownTool" },
    std::pair { ActivityOutcome::unsupportedSchema, u"unsupportedSchema" },
    std::pair { ActivityOutcome::budgetReached, u"budgetReached" },
    std::pair { ActivityOutcome::cancelled, u"cancelled" },
};

// How a refused request closes.
constexpr std::array activityRefusalClosings {
    std::pair { ActivityRefusal::budgetSpent, std::pair { ActivityPhase::refused, ActivityOutcome::budgetReached } },
    std::pair { ActivityRefusal::notAReadTool, std::pair { ActivityPhase::refused, ActivityOutcome::readNotAllowed } },
    std::pair { ActivityRefusal::deadlinePassed, std::pair { ActivityPhase::refused, ActivityOutcome::timedOut } },
    std::pair { ActivityRefusal::unknownTool, std::pair { ActivityPhase::refused, ActivityOutcome::unknownTool } },
    std::pair {
        ActivityRefusal::invalidArguments, std::pair { ActivityPhase::refused, ActivityOutcome::missingInputs } },
    std::pair {
        ActivityRefusal::unsupportedSchema, std::pair { ActivityPhase::refused, ActivityOutcome::unsupportedSchema } },
    std::pair { ActivityRefusal::cancelled, std::pair { ActivityPhase::cancelled, ActivityOutcome::cancelled } },
};

// The phase tells a read that began and broke off from one that was turned away: a timeout here
// closes as failed, while a passed deadline in the refusal table closes as refused, both with the
// outcome timedOut. Cancellation has its own phase in both tables, so it is not shown as an error.
constexpr std::array activityFailureClosings {
    std::pair { ActivityFailure::cancelled, std::pair { ActivityPhase::cancelled, ActivityOutcome::cancelled } },
    std::pair { ActivityFailure::timedOut, std::pair { ActivityPhase::failed, ActivityOutcome::timedOut } },
    std::pair { ActivityFailure::failed, std::pair { ActivityPhase::failed, ActivityOutcome::unavailable } },
};

// Serves both closing tables, whose rows pair a key with a phase and an outcome. A key without a
// row closes as failed and unavailable, so the read still gets a terminal phase.
template<typename Table, typename K>
std::pair<ActivityPhase, ActivityOutcome> activityClosingOf(const Table &table, K key)
{
    for (const auto &[item, closing] : table)
        if (item == key)
            return closing;
    return { ActivityPhase::failed, ActivityOutcome::unavailable };
}

} // namespace

PromptResearchActivityEvent PromptResearchActivityEvent::terminal(const QUuid &operationID,
    const std::optional<QString> &providerID, const std::optional<QString> &toolName, const AgenticReadOutcome &result)
{
    // Starts as a read that ran but found nothing; this stands when no branch below applies,
    // including when there is no attribution at all.
    PromptResearchActivityEvent event { operationID, providerID, toolName, ActivityPhase::empty,
        ActivityOutcome::noResults };
    // The attribution's failure counts only when the result has none of its own.
    const std::optional<ActivityFailure> failure
        = result.failure ? result.failure : (result.attribution ? result.attribution->failure : std::nullopt);
    if (result.refusal) {
        // std::tie writes both halves of the pair into the event, and the assignment fills the
        // optional outcome.
        std::tie(event.phase, event.outcome) = activityClosingOf(activityRefusalClosings, *result.refusal);
    } else if (failure) {
        // Tested before producedResult, so a read that failed after producing something still
        // closes as failed or cancelled.
        std::tie(event.phase, event.outcome) = activityClosingOf(activityFailureClosings, *failure);
    } else if (result.attribution && result.attribution->producedResult) {
        event.phase = ActivityPhase::succeeded;
        // The outcome must be cleared, or a successful read would keep the noResults it started
        // with.
        event.outcome.reset();
    }
    return event;
}

QString PromptResearchActivityEvent::rawValue(Phase phase)
{
    return rawValueIn(activityPhaseNames, phase);
}

std::optional<PromptResearchActivityEvent::Phase> PromptResearchActivityEvent::phaseFromRawValue(const QString &raw)
{
    return enumFromRawValueIn<ActivityPhase>(activityPhaseNames, raw);
}

QString PromptResearchActivityEvent::rawValue(Outcome outcome)
{
    return rawValueIn(activityOutcomeNames, outcome);
}

std::optional<PromptResearchActivityEvent::Outcome> PromptResearchActivityEvent::outcomeFromRawValue(const QString &raw)
{
    return enumFromRawValueIn<ActivityOutcome>(activityOutcomeNames, raw);
}

} // namespace velmora
