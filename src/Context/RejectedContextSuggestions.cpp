/*
 * Stores one list of suggestion keys per owner in the settings, under a key built from the owner
 * ID; when no such key can be built, reads come back empty and a rejection is dropped. Adding and
 * merging read the whole list, extend it and write it back sorted and without repeats. One
 * migration merges an owner's list into another's, the other hands the unscoped list to the local
 * device owner.
 */
#include "Context/RejectedContextSuggestions.h"

#include "Config/Config.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::RejectedContextSuggestions {

namespace {

const QString legacyKey = u"context.suggestions.rejected"_s;
const QString ownerKeyPrefix = u"context.suggestions.rejected.owner."_s;
const QString localDeviceOwner = u"local-device"_s;

QStringList sortedUnique(QStringList keys)
{
    std::sort(
        keys.begin(), keys.end(), [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    // std::unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// A value that is not a list of texts is kept aside before the list is written over it.
void store(const QString &key, const QStringList &keys, UserDefaults &defaults)
{
    if (defaults.contains(key) && !defaults.stringList(key))
        Config::keepUnreadableAside(defaults, key);
    defaults.setStringList(key, sortedUnique(keys));
}

} // namespace

std::optional<QString> key(const std::optional<QString> &ownerID)
{
    return Config::ownerScopedKey(ownerKeyPrefix, ownerID);
}

QStringList rejected(const std::optional<QString> &ownerID, const UserDefaults &defaults)
{
    const std::optional<QString> ownerKey = key(ownerID);
    return ownerKey ? defaults.stringList(*ownerKey).value_or(QStringList()) : QStringList();
}

void reject(const QString &suggestionKey, const std::optional<QString> &ownerID, UserDefaults &defaults)
{
    const std::optional<QString> ownerKey = key(ownerID);
    if (!ownerKey)
        return;
    QStringList keys = defaults.stringList(*ownerKey).value_or(QStringList());
    keys.append(suggestionKey);
    store(*ownerKey, keys, defaults);
}

void migrateOwnerState(const QString &from, const QString &to, UserDefaults &defaults)
{
    // Two spellings of one owner (blanks around it) share one entry, which must stay.
    const std::optional<std::pair<QString, QString>> keys = Config::ownerListMove(ownerKeyPrefix, from, to, defaults);
    if (!keys)
        return;
    const auto &[source, target] = *keys;
    const QStringList moved
        = defaults.stringList(target).value_or(QStringList()) + defaults.stringList(source).value_or(QStringList());
    // With nothing to move, the target entry is left exactly as it is.
    if (!moved.isEmpty())
        store(target, moved, defaults);
    defaults.removeObject(source);
}

void migrateLegacy(UserDefaults &defaults)
{
    const std::optional<QStringList> legacy = defaults.stringList(legacyKey);
    if (!legacy)
        return;
    const QString target = *key(localDeviceOwner);
    // Any value already under the target wins, and the legacy list is then dropped without
    // merging. Removing it below makes a second call return early.
    if (!defaults.contains(target) && !legacy->isEmpty())
        defaults.setStringList(target, sortedUnique(*legacy));
    defaults.removeObject(legacyKey);
}

} // namespace velmora::RejectedContextSuggestions
