#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct LedgerDecision;

// The copy of one team-ledger decision kept with a saved call ("decisions" of a saved call).
struct SavedDecision
{
    QString id {}; // the ledger decision's id
    QString title {};
    std::optional<QString> statement {};
    QString status {}; // the ledger's free status text
    std::optional<QString> decidedAt {};
    std::optional<bool> isLocal {};
    std::optional<bool> filedOnThisCall {};

    bool operator==(const SavedDecision &) const = default;

    // One saved decision per ledger decision, in order; always sets filedOnThisCall.
    static QList<SavedDecision> snapshot(const QList<LedgerDecision> &decisions, const QSet<QString> &filedThisCall);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static SavedDecision fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
