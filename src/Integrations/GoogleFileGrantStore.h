#pragma once

#include "Models/Integrations/GoogleLinkedDocumentReference.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class UserDefaults;

// The Google files a user granted the app through the picker, one list per owner of saved calls
// under "google.grantedFiles." + the owner id in unpadded URL-safe Base64, each file as its
// service's raw name, ":" and its id, in the order first granted. Only "local-device" and
// "account:<scope>" owners keep a list, so a grant made under one account is never listed under
// another. Main thread.
namespace GoogleFileGrantStore {

// The user-defaults key of the owner's list; none for an owner that keeps none.
std::optional<QString> key(const std::optional<QString> &ownerID);
// The owner's granted files; entries that do not read are skipped.
QList<GoogleLinkedDocumentReference> granted(const std::optional<QString> &ownerID, const UserDefaults &defaults);
// Adds the references the owner's list does not hold yet. A stored value that is no list of texts
// is kept aside before the list is written.
void record(const QList<GoogleLinkedDocumentReference> &references, const std::optional<QString> &ownerID,
    UserDefaults &defaults);
// Moves one owner's list onto another's (a stable account id replacing an earlier one), merged in
// grant order; an unreadable list is kept aside first.
void migrateOwnerState(const QString &from, const QString &to, UserDefaults &defaults);

} // namespace GoogleFileGrantStore

} // namespace velmora
