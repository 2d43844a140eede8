#pragma once

#include "Models/AI/AgenticReadStep.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// One start or end of a connector read the research model asked for, as the answer's activity
// rows see it. The started event and the closing event of one read share the operation id.
struct PromptResearchActivityEvent
{
    enum class Phase { started, succeeded, empty, failed, refused, cancelled };
    enum class Outcome {
        noResults,
        timedOut,
        unavailable,
        readNotAllowed,
        missingInputs,
        unknownTool,
        unsupportedSchema,
        budgetReached,
        cancelled,
    };

    QUuid operationID;
    std::optional<QString> providerID; // the server id; none when the request named no known server
    std::optional<QString> toolName;
    Phase phase = Phase::started;
    std::optional<Outcome> outcome = std::nullopt; // none for started and for a read that produced a result

    bool isTerminal() const { return phase != Phase::started; }

    // The closing event of one read, from how it ended: its refusal first, then its own failure
    // or else its attribution's, then whether it produced a result.
    static PromptResearchActivityEvent terminal(const QUuid &operationID, const std::optional<QString> &providerID,
        const std::optional<QString> &toolName, const AgenticReadOutcome &result);

    static QString rawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(const QString &raw);
    static QString rawValue(Outcome outcome);
    static std::optional<Outcome> outcomeFromRawValue(const QString &raw);

    bool operator==(const PromptResearchActivityEvent &) const = default;
};

} // namespace velmora
