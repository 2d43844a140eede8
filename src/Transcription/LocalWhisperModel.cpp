/*
 * Holds the fixed list of on-device speech models and the rules that choose among them. Ids are
 * plain strings: canonicalID folds the short large id into the full one, and recommendedDefault
 * picks an id from the machine's hardware. legacyAutomaticDefaultReplacement weighs a saved id
 * against such a recommendation and uses its provenance to leave a user's own choice alone. Apart
 * from the list, which is built on first use, nothing here keeps state.
 */
#include "LocalWhisperModel.h"

using namespace Qt::StringLiterals;

namespace velmora {

// fromRawValue matches these strings exactly, so changing one makes values saved under the old
// spelling unreadable.
QString LocalWhisperModelProvenance::rawValue() const
{
    switch (value) {
    case automatic:
        return u"automatic"_s;
    case user:
        return u"user"_s;
    case adaptive:
        return u"adaptive"_s;
    case legacyUnknown:
        return u"legacyUnknown"_s;
    }
    return {};
}

std::optional<LocalWhisperModelProvenance> LocalWhisperModelProvenance::fromRawValue(const QString &raw)
{
    // Searching through rawValue keeps both directions in step, but a case left out of allCases
    // cannot be parsed.
    for (const LocalWhisperModelProvenance provenance : allCases()) {
        if (provenance.rawValue() == raw)
            return provenance;
    }
    return std::nullopt;
}

QList<LocalWhisperModelProvenance> LocalWhisperModelProvenance::allCases()
{
    return { automatic, user, adaptive, legacyUnknown };
}

const QList<LocalWhisperModel> &LocalWhisperModel::options()
{
    static const QList<LocalWhisperModel> models {
        { baseID(), u"Basic"_s, u"~145 MB"_s },
        { smallID(), u"Better"_s, u"~480 MB"_s },
        { largeID(), u"Best"_s, u"~1.5 GB"_s },
    };
    return models;
}

QString LocalWhisperModel::baseID()
{
    return u"base"_s;
}

QString LocalWhisperModel::smallID()
{
    return u"small"_s;
}

QString LocalWhisperModel::largeID()
{
    return u"large-v3-v20240930"_s;
}

QString LocalWhisperModel::canonicalID(const QString &id)
{
    return id == u"large-v3"_s ? largeID() : id;
}

bool LocalWhisperModel::isOption(const QString &id)
{
    // The comparison is exact: "large-v3" is no option until canonicalID has turned it into the
    // full id.
    for (const LocalWhisperModel &model : options()) {
        if (model.id == id)
            return true;
    }
    return false;
}

QString LocalWhisperModel::recommendedDefault(bool isAppleSilicon, double memoryGB,
    std::optional<Hardware::AppleChipTier> chipTier, std::optional<int> chipGeneration)
{
    using Hardware::AppleChipTier;
    if (!isAppleSilicon)
        return baseID();
    // Written so that a memory figure that is not a number also reads as "under 16 GB".
    if (!(memoryGB >= 16))
        return smallID();
    // Memory was checked first, so a max chip with 8 GB has already been given small.
    if (chipTier == AppleChipTier::max || chipTier == AppleChipTier::ultra)
        return largeID();
    // An unknown generation counts as too old: pro with generation 3 gets large, pro without one
    // gets small.
    if (chipTier == AppleChipTier::pro && chipGeneration && *chipGeneration >= 3)
        return largeID();
    return smallID();
}

std::optional<QString> LocalWhisperModel::legacyAutomaticDefaultReplacement(
    const QString &saved, LocalWhisperModelProvenance provenance, bool migrationCompleted, const QString &recommended)
{
    // Replaces only a base model that was chosen automatically, and only before the migration is
    // marked complete.
    if (provenance == LocalWhisperModelProvenance::automatic && !migrationCompleted && canonicalID(saved) == baseID()
        && recommended != baseID())
        return recommended;
    return std::nullopt;
}

} // namespace velmora
