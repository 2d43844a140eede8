#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QString>

namespace velmora {

class KeychainStore;

namespace Config {

// The keychain row of the device identifier: "brindove.device-id.v1".
QString deviceIdKeychainKey();
// Its copy in the user-defaults store: "device.id" (text).
QString deviceIdDefaultsKey();

// The anonymous identifier of this user of the machine: a lower-case random UUID, kept in the
// keychain row with a copy in the defaults, each repairing the other. The keychain copy wins when
// both are valid; a failed read or write of the keychain never loses an identifier either copy
// holds. Never fails. Reads the keychain, so never call it on the main thread with the system
// keychain.
QString deviceId(KeychainStore &store, UserDefaults &defaults);

} // namespace Config

} // namespace velmora
