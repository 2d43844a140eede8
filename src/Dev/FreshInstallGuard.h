#pragma once

#include "Platform/Settings/UserDefaults.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora {

class KeychainStore;

// Lets a test driver's secure run of a new developer install start as a new user: the install
// writes a fresh token beside the binary, and a secure run that finds a token other than the last
// fresh start's sets the app's local state aside before anything reads it. Nothing is deleted: a
// developer's everyday launch of the same build keeps everything, and a release install has no
// token at all.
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

// `secureRun`: the process carries a test driver's run configuration. Without one a new token
// keeps the state as it is.
Decision decide(const std::optional<QString> &bundleToken, const std::optional<QString> &storedToken, bool keepsState,
    bool secureRun);

// Where a fresh start at `at` moves `dataFolder`: a folder beside it named for the time, with a
// number added while that name is taken.
QString setAsidePath(const QString &dataFolder, const QDateTime &at);

// The first line of `directory`'s token file, trimmed; none when missing, unreadable or empty.
std::optional<QString> installToken(const QString &directory);

// What a launch works on.
struct Installation
{
    std::optional<QString> bundleToken;
    UserDefaults defaults;
    KeychainStore *keychain = nullptr;
    QString dataFolder;
    bool secureRun = false;
    QDateTime now = QDateTime::currentDateTimeUtc();
};

// Decides and acts. A fresh start first moves the data folder aside (renamed, so a link is moved
// itself, never followed) and copies the settings file into it as "defaults.json", logging where;
// only when both are safe does it empty the settings (leaving only the new token, written at once)
// and delete the device identifier's keyring row. When the old state cannot be set aside, the
// install keeps it.
void run(Installation installation);

// The launch's guard: the binary's folder, the standard settings, the system keyring, the app's
// data folder and the process's run configuration. Only developer builds, and never under a test
// host.
void runAtLaunch(const QString &dataFolder);

} // namespace FreshInstallGuard

} // namespace velmora
