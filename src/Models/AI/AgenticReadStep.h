#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The records of the connector reads made for one answer: the reads made and how each ended,
// the requested reads that were not made and why, and how a read failed.
namespace AgenticReadStep {

// The lookups one answer may make.
inline constexpr int lookupLimit = 3;

enum class Refusal {
    budgetSpent,
    notAReadTool,
    deadlinePassed,
    unknownTool,
    invalidArguments,
    unsupportedSchema,
    cancelled,
};
QString rawValue(Refusal refusal);
std::optional<Refusal> refusalFromRawValue(const QString &raw);
// The words the model and the source note are told why a read was not made. A refused change is
// said to be available among the answer's actions only when `changeOffered`: when an action for
// that tool can be offered.
QString explanation(Refusal refusal, bool changeOffered = false);

enum class Failure { failed, timedOut, cancelled };
QString rawValue(Failure failure);
std::optional<Failure> failureFromRawValue(const QString &raw);

struct Attribution
{
    QString tool;
    QString server; // the connector's display name
    bool producedResult = false;
    std::optional<Failure> failure;

    bool operator==(const Attribution &) const = default;
};

struct Turn
{
    QList<Attribution> attributions;
    QList<Refusal> refusals; // each reason once, in order of first occurrence
    // Whether every refused change (notAReadTool) is one the answer's actions can offer.
    bool refusedChangesOffered = false;

    // "Consulted: …" and "Not consulted: …", each only with entries; empty for an empty turn.
    QString sourceNote() const;

    bool operator==(const Turn &) const = default;
};

} // namespace AgenticReadStep

// The result of one requested read: exactly one of a dispatched read's attribution and a refusal,
// the text fed back to the model, and the failure of a dispatched read.
struct AgenticReadOutcome
{
    std::optional<AgenticReadStep::Attribution> attribution;
    std::optional<AgenticReadStep::Refusal> refusal;
    std::optional<QString> feedback;
    std::optional<AgenticReadStep::Failure> failure;
    // A refused change (notAReadTool) that an answer's action for the same tool can make.
    bool changeOffered = false;

    bool operator==(const AgenticReadOutcome &) const = default;
};

} // namespace velmora
