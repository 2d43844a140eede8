#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

struct EfficiencyActionItem;
struct EfficiencyFollowUp;

// One scored action item of a saved follow-up.
struct SavedActionItem
{
    QString title {};
    std::optional<QString> owner {};
    std::optional<QString> due {};
    std::optional<QString> ask {};
    double score = 0;
    QStringList missing {};

    bool operator==(const SavedActionItem &) const = default;

    static SavedActionItem make(const EfficiencyActionItem &item);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static SavedActionItem fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// The part of the follow-up engine's result that is kept with the call ("followUp" of a saved call).
struct SavedFollowUp
{
    QString goalType {};
    QString label {};
    double efficiencyScore = 0;
    QList<SavedActionItem> actionItems {};

    bool operator==(const SavedFollowUp &) const = default;

    // Copies the result unchanged; the contract fields, the model and the reasons are not kept.
    static SavedFollowUp make(const EfficiencyFollowUp &followUp);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static SavedFollowUp fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
