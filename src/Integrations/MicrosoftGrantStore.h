#pragma once

#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/MicrosoftTokens.h"

#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

class KeychainStore;
class UserDefaults;
struct MicrosoftAuthorizationGrant;

// The Microsoft 365 grant between launches: the tokens in the keychain ("microsoft.tokens", JSON);
// the account kind, the granted services, the grant's owner and the scope version as settings
// ("microsoft.accountKind", "microsoft.grantedServices", "microsoft.ownerAccountID",
// "microsoft.scopeVersion"); and the services the next connection asks for
// ("microsoft.enabledServices").
namespace MicrosoftGrantStore {

// The stored selection; the services a user may consent to alone when nothing is stored.
QSet<MicrosoftService> enabledServices(const UserDefaults &defaults);
// Stored as an array of raw values in ascending order.
void setEnabledServices(const QSet<MicrosoftService> &services, UserDefaults &defaults);

// The services of the older keychain row "microsoft.grantedServices" that name a known service;
// empty when the row is missing, none when the keychain could not be read (a locked keyring).
// `clear` deletes the row, as does clearOlderGrantedServices once they are in the setting.
std::optional<QSet<MicrosoftService>> grantedServices(const KeychainStore &keychain);
void clearOlderGrantedServices(KeychainStore &keychain);
// The raw values stored under the setting "microsoft.grantedServices" when it is an array of
// texts; empty otherwise. Written sorted.
QSet<QString> grantedServices(const UserDefaults &defaults);
void setGrantedServices(const QSet<QString> &services, UserDefaults &defaults);
// unknown when missing or not a raw value.
MicrosoftAccountKind accountKind(const UserDefaults &defaults);
void setAccountKind(MicrosoftAccountKind kind, UserDefaults &defaults);
// The account scope id the grant was made under; none when made signed out.
std::optional<QString> ownerAccountID(const UserDefaults &defaults);
// A sign-in's grant is stored: the scope version is above 0 (a missing one reads as 0).
bool isSignedIn(const UserDefaults &defaults);
// The stored tokens when a grant is signed in and belongs to the current account: a grant made
// under an account only for that account, one made signed out only while no one is signed in.
std::optional<MicrosoftTokens> usableTokens(const KeychainStore &keychain, const UserDefaults &defaults,
    const std::optional<QString> &currentAccountID, bool currentSessionExists);

// Stores a sign-in's grant under `ownerAccountID`: the tokens first and the scope version 1
// last, so a save cut short never reads as signed in. False, with no setting written, when the
// keychain refused the tokens.
bool saveGrant(const MicrosoftAuthorizationGrant &grant, const std::optional<QString> &ownerAccountID,
    KeychainStore &keychain, UserDefaults &defaults);
// saveGrant's settings half, for a caller that wrote the tokens itself (off the main thread):
// owner, granted services, account kind, and the scope version 1 last.
void recordGrant(
    const MicrosoftAuthorizationGrant &grant, const std::optional<QString> &ownerAccountID, UserDefaults &defaults);
// Forgets the grant: tokens, granted services, owner, scope version 0, account kind unknown. The
// enabled services stay. False when the keychain refused to delete the tokens; the settings are
// cleared either way, so the grant reads as signed out.
bool clear(KeychainStore &keychain, UserDefaults &defaults);
// clear's two halves: the settings (the grant reads as signed out at once) and the keychain rows
// (tokens and the older granted services row; false when the tokens could not be deleted).
void clearSettings(UserDefaults &defaults);
bool clearRows(KeychainStore &keychain);
// None when the row is missing, unreadable or not decodable.
std::optional<MicrosoftTokens> tokens(const KeychainStore &keychain);
// Writes the tokens; no tokens deletes the row. False when the keychain refused.
bool setTokens(const std::optional<MicrosoftTokens> &tokens, KeychainStore &keychain);

} // namespace MicrosoftGrantStore

} // namespace velmora
