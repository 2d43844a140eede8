#pragma once

#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/MicrosoftTokens.h"

#include <QSet>

#include <optional>

namespace velmora {

class KeychainStore;
class UserDefaults;

// The Microsoft 365 services the next connection asks for, under "microsoft.enabledServices";
// and the grant itself, in the keychain: the services granted ("microsoft.grantedServices", a
// JSON array of raw values) and the tokens ("microsoft.tokens", JSON).
namespace MicrosoftGrantStore {

// The stored selection; the services a user may consent to alone when nothing is stored.
QSet<MicrosoftService> enabledServices(const UserDefaults &defaults);
// Stored as an array of raw values in ascending order.
void setEnabledServices(const QSet<MicrosoftService> &services, UserDefaults &defaults);

// The stored names that name a known service; none when the row is missing or does not read.
QSet<MicrosoftService> grantedServices(const KeychainStore &keychain);
// None when the row is missing, unreadable or not decodable.
std::optional<MicrosoftTokens> tokens(const KeychainStore &keychain);
// Writes the tokens; no tokens deletes the row. False when the keychain refused.
bool setTokens(const std::optional<MicrosoftTokens> &tokens, KeychainStore &keychain);

} // namespace MicrosoftGrantStore

} // namespace velmora
