#include "Dev/FreshInstallGuard.h"

#include "Config/ConfigDevice.h"
#include "Config/Log.h"
#include "Dev/LiveTestHooks.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::FreshInstallGuard {

namespace {

const QString storedTokenKey = u"dev.installToken"_s;
const QString keepStateKey = u"dev.keepInstallState"_s;

// Removes the entry at `path`; a link is removed itself, a folder after its contents.
bool removeWithoutFollowing(const QString &path)
{
    struct stat status
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(native.constData()) == 0;
    bool removed = true;
    const QStringList entries
        = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries)
        removed = removeWithoutFollowing(path + u'/' + entry) && removed;
    return ::rmdir(native.constData()) == 0 && removed;
}

void wipeLocalState(Installation &installation)
{
    for (const QString &key : installation.defaults.keys())
        installation.defaults.removeObject(key);
    qCInfo(Log::general) << "FreshInstallGuard: settings removed";
    if (installation.keychain) {
        const bool removed = installation.keychain->remove(Config::deviceIdKeychainKey());
        qCInfo(Log::general) << "FreshInstallGuard: device identifier" << (removed ? "removed" : "not removed");
    }
    if (!installation.dataFolder.isEmpty()) {
        const bool removed = removeWithoutFollowing(installation.dataFolder);
        qCInfo(Log::general) << "FreshInstallGuard: data folder" << (removed ? "removed" : "not fully removed");
    }
}

} // namespace

Decision decide(const std::optional<QString> &bundleToken, const std::optional<QString> &storedToken, bool keepsState)
{
    if (!bundleToken || bundleToken->isEmpty())
        return {};
    if (keepsState || storedToken == bundleToken)
        return { Decision::Kind::keep, *bundleToken };
    return { Decision::Kind::wipe, *bundleToken };
}

std::optional<QString> installToken(const QString &directory)
{
    QFile file(directory + u'/' + QString::fromLatin1(tokenFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString token = QString::fromUtf8(file.readLine(256)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void run(Installation installation)
{
    const std::optional<QString> stored = installation.defaults.string(storedTokenKey);
    const bool keepsState = installation.defaults.boolean(keepStateKey).value_or(false);
    const Decision decision = decide(installation.bundleToken, stored, keepsState);
    switch (decision.kind) {
    case Decision::Kind::skip:
        return;
    case Decision::Kind::wipe:
        qCInfo(Log::general) << "FreshInstallGuard: new dev install — starting as a new user";
        wipeLocalState(installation);
        installation.defaults.setString(storedTokenKey, decision.token);
        installation.defaults.synchronize();
        return;
    case Decision::Kind::keep:
        if (stored != decision.token) {
            if (keepsState)
                qCInfo(Log::general)
                    << "FreshInstallGuard: dev.keepInstallState is set — this install keeps the previous state";
            installation.defaults.setString(storedTokenKey, decision.token);
        }
        return;
    }
}

void runAtLaunch(const QString &dataFolder)
{
    if (!LiveTestHooks::isDevBuild || TestHost::isActive())
        return;
    run({ .bundleToken = installToken(QCoreApplication::applicationDirPath()),
        .defaults = UserDefaults::standard(),
        .keychain = &SystemKeychain::shared(),
        .dataFolder = dataFolder });
}

} // namespace velmora::FreshInstallGuard
