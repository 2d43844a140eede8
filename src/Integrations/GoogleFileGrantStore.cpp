/*
 * Keeps each owner's granted files as a list of texts in the user defaults. Reading and recording
 * both get the storage key from the owner id and do nothing without one. A migration reads the old
 * list, records it under the new owner and then removes the old key.
 */
#include "Integrations/GoogleFileGrantStore.h"

#include "Config/Config.h"
#include "Platform/Settings/UserDefaults.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::GoogleFileGrantStore {

namespace {

const QString ownerKeyPrefix = u"google.grantedFiles."_s;

QString entry(const GoogleLinkedDocumentReference &reference)
{
    return reference.service.rawValue() + u':' + reference.id;
}

} // namespace

std::optional<QString> key(const std::optional<QString> &ownerID)
{
    return Config::ownerScopedKey(ownerKeyPrefix, ownerID);
}

QList<GoogleLinkedDocumentReference> granted(const std::optional<QString> &ownerID, const UserDefaults &defaults)
{
    const std::optional<QString> ownerKey = key(ownerID);
    QList<GoogleLinkedDocumentReference> references;
    if (!ownerKey)
        return references;
    for (const QString &stored : defaults.stringList(*ownerKey).value_or(QStringList())) {
        const qsizetype colon = stored.indexOf(u':');
        // The split is at the first colon, so an id may hold further colons; a missing or leading
        // colon gives no service.
        const std::optional<GoogleService> service
            = colon > 0 ? GoogleService::fromRawValue(stored.left(colon)) : std::nullopt;
        if (service && colon + 1 < stored.size())
            references.append({ *service, stored.mid(colon + 1) });
    }
    return references;
}

void record(const QList<GoogleLinkedDocumentReference> &references, const std::optional<QString> &ownerID,
    UserDefaults &defaults)
{
    const std::optional<QString> ownerKey = key(ownerID);
    if (!ownerKey || references.isEmpty())
        return;
    const std::optional<QStringList> stored = defaults.stringList(*ownerKey);
    // A value is present but is no list; it must be set aside before the write below replaces it.
    if (defaults.contains(*ownerKey) && !stored)
        Config::keepUnreadableAside(defaults, *ownerKey);
    QStringList entries = stored.value_or(QStringList());
    for (const GoogleLinkedDocumentReference &reference : references)
        if (!entries.contains(entry(reference)))
            entries.append(entry(reference));
    // An absent list never equals `entries`, so it is written; a call that adds nothing new skips
    // the write.
    if (stored != entries)
        defaults.setStringList(*ownerKey, entries);
}

void migrateOwnerState(const QString &from, const QString &to, UserDefaults &defaults)
{
    const std::optional<std::pair<QString, QString>> keys = Config::ownerListMove(ownerKeyPrefix, from, to, defaults);
    if (!keys)
        return;
    // Entries the new owner already holds keep their places, and the moved ones follow.
    record(granted(from, defaults), to, defaults);
    defaults.removeObject(keys->first);
}

} // namespace velmora::GoogleFileGrantStore
