/*
 * Runs model installs end to end against a loopback HTTP server that plays the model hub, with a
 * temporary folder as the install root. One fixture describes two files by exact size and SHA-256
 * at a pinned revision; the other describes a single file by SHA-1 and rounded size, fetched from
 * the main branch. A typical test first registers the hub's answers, then runs the install, then
 * compares the result or exception, the folders on disk and the requests the hub recorded. Staging
 * folders sit beside the model's folder while unfinished downloads sit in a separate downloads
 * folder, so the two are checked separately. Interrupted installs are staged with held, cut or
 * silent responses, and one test lets a child process be killed in mid-download.
 */
#include "Platform/ModelFileInstaller.h"
#include "Platform/Async.h"
#include "Platform/ModelHubClient.h"

#include "support/KilledChild.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Forty hex digits, the form of a full commit id. The tests below expect a branch name, or this
// value with a line feed after it, to be refused.
const QString revision = u"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"_s;

// Gives the digest as lower-case hex text, the form the manifest holds and the one that names a
// partial download on disk.
QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// googletest builds a new fixture for each test, so the hub, its request count and the install
// root start out fresh every time.
class ModelFileInstallerTest : public ::testing::Test
{
protected:
    ModelFileInstallerTest()
        : client(network, hub.url().adjusted(QUrl::StripTrailingSlash))
    {
        manifest.repository = u"acme/whisper-cpu"_s;
        manifest.revision = revision;
        manifest.folder = u"openai_whisper-small"_s;
        // Sizes and digests are computed from the same bytes the hub serves, so changing config or
        // weights keeps the manifest valid.
        manifest.files = { { u"config.json"_s, config.size(), sha(config) },
            { u"weights/model.bin"_s, weights.size(), sha(weights) } };
    }

    // For config.json this gives /acme/whisper-cpu/resolve/<revision>/config.json. The manifest's
    // folder is not part of it: that name is used only on the local side.
    QByteArray route(const QString &path) const
    {
        return (u"/acme/whisper-cpu/resolve/"_s + revision + u'/' + path).toUtf8();
    }

    // The weights go out as 40000 and then 60000 bytes, so that progress has something to report
    // between start and end.
    void serveAll()
    {
        hub.on("GET", route(u"config.json"_s), Response(200, config));
        hub.on("GET", route(u"weights/model.bin"_s),
            Response(200).body(weights.left(40000)).part(std::chrono::milliseconds(20), weights.mid(40000)));
    }

