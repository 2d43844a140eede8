/*
 * Checks that a folder bookmark holds to the folder's identity as well as its path, by moving,
 * replacing and linking the folder it was made for. The single test walks create, decode and open
 * through one temporary directory, and its steps depend on the state left by earlier ones.
 */
#include "Platform/FolderBookmark.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(FolderBookmark, opensTheFolderItWasMadeForAndNoOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(u"Plans"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folder, dir.filePath(u"via-link"_s)));

    const std::optional<QByteArray> bookmark = FolderBookmark::create(dir.filePath(u"via-link"_s));
    ASSERT_TRUE(bookmark);
    const std::optional<FolderBookmark::Target> target = FolderBookmark::decode(*bookmark);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, QFile::encodeName(QDir(folder).canonicalPath())) << "links resolved";
    struct stat info
    {
    };
    ASSERT_EQ(::stat(target->path.constData(), &info), 0);
    EXPECT_EQ(target->inode, quint64(info.st_ino));
    EXPECT_EQ(target->device, quint64(info.st_dev));

    // A successful open hands the caller a descriptor to close.
    const int opened = FolderBookmark::open(*bookmark);
    EXPECT_GE(opened, 0);
    ::close(opened);

    // The path now names another folder (the first one moved away keeps its inode taken).
    ASSERT_TRUE(QDir().rename(folder, folder + u"-moved"_s));
    EXPECT_EQ(FolderBookmark::open(*bookmark), -1) << "moved";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The path exists again, but as a new folder with another inode than the bookmark recorded.
    EXPECT_EQ(FolderBookmark::open(*bookmark), -1) << "replaced";
    // Or a link to the first folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Following this link would reach the original folder and its matching inode, so only refusing
    // the link itself gives -1.
    ASSERT_TRUE(QFile::link(folder + u"-moved"_s, folder));
    EXPECT_EQ(FolderBookmark::open(*bookmark), -1) << "a link is not followed";

    EXPECT_FALSE(FolderBookmark::create(dir.filePath(u"nowhere"_s)));
    QFile(dir.filePath(u"file.txt"_s)).open(QIODevice::WriteOnly);
    EXPECT_FALSE(FolderBookmark::create(dir.filePath(u"file.txt"_s))) << "not a folder";
    // The samples fail in different ways: empty, a field short, a letter in a number's place, an
    // undecodable path and a relative one.
    for (const QByteArray &garbage : { QByteArray(), QByteArray("folder-bookmark/1 1 2"),
             QByteArray("folder-bookmark/1 x 2 Lw=="), QByteArray("folder-bookmark/1 1 2 %%%"),
             QByteArray("folder-bookmark/1 1 2 cmVs") /* "rel": not absolute */ }) {
        EXPECT_FALSE(FolderBookmark::decode(garbage)) << garbage.constData();
        EXPECT_EQ(FolderBookmark::open(garbage), -1);
    }
}

} // namespace VELMORA_UNITY_ID
