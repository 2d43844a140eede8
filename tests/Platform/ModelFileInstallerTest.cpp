#include "Platform/ModelFileInstaller.h"
#include "Platform/Async.h"
#include "Platform/ModelHubClient.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString revision = u"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"_s;

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class ModelFileInstallerTest : public ::testing::Test
{
protected:
    ModelFileInstallerTest()
        : client(network, hub.url().adjusted(QUrl::StripTrailingSlash))
    {
        manifest.repository = u"acme/whisper-cpu"_s;
        manifest.revision = revision;
        manifest.folder = u"openai_whisper-small"_s;
        manifest.files = { { u"config.json"_s, config.size(), sha(config) },
            { u"weights/model.bin"_s, weights.size(), sha(weights) } };
    }

    QByteArray route(const QString &path) const
    {
        return (u"/acme/whisper-cpu/resolve/"_s + revision + u'/' + path).toUtf8();
    }

    void serveAll()
    {
        hub.on("GET", route(u"config.json"_s), Response(200, config));
        hub.on("GET", route(u"weights/model.bin"_s),
            Response(200).body(weights.left(40000)).part(std::chrono::milliseconds(20), weights.mid(40000)));
    }

    QString install(QList<double> *progress = nullptr)
    {
        return runAsync(
            ModelFileInstaller::install(TaskContext(), client, manifest, root.path(), [progress](double fraction) {
                if (progress)
                    progress->append(fraction);
            }));
    }

    // Only the installed folder (if any) is left: no staging or stale copies.
    QStringList leftovers() const
    {
        return QDir(root.filePath(u"acme"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    LoopbackHttpServer hub;
    QNetworkAccessManager network;
    ModelHubClient client;
    QTemporaryDir root;
    const QByteArray config = R"({"n_mels": 80})";
    const QByteArray weights = QByteArray(100000, 'q');
    WhisperModelManifest manifest;
};

} // namespace

TEST_F(ModelFileInstallerTest, installsEveryFileAtThePinnedRevisionWithRealProgress)
{
    serveAll();
    QList<double> progress;
    const QString folder = install(&progress);
    EXPECT_EQ(folder, root.filePath(u"acme/whisper-cpu/openai_whisper-small"_s));
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    QFile weightsFile(folder + u"/weights/model.bin"_s);
    ASSERT_TRUE(weightsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(weightsFile.readAll(), weights);
    ASSERT_GE(progress.size(), 4);
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.constLast(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.2 && f < 0.9; }));
    EXPECT_EQ(hub.requests().constLast().path, route(u"weights/model.bin"_s));
    EXPECT_EQ(leftovers(), QStringList { u"whisper-cpu"_s });

    // Installed already: no request, straight to 1.
    const int requests = hub.requestCount();
    progress.clear();
    install(&progress);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(progress, QList<double> { 1.0 });
}

TEST_F(ModelFileInstallerTest, aFileThatFailsItsCheckLeavesNothingInstalledAndNoPartialFolder)
{
    struct Case
    {
        const char *name;
        Response weightsResponse;
    };
    QByteArray corrupt = weights;
    corrupt[500] = 'x';
    const QList<Case> cases {
        { "checksum mismatch", Response(200, corrupt) },
        { "short body", Response(200, weights.left(999)) },
        { "cut connection", Response(200, weights).dropAfterBytes(5000) },
        { "longer than expected", Response(200, weights + "extra") },
        { "not found", Response(404, "Entry not found") },
    };
    for (const Case &c : cases) {
        hub.on("GET", route(u"config.json"_s), Response(200, config));
        hub.on("GET", route(u"weights/model.bin"_s), c.weightsResponse);
        EXPECT_THROW(install(), Error) << c.name;
        EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest)) << c.name;
        EXPECT_TRUE(leftovers().isEmpty() || leftovers() == QStringList { u"whisper-cpu"_s }) << c.name;
        EXPECT_TRUE(
            QDir(root.filePath(u"acme/whisper-cpu"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << c.name;
    }
    hub.on("GET", route(u"weights/model.bin"_s), Response(404, "Entry not found"));
    try {
        install();
    } catch (const ModelHubError &error) {
        EXPECT_EQ(error.status(), 404);
    }
}

TEST_F(ModelFileInstallerTest, aBrokenEarlierCopyIsReplacedAndAFailedRetryKeepsAGoodOne)
{
    const QString folder = ModelFileInstaller::installedFolder(root.path(), manifest);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stray(folder + u"/config.json"_s);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("{}");
    stray.close();
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
    serveAll();
    install();
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(leftovers(), QStringList { u"whisper-cpu"_s });
    EXPECT_EQ(
        QDir(root.filePath(u"acme/whisper-cpu"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { u"openai_whisper-small"_s });

    // A different revision is a new install; when it fails the good copy stays.
    manifest.revision = u"ffffffffffffffffffffffffffffffffffffffff"_s;
    EXPECT_THROW(install(), Error);
    manifest.revision = revision;
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
}

TEST_F(ModelFileInstallerTest, unsafeOrUnpinnedManifestsAreRefusedBeforeAnyRequest)
{
    const QList<std::pair<const char *, std::function<void(WhisperModelManifest &)>>> breakers {
        { "branch name", [](WhisperModelManifest &m) { m.revision = u"main"_s; } },
        { "climbing path", [](WhisperModelManifest &m) { m.files[0].path = u"../../etc/passwd"_s; } },
        { "absolute path", [](WhisperModelManifest &m) { m.files[0].path = u"/tmp/x"_s; } },
        { "bad repository", [](WhisperModelManifest &m) { m.repository = u"acme/../x"_s; } },
        { "missing digest", [](WhisperModelManifest &m) { m.files[0].sha256.clear(); } },
        { "no files", [](WhisperModelManifest &m) { m.files.clear(); } },
    };
    for (const auto &[name, breaker] : breakers) {
        WhisperModelManifest broken = manifest;
        breaker(broken);
        EXPECT_FALSE(ModelFileInstaller::manifestProblem(broken).isEmpty()) << name;
        EXPECT_THROW(
            runAsync(ModelFileInstaller::install(TaskContext(), client, broken, root.path(), {})), ModelInstallError)
            << name;
    }
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_TRUE(ModelFileInstaller::manifestProblem(manifest).isEmpty());
}

TEST_F(ModelFileInstallerTest, cancellingADownloadRemovesTheStagingFolder)
{
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    hub.on("GET", route(u"weights/model.bin"_s), Response(200).body(weights.left(1000)).heldPart(weights.mid(1000)));
    TaskContext context = TaskContext().child();
    auto task = async::spawn(
        context, [this](TaskContext c) { return ModelFileInstaller::install(c, client, manifest, root.path(), {}); });
    ASSERT_TRUE(hub.waitForRequests(2));
    context.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_THROW(runAsync(task.value()), CancellationError);
    EXPECT_TRUE(
        QDir(root.filePath(u"acme/whisper-cpu"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(ModelHubClient, filePathsArePercentEncodedSegmentBySegment)
{
    QNetworkAccessManager network;
    const ModelHubClient client(network);
    EXPECT_EQ(client.fileURL(u"acme/whisper"_s, revision, u"sub dir/model#1.bin"_s).toString(QUrl::FullyEncoded),
        u"https://huggingface.co/acme/whisper/resolve/"_s + revision + u"/sub%20dir/model%231.bin"_s);
}

TEST_F(ModelFileInstallerTest, hubRedirectsToTheStorageHostAreFollowed)
{
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    hub.on("GET", route(u"weights/model.bin"_s),
        Response(302).header("Location", hub.url("/storage/blob-7f3a").toEncoded()));
    hub.on("GET", "/storage/blob-7f3a", Response(200, weights));
    install();
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(hub.requests().constLast().path, QByteArray("/storage/blob-7f3a"));
}
