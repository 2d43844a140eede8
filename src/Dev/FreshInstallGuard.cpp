/*
 * Starts a developer install from empty local state when a secure run finds an install token that
 * differs from the one kept in the settings. runAtLaunch gathers the inputs, run reads the
 * settings and asks decide, which only compares values, and then run acts on the answer. The
 * stored token is the only memory between launches and is written last, so a fresh start that
 * stops earlier is decided again at the next launch. Moving and copying the old state has to
 * succeed before clearing begins, because clearing has no undo.
 */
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

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::FreshInstallGuard {

namespace {

// This key lives among the settings that clearLocalState empties, so run has to write it after the
// clearing.
const QString storedTokenKey = u"dev.installToken"_s;
const QString keepStateKey = u"dev.keepInstallState"_s;

// lstat makes a dangling link count as present. An error other than ENOENT also counts as present,
// so a name that cannot be examined is treated as taken, not as free.
bool exists(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 || errno != ENOENT;
}

// Moves the data folder and a copy of the settings file to `aside`; false, with what failed, when
// either could not be set aside (the settings are then still in place, the folder where it is now).
bool setAside(Installation &installation, const QString &aside, QString &failure)
{
    const QByteArray from = QFile::encodeName(installation.dataFolder);
    const QByteArray to = QFile::encodeName(aside);
    // Without a data folder there is nothing to rename, and only the settings are copied.
    const bool moving = exists(installation.dataFolder);
    if (moving && ::rename(from.constData(), to.constData()) != 0) {
        failure = u"the data folder could not be moved: "_s + QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    const QString settingsFile = installation.defaults.filePath();
    const QString copy = aside + u"/defaults.json"_s;
    // Settings with no file or no keys need no copy, and that is not a failure.
    const bool copying = !settingsFile.isEmpty() && !installation.defaults.keys().isEmpty();
    // The order matters: pending values are written out first so that the copied file holds them,
    // and the folder is created only when no data folder was just moved there. A "defaults.json"
    // that came along with the moved folder is left alone and counts as a failure.
    if (copying
        && (!installation.defaults.synchronize() || (!QFileInfo::exists(aside) && !QDir().mkpath(aside)) || exists(copy)
            || !QFile::copy(settingsFile, copy))) {
        failure = u"the settings could not be copied to "_s + copy;
        // The folder goes back where it was: a fresh start is all or nothing.
        if (moving && ::rename(to.constData(), from.constData()) != 0)
            failure += u"; the data folder stays at "_s + aside;
        return false;
    }
    // Logged only once both steps are done, so the log never names a place that was rolled back.
    if (moving)
        qCInfo(Log::general).noquote() << u"FreshInstallGuard: data folder moved to "_s + aside;
    if (copying)
        qCInfo(Log::general).noquote() << u"FreshInstallGuard: settings copied to "_s + copy;
    return true;
}

// A failed setAside must keep run from getting here. The keyring row, unlike the settings, is not
// part of what setAside copies.
void clearLocalState(Installation &installation)
{
    for (const QString &key : installation.defaults.keys())
        installation.defaults.removeObject(key);
    qCInfo(Log::general) << "FreshInstallGuard: settings removed";
    // A null keychain leaves the row alone. A removal that fails is only logged, and the fresh
    // start goes on.
    if (installation.keychain) {
        const bool removed = installation.keychain->remove(Config::deviceIdKeychainKey());
        qCInfo(Log::general) << "FreshInstallGuard: device identifier" << (removed ? "removed" : "not removed");
    }
}

} // namespace

// With "a" stored and "b" in the bundle, a secure run wipes and any other run keeps. A missing
// stored token equals no bundle token, so the first secure run of an install wipes too.
Decision decide(const std::optional<QString> &bundleToken, const std::optional<QString> &storedToken, bool keepsState,
    bool secureRun)
{
    if (!bundleToken || bundleToken->isEmpty())
        return {};
    // Three different reasons share this answer; run tells them apart again to choose what it logs
    // and stores.
    if (keepsState || storedToken == bundleToken || !secureRun)
        return { Decision::Kind::keep, *bundleToken };
    return { Decision::Kind::wipe, *bundleToken };
}

// The time has a resolution of one second, so a second fresh start within it finds the name taken
// and gets "-2", then "-3". UTC keeps the names in order across changes of time zone.
QString setAsidePath(const QString &dataFolder, const QDateTime &at)
{
    const QString stem = dataFolder + u".before-new-user-"_s + at.toUTC().toString(u"yyyyMMdd-HHmmss"_s);
    QString path = stem;
    for (int n = 2; exists(path); ++n)
        path = stem + u'-' + QString::number(n);
    return path;
}

std::optional<QString> installToken(const QString &directory)
{
    QFile file(directory + u'/' + QString::fromLatin1(tokenFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 256 bytes are read, and trimming drops the line end. A line of nothing but spaces
    // therefore counts as no token, which decide answers with skip.
    const QString token = QString::fromUtf8(file.readLine(256)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void run(Installation installation)
{
    const std::optional<QString> stored = installation.defaults.string(storedTokenKey);
    const bool keepsState = installation.defaults.boolean(keepStateKey).value_or(false);
    const Decision decision = decide(installation.bundleToken, stored, keepsState, installation.secureRun);
    switch (decision.kind) {
    case Decision::Kind::skip:
        return;
    case Decision::Kind::wipe: {
        qCInfo(Log::general) << "FreshInstallGuard: new dev install — starting as a new user";
        QString failure;
        if (!installation.dataFolder.isEmpty()
            && !setAside(installation, setAsidePath(installation.dataFolder, installation.now), failure)) {
            // The token stays unstored, so the next secure launch tries again.
            qCWarning(Log::general).noquote()
                << u"FreshInstallGuard: "_s + failure + u" — this install keeps the previous state"_s;
            return;
        }
        clearLocalState(installation);
        // Set after the clearing, which removes this key as well; otherwise the next secure launch
        // would wipe again. It is synchronized at once so that an early exit does not leave the
        // install looking new.
        installation.defaults.setString(storedTokenKey, decision.token);
        installation.defaults.synchronize();
        return;
    }
    case Decision::Kind::keep:
        if (stored == decision.token)
            return;
        if (keepsState) {
            qCInfo(Log::general)
                << "FreshInstallGuard: dev.keepInstallState is set — this install keeps the previous state";
        } else {
            // Left unstored: the first secure run of this install still starts fresh.
            qCInfo(Log::general) << "FreshInstallGuard: new dev install outside a secure run — keeping the previous "
                                    "state";
            return;
        }
        // Reached only with the keep setting on. Storing the token marks this install as handled,
        // so turning the setting off later does not wipe it; only another token can.
        installation.defaults.setString(storedTokenKey, decision.token);
        return;
    }
}

void runAtLaunch(const QString &dataFolder)
{
    if (!LiveTestHooks::isDevBuild || TestHost::isActive())
        return;
    // The run's own nonce stands for a command's: what is checked is the run configuration.
    const QString &nonce = LiveTestHooks::expectedNonce();
    // With the same nonce on both sides the equality check holds, which leaves the nonce's form
    // and the artifact root's owner and mode to decide. The omitted time takes its default, the
    // current UTC time.
    run({ .bundleToken = installToken(QCoreApplication::applicationDirPath()),
        .defaults = UserDefaults::standard(),
        .keychain = &SystemKeychain::shared(),
        .dataFolder = dataFolder,
        .secureRun
        = LiveTestHooks::commandAuthorized(nonce, nonce, LiveTestHooks::artifactRoot(), LiveTestHooks::isDevBuild) });
}

} // namespace velmora::FreshInstallGuard
