#pragma once

#include <QString>

#include <optional>

namespace velmora {

// One decision of the team's decision ledger. The decision-log service aliases it as its nested
// `DecisionLogService::LedgerDecision`; saved calls keep a copy of part of it (SavedDecision).
struct LedgerDecision
{
    QString id {};
    QString title {};
    std::optional<QString> statement {};
    QString status {}; // free text such as "decided" or "proposed"
    QString goalType {};
    std::optional<QString> decidedAt {}; // as the ledger gives it, not a date value
    QString createdAt {};
    std::optional<QString> rationale {};
    std::optional<QString> outcome {};
    std::optional<bool> isLocal {}; // captured only on this device

    bool operator==(const LedgerDecision &) const = default;
};

} // namespace velmora
