// The snapshot's window fields on a real X11 display: the tests in the offscreen run start one,
// with and without a window manager, and run this binary again on it.
#include "App/LiveTestSnapshot.h"

#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"

#include "support/PrivateDisplay.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

constexpr char childVariable[] = "VELMORA_SNAPSHOT_ON_X11";

} // namespace

TEST(LiveTestSnapshotOnX11, theFrontWindowIsTheTopOfTheStackingOrder)
{
    if (qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "the run on the private display itself";
    for (const QString &windowManager : { QString(), u"openbox"_s }) {
        PrivateDisplay display(windowManager);
        if (!display.isRunning())
            VELMORA_SKIP_OR_FAIL(display.error().toStdString() << ": the stacking checks need Xvfb and openbox");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), u"1"_s);
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(display.name()));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // The toolkit's X11 platform keeps a D-Bus allocation for the process's life.
        if (!environment.contains(u"LSAN_OPTIONS"_s))
            environment.insert(u"LSAN_OPTIONS"_s, u"suppressions="_s + testsSourceDir() + u"/lsan.supp"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { u"--gtest_filter=LiveTestSnapshotOnX11Display.*"_s });
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(90)));
        const QByteArray output = child.readAll();
        const std::string where = windowManager.isEmpty() ? "without a window manager" : "under openbox";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << where << "\n" << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << where << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << where << "\n" << output.toStdString();
    }
}

// Three windows made in order, the middle one key: the front window is the one last raised,
// neither the key window nor the first made.
TEST(LiveTestSnapshotOnX11Display, theFrontWindowFollowsRaisesNotCreationOrFocus)
{
    if (!qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "runs only on the private display LiveTestSnapshotOnX11 starts";
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    AppState store { AppStateDependencies {} };
    const auto snapshot = [&] {
        return QJsonDocument::fromJson(LiveTestSnapshot::snapshotJSON(store, u"dump"_s, 1'700'000'000.0)).object();
    };
    QWidget windows[3];
    const QString titles[] = { u"First"_s, u"Second"_s, u"Third"_s };
    for (int i = 0; i < 3; ++i) {
        windows[i].setWindowTitle(titles[i]);
        windows[i].setGeometry(40 + 30 * i, 40 + 30 * i, 300, 200);
        windows[i].show();
        ASSERT_TRUE(waitUntil([&] { return windows[i].windowHandle() && windows[i].windowHandle()->isExposed(); }));
    }
    windows[1].activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &windows[1]; }));
    for (const int raised : { 2, 0 }) {
        windows[raised].raise();
        EXPECT_TRUE(waitUntil([&] { return snapshot()[u"frontWindowTitle"_s] == titles[raised]; }))
            << "raised " << titles[raised].toStdString() << ", front "
            << snapshot()[u"frontWindowTitle"_s].toString().toStdString();
        const QJsonObject now = snapshot();
        EXPECT_EQ(now[u"frontWindowNumber"_s].toInteger(), qint64(windows[raised].winId()));
        EXPECT_EQ(now[u"keyWindowTitle"_s], titles[1]);
    }
}

} // namespace VELMORA_UNITY_ID
