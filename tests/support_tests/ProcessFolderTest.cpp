// Each test process keeps its settings, data and temporary files in a folder of its own, which is
// also the temporary folder of every process it starts: what a test leaves goes with the process,
// also when it ends through exit(), and what a killed child leaves goes with its parent.
#include "support/KilledChild.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;
using namespace Qt::StringLiterals;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::string named(const QStringList &entries)
{
    return entries.join(u' ').toStdString();
}

// Run as a child: leaves a temporary folder, a test home and a file of its own behind, as a test
// that does not clean up would, then ends as the environment says.
TEST(ProcessFolderChild, DISABLED_leavesFilesAndEnds)
{
    QTemporaryDir left;
    left.setAutoRemove(false);
    QFile(left.filePath(u"kept.txt"_s)).open(QIODevice::WriteOnly);
    auto *home = new TempHome;
    QFile(home->configHome() + u"/settings.json"_s).open(QIODevice::WriteOnly);
    std::printf("left behind\n");
    std::fflush(stdout);
    if (qgetenv("VELMORA_PROCESS_FOLDER_END") == "exit")
        std::exit(3);
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
}

TEST(ProcessFolder, whatAProcessLeavesGoesWithItOrWithItsParent)
{
    // This process's temporary folder is its own folder, the one that holds its settings too.
    const QString own = QDir::tempPath();
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(own + u'/'));
    EXPECT_TRUE(QFileInfo(own).fileName().startsWith(u"brindove-tests-"_s));

    QTemporaryDir given;
    ASSERT_TRUE(given.isValid());
    // Through exit(): its folder, and all it left in it, are gone.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, given.path());
    environment.insert(u"VELMORA_PROCESS_FOLDER_END"_s, u"exit"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { u"--gtest_filter=ProcessFolderChild.*"_s, u"--gtest_also_run_disabled_tests"_s });
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QByteArray output = child.readAll();
    ASSERT_TRUE(output.contains("left behind")) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 3) << output.toStdString();
    EXPECT_EQ(named(entriesOf(given.path())), "");

    // Killed: it could remove nothing, and all it left is in one folder inside this process's.
    QByteArray killedOutput;
    ASSERT_NO_FATAL_FAILURE(runUntilKilled({ .test = u"ProcessFolderChild.*"_s,
                                               .environment = { { u"TMPDIR"_s, given.path() } },
                                               .awaited = "left behind" },
        killedOutput));
    const QStringList left = entriesOf(given.path());
    ASSERT_EQ(left.size(), 1) << named(left);
    EXPECT_TRUE(left[0].startsWith(u"brindove-tests-"_s));
    EXPECT_TRUE(given.path().startsWith(own + u'/'));
}

// A child forked for a death test shares the process's memory, its folder's name among it: its
// exit leaves the folder to the process.
TEST(ProcessFolder, aForkedChildLeavesTheFolderToItsParent)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).isDir());
}

} // namespace VELMORA_UNITY_ID
