#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QString>

#include <optional>

namespace velmora {

class KeychainStore;

// Makes each new developer install start as a new user: the install writes a fresh token beside
// the binary, and a launch that finds a token other than the last launch's wipes the app's local
// state before anything reads it. A release install has no token and nothing happens.
namespace FreshInstallGuard {

struct Decision
{
    enum class Kind { wipe, keep, skip };
    Kind kind = Kind::skip;
    QString token;

    bool operator==(const Decision &) const = default;
};

// The token file's name beside the binary.
inline constexpr char tokenFileName[] = "brindove-install-token";

Decision decide(const std::optional<QString> &bundleToken, const std::optional<QString> &storedToken, bool keepsState);

// The first line of `directory`'s token file, trimmed; none when missing, unreadable or empty.
std::optional<QString> installToken(const QString &directory);

// What a launch works on.
struct Installation
{
    std::optional<QString> bundleToken;
    UserDefaults defaults;
    KeychainStore *keychain = nullptr;
    QString dataFolder;
};

// Decides and acts: a wipe empties the settings (leaving only the new token, written at once),
// deletes the device identifier's keyring row and removes the data folder (links inside it, and
// the folder itself when it is one, are removed, never followed), logging each step.
void run(Installation installation);

// The launch's guard: the binary's folder, the standard settings, the system keyring and the
// app's data folder. Only developer builds, and never under a test host.
void runAtLaunch(const QString &dataFolder);

} // namespace FreshInstallGuard

} // namespace velmora
