#include "BrindoveBinary.h"
#include "Dev/FreshInstallGuard.h"
#include "Dev/LiveTestHooks.h"
#include "Persistence/FolderLock.h"
#include "Persistence/SessionStore.h"
#include "Platform/Settings/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// A developer's own launch of a freshly built developer build (a new install token beside the
// binary, no test driver's run configuration) over a home with a saved call and settings: the
// call and the settings stay where they were. The folder is held as a running instance holds it,
// so the launch ends right after the steps that run before the lock.
TEST(DeveloperLaunch, aNewBuildLaunchedOutsideASecureRunKeepsTheSavedCalls)
{
    const QString binaryFolder = QFileInfo(velmora::test::brindoveBinary()).absolutePath();
    if (LiveTestHooks::isDevBuild)
        ASSERT_TRUE(FreshInstallGuard::installToken(binaryFolder)) << "a developer build carries an install token";

    QTemporaryDir root;
    const QString home = root.filePath(u"home"_s);
    const QString data = home + u"/.local/share/Brindove"_s;
    const SessionStore sessions(data + u"/Sessions"_s);
    SavedSession saved;
    saved.id = QUuid::createUuid();
    saved.title = u"Quarterly planning"_s;
    saved.startedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    saved.savedAt = saved.startedAt.addSecs(1800);
    saved.ownerAccountID = u"local-device"_s;
    sessions.save(saved);
    ASSERT_EQ(sessions.list().size(), 1);
    UserDefaults settings = UserDefaults::fileBacked(home + u"/.config/Brindove/defaults.json"_s);
    settings.setString(u"general.language"_s, u"de"_s);
    ASSERT_TRUE(settings.synchronize());

    const FolderLock running(data);
    ASSERT_TRUE(running.isHeld());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The app itself, as a developer starts it: no test host, no secure run.
    for (const char *variable : { "VELMORA_UNDER_TEST", "BRINDOVE_LIVETEST_NONCE", "BRINDOVE_LIVETEST_ARTIFACT_ROOT",
             "BRINDOVE_LIVETEST_STARTED_AT", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.remove(QString::fromLatin1(variable));
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_RUNTIME_DIR"_s, root.path());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + root.filePath(u"no-bus"_s));
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(velmora::test::brindoveBinary(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const bool ended = app.waitForFinished(30000);
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    const std::string output = app.readAll().toStdString();

    const QList<SavedSession> after = SessionStore(data + u"/Sessions"_s).list();
    ASSERT_EQ(after.size(), 1) << output;
    EXPECT_EQ(after.front().id, saved.id);
    EXPECT_EQ(after.front().title, saved.title);
    EXPECT_EQ(
        UserDefaults::fileBacked(home + u"/.config/Brindove/defaults.json"_s).string(u"general.language"_s), u"de"_s)
        << output;
    EXPECT_TRUE(QDir(home + u"/.local/share"_s).entryList({ u"Brindove.*"_s }, QDir::AllEntries).isEmpty());
    EXPECT_TRUE(ended) << "the launch went on past a held data folder\n" << output;
}

} // namespace VELMORA_UNITY_ID
