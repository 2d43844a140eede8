#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class UserDefaults;

// The context suggestions a user dismissed, one sorted list per owner of saved calls under
// "context.suggestions.rejected.owner." + the owner id in unpadded URL-safe Base64. Only
// "local-device" and "account:<scope>" owners keep a list; any other owner (none, blank,
// "unresolved-account-scope") stores and reads nothing. Main thread.
namespace RejectedContextSuggestions {

// The user-defaults key of the owner's list; none for an owner that keeps none.
std::optional<QString> key(const std::optional<QString> &ownerID);
// The dismissed keys of the owner; a value that is not a list of texts reads as empty.
QStringList rejected(const std::optional<QString> &ownerID, const UserDefaults &defaults);
// Adds the suggestion key to the owner's list.
void reject(const QString &suggestionKey, const std::optional<QString> &ownerID, UserDefaults &defaults);
// Moves the source owner's list onto the target's (their union, sorted) and removes the source's
// entry; nothing when the owners are equal or either keeps no list.
void migrateOwnerState(const QString &from, const QString &to, UserDefaults &defaults);
// Moves the single list of earlier versions ("context.suggestions.rejected") to "local-device"
// unless that owner already has a stored value, and removes it.
void migrateLegacy(UserDefaults &defaults);

} // namespace RejectedContextSuggestions

} // namespace velmora