    // Waits for the install and returns its folder; a failure comes out as an exception, which the
    // tests catch by type. The list is appended to, never cleared, so a caller that reuses one
    // must empty it first.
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
        // Looks at the level above the repository folder. Staging names begin with a dot, hence
        // Hidden, and sit one level further down, where the failure tests list acme/whisper-cpu
        // themselves. A missing folder gives an empty list.
        return QDir(root.filePath(u"acme"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Members are built in this order, and client takes both hub's address and network, so those
    // two must stay above it. They are also destroyed after it.
    LoopbackHttpServer hub;
    QNetworkAccessManager network;
    ModelHubClient client;
    QTemporaryDir root;
    const QByteArray config = R"({"n_mels": 80})";
    // All bytes are equal, so the digest shows a wrong length or a foreign byte but not a piece
    // written at the wrong offset. The second fixture uses varied bytes for that.
    const QByteArray weights = QByteArray(100000, 'q');
    WhisperModelManifest manifest;
};

} // namespace

TEST_F(ModelFileInstallerTest, installsEveryFileAtThePinnedRevisionWithRealProgress)
{
    serveAll();
    QList<double> progress;
    const QString folder = install(&progress);
    // The installed path is root, then repository, then the manifest's folder.
    EXPECT_EQ(folder, root.filePath(u"acme/whisper-cpu/openai_whisper-small"_s));
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    QFile weightsFile(folder + u"/weights/model.bin"_s);
    ASSERT_TRUE(weightsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(weightsFile.readAll(), weights);
    ASSERT_GE(progress.size(), 4);
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.constLast(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Rules out a report that only jumps from 0 to 1. After the first piece, 14 + 40000 of 100014
    // bytes have arrived, about 0.40, which lies inside the band.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.2 && f < 0.9; }));
    // The weights come second in the manifest and are requested last.
    EXPECT_EQ(hub.requests().constLast().path, route(u"weights/model.bin"_s));
    EXPECT_EQ(leftovers(), QStringList { u"whisper-cpu"_s });

    // Installed already: no request, straight to 1.
    const int requests = hub.requestCount();
    // Without this the values of the first run would still be in the list, and the comparison with
    // a single 1.0 would fail.
    progress.clear();
    install(&progress);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(progress, QList<double> { 1.0 });
}

// All cases share one root and are not cleaned up in between, so whatever a failed install leaves
// must neither count as installed nor upset the next case.
TEST_F(ModelFileInstallerTest, aFileThatFailsItsCheckLeavesNothingInstalledAndNoPartialFolder)
{
    struct Case
    {
        const char *name;
        Response weightsResponse;
    };
    QByteArray corrupt = weights;
    // Writing through the index detaches the copy, so weights itself keeps its bytes. The length
    // stays 100000, which leaves the digest as the only thing that can tell the two apart.
    corrupt[500] = 'x';
    // Each case fails in its own way: right length with wrong content, a complete response of 999
    // bytes, a connection cut after 5000 of 100000 announced bytes, five bytes too many, and an
    // HTTP error.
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
        // The empty repository folder may stay behind or not; both outcomes are accepted.
        EXPECT_TRUE(leftovers().isEmpty() || leftovers() == QStringList { u"whisper-cpu"_s }) << c.name;
        // A folder that doesn't exist counts as empty here too. Hidden is needed because a
        // leftover staging folder would begin with a dot.
        EXPECT_TRUE(
            QDir(root.filePath(u"acme/whisper-cpu"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << c.name;
    }
    // The HTTP status must survive into the error, so that a caller can tell a missing file from
    // other failures.
    hub.on("GET", route(u"weights/model.bin"_s), Response(404, "Entry not found"));
    try {
        install();
    } catch (const ModelHubError &error) {
        EXPECT_EQ(error.status(), 404);
    }
}

// Covers both directions of replacement: a folder that fails its check gives way to a good
// install, and a good install outlives a failed one.
TEST_F(ModelFileInstallerTest, aBrokenEarlierCopyIsReplacedAndAFailedRetryKeepsAGoodOne)
{
    const QString folder = ModelFileInstaller::installedFolder(root.path(), manifest);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stray(folder + u"/config.json"_s);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    // Two bytes where the manifest says fourteen, and no weights at all: the folder exists but
    // can't pass as installed.
    stray.write("{}");
    stray.close();
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
    serveAll();
    install();
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(leftovers(), QStringList { u"whisper-cpu"_s });
    // One entry only, so neither the staging folder nor the replaced copy is left beside the
    // model.
    EXPECT_EQ(
        QDir(root.filePath(u"acme/whisper-cpu"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { u"openai_whisper-small"_s });

    // A new version of a file (another digest) is a new install; when it fails the good copy stays.
    const WhisperModelManifest good = manifest;
    // The hub still answers with the old weights, which can't match this digest, so the download
    // has to fail.
    manifest.files[1].sha256 = sha("newer weights");
    EXPECT_THROW(install(), Error);
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), good));
}

TEST_F(ModelFileInstallerTest, unsafeOrUnpinnedManifestsAreRefusedBeforeAnyRequest)
{
    // Each entry spoils one thing in a fresh copy of the valid manifest, so a refusal can be put
    // down to that one change.
    const QList<std::pair<const char *, std::function<void(WhisperModelManifest &)>>> breakers {
        { "branch name", [](WhisperModelManifest &m) { m.revision = u"main"_s; } },
        { "climbing path", [](WhisperModelManifest &m) { m.files[0].path = u"../../etc/passwd"_s; } },
        { "absolute path", [](WhisperModelManifest &m) { m.files[0].path = u"/tmp/x"_s; } },
        { "bad repository", [](WhisperModelManifest &m) { m.repository = u"acme/../x"_s; } },
        // "$" also matches before a final line feed; a name must end where its text ends.
        { "a file name ending in a line feed", [](WhisperModelManifest &m) { m.files[0].path += u'\n'; } },
        { "a revision ending in a line feed", [](WhisperModelManifest &m) { m.revision += u'\n'; } },
        { "a digest ending in a line feed", [](WhisperModelManifest &m) { m.files[0].sha256 += '\n'; } },
        { "missing digest", [](WhisperModelManifest &m) { m.files[0].sha256.clear(); } },
        { "no files", [](WhisperModelManifest &m) { m.files.clear(); } },
    };
    for (const auto &[name, breaker] : breakers) {
        WhisperModelManifest broken = manifest;
        breaker(broken);
        // The same manifest is tried both ways: manifestProblem describes the trouble as text, and
        // install turns it into a ModelInstallError.
        EXPECT_FALSE(ModelFileInstaller::manifestProblem(broken).isEmpty()) << name;
        EXPECT_THROW(
            runAsync(ModelFileInstaller::install(TaskContext(), client, broken, root.path(), {})), ModelInstallError)
            << name;
    }
    // Counted once after the loop, so it covers every case: not one of them reached the network.
    EXPECT_EQ(hub.requestCount(), 0);
    // The counter-check: the unchanged manifest has no problem, so the refusals above come from
    // the changes.
    EXPECT_TRUE(ModelFileInstaller::manifestProblem(manifest).isEmpty());
}

TEST_F(ModelFileInstallerTest, cancellingADownloadRemovesTheStagingFolder)
{
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    // The held part isn't sent until releaseHeldParts is called, which this test never does, so
    // the install is certain to be in mid-download when it is cancelled.
    hub.on("GET", route(u"weights/model.bin"_s), Response(200).body(weights.left(1000)).heldPart(weights.mid(1000)));
    // The task runs under this child context, and cancelling the child is what stops it.
    TaskContext context = TaskContext().child();
    auto task = async::spawn(
        context, [this](TaskContext c) { return ModelFileInstaller::install(c, client, manifest, root.path(), {}); });
    // The second request is the one for the weights, so config.json has been dealt with and the
    // install has really begun.
    ASSERT_TRUE(hub.waitForRequests(2));
    context.cancel();
    // The folder may be looked at only once the task has finished, because removing the staging
    // folder is part of its ending.
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    // The finished task holds the install's outcome; running that through runAsync brings the
    // cancellation out as an exception.
    EXPECT_THROW(runAsync(task.value()), CancellationError);
    EXPECT_TRUE(
        QDir(root.filePath(u"acme/whisper-cpu"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Run only as the child of the next test: installs into the folder it is given until it is killed
// halfway through the weights.
TEST_F(ModelFileInstallerTest, DISABLED_installsUntilKilled)
{
    // The parent test passes its own root here. The fixture's root wouldn't do, because the parent
    // has to find what the killed process left behind.
    const QString into = qEnvironmentVariable("VELMORA_INSTALL_CHILD_ROOT");
    ASSERT_FALSE(into.isEmpty());
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    hub.on("GET", route(u"weights/model.bin"_s), Response(200).body(weights.left(40000)).heldPart(weights.mid(40000)));
    bool told = false;
    runAsync(ModelFileInstaller::install(TaskContext(), client, manifest, into, {},
                 [&](qint64 received, qint64) {
                     // The count covers both files, so the mark is 14 + 40000 = 40014 bytes.
                     // Reports can come in other steps, hence >=, and told keeps the line from
                     // being printed twice.
                     if (!told && received >= config.size() + 40000) {
                         told = true;
                         std::fputs("downloading\n", stdout);
                         // Output to a pipe is normally buffered in blocks. Without the flush the
                         // parent could wait for a word that never leaves this process.
                         std::fflush(stdout);
                     }
                 }),
        std::chrono::minutes(5));
}

// What a killed install leaves beside the model goes at the next sweep, and nothing else there
// does: not the partial download the next install resumes, nor names that merely look alike.
TEST_F(ModelFileInstallerTest, aKilledInstallsStagingIsSweptAndItsDownloadResumed)
{
    QByteArray output;
    // A fatal failure inside a helper only returns from that helper; this macro makes it end the
    // test as well. The child gets this fixture's root, and the awaited word is the one it prints
    // at 40000 bytes of weights.
    ASSERT_NO_FATAL_FAILURE(runUntilKilled({ .test = u"ModelFileInstallerTest.DISABLED_installsUntilKilled"_s,
                                               .environment = { { u"VELMORA_INSTALL_CHILD_ROOT"_s, root.path() } },
                                               .awaited = "downloading",
                                               .label = "install" },
        output));
    const QDir parent(root.filePath(u"acme/whisper-cpu"_s));
    const QStringList killed = parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The kill left no time for cleaning up, so exactly one entry is expected: the staging folder,
    // which is the sweep's first target.
    ASSERT_EQ(killed.size(), 1) << killed.join(u' ').toStdString();
    EXPECT_TRUE(killed[0].startsWith(u".openai_whisper-small.partial-"_s)) << killed[0].toStdString();
    // A partial download is named after the SHA-256 of the finished file, so a later install can
    // find it without knowing which attempt wrote it.
    const QString partial
        = ModelFileInstaller::downloadsFolder(root.path()) + u'/' + QString::fromLatin1(sha(weights)) + u".part"_s;
    // The bytes have to be in the file and not in the process's own buffers, or they would have
    // been lost with the kill.
    ASSERT_EQ(QFileInfo(partial).size(), 40000);

    // Beside it, what a sweep must leave: names of other shapes, a file and a link of the staging
    // shape (the link's target keeps its file), and a set-aside copy whose model is missing, which
    // goes back into place.
    QTemporaryDir elsewhere;
    QFile theirs(elsewhere.filePath(u"notes.txt"_s));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("someone's notes");
    theirs.close();
    const QString uuid = u"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"_s;
    // Each name misses the staging pattern in one way: no UUID at the end, no leading dot, an
    // upper-case UUID, and neither dot nor UUID.
    const QStringList kept { u".openai_whisper-small.partial-not-a-uuid"_s, u"openai_whisper-small.partial-"_s + uuid,
        u".openai_whisper-small.partial-"_s + uuid.toUpper(), u"notes.partial"_s };
    for (const QString &name : kept)
        ASSERT_TRUE(parent.mkpath(name));
    // The name fits the pattern but it is a plain file, while staging is a folder; the sweep must
    // look at the kind of entry too.
    QFile file(parent.filePath(u".plain.partial-"_s + uuid));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A link to a folder can pass for a folder. Following it would delete the notes in elsewhere,
    // so the link and its target must both survive.
    ASSERT_TRUE(QFile::link(elsewhere.path(), parent.filePath(u".linked.partial-"_s + uuid)));
    // There is no folder called restored, so this copy is the only one of its model. The weights
    // folder inside shows later that the contents came back with it.
    const QString aside = parent.filePath(u".restored.stale-"_s + uuid);
    ASSERT_TRUE(QDir().mkpath(aside + u"/weights"_s));
    // And a set-aside copy of a model that is in place: it goes.
    ASSERT_TRUE(parent.mkpath(u"present"_s));
    ASSERT_TRUE(parent.mkpath(u".present.stale-"_s + uuid));

    // The two are the killed install's staging folder and the set-aside copy of present. The copy
    // that was put back is not counted.
    EXPECT_EQ(ModelFileInstaller::sweepStagingUnder(root.path()), 2);
    QStringList expected = kept;
    expected << u".plain.partial-"_s + uuid << u".linked.partial-"_s + uuid << u"restored"_s << u"present"_s;
    // System makes the listing include links whose target is gone, so the link would show up
    // whatever had happened to its target.
    QStringList left = parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Both lists are sorted the same way because the order of the directory listing has no meaning
    // here.
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFileInfo(parent.filePath(u"restored/weights"_s)).isDir());
    EXPECT_TRUE(QFileInfo::exists(theirs.fileName()));
    EXPECT_EQ(QFileInfo(partial).size(), 40000);

    // The next install continues the kept bytes.
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    // Answers with the remaining 60000 bytes only, labelled bytes 40000-99999/100000. The end is
    // inclusive, hence size - 1.
    hub.on("GET", route(u"weights/model.bin"_s),
        Response(206, weights.mid(40000))
            .header("Content-Range",
                "bytes 40000-" + QByteArray::number(weights.size() - 1) + "/" + QByteArray::number(weights.size())));
    install();
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    // The install must ask from the 40000 bytes that the killed process left and the sweep spared.
    EXPECT_EQ(hub.requests().constLast().header("Range"), "bytes=40000-");
}

// A sweep spares the staging of an install this process is running.
TEST_F(ModelFileInstallerTest, aSweepLeavesTheStagingOfARunningInstall)
{
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    hub.on("GET", route(u"weights/model.bin"_s), Response(200).body(weights.left(1000)).heldPart(weights.mid(1000)));
    auto task = async::spawn(TaskContext(),
        [this](TaskContext c) { return ModelFileInstaller::install(c, client, manifest, root.path(), {}); });
    // With the weights requested and their rest held back, the staging folder is in use during the
    // sweep.
    ASSERT_TRUE(hub.waitForRequests(2));
    // Nothing may be removed here, although the folder is of the kind the previous test saw swept
    // once its process was dead.
    EXPECT_EQ(ModelFileInstaller::sweepStagingUnder(root.path()), 0);
    // Letting the same install run to its end shows that its staging folder was still whole after
    // the sweep.
    hub.releaseHeldParts();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
}

TEST(ModelHubClient, filePathsArePercentEncodedSegmentBySegment)
{
    QNetworkAccessManager network;
    // Built without an address, the client uses the public hub. No request is made; only the URL
    // is looked at.
    const ModelHubClient client(network);
    // The space becomes %20 and # becomes %23, since a bare # would begin a URL fragment and cut
    // the name short. The slash between folder and file stays a separator.
    EXPECT_EQ(client.fileURL(u"acme/whisper"_s, revision, u"sub dir/model#1.bin"_s).toString(QUrl::FullyEncoded),
        u"https://huggingface.co/acme/whisper/resolve/"_s + revision + u"/sub%20dir/model%231.bin"_s);
}

TEST_F(ModelFileInstallerTest, hubRedirectsToTheStorageHostAreFollowed)
{
    hub.on("GET", route(u"config.json"_s), Response(200, config));
    // Two hops in two forms: an absolute address first, then a bare path that must be resolved
    // against the URL that sent it.
    hub.on("GET", route(u"weights/model.bin"_s),
        Response(302).header("Location", hub.url("/storage/blob-7f3a").toEncoded()));
    hub.on("GET", "/storage/blob-7f3a", Response(302).header("Location", "/storage/blob-7f3a-v2"));
    hub.on("GET", "/storage/blob-7f3a-v2", Response(200, weights));
    install();
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(hub.requests().constLast().path, QByteArray("/storage/blob-7f3a-v2"));

    // A loop ends with an error, not a hang, and installs nothing.
    QDir(ModelFileInstaller::installedFolder(root.path(), manifest)).removeRecursively();
    // The first storage path still points here, so the two now redirect to each other forever. The
    // installed folder had to go first, or install would have returned without a request.
    hub.on("GET", "/storage/blob-7f3a-v2", Response(302).header("Location", "/storage/blob-7f3a"));
    EXPECT_THROW(install(), ModelHubError);
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
}

namespace {

// A single file as the ggml catalogue publishes it: on the main branch, with a SHA-1 and a
// rounded size only.
class PublishedModelTest : public ::testing::Test
{
protected:
    PublishedModelTest()
        : client(network, hub.url().adjusted(QUrl::StripTrailingSlash))
    {
        // Gives bytes that vary with their position, such as 0, 221 and 187 for the first three.
        // The pattern repeats every 2048 bytes, so a resumed piece at a wrong offset changes the
        // digest unless it is off by a multiple of that.
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char((i * 7919) >> 3);
        manifest.repository = u"acme/whisper-ggml"_s;
        manifest.folder = u"openai_whisper-base"_s;
        WhisperModelFile file;
        file.path = u"ggml-base.bin"_s;
        // Only the SHA-1 and the rounded size are filled in. The SHA-256 and the exact size are
        // left unset, and the tests rely on that.
        file.sha1 = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
        // 307200, a little more than the true 300000 bytes, so a total taken from the manifest can
        // be told from the real one.
        file.approximateSize = 300 * 1024; // "about 300 KiB"
        manifest.files = { file };
    }

    static constexpr QByteArrayView route = "/acme/whisper-ggml/resolve/main/ggml-base.bin";

    // Both lists are optional. The bytes list records pairs of received and total, and a context
    // is passed only by a caller that wants control over cancelling.
    QString install(QList<double> *fractions = nullptr, QList<std::pair<qint64, qint64>> *bytes = nullptr,
        TaskContext context = TaskContext())
    {
        return runAsync(ModelFileInstaller::install(
            context, client, manifest, root.path(),
            [fractions](double fraction) {
                if (fractions)
                    fractions->append(fraction);
            },
            [bytes](qint64 received, qint64 total) {
                if (bytes)
                    bytes->append({ received, total });
            }));
    }
    QString modelPath() const
    {
        return QDir(ModelFileInstaller::installedFolder(root.path(), manifest)).filePath(u"ggml-base.bin"_s);
    }
    // A file that can't be opened gives an empty array, so a missing file fails the comparison
    // with body and doesn't stop the test.
    QByteArray installedBytes() const
    {
        QFile file(modelPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Puts a file where an installed one would be, without the installer's knowledge. An ASSERT
    // that fails here leaves only this helper, not the calling test.
    void placeByHand(const QByteArray &bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(modelPath()).path()));
        QFile file(modelPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Sizes of the unfinished downloads waiting to be resumed.
    QList<qint64> partials() const
    {
        QList<qint64> sizes;
        // A downloads folder that doesn't exist gives an empty list, the same as one with nothing
        // in it.
        for (const QFileInfo &info :
            QDir(ModelFileInstaller::downloadsFolder(root.path())).entryInfoList(QDir::Files | QDir::Hidden))
            sizes.append(info.size());
        return sizes;
    }
    // Nothing of the model in its folder: no file, no staging or partial copy beside it.
    bool nothingAtTheModelPath() const
    {
        return QDir(root.filePath(u"acme/whisper-ggml"_s))
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // As in the first fixture, hub and network must come before client, which is built from them.
    LoopbackHttpServer hub;
    QNetworkAccessManager network;
    ModelHubClient client;
    QTemporaryDir root;
    // Uninitialized skips filling the array; the constructor writes every byte before the digest
    // is taken.
    QByteArray body = QByteArray(300000, Qt::Uninitialized);
    WhisperModelManifest manifest;
};

// The whole file after `offset`, as a hub answers a Range request.
Response rest(const QByteArray &file, qint64 offset)
{
    // For offset 70000 of a 300000-byte file the header reads bytes 70000-299999/300000.
    return Response(206, file.mid(offset))
        .header("Content-Range",
            "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(file.size() - 1) + '/'
                + QByteArray::number(file.size()));
}

// Takes the number out of an open-ended range: bytes=70000- has 12 characters, so mid(6, 5) gives
// 70000. Anything else, including a request without the header, gives -1.
qint64 rangeStart(const RecordedRequest &request)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    return range.mid(6, range.size() - 7).toLongLong();
}

} // namespace

TEST_F(PublishedModelTest, installsFromTheMainBranchCheckedByItsSha1WithBytesAndFractions)
{
    hub.on("GET", route, Response(200).body(body.left(100000)).part(std::chrono::milliseconds(20), body.mid(100000)));
    QList<double> fractions;
    QList<std::pair<qint64, qint64>> bytes;
    EXPECT_EQ(install(&fractions, &bytes), ModelFileInstaller::installedFolder(root.path(), manifest));
    EXPECT_EQ(installedBytes(), body);
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    ASSERT_EQ(hub.requestCount(), 1);
    EXPECT_FALSE(hub.requests()[0].hasHeader("Range"));

    EXPECT_EQ(fractions.first(), 0.0);
    EXPECT_EQ(fractions.constLast(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f > 0.2 && f < 0.9; }));
    EXPECT_EQ(bytes.constLast(), std::make_pair(qint64(body.size()), qint64(body.size())));
    // The next to last report still carries the manifest's 307200 as its total; only the last one
    // has the true 300000 on both sides.
    EXPECT_EQ(bytes[bytes.size() - 2].second, manifest.totalSize()); // the approximate total until then
    EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](auto b) { return b.first == 100000; }));
    // The downloads folder itself goes once nothing in it waits to be resumed.
    EXPECT_FALSE(QFileInfo::exists(ModelFileInstaller::downloadsFolder(root.path())));

    install();
    EXPECT_EQ(hub.requestCount(), 1);
}

TEST_F(PublishedModelTest, aFileThatFailsItsChecksLeavesNothingAtTheModelPath)
{
    QByteArray changed = body;
    // Flipping all the bits always gives a different byte, whatever value was there.
    changed[123456] = char(~changed[123456]);
    struct Case
    {
        const char *name;
        Response response;
        bool keptForResuming;
    };
    // Bytes are kept only where more of them could complete the file, as when a connection drops
    // short of its announced length. A response that ends without an announced length looks
    // complete, fails the check and is thrown away, and so are changed or oversized bodies.
    const QList<Case> cases {
        { "one byte changed", Response(200, changed), false },
        { "cut short, no length announced", Response(200, body.left(200000)).noContentLength().closeConnection(),
            false },
        { "cut short of its announced length, every time", Response(200, body).dropAfterBytes(70000), true },
        { "far larger than its approximate size", Response(200, body.repeated(6)), false },
        { "not on the hub", Response(404, "Entry not found"), false },
    };
    for (const Case &c : cases) {
        // Clears the downloads folder as well, so the case that keeps a partial file can't hand it
        // on to the next one. The root itself goes too, and the installer has to create it again.
        QDir(root.path()).removeRecursively();
        hub.on("GET", route, c.response);
        EXPECT_THROW(install(), Error) << c.name;
        EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(modelPath())) << c.name;
        EXPECT_TRUE(nothingAtTheModelPath()) << c.name;
        EXPECT_EQ(partials().size(), c.keptForResuming ? 1 : 0) << c.name;
    }
    hub.on("GET", route, Response(200, changed));
    try {
        install();
        FAIL() << "a changed file installed";
    } catch (const ModelInstallError &error) {
        EXPECT_TRUE(error.message().contains(u"doesn't match its published checksum"_s))
            << error.message().toStdString();
    }
}

TEST_F(PublishedModelTest, aDroppedDownloadResumesWhereItStoppedAndTheWholeFileIsChecked)
{
    QByteArray newer = body;
    // Changed well past the drop at 70000, so the bytes already on disk fit both versions and only
    // the digest of the joined file shows the mix.
    newer[250000] = char(~newer[250000]);
    struct Case
    {
        const char *name;
        std::function<Response(const RecordedRequest &)> answer; // to the requests after the drop
        // The third case lists 70000 and then -1: the joined file fails its digest, and the next
        // request asks for the whole file again.
        QList<qint64> rangeStarts; // of the requests after the first, -1 for none
    };
    const QList<Case> cases {
        { "the hub sends the rest",
            [this](const RecordedRequest &request) {
                return rangeStart(request) > 0 ? rest(body, rangeStart(request)) : Response(200, body);
            },
            { 70000 } },
        { "the hub ignores the range and sends it all",
            [body = body](const RecordedRequest &) { return Response(200, body); }, { 70000 } },
        { "the rest is of a newer file, so it starts over whole",
            [this, newer](const RecordedRequest &request) {
                return rangeStart(request) > 0 ? rest(newer, rangeStart(request)) : Response(200, body);
            },
            { 70000, -1 } },
    };
    for (const Case &c : cases) {
        QDir(root.path()).removeRecursively();
        // A server for each case keeps the recorded requests apart, so the ranges below belong to
        // this case alone.
        LoopbackHttpServer server;
        ModelHubClient over(network, server.url().adjusted(QUrl::StripTrailingSlash));
        server.on("GET", route, c.answer);
        // The queued answer is used up first; after it the standing answer from on takes over. So
        // the first request is cut at 70000 bytes and later ones get the case's reply.
        server.enqueue("GET", route, Response(200, body).dropAfterBytes(70000));
        runAsync(ModelFileInstaller::install(TaskContext(), over, manifest, root.path(), {}));
        EXPECT_EQ(installedBytes(), body) << c.name;
        EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest)) << c.name;
        QList<qint64> starts;
        for (const RecordedRequest &request : server.requests())
            starts.append(rangeStart(request));
        // Qt may send the first request again by itself when its connection drops.
        ASSERT_GT(starts.size(), c.rangeStarts.size()) << c.name;
        EXPECT_EQ(starts.first(), -1) << c.name;
        // Compares only the end of the list, because a repeated first request may add an entry
        // before it. The size check above makes sure that there are enough entries to take.
        EXPECT_EQ(starts.last(c.rangeStarts.size()), c.rangeStarts) << c.name;
        EXPECT_TRUE(partials().isEmpty()) << c.name;
    }
}

TEST_F(PublishedModelTest, whatArrivedBeforeADropOrACancelIsResumedByTheNextAttempt)
{
    // The connection drops, and drops again at the same point: the attempt fails, its bytes stay.
    hub.on("GET", route, Response(200, body).dropAfterBytes(90000));
    // Within the attempt the hub is asked again, but it sends the file from the start and drops at
    // the same point, so the partial file stays at 90000 bytes and doesn't grow to 180000.
    EXPECT_THROW(install(), ModelHubError);
    EXPECT_TRUE(nothingAtTheModelPath());
    EXPECT_EQ(partials(), QList<qint64> { 90000 });

    // Cancelled with more on disk: kept as well.
    hub.on("GET", route, [this](const RecordedRequest &request) {
        // The range starts at 90000. The reply keeps its Content-Range header but sends only 10000
        // bytes and holds the rest, which stops the file at 100000.
        const qint64 from = rangeStart(request);
        return rest(body, from).body(body.mid(from, 10000)).heldPart(body.mid(from + 10000));
    });
    TaskContext context = TaskContext().child();
    auto task = async::spawn(
        context, [this](TaskContext c) { return ModelFileInstaller::install(c, client, manifest, root.path(), {}); });
    // Two requests belong to the failed attempt above, so the third is the one from this install.
    ASSERT_TRUE(hub.waitForRequests(3));
    // Cancelling before these bytes are on disk would leave anything from 90000 to 100000, and the
    // exact size checked below would be down to luck.
    ASSERT_TRUE(waitUntil([&] { return partials() == QList<qint64> { 100000 }; }));
    context.cancel();
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    EXPECT_THROW(runAsync(task.value()), CancellationError);
    EXPECT_TRUE(nothingAtTheModelPath());
    EXPECT_EQ(partials(), QList<qint64> { 100000 });

    hub.on("GET", route, [this](const RecordedRequest &request) { return rest(body, rangeStart(request)); });
    install();
    EXPECT_EQ(installedBytes(), body);
    // Resumes from what the cancelled attempt reached, not from the 90000 bytes of the one before.
    EXPECT_EQ(rangeStart(hub.requests().constLast()), 100000);
    EXPECT_TRUE(partials().isEmpty());
}

TEST_F(PublishedModelTest, aHubThatStopsSendingFailsWithinItsLimitAndTheNextAttemptResumes)
{
    // Short, to keep the test quick. The same limit appears as 0.3 s in the messages checked
    // below.
    client.setStallTimeout(std::chrono::milliseconds(300));
    // Part of the file, then silence on an open connection; asked again, the hub says nothing at all.
    hub.on("GET", route, Response::hang());
    // Queued for the first request only; the standing answer behind it never replies, so the retry
    // within the attempt stalls as well.
    hub.enqueue("GET", route, Response(200, body.first(50000)).heldPart(body.mid(50000)));
    try {
        install();
        ADD_FAILURE() << "a stalled download was reported as installed";
    } catch (const ModelHubError &error) {
        // A stall counts as an interruption, the kind of failure after which the received bytes
        // are worth keeping.
        EXPECT_TRUE(error.isInterruption());
        EXPECT_TRUE(error.message().contains(u"nothing arrived from the model hub for 0.3 s"_s))
            << error.message().toStdString();
    }
    EXPECT_TRUE(nothingAtTheModelPath());
    // The retry that got no answer must not cut down what the first request brought.
    EXPECT_EQ(partials(), QList<qint64> { 50000 });

    hub.on("GET", route, [this](const RecordedRequest &request) { return rest(body, rangeStart(request)); });
    install();
    EXPECT_EQ(installedBytes(), body);
    EXPECT_EQ(rangeStart(hub.requests().constLast()), 50000);

    // A listing or revision that never answers ends the same way.
    hub.on("GET", "/api/models/acme/whisper-ggml/revision/main", Response::hang());
    try {
        runAsync(client.resolveCommit(TaskContext(), u"acme/whisper-ggml"_s, u"main"_s));
        ADD_FAILURE() << "a silent hub named a commit";
    } catch (const ModelHubError &error) {
        EXPECT_EQ(error.message(),
            u"The model hub stopped answering for revision main of acme/whisper-ggml: nothing arrived for 0.3 s."_s);
    }
}

TEST_F(PublishedModelTest, aFilePlacedByHandIsInstalledOnceItsDigestChecksOutAndRecheckedWhenItChanges)
{
    placeByHand(body);
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest)); // not checked yet
    QList<double> fractions;
    // The file is found in place and its digest computed, so nothing is requested and 1.0 is the
    // only progress value.
    install(&fractions);
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_EQ(fractions, QList<double> { 1.0 });
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(installedBytes(), body);

