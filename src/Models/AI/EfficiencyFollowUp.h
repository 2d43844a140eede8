#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The follow-up engine's result for a logged decision. The efficiency engine service aliases
// these as its nested types: EfficiencyEngineService::Efficiency = EfficiencyScore,
// ::ActionItem = EfficiencyActionItem, ::FollowUp = EfficiencyFollowUp.

// The score of one action item on owner, date and one clear ask.
struct EfficiencyScore
{
    double score = 0;
    QStringList missing {}; // what the engine found missing, in its words
    QStringList reasons {};

    bool operator==(const EfficiencyScore &) const = default;
};

struct EfficiencyActionItem
{
    QString title {};
    std::optional<QString> owner {};
    std::optional<QString> due {};
    std::optional<QString> ask {};
    EfficiencyScore efficiency {};

    bool operator==(const EfficiencyActionItem &) const = default;
};

struct EfficiencyFollowUp
{
    QString goalType {}; // the goal contract's identifier
    QString label {}; // the contract's label
    QList<EfficiencyActionItem> actionItems {};
    double efficiencyScore = 0;
    QJsonObject fields {}; // the contract's field values by field name, as the engine sent them
    // Whole numbers of `fields` that a double cannot hold exactly, as sent, by their JSON pointer
    // under `fields` ("/budget", "/totals/0").
    QHash<QString, QString> exactNumbers {};
    std::optional<QString> model {};

    bool operator==(const EfficiencyFollowUp &) const = default;
};

} // namespace velmora
