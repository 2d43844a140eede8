#include "support/ModelHubMirror.h"

#include "Platform/ModelHubClient.h"
#include "support/RunAsync.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr auto repository = "owner/model";
constexpr auto commit = "0123456789abcdef0123456789abcdef01234567";

// The app's own hub client against a mirror of one file of three megabytes on disk.
class ModelHubMirrorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        bytes.resize(3 << 20);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(folder.filePath(u"weights.bin"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        mirror.serve(QString::fromLatin1(repository), QString::fromLatin1(commit), folder.path(), { u"weights.bin"_s });
    }

    ModelHubClient::Download download(const QString &path, const QString &to, bool resume)
    {
        return runAsync(hub.downloadFile(TaskContext(), QString::fromLatin1(repository), QString::fromLatin1(commit),
            path, to, bytes.size(), {}, resume));
    }

    QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QByteArray bytes;
    ModelHubMirror mirror;
    QNetworkAccessManager network;
    ModelHubClient hub { network, mirror.url() };
};

// A download broken off is continued where it stopped: the mirror answers the client's range
// with the rest of the file, as the hub does.
TEST_F(ModelHubMirrorTest, aFileArrivesWholeAndAPartOfItIsContinuedWhereItStopped)
{
    const QString whole = folder.filePath(u"whole"_s);
    const ModelHubClient::Download first = download(u"weights.bin"_s, whole, false);
    EXPECT_FALSE(first.resumed);
    EXPECT_EQ(first.announcedLength, bytes.size());
    EXPECT_EQ(read(whole), bytes);

    const QString partial = folder.filePath(u"partial"_s);
    QFile kept(partial);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(bytes.first(1 << 20));
    kept.close();
    const ModelHubClient::Download rest = download(u"weights.bin"_s, partial, true);
    EXPECT_TRUE(rest.resumed);
    EXPECT_EQ(rest.announcedLength, bytes.size());
    EXPECT_EQ(read(partial), bytes);

    EXPECT_EQ(mirror.requestCount(), 2);
    EXPECT_EQ(mirror.requestsByPath().value(ModelHubMirror::filePath(
                  QString::fromLatin1(repository), QString::fromLatin1(commit), u"weights.bin"_s)),
        2);
}

// A file the mirror doesn't hold is refused as the hub refuses it, and a stopped mirror isn't
// reached at all.
TEST_F(ModelHubMirrorTest, aFileNotServedIsRefusedAndAStoppedMirrorIsNotReached)
{
    try {
        download(u"other.bin"_s, folder.filePath(u"other"_s), false);
        ADD_FAILURE() << "a file not served was downloaded";
    } catch (const ModelHubError &error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_TRUE(error.isRefusal());
    }
    mirror.stop();
    try {
        download(u"weights.bin"_s, folder.filePath(u"after"_s), false);
        ADD_FAILURE() << "a stopped mirror answered";
    } catch (const ModelHubError &error) {
        EXPECT_EQ(error.status(), 0);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