    // Touched: checked again, still good, still no download.
    QFile file(modelPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moves the modification time back an hour and leaves the content alone. That is enough to
    // make isInstalled false until the digest has been checked again.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
    install();
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));

    // Grown since: no longer installed, and a check in place says so without touching it.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tail");
    file.close();
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
    // Unlike install, this neither downloads nor replaces anything: a mismatch is a plain false,
    // and the file keeps its four extra bytes.
    EXPECT_FALSE(runAsync(ModelFileInstaller::verifyInPlace(TaskContext(), manifest, root.path())));
    EXPECT_EQ(installedBytes(), body + "tail");
}

TEST_F(PublishedModelTest, aCorruptFilePlacedByHandNeverCountsAndIsReplacedOnlyByAVerifiedDownload)
{
    QByteArray corrupt = body;
    // The length stays the same, so only the digest can show the damage.
    corrupt[42] = char(~corrupt[42]);
    placeByHand(corrupt);
    hub.on("GET", route, Response(404, "Entry not found"));
    // The file in place fails its digest, so a download is tried and its error is what the caller
    // sees.
    EXPECT_THROW(install(), ModelHubError);
    EXPECT_FALSE(ModelFileInstaller::isInstalled(root.path(), manifest));
    EXPECT_EQ(installedBytes(), corrupt); // a failed download loses nothing

    hub.on("GET", route, Response(200, body));
    install();
    EXPECT_EQ(installedBytes(), body);
    EXPECT_TRUE(ModelFileInstaller::isInstalled(root.path(), manifest));
    // The bad copy was swapped for the new one with no staging or set-aside folder left over.
    EXPECT_EQ(
        QDir(root.filePath(u"acme/whisper-ggml"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { u"openai_whisper-base"_s });
}

TEST_F(PublishedModelTest, refusedBeforeAnyRequestWhenTheManifestOrTheDiskCantTakeIt)
{
    // The first leaves 39 of the 40 hex digits. The second shows that a malformed digest isn't
    // passed over because another is good. The last asks for 2^52 bytes, 4 PiB, and needs the
    // qint64 because a plain int can't be shifted that far.
    const QList<std::pair<const char *, std::function<void(WhisperModelManifest &)>>> breakers {
        { "malformed SHA-1", [](WhisperModelManifest &m) { m.files[0].sha1.chop(1); } },
        { "malformed SHA-256 beside a good SHA-1", [](WhisperModelManifest &m) { m.files[0].sha256 = "beef"; } },
        { "neither an exact nor an approximate size", [](WhisperModelManifest &m) { m.files[0].approximateSize = 0; } },
        { "more than the disk has free",
            [](WhisperModelManifest &m) { m.files[0].approximateSize = qint64(1) << 52; } },
    };
    for (const auto &[name, breaker] : breakers) {
        WhisperModelManifest broken = manifest;
        breaker(broken);
        EXPECT_THROW(
            runAsync(ModelFileInstaller::install(TaskContext(), client, broken, root.path(), {})), ModelInstallError)
            << name;
    }
    // Covers all the cases together, the disk space one included: free space is checked before the
    // hub is asked for anything.
    EXPECT_EQ(hub.requestCount(), 0);
    EXPECT_TRUE(ModelFileInstaller::manifestProblem(manifest).isEmpty());
}

} // namespace VELMORA_UNITY_ID
