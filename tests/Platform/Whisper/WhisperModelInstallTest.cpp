/*
 * Exercises the whole way a Whisper model gets onto the disk, against loopback servers and
 * temporary folders. For a published checkpoint this is download, check of each file, conversion,
 * and a rename into place with a record of the source; for a model of the user's own it is
 * conversion or direct use without a request. CheckpointHub and OwnModel set up the two
 * situations. The tests then interrupt, cancel, damage or starve an install, and look at the
 * folders left and the requests the server counted.
 */
#include "WhisperTestModels.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelHubRepository.h"
#include "support/RunAsync.h"
#include "support/SmallDisk.h"
#include "support/WhisperTestCheckpoint.h"

#include "Platform/Async/Errors.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperModelInstall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

// The small checkpoint published on a loopback hub as the catalogue's "base", pinned at its commit.
struct CheckpointHub
{
    test::LoopbackHttpServer server;
    test::ModelHubRepository repository;
    QTemporaryDir root;
    QNetworkAccessManager network;
    // Built from the network and the server, so both have to stay declared above it: members are
    // initialized in the order of declaration and destroyed in the reverse order.
    ModelHubClient hub { network, server.url(QByteArrayView("")) };

    CheckpointHub()
    {
        repository.id = u"tests/whisper-checkpoint"_s;
        const QMap<QString, QByteArray> files = test::whisperTestCheckpoint();
        // Only the weights are marked large; source() gives large files a SHA-256 and the others a
        // git blob SHA-1.
        for (auto file = files.begin(); file != files.end(); ++file)
            repository.files.insert(file.key(), { *file, file.key() == u"model.safetensors"_s });
        repository.serve(server);
    }
    // Describes the repository as it is at the time of the call: sizes and digests are computed
    // anew from the current bytes. A test that alters a file and still wants the published digest
    // has to put that in itself.
    WhisperModelSource source() const
    {
        WhisperModelSource made;
        made.model = u"base"_s;
        made.format = WhisperModelSource::Format::checkpoint;
        made.manifest.repository = repository.id;
        made.manifest.revision = repository.commit;
        made.manifest.folder = u"openai_whisper-base"_s;
        for (auto file = repository.files.begin(); file != repository.files.end(); ++file) {
            // This is the manifest's entry for a file, not whisper::WhisperModelFile, the loader.
            // The whisper namespace isn't opened in this file, which keeps the two names apart.
            WhisperModelFile listed { file.key(), file->bytes.size(), {} };
            if (file->large)
                listed.sha256 = QCryptographicHash::hash(file->bytes, QCryptographicHash::Sha256).toHex();
            else
                listed.gitBlobSha1 = test::ModelHubRepository::gitBlobSha1(file->bytes);
            made.manifest.files.append(listed);
        }
        return made;
    }
    QString modelFolder() const { return WhisperModelInstall::modelFolder(root.path(), source()); }
    // Waits for the install to end and returns the model's folder; what the install throws comes
    // out of here, which the tests of failure rely on.
    QString install(TaskContext context = {}, WhisperModelInstall::Handlers handlers = {})
    {
        return test::runAsync(WhisperModelInstall::install(context, hub, source(), root.path(), std::move(handlers)));
    }
    // What stands beside the model's folder: staging folders, the checkpoint's folder.
    QStringList besideModel() const
    {
        // Staging folders begin with a dot, so without the Hidden filter leftovers of a conversion
        // would go unseen.
        return QDir(QFileInfo(modelFolder()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST(WhisperModelInstall, aCheckpointIsDownloadedConvertedAndRenamedIntoPlaceWithARecordOfItsSource)
{
    CheckpointHub hub;
    QList<std::pair<char, double>> reports;
    // The reports are logged in one list to make their order checkable: "d" for a download
    // fraction, "c" for a conversion fraction, "k" for a checked file, which carries 0 as its
    // value.
    const QString folder = hub.install({},
        { [&](double f) {
             reports.append({ 'd', f });
         },
            {},
            [&](double f) {
                reports.append({ 'c', f });
            },
            [&](qint64) {
                reports.append({ 'k', 0 });
            } });
    EXPECT_EQ(folder, hub.modelFolder());
    EXPECT_TRUE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
    // The download's share up to 1 with each file's check, then the conversion's from 0 to 1.
    ASSERT_FALSE(reports.isEmpty());
    const auto firstConversion
        = std::find_if(reports.begin(), reports.end(), [](const auto &r) { return r.first == 'c'; });
    ASSERT_NE(firstConversion, reports.end());
    // As many checks as files must stand before the first conversion report, so nothing is
    // converted until the whole checkpoint has been checked.
    EXPECT_EQ(std::count_if(reports.begin(), firstConversion, [](const auto &r) { return r.first == 'k'; }),
        hub.repository.files.size());
    // Check entries carry 0, so a value of 1 here also means that the last report before the
    // conversion was the download's own.
    EXPECT_EQ(std::prev(firstConversion)->second, 1.0);
    EXPECT_EQ(firstConversion->second, 0.0);
    EXPECT_TRUE(std::all_of(firstConversion, reports.end(), [](const auto &r) { return r.first == 'c'; }));
    EXPECT_EQ(reports.last().second, 1.0);
    // The loader takes the file, and the checkpoint the runtime no longer reads is gone.
    EXPECT_NO_THROW(whisper::WhisperModelFile::open(WhisperModelInstall::modelFile(folder, hub.source())));
    // The model's folder stands alone: no staging folder, and no checkpoint folder named by its
    // commit.
    EXPECT_EQ(hub.besideModel(), QStringList { u"openai_whisper-base"_s });
    QFile record(QDir(folder).filePath(WhisperModelInstall::recordName()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QJsonObject source = QJsonDocument::fromJson(record.readAll()).object();
    EXPECT_EQ(source.value(u"repository"_s).toString(), hub.repository.id);
    EXPECT_EQ(source.value(u"revision"_s).toString(), hub.repository.commit);

    // Installed, it is found so without a request; the runtime answers the same and loads it.
    const int requests = hub.server.requestCount();
    EXPECT_EQ(hub.install(), folder);
    EXPECT_EQ(hub.server.requestCount(), requests);
    GgmlWhisperRuntime::Options options;
    options.models = { hub.source() };
    options.threads = 1;
    GgmlWhisperRuntime runtime(options);
    EXPECT_TRUE(runtime.isModelInstalled(u"base"_s, hub.root.path()));
    EXPECT_EQ(runtime.modelFolder(u"base"_s, hub.root.path()), folder);

    // A converted file changed since its record no longer counts; nor does another commit's record.
    WhisperModelSource otherCommit = hub.source();
    otherCommit.manifest.revision = u"fedcba9876543210fedcba9876543210fedcba98"_s;
    EXPECT_FALSE(WhisperModelInstall::isInstalled(hub.root.path(), otherCommit));
    QFile converted(WhisperModelInstall::modelFile(folder, hub.source()));
    ASSERT_TRUE(converted.open(QIODevice::Append));
    converted.write("x");
    // Without the close the added byte could still sit in the file's buffer, and the check below
    // would see the old file.
    converted.close();
    EXPECT_FALSE(runtime.isModelInstalled(u"base"_s, hub.root.path()));
}

TEST(WhisperModelInstall, aFileThatIsNotThePublishedOneIsRefusedAndNothingIsInstalled)
{
    CheckpointHub hub;
    test::ModelHubRepository::File &weights = hub.repository.files[u"model.safetensors"_s];
    // The copy keeps the published bytes, because changing the original detaches it from the
    // shared data.
    const QByteArray published = weights.bytes;
    // Flipping a bit leaves the size as it was, so only the digest can tell the file from the
    // published one.
    weights.bytes[weights.bytes.size() / 2] ^= 1; // served with one bit flipped
    try {
        test::runAsync(WhisperModelInstall::install({}, hub.hub,
            [&] {
                WhisperModelSource source = hub.source();
                // source() has hashed the altered bytes, which would match what is served. The
                // digest of the published bytes is put in its place, so that the download and the
                // manifest disagree.
                for (WhisperModelFile &file : source.manifest.files)
                    if (file.path == u"model.safetensors"_s)
                        file.sha256 = QCryptographicHash::hash(published, QCryptographicHash::Sha256).toHex();
                return source;
            }(),
            hub.root.path(), {}));
        ADD_FAILURE() << "installed";
    } catch (const ModelInstallError &error) {
        EXPECT_TRUE(error.isVerificationFailure()) << error.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(hub.modelFolder()));
}

TEST(WhisperModelInstall, anInterruptedDownloadResumesWhereItStopped)
{
    CheckpointHub hub;
    const QByteArray path = hub.repository.filePath(u"model.safetensors"_s);
    const QByteArray weights = hub.repository.files[u"model.safetensors"_s].bytes;
    // Only the first request for the weights gets this reply, which breaks off halfway through the
    // body; later ones are answered by the repository.
    hub.server.enqueue("GET", path, test::Response(200, weights).dropAfterBytes(weights.size() / 2));
    // The installer continues the file itself after the connection ends.
    hub.install();
    EXPECT_TRUE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
    const auto requests = hub.server.requests();
    // Searching from the back finds the latest request for the weights, the one that resumed. With
    // 1000 bytes of weights it would ask for "bytes=500-".
    const auto last = std::find_if(
        requests.rbegin(), requests.rend(), [&](const test::RecordedRequest &r) { return r.path == path; });
    ASSERT_NE(last, requests.rend());
    const QByteArray kept = QByteArray::number(weights.size() / 2);
    EXPECT_EQ(last->header("Range"), QByteArray("bytes=").append(kept).append('-'));
}

// The conversion's file is written beside the download: with room for the download alone the
// install is refused before its first byte, saying how much room it needs and where, with the
// room missing from a whole install in the models folder; with room for both it goes through, a
// part file kept from an earlier attempt counted as arrived, and the conversion writes no more
// than was reserved for it.
TEST(WhisperModelInstall, anInstallNeedsRoomForItsDownloadAndItsConversionBeforeItsFirstByte)
{
    CheckpointHub hub;
    const WhisperModelSource source = hub.source();
    const qint64 download = source.manifest.totalSize();
    const qint64 conversion = source.conversionBytes();
    const QByteArray weights = hub.repository.files[u"model.safetensors"_s].bytes;
    // Rounds up to whole megabytes of 2^20 bytes: 1 byte gives 1, 1048576 bytes give 1, and
    // 1048577 give 2. The free space in the message is rounded down instead.
    const auto megabytes = [](qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); };
    struct Case
    {
        const char *name;
        qint64 disk;
        bool keptHalf; // half the weights in the downloads folder from an earlier attempt
        bool installs;
    };
    // The first disk holds the download but just half of the conversion. The other two have 256
    // KiB beyond both. In the last case the kept half already takes up part of that same disk, so
    // the install fits only because those bytes are taken off what is still to be downloaded.
    const QList<Case> cases {
        { "room for the download only", download + conversion / 2, false, false },
        { "room for both", download + conversion + (256 << 10), false, true },
        { "room for both, half the weights kept", download + conversion + (256 << 10), true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallDisk disk(c.disk);
        // Without a small file system of its own the test can't run out of room. On CI that counts
        // as a failure, so the check can't drop out unnoticed; elsewhere the test is skipped.
        if (!disk.isTmpfs()) {
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << "no file system of the test's own to run out of room on: " << disk.how().toStdString();
            GTEST_SKIP() << disk.how().toStdString();
        }
        const QString root = disk.path() + u"/models"_s;
        // The cases share one server, so requests are counted from here.
        const int requests = hub.server.requestCount();
        qint64 kept = 0;
        if (c.keptHalf) {
            // A kept part is found by its name: the SHA-256 of the complete file in hex, with
            // ".part" added, in the downloads folder of the models root.
            const QString part = ModelFileInstaller::downloadsFolder(root) + u'/'
                + QString::fromLatin1(QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex())
                + u".part"_s;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(part).path()));
            QFile file(part);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            kept = file.write(weights.left(weights.size() / 2));
        }
        // Measured after the part file is written and closed, so the kept bytes are already
        // missing from the free space.
        const qint64 free = QStorageInfo(disk.path()).bytesAvailable();
        try {
            test::runAsync(WhisperModelInstall::install(TaskContext(), hub.hub, source, root, {}));
            EXPECT_TRUE(c.installs);
        } catch (const ModelInstallError &error) {
            EXPECT_FALSE(c.installs);
            // The text names the disk's path, while the missing room below names the models
            // folder.
            EXPECT_EQ(error.message(),
                u"There isn't enough free disk space for the model in %1: it needs about %2 MB more (%3 MB to "_s
                u"download and %4 MB for its conversion), and %5 MB are free."_s.arg(disk.path(),
                    megabytes(download - kept + conversion), megabytes(download - kept), megabytes(conversion),
                    QString::number(free >> 20)));
            // What the advice names: the models folder, and the room short of a whole install.
            ASSERT_TRUE(error.missingRoom());
            EXPECT_EQ(error.missingRoom()->folder, root);
            EXPECT_EQ(error.missingRoom()->free, free);
            // Counts a whole install, less what is kept and what is free, so it need not equal the
            // megabytes in the message. In the one case that is refused nothing is kept.
            EXPECT_EQ(error.missingRoom()->bytes, source.roomToInstall() - kept - free);
        }
        if (!c.installs) {
            // Not a byte asked for or written.
            EXPECT_EQ(hub.server.requestCount(), requests);
            // Looks for files at any depth, hidden ones too; empty folders are allowed to remain.
            QDirIterator files(disk.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
            continue;
        }
        EXPECT_TRUE(WhisperModelInstall::isInstalled(root, source));
        const qint64 converted
            = QFileInfo(WhisperModelInstall::modelFile(WhisperModelInstall::modelFolder(root, source), source)).size();
        EXPECT_GT(converted, 0);
        // The space asked for up front is an upper bound for the converted file. If the
        // converter's output outgrew it, an install that was let through could still fill the
        // disk.
        EXPECT_LE(converted, conversion);
        if (c.keptHalf) {
            const auto asked = hub.server.requests();
            const QByteArray path = hub.repository.filePath(u"model.safetensors"_s);
            const auto last = std::find_if(
                asked.rbegin(), asked.rend(), [&](const test::RecordedRequest &r) { return r.path == path; });
            ASSERT_NE(last, asked.rend());
            // The resumed request has to start right at the first byte not kept.
            EXPECT_EQ(last->header("Range"), QByteArray("bytes=") + QByteArray::number(kept) + '-');
        }
    }
}

TEST(WhisperModelInstall, aCancelledConversionLeavesNothingAtTheModelsPathAndTheNextOneNeedsNoDownload)
{
    CheckpointHub hub;
    // A child context is cancelled, and the second install below runs under a fresh one, so the
    // cancellation doesn't reach it.
    TaskContext context = TaskContext().child();
    int conversions = 0;
    EXPECT_THROW(hub.install(context,
                     { {}, {},
                         [&](double fraction) {
                             // The conversion's opening report of 0 isn't counted, as the
                             // increment runs only for fractions above 0. The second counted
                             // report cancels, when conversion is already under way.
                             if (fraction > 0 && ++conversions == 2)
                                 context.cancel();
                         },
                         {} }),
        CancellationError);
    EXPECT_FALSE(QFileInfo::exists(hub.modelFolder()));
    // No staging folder stays; the verified checkpoint does, for the next attempt.
    EXPECT_EQ(hub.besideModel(), QStringList { hub.repository.commit });
    const int requests = hub.server.requestCount();
    hub.install();
    // An unchanged count shows that the second attempt converted the checkpoint left on disk.
    EXPECT_EQ(hub.server.requestCount(), requests);
    EXPECT_TRUE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
}

TEST(WhisperModelInstall, aKilledConversionsStagingOrAFolderWithoutItsRecordIsNotTakenAsInstalledAndIsSweptAway)
{
    CheckpointHub hub;
    const QString folder = hub.install();
    // Killed before the rename: the staging folder holds everything, beside the model's path.
    const QString staging = QFileInfo(folder).path() + u"/.openai_whisper-base-Ab12Cd"_s;
    ASSERT_TRUE(QDir().rename(folder, staging));
    EXPECT_FALSE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
    // A folder at the model's path without its record (an older layout, a damaged copy) is
    // converted again whole.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Only the converted file is copied, not the record, so the folder looks complete except for
    // the proof of its source.
    ASSERT_TRUE(QFile::copy(QDir(staging).filePath(WhisperModelInstall::convertedFileName()),
        QDir(folder).filePath(WhisperModelInstall::convertedFileName())));
    EXPECT_FALSE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
    EXPECT_EQ(hub.install(), folder);
    EXPECT_TRUE(WhisperModelInstall::isInstalled(hub.root.path(), hub.source()));
    // The next conversion took the killed one's staging away.
    EXPECT_EQ(hub.besideModel(), QStringList { u"openai_whisper-base"_s });
}

namespace {

// The app's runtime with a model of the user's own named by its setting, and a hub with nothing on it.
struct OwnModel
{
    test::LoopbackHttpServer server;
    QTemporaryDir root;
    QString path;
    // The runtime is made while the struct is being initialized, so it has to stay below the
    // server and the path that its options use.
    std::unique_ptr<GgmlWhisperRuntime> runtime = [this] {
        GgmlWhisperRuntime::Options options;
        options.hubEndpoint = server.url(QByteArrayView(""));
        options.threads = 1;
        // The path is read when the runtime asks for it, so a test can set it after construction.
        // The lambda holds this object's address, so the object must stay where it is while the
        // runtime lives.
        options.ownModelPath = [this] { return path; };
        return std::make_unique<GgmlWhisperRuntime>(options);
    }();

    // Prepares the user's model through the call that also downloads published ones; a refusal
    // comes out as ModelInstallError.
    void download(std::function<void(double)> converting = {})
    {
        test::runAsync(
            runtime->downloadModel(TaskContext(), u"small"_s, root.path(), {}, {}, {}, std::move(converting)));
    }
    // Makes a pipeline without preparing anything first, so a test can hand the loader a path that
    // download() would refuse.
    std::shared_ptr<WhisperPipeline> load()
    {
        WhisperRuntimeConfiguration configuration;
        configuration.model = u"small"_s;
        configuration.modelFolder = runtime->modelFolder(u"small"_s, root.path());
        configuration.prewarm = false;
        return test::runAsync(runtime->makePipeline(TaskContext(), configuration));
    }
};

} // namespace

TEST(WhisperOwnModel, aModelFileOrACheckpointFolderOfTheUsersOwnLoadsForTheChosenModelWithoutTheHub)
{
    // A ggml file loads where it is.
    {
        OwnModel own;
        own.path = test::microModelPath();
        EXPECT_TRUE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
        EXPECT_NE(own.load(), nullptr);
        // Nothing was copied or converted: the models folder is still empty after the load.
        EXPECT_TRUE(QDir(own.root.path()).isEmpty());
    }
    // A checkpoint folder is converted once, and again after one of its files changes.
    OwnModel own;
    QTemporaryDir checkpoint;
    ASSERT_TRUE(test::writeCheckpoint(checkpoint.path(), test::whisperTestCheckpoint()));
    own.path = checkpoint.path();
    // Unlike a ggml file, a checkpoint folder doesn't count as installed until it has been
    // converted.
    EXPECT_FALSE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
    QList<double> converting;
    own.download([&](double fraction) { converting.append(fraction); });
    ASSERT_FALSE(converting.isEmpty());
    EXPECT_EQ(converting.last(), 1.0);
    EXPECT_TRUE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
    EXPECT_NE(own.load(), nullptr);
    QFile config(QDir(checkpoint.path()).filePath(u"config.json"_s));
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    // The content stays the same; only the modification time moves, a minute ahead so that it
    // differs from the earlier one even where file times are coarse. Setting it needs the file to
    // be open.
    ASSERT_TRUE(config.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    config.close();
    EXPECT_FALSE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
    own.download();
    EXPECT_TRUE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
    // The server counts from the start, so neither of the two conversions nor the load asked the
    // hub for anything.
    EXPECT_EQ(own.server.requestCount(), 0);
}

TEST(WhisperOwnModel, aPathThatHoldsNoModelGetsASentenceSayingWhyAndLeavesNothingBehind)
{
    QTemporaryDir places;
    const QString lacking = places.filePath(u"lacking"_s);
    QMap<QString, QByteArray> files = test::whisperTestCheckpoint();
    files.remove(u"vocab.json"_s);
    ASSERT_TRUE(test::writeCheckpoint(lacking, files));
    const QString broken = places.filePath(u"broken"_s);
    files = test::whisperTestCheckpoint();
    // An empty JSON object leaves the file in place, so the folder has the files it needs and the
    // refusal comes from the converter. The folder made above, lacking vocab.json, is refused for
    // the missing file.
    files[u"config.json"_s] = "{}";
    ASSERT_TRUE(test::writeCheckpoint(broken, files));
    const QString notes = places.filePath(u"notes.txt"_s);
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a model");
    // Flushes the text, so the file has its content when the cases below read it.
    text.close();
    const struct
    {
        const char *name;
        QString path;
        const char *says;
    } cases[] = {
        { "a relative path", u"models/ggml-base.bin"_s, "full path" },
        { "nothing there", places.filePath(u"absent.bin"_s), "There's no file or folder at" },
        { "a folder lacking a file", lacking, "isn't a Whisper checkpoint: it needs config.json" },
        { "a checkpoint the converter refuses", broken, "couldn't convert the Whisper checkpoint" },
        { "a file that is no model", notes, "isn't a Whisper model in the ggml format" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own models folder, so leftovers found below can only be its own.
        OwnModel own;
        own.path = c.path;
        EXPECT_FALSE(own.runtime->isModelInstalled(u"small"_s, own.root.path()));
        try {
            own.download();
            ADD_FAILURE() << "prepared";
        } catch (const ModelInstallError &error) {
            EXPECT_TRUE(error.message().contains(QLatin1StringView(c.says))) << error.message().toStdString();
        }
        // Listing a folder that doesn't exist also gives an empty list, so the check holds whether
        // the folder was never made or was emptied again.
        EXPECT_EQ(QDir(own.root.path() + u"/own"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }
    // And by the loader, should it be given one, in a sentence naming it.
    OwnModel own;
    own.path = notes;
    try {
        // The download step is left out on purpose, so the refusal has to come from the loader, as
        // WhisperRuntimeError and not as ModelInstallError.
        own.load();
        ADD_FAILURE() << "loaded";
    } catch (const WhisperRuntimeError &error) {
        EXPECT_TRUE(error.message().contains(u"isn't a Whisper model in the ggml format"_s))
            << error.message().toStdString();
    }
}

} // namespace VELMORA_UNITY_ID
