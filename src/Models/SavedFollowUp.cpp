/*
 * Reduces the follow-up engine's result to the part a saved call keeps, and converts it to and
 * from JSON. The make functions copy values as they are; numbers are made writable only in toJson,
 * so a record holding infinity does not equal the one read back. SavedFollowUp handles its action
 * items through SavedActionItem, one by one and in order.
 */
#include "SavedFollowUp.h"

#include "AI/EfficiencyFollowUp.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// JSON has no form for NaN or infinity and Qt would write null, which then fails the required
// key and with it the saved call's follow-up: keep what is written readable.
double writableNumber(double value)
{
    // This needs its own test, because NaN compares false with everything, even itself.
    if (std::isnan(value))
        return 0;
    // Infinity keeps its sign and becomes the largest finite number on that side. lowest() is
    // needed for the negative side, since min() for a double is the smallest positive normal
    // value.
    if (std::isinf(value))
        return value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return value;
}

} // namespace

// Flattens the nested efficiency result: its score and missing list become fields of the item
// itself.
SavedActionItem SavedActionItem::make(const EfficiencyActionItem &item)
{
    return SavedActionItem {
        .title = item.title,
        .owner = item.owner,
        .due = item.due,
        .ask = item.ask,
        .score = item.efficiency.score,
        .missing = item.efficiency.missing,
    };
}

QJsonObject SavedActionItem::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"title"_s, title)
        .setOptional(u"owner"_s, owner)
        .setOptional(u"due"_s, due)
        .setOptional(u"ask"_s, ask)
        .set(u"score"_s, writableNumber(score))
        .set(u"missing"_s, missing);
    return writer.object();
}

SavedActionItem SavedActionItem::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return SavedActionItem {
        .title = reader.string(u"title"_s),
        .owner = reader.optionalString(u"owner"_s),
        .due = reader.optionalString(u"due"_s),
        .ask = reader.optionalString(u"ask"_s),
        .score = reader.number(u"score"_s),
        .missing = reader.strings(u"missing"_s),
    };
}

SavedFollowUp SavedFollowUp::make(const EfficiencyFollowUp &followUp)
{
    // actionItems is not named here, so it starts empty and is filled below.
    SavedFollowUp saved {
        .goalType = followUp.goalType,
        .label = followUp.label,
        .efficiencyScore = followUp.efficiencyScore,
    };
    saved.actionItems.reserve(followUp.actionItems.size());
    for (const EfficiencyActionItem &item : followUp.actionItems)
        saved.actionItems.append(SavedActionItem::make(item));
    return saved;
}

QJsonObject SavedFollowUp::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"goalType"_s, goalType)
        .set(u"label"_s, label)
        .set(u"efficiencyScore"_s, writableNumber(efficiencyScore))
        .setArray(u"actionItems"_s, actionItems);
    return writer.object();
}

SavedFollowUp SavedFollowUp::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    SavedFollowUp followUp {
        .goalType = reader.string(u"goalType"_s),
        .label = reader.string(u"label"_s),
        .efficiencyScore = reader.number(u"efficiencyScore"_s),
    };
    // The loop keeps the returned list alive until it ends, so its items can be moved out instead
    // of copied.
    for (SavedActionItem &item : reader.array(u"actionItems"_s, &SavedActionItem::fromJson))
        followUp.actionItems.append(std::move(item));
    return followUp;
}

} // namespace velmora
