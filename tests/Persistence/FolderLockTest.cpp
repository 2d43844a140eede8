/*
 * Checks that a data folder has one lock holder at a time, both within this process, by making a
 * second FolderLock, and from outside, by running the flock program on the lock file. A lock lasts
 * as long as its object, so inner scopes in the tests decide when it is let go. The outside answer
 * is optional: where flock cannot be run it is empty and that expectation is skipped.
 */
#include "Persistence/FolderLock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Whether another process could take the folder's lock now (util-linux's flock, not waiting).
std::optional<bool> anotherProcessCouldLock(const QString &folder)
{
    if (QStandardPaths::findExecutable(u"flock"_s).isEmpty())
        return std::nullopt;
    QProcess flock;
    // The command `true` exits with 0, so 0 means the lock was free, while 3 means a conflict. A
    // lock taken here ends with the command.
    flock.start(u"flock"_s,
        { u"--nonblock"_s, u"--conflict-exit-code"_s, u"3"_s, folder + u'/' + QLatin1StringView(FolderLock::fileName),
            u"true"_s });
    if (!flock.waitForFinished(10000))
        return std::nullopt;
    return flock.exitCode() == 0;
}

} // namespace

TEST(FolderLock, aFolderHasOneHolderAtATimeInThisProcessAndAcrossProcesses)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"data/Brindove"_s);
    {
        const FolderLock first(folder);
        ASSERT_TRUE(first.isHeld()) << first.failure().toStdString();
        EXPECT_TRUE(first.failure().isEmpty());
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "the folder is made for the lock";
        EXPECT_EQ(QFile::permissions(folder + u'/' + QLatin1StringView(FolderLock::fileName)),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        // Made while `first` is alive: a lock that belongs to the whole process instead of one
        // open file would let this one through.
        const FolderLock second(folder);
        EXPECT_FALSE(second.isHeld());
        EXPECT_TRUE(second.failure().startsWith(u"Another Brindove is already using the data folder"_s))
            << second.failure().toStdString();
        if (const auto could = anotherProcessCouldLock(folder))
            EXPECT_FALSE(*could) << "another process is refused too";
    }
    // Let go with its holder: the next launch gets it.
    const FolderLock next(folder);
    EXPECT_TRUE(next.isHeld());
}

TEST(FolderLock, aProgramStartedWhileTheLockIsHeldDoesNotKeepItAfterTheHolderLetsGo)
{
    QTemporaryDir dir;
    // Declared outside the inner scope so that the child outlives the lock it was started under.
    QProcess child;
    {
        const FolderLock lock(dir.path());
        ASSERT_TRUE(lock.isHeld());
        child.start(u"sleep"_s, { u"30"_s });
        ASSERT_TRUE(child.waitForStarted(5000));
    }
    const FolderLock after(dir.path());
    EXPECT_TRUE(after.isHeld()) << "the child must not have inherited the lock's file";
    if (const auto could = anotherProcessCouldLock(dir.path()))
        EXPECT_FALSE(*could);
    child.kill();
    child.waitForFinished(5000);
}

TEST(FolderLock, aFolderThatCannotBeMadeIsAFailureThatSaysWhy)
{
    QTemporaryDir dir;
    // A regular file stands where the parent folder would have to be, so the folder cannot be
    // created.
    QFile blocker(dir.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const FolderLock lock(dir.filePath(u"file/Brindove"_s));
    EXPECT_FALSE(lock.isHeld());
    EXPECT_FALSE(lock.failure().isEmpty());
}

} // namespace VELMORA_UNITY_ID
