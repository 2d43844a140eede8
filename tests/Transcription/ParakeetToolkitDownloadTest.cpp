/*
 * Runs the local toolkit against a loopback server that plays the model hub, with a recorder in
 * place of the real converter. One fixture holds the scripted repository, a temporary root folder,
 * the status object and the recorder, so a test can change what is served, start a download and
 * then compare the disk, the request log and the status reports. The toolkit blocks its caller, so
 * downloads run on a second thread while the test's thread serves. The tests follow the model from
 * listing through transfer, check and conversion to a ready folder, and cover failing, cancelling,
 * resuming and damage.
 */
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include "support/LoopbackHttpServer.h"
#include "support/ModelHubRepository.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using namespace velmora::test;
using Phase = ModelDownloadStatus::Phase;

QByteArray archiveBytes()
{
    QByteArray bytes(300'000, Qt::Uninitialized);
    // A fixed seed gives the same 300,000 bytes on each run, so sizes and digests repeat. Random
    // content also makes a lost, doubled or misplaced part show when whole archives are compared.
    QRandomGenerator generator(181);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// What the converter was handed, and a folder shaped as the converter leaves one.
struct RecordingConverter
{
    // Guards archives, which the converter fills on the toolkit's thread while a test may ask for
    // calls().
    std::mutex lock;
    QList<QByteArray> archives; // the bytes of each archive it was given
    std::atomic<int> failuresLeft = 0;
    std::atomic<bool> truncateWeights = false; // the folder's model.safetensors ends inside its tensor

    LocalParakeetToolkit::Convert convert()
    {
        // The function keeps a pointer to this recorder, so the recorder must outlive the toolkit
        // that is given it.
        return [this](const QString &archive, const QString &folder, const std::function<void(double)> &progress,
                   const std::function<bool()> &) {
            // The published layout comes as a folder: its model file stands for it.
            QFile file(QFileInfo(archive).isDir() ? QDir(archive).filePath(u"model.safetensors"_s) : archive);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << archive.toStdString();
            {
                const std::lock_guard guard(lock);
                // Appended before the scripted failure, so calls() counts failed conversions too.
                archives.append(file.readAll());
            }
            // fetch_sub returns the value before the subtraction: with 1 left this call throws,
            // the next one sees 0 and goes on. Later calls take the count below zero, which still
            // means no failure.
            if (failuresLeft.fetch_sub(1) > 0)
                throw Error(u"the archive's checkpoint names an unknown global"_s);
            // The first test looks for this exact step among the status reports.
            progress(0.5);
            QDir().mkpath(folder);
            if (truncateWeights) {
                QFile config(QDir(folder).filePath(u"config.json"_s));
                EXPECT_TRUE(config.open(QIODevice::WriteOnly));
                config.write(R"({"format": 1})");
                // The header promises 64 x 64 values of 4 bytes, which is 16384 bytes, but only
                // 1000 bytes of data are written after it.
                const QByteArray header = R"({"encoder.pre_encode.out.weight":{"dtype":"F32","shape":[64,64],)"
                                          R"("data_offsets":[0,16384]}})";
                QByteArray weights(8, '\0');
                // A safetensors file begins with the header's length as 8 little-endian bytes.
                // This header is 90 bytes long, so the first byte holds the whole length and the
                // other seven stay zero; a header over 255 bytes would need more of them.
                weights[0] = char(header.size());
                QFile file(QDir(folder).filePath(u"model.safetensors"_s));
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(weights + header + QByteArray(1000, '\1'));
            }
            // The record is left empty here. A later test finds the repository, the commit and the
            // files in it, so the toolkit adds those after the conversion.
            QFile record(QDir(folder).filePath(u"source.json"_s));
            EXPECT_TRUE(record.open(QIODevice::WriteOnly));
            record.write("{}");
        };
    }
    int calls()
    {
        const std::lock_guard guard(lock);
        return int(archives.size());
    }
};

// A hub serving the archive, the toolkit's folder and what its status reported.
struct ParakeetHub
{
    ParakeetHub()
    {
        // The flag marks a large file, which the hub lists with a SHA-256 checksum; the README is
        // entered without it.
        hub.files.insert(LocalParakeetToolkit::archiveName(), { archive, true });
        hub.files.insert(u"README.md"_s, { "# Parakeet\n" });
        hub.serve(server);
        // The direct connection runs the slot on the thread that changes the status, at the time
        // of the change. A queued one would read state() later, when several changes could look
        // like one. The slot may therefore run off the test's thread, which is why seen has a
        // lock.
        QObject::connect(
            &status, &ModelDownloadStatus::changed, &status,
            [this] {
                const std::lock_guard guard(lock);
                seen.append(status.state());
            },
            Qt::DirectConnection);
    }

    // The toolkit keeps pointers to this fixture's status and converter, so it must not outlive
    // the fixture. A test passes its own endpoint only to reach something other than the loopback
    // server.
    LocalParakeetToolkit toolkit(std::optional<QUrl> endpoint = {})
    {
        return LocalParakeetToolkit({ .root = root.path(),
            .hubEndpoint = endpoint.value_or(server.url().adjusted(QUrl::StripTrailingSlash)),
            .status = &status,
            .convert = converter.convert() });
    }

    // The toolkit blocks its caller; this thread keeps serving meanwhile.
    QString download(LocalParakeetToolkit &made, ParakeetModelOptions options = {})
    {
        std::atomic<bool> done = false;
        // An exception that leaves a thread's function ends the program, so it is carried over in
        // this pointer and thrown again on the test's thread.
        std::exception_ptr failure;
        QString folder;
        std::thread caller([&] {
            try {
                folder = made.downloadModels(options);
            } catch (...) {
                failure = std::current_exception();
            }
            // Set on both paths and after the result is written, so a failed download ends the
            // wait below as well.
            done = true;
        });
        // The wait keeps the server answering; joining straight away would leave the toolkit
        // waiting for a server that this thread no longer runs.
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
        // Needed before folder and failure are read, and also after a timeout, since destroying a
        // thread that was not joined ends the program.
        caller.join();
        if (failure)
            std::rethrow_exception(failure);
        return folder;
    }

    // Gives the sentence a user would read. A download that succeeds gives "no failure", so a test
    // that expects an error fails with a readable text. Other exception types pass through.
    QString failure(LocalParakeetToolkit &made, ParakeetModelOptions options = {})
    {
        try {
            download(made, options);
        } catch (const ParakeetToolkitError &error) {
            return error.userMessage();
        }
        return u"no failure"_s;
    }

    int fileRequests() const
    {
        const QByteArray path = hub.filePath(LocalParakeetToolkit::archiveName());
        int count = 0;
        // The comparison adds 1 for a request of the archive itself and 0 for listings and other
        // files. A resumed request has the same path and counts again.
        for (const RecordedRequest &request : server.requests())
            count += request.path == path;
        return count;
    }

    QList<ModelDownloadStatus::State> reports()
    {
        const std::lock_guard guard(lock);
        // Returns a copy made under the lock, so a test can walk it while further reports arrive.
        return seen;
    }

    // Nothing of the model stands where the runtime would load it, and no archive counts as fetched.
    void expectNothingInPlace() const
    {
        // The .downloads folder is left out on purpose of this check, since a partial file may
        // stay there for the next attempt.
        EXPECT_FALSE(QFileInfo::exists(LocalParakeetToolkit::modelFolder(root.path())));
        EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath(u"archive"_s)));
        EXPECT_FALSE(LocalParakeetToolkit::isReady(root.path()));
    }

    const QByteArray archive = archiveBytes();
    ModelHubRepository hub { LocalParakeetToolkit::repository(), u"89abcdef0123456789abcdef0123456789abcdef"_s, {} };
    LoopbackHttpServer server;
    QTemporaryDir root;
    ModelDownloadStatus status;
    RecordingConverter converter;
    std::mutex lock;
    QList<ModelDownloadStatus::State> seen;
};

// The hub is a base class so that tests use its members directly. It also stands alone, so a test
// with several cases can make a new one for each.
class ParakeetDownloadTest : public testing::Test, public ParakeetHub
{
};

TEST_F(ParakeetDownloadTest, fetchesTheVerifiedArchiveConvertsItOnceAndKeepsTheLicenceBesideTheModel)
{
    LocalParakeetToolkit made = toolkit();
    const QString folder = download(made);

    EXPECT_EQ(folder, LocalParakeetToolkit::modelFolder(root.path()));
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    ASSERT_EQ(converter.calls(), 1);
    EXPECT_EQ(converter.archives.first(), archive);
    QFile licence(QDir(folder).filePath(u"LICENSE.txt"_s));
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QByteArray notice = licence.readAll();
    // Compares with the toolkit's own text for the same file and commit; the next two checks pin
    // down what that text must contain.
    EXPECT_EQ(notice, LocalParakeetToolkit::licenceNotice({ LocalParakeetToolkit::archiveName() }, hub.commit));
    EXPECT_TRUE(notice.contains("CC BY 4.0"));
    EXPECT_TRUE(notice.contains("https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3"));
    // Only the archive was fetched, not the repository's other files, and it is gone once converted.
    EXPECT_EQ(fileRequests(), 1);
    EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath(u"archive"_s)));

    // Byte progress against the listed length, then the conversion, then ready.
    const QList<ModelDownloadStatus::State> progress = reports();
    // Without a report the loop below would check nothing.
    ASSERT_FALSE(progress.isEmpty());
    qint64 lastReceived = 0;
    bool downloaded = false;
    bool converted = false;
    for (const ModelDownloadStatus::State &report : progress) {
        if (report.phase == Phase::downloading) {
            EXPECT_EQ(report.totalBytes, archive.size());
            // Two reports may carry the same count, but the count must not fall.
            EXPECT_GE(report.receivedBytes, lastReceived);
            lastReceived = report.receivedBytes;
            downloaded = true;
        }
        converted |= report.phase == Phase::converting && report.conversion == 0.5;
    }
    EXPECT_TRUE(downloaded);
    // The count never fell, so its last value is the highest: the reports reached all 300,000
    // bytes.
    EXPECT_EQ(lastReceived, archive.size());
    EXPECT_TRUE(converted);
    EXPECT_EQ(status.state().phase, Phase::ready);
    EXPECT_EQ(status.state().receivedBytes, archive.size());

    // Ready on disk: the next call neither asks the hub nor converts again.
    const int requests = server.requestCount();
    EXPECT_EQ(download(made), folder);
    // The request count was taken after the first download, so even a listing request would show
    // here.
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(converter.calls(), 1);
}

// Where the hub serves no training archive, the published layout of the same weights: its four
// files (the small ones checked by their git blob digests, the weights by SHA-256) handed to the
// converter as one folder, which goes once converted while the toolkit's own folder stays.
TEST_F(ParakeetDownloadTest, fetchesThePublishedLayoutWhenTheHubHasNoArchive)
{
    hub.files.remove(LocalParakeetToolkit::archiveName());
    const std::map<QString, QByteArray> served { { u"config.json"_s, R"({"model_type": "parakeet_tdt"})" },
        { u"processor_config.json"_s, R"({"feature_extractor": {}})" }, { u"tokenizer.json"_s, R"({"model": {}})" },
        { u"model.safetensors"_s, archive } };
    for (const auto &[name, bytes] : served)
        hub.files.insert(name, { bytes, name == u"model.safetensors"_s });
    hub.serve(server);
    // Filled by the converter during the download and read after download() has joined its thread,
    // so it needs no lock.
    std::map<QString, QByteArray> handed;
    LocalParakeetToolkit made({ .root = root.path(),
        .hubEndpoint = server.url().adjusted(QUrl::StripTrailingSlash),
        .status = &status,
        .convert = [&handed](const QString &source, const QString &folder, const std::function<void(double)> &,
                       const std::function<bool()> &) {
            EXPECT_TRUE(QFileInfo(source).isDir()) << source.toStdString();
            for (const QString &name : QDir(source).entryList(QDir::Files)) {
                QFile file(QDir(source).filePath(name));
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                // Keyed by file name, so the comparison with served finds a missing, an extra and
                // a changed file alike.
                handed[name] = file.readAll();
            }
            QDir().mkpath(folder);
            QFile record(QDir(folder).filePath(u"source.json"_s));
            EXPECT_TRUE(record.open(QIODevice::WriteOnly));
            record.write("{}");
        } });
    EXPECT_EQ(download(made), LocalParakeetToolkit::modelFolder(root.path()));
    EXPECT_EQ(handed, served);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath(u"archive"_s)));
    EXPECT_EQ(status.state().phase, Phase::ready);
    qint64 total = 0;
    for (const auto &[name, bytes] : served)
        total += bytes.size();
    // The total covers the four files of the layout. The README, which the hub also holds, is not
    // in it.
    EXPECT_EQ(status.state().totalBytes, total);

    // A small file whose bytes are not those listed is refused like the weights would be.
    ParakeetHub tampered;
    // This second fixture has its own root and server, so the model installed above cannot satisfy
    // its download.
    tampered.hub.files.remove(LocalParakeetToolkit::archiveName());
    for (const auto &[name, bytes] : served)
        tampered.hub.files.insert(name, { bytes, name == u"model.safetensors"_s });
    // The listing describes these bytes while the server sends the shorter ones from served. The
    // weights still match, so one small file is enough to refuse the whole download.
    tampered.hub.files[u"tokenizer.json"_s].listedAs = QByteArray(R"({"model": {"x": 1}})");
    tampered.hub.serve(tampered.server);
    LocalParakeetToolkit refusing = tampered.toolkit();
    EXPECT_TRUE(tampered.failure(refusing).startsWith(
        u"The downloaded Parakeet model didn't match the checksum the model hub publishes for it"_s));
    tampered.expectNothingInPlace();
}

TEST_F(ParakeetDownloadTest, aVerifiedArchiveLeftByAFailedConversionIsNotFetchedAgain)
{
    converter.failuresLeft = 1;
    LocalParakeetToolkit made = toolkit();
    const QString refused = failure(made);
    // Only the beginning is compared, because the converter's own reason follows the colon.
    EXPECT_TRUE(refused.startsWith(u"Brindove couldn't prepare the downloaded Parakeet model: "_s))
        << refused.toStdString();
    EXPECT_EQ(status.state().phase, Phase::failed);
    EXPECT_EQ(status.state().reason, refused);
    EXPECT_FALSE(LocalParakeetToolkit::isReady(root.path()));

    download(made);
    // Still one request after two attempts: the second conversion read the archive that the first
    // attempt had fetched and checked. The two converter calls are one failure and one success.
    EXPECT_EQ(fileRequests(), 1);
    EXPECT_EQ(converter.calls(), 2);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
}

// A folder that fails to load is set aside and fetched again by the next download (a call's load
// starts one at once); its failure says so, without a path or a tensor's name.
TEST_F(ParakeetDownloadTest, aFolderThatFailsToLoadIsSetAsideAndDownloadedAgain)
{
    converter.truncateWeights = true;
    LocalParakeetToolkit made = toolkit();
    const QString folder = download(made);
    // The folder counts as ready although its weights are cut short: the damage comes to light
    // only when the model is loaded.
    ASSERT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    QString refused;
    try {
        made.loadModels(folder, {});
        // Reached only if the load does not throw. It records the failure without leaving the
        // test, and refused stays empty for the checks below.
        ADD_FAILURE() << "loaded";
    } catch (const ParakeetToolkitError &error) {
        refused = error.userMessage();
    }
    EXPECT_EQ(refused,
        u"The Parakeet model on this computer is damaged, so Brindove set it aside and is downloading it again. "
        u"Until then, calls use the other transcription engine."_s);
    EXPECT_FALSE(refused.contains(root.path())) << refused.toStdString();
    EXPECT_FALSE(refused.contains(u"encoder."_s)) << refused.toStdString();
    EXPECT_EQ(status.state().phase, Phase::failed);
    EXPECT_EQ(status.state().reason, refused);
    EXPECT_FALSE(LocalParakeetToolkit::isReady(root.path()));
    // The damaged copy is renamed beside the model folder, which frees the folder's own name for
    // the next download.
    EXPECT_TRUE(QFileInfo::exists(folder + u".damaged/model.safetensors"_s));

    // The next download fetches and converts again, and the copy set aside goes.
    converter.truncateWeights = false;
    EXPECT_EQ(download(made), folder);
    // The first archive went once it was converted, so a second fetch is needed: two requests and
    // two conversions in all.
    EXPECT_EQ(fileRequests(), 2);
    EXPECT_EQ(converter.calls(), 2);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    EXPECT_EQ(status.state().phase, Phase::ready);
    EXPECT_FALSE(QFileInfo::exists(folder + u".damaged"_s));
    // The converter writes no weights this time, so a weights file here could only be left over
    // from the damaged folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(u"model.safetensors"_s))) << "the folder was made anew";

    // A folder not its own is not moved: only said to be unloadable.
    QTemporaryDir other;
    try {
        made.loadModels(other.path(), {});
        ADD_FAILURE() << "loaded";
    } catch (const ParakeetToolkitError &error) {
        EXPECT_FALSE(error.userMessage().contains(other.path())) << error.userMessage().toStdString();
    }
    EXPECT_TRUE(QFileInfo(other.path()).isDir());
}

TEST_F(ParakeetDownloadTest, failuresReadAsSentencesAndLeaveNothingInPlace)
{
    struct Case
    {
        const char *name;
        // Changes a new fixture before its toolkit is made, so no case sees what another one
        // arranged.
        std::function<void(ParakeetHub &)> arrange;
        bool offline = false;
        // The beginning of the message; some messages go on after it.
        QString expected;
    };
    const QList<Case> cases {
        { "bytes other than the listed digest",
            [](ParakeetHub &test) {
                // The listed digest is that of the archive with one more byte, while the archive
                // itself is served unchanged.
                test.hub.files[LocalParakeetToolkit::archiveName()].listedAs = QByteArray(test.archive).append('x');
            },
            false, u"The downloaded Parakeet model didn't match the checksum the model hub publishes for it"_s },
        { "no checksum listed",
            [](ParakeetHub &test) { test.hub.files[LocalParakeetToolkit::archiveName()].large = false; }, false,
            u"The model hub doesn't list the Parakeet model's files with checksums"_s },
        { "archive missing from the repository",
            [](ParakeetHub &test) { test.hub.files.remove(LocalParakeetToolkit::archiveName()); }, false,
            u"The model hub doesn't list the Parakeet model's files"_s },
        { "hub answers 503",
            [](ParakeetHub &test) {
                // Answers the lookup of the main revision, so the attempt ends before a file is
                // asked for.
                test.server.on("GET", test.hub.apiPath(u"/revision/main"_s), Response(503, "busy"));
            },
            false, u"The model hub refused the Parakeet model download (HTTP 503). Try again later."_s },
        { "no network", [](ParakeetHub &) {}, true,
            u"Brindove couldn't reach the model hub to download the Parakeet model. Check your internet connection "
            u"and try again."_s },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ParakeetHub fixture;
        test.arrange(fixture);
        std::optional<QUrl> endpoint;
        if (test.offline) {
            // A port nobody listens on any more.
            QTcpServer closed;
            // No port is given, so the system picks a free one. It has to be read before close(),
            // after which serverPort() returns 0.
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            endpoint = QUrl(u"http://127.0.0.1:%1"_s.arg(closed.serverPort()));
            closed.close();
        }
        LocalParakeetToolkit made = fixture.toolkit(endpoint);
        const QString refused = fixture.failure(made);
        EXPECT_TRUE(refused.startsWith(test.expected)) << refused.toStdString();
        // The server and the closed port are both at this address, so a raw network error passed
        // on to the user would show it.
        EXPECT_FALSE(refused.contains(u"127.0.0.1"_s)) << refused.toStdString();
        EXPECT_EQ(fixture.status.state().phase, Phase::failed);
        EXPECT_EQ(fixture.status.state().reason, refused);
        // None of the cases gets as far as the converter, so bytes that failed the check are not
        // handed to it.
        EXPECT_EQ(fixture.converter.calls(), 0);
        fixture.expectNothingInPlace();
    }
}

TEST_F(ParakeetDownloadTest, aCancelledDownloadLeavesNoPartialFileInPlaceAndTheNextOneResumes)
{
    const qsizetype half = archive.size() / 2;
    // This answer sends the first 150,000 bytes and holds back the rest, so the cancel falls in
    // the middle of the transfer. With a full answer the download could end first.
    server.enqueue("GET", hub.filePath(LocalParakeetToolkit::archiveName()),
        Response(200, archive.first(half)).heldPart(archive.mid(half)));
    LocalParakeetToolkit made = toolkit();

    // download() would block this thread until the end, and the test has to cancel in between, so
    // it runs its own caller thread.
    std::atomic<bool> done = false;
    QString refused;
    std::thread caller([&] {
        try {
            made.downloadModels({});
        } catch (const ParakeetToolkitError &error) {
            refused = error.userMessage();
        }
        done = true;
    });
    // Waits for the whole first half to be counted. An earlier cancel could leave fewer bytes
    // behind, and the range checked at the end would start elsewhere.
    EXPECT_TRUE(waitUntil([&] { return status.state().receivedBytes >= half; }));
    status.cancel();
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    caller.join();

    EXPECT_TRUE(refused.startsWith(u"The Parakeet model download was cancelled."_s)) << refused.toStdString();
    EXPECT_EQ(status.state().phase, Phase::cancelled);
    EXPECT_EQ(status.state().reason, refused);
    EXPECT_EQ(converter.calls(), 0);
    expectNothingInPlace();
    server.releaseHeldParts(); // to a client that has left

    // Asking to cancel while nothing runs does not spoil the next attempt, which continues the
    // bytes already fetched instead of starting over.
    status.cancel();
    download(made);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    ASSERT_EQ(converter.calls(), 1);
    // The kept half and the fetched half together must give the served archive byte for byte.
    EXPECT_EQ(converter.archives.first(), archive);
    const QList<RecordedRequest> requests = server.requests();
    const auto resumed = std::find_if(requests.cbegin(), requests.cend(),
        [](const RecordedRequest &request) { return !request.header("Range").isEmpty(); });
    ASSERT_NE(resumed, requests.cend());
    // Bytes 0 to 149,999 are already on disk, so the request is "bytes=150000-", open to the end
    // of the file.
    EXPECT_EQ(resumed->header("Range"), "bytes=" + QByteArray::number(half) + "-");
}

// The progress of a download that continues an earlier one starts from the bytes kept, and the
// check of the whole file reads as a check, not as a finished download.
TEST_F(ParakeetDownloadTest, aResumedDownloadCountsTheKeptBytesFromItsFirstReportAndTheCheckSaysSo)
{
    // A third of 300,000 bytes, so the first progress report has to say 100,000 and not 0.
    const qsizetype kept = archive.size() / 3;
    const QString downloads = QDir(root.path()).filePath(u".downloads"_s);
    ASSERT_TRUE(QDir().mkpath(downloads));
    // The partial file is named after the SHA-256 of the complete archive, not of the bytes kept
    // so far. The toolkit has to find it under this name to carry on from it.
    QFile partial(QDir(downloads).filePath(
        QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()) + u".part"_s));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(archive.first(kept));
    // Closing writes out what is still buffered, so the toolkit finds all the kept bytes.
    partial.close();
    LocalParakeetToolkit made = toolkit();
    download(made);
    ASSERT_EQ(converter.calls(), 1);
    EXPECT_EQ(converter.archives.first(), archive);

    const QList<ModelDownloadStatus::State> progress = reports();
    const auto first = std::find_if(progress.cbegin(), progress.cend(),
        [](const ModelDownloadStatus::State &state) { return state.phase == Phase::downloading; });
    ASSERT_NE(first, progress.cend());
    EXPECT_EQ(first->receivedBytes, kept);
    EXPECT_FALSE(first->checkingDownload);
    // The check comes after the last byte and before the conversion.
    const auto checking = std::find_if(progress.cbegin(), progress.cend(),
        [](const ModelDownloadStatus::State &state) { return state.checkingDownload; });
    ASSERT_NE(checking, progress.cend());
    EXPECT_EQ(checking->phase, Phase::downloading);
    EXPECT_EQ(checking->receivedBytes, archive.size());
    // The range stops just before the first report of the check, so a conversion that began
    // earlier would be found.
    EXPECT_TRUE(std::none_of(progress.cbegin(), checking,
        [](const ModelDownloadStatus::State &state) { return state.phase == Phase::converting; }));
    // After the check has begun, no download report may fall back below the full size. A report
    // without a total compares with 0 and so cannot count as fallen back.
    EXPECT_TRUE(std::none_of(checking + 1, progress.cend(), [](const ModelDownloadStatus::State &state) {
        return state.phase == Phase::downloading && state.receivedBytes < qint64(state.totalBytes.value_or(0));
    }));
    EXPECT_FALSE(status.state().checkingDownload);
}

// LICENSE.txt and source.json name the files that were downloaded and the commit they were
// fetched at, whichever form the hub served.
TEST_F(ParakeetDownloadTest, theLicenceAndTheRecordNameWhatWasDownloadedAndItsCommit)
{
    struct Case
    {
        const char *name;
        QStringList served; // besides README.md
    };
    const QList<Case> cases {
        { "training archive", { LocalParakeetToolkit::archiveName() } },
        { "published layout", LocalParakeetToolkit::publishedFiles() },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ParakeetHub fixture;
        // The fixture starts with the archive in place, so it is taken out first and the case's
        // own list decides what is served.
        fixture.hub.files.remove(LocalParakeetToolkit::archiveName());
        // Each file is the archive's bytes followed by its own name, so the digests differ and an
        // entry that describes another file would show. Files other than JSON are marked large.
        for (const QString &name : test.served)
            fixture.hub.files.insert(name, { fixture.archive + name.toUtf8(), !name.endsWith(u".json"_s) });
        fixture.hub.serve(fixture.server);
        LocalParakeetToolkit made = fixture.toolkit();
        const QString folder = fixture.download(made);

        QFile licence(QDir(folder).filePath(LocalParakeetToolkit::licenceName()));
        ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
        const QString notice = QString::fromUtf8(licence.readAll());
        EXPECT_TRUE(notice.contains(u"at commit "_s + fixture.hub.commit)) << notice.toStdString();
        for (const QString &name : test.served)
            EXPECT_TRUE(notice.contains(name)) << name.toStdString();
        // Both names are tested in both cases: the notice must name the form that was served and
        // must not name the other.
        for (const QString &name : QStringList { LocalParakeetToolkit::archiveName(), u"model.safetensors"_s })
            EXPECT_EQ(notice.contains(name), test.served.contains(name)) << name.toStdString();

        QFile source(QDir(folder).filePath(u"source.json"_s));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(source.readAll()).object();
        EXPECT_EQ(record.value(u"repository"_s).toString(), LocalParakeetToolkit::repository());
        EXPECT_EQ(record.value(u"commit"_s).toString(), fixture.hub.commit);
        QStringList downloaded;
        for (const QJsonValue &file : record.value(u"downloaded"_s).toArray()) {
            const QJsonObject entry = file.toObject();
            downloaded.append(entry.value(u"path"_s).toString());
            // Rebuilds the served bytes from the recorded path, by the same rule as above, to
            // check the size and the digest against them.
            const QByteArray bytes = fixture.archive + entry.value(u"path"_s).toString().toUtf8();
            EXPECT_EQ(entry.value(u"size"_s).toInteger(), bytes.size());
            // An entry carries one of two digests: SHA-256 where the hub lists one, otherwise the
            // git blob digest used for small files.
            if (entry.contains(u"sha256"_s))
                EXPECT_EQ(entry.value(u"sha256"_s).toString().toLatin1(),
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            else
                EXPECT_EQ(entry.value(u"gitBlobSha1"_s).toString().toLatin1(), ModelHubRepository::gitBlobSha1(bytes));
        }
        // Compares lists, so the record must hold each served file once and in the same order.
        EXPECT_EQ(downloaded, test.served);
    }
}

TEST_F(ParakeetDownloadTest, whatStandsWhereTheModelGoesIsReplacedAndALinkThereGoesAsItself)
{
    QTemporaryDir elsewhere;
    QFile kept(QDir(elsewhere.path()).filePath(u"notes.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("someone's notes");
    kept.close();
    const QString folder = LocalParakeetToolkit::modelFolder(root.path());
    // The model's place is taken by a link to a folder with someone else's file. Clearing that
    // place through the link would delete the file.
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    LocalParakeetToolkit made = toolkit();
    download(made);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(kept.fileName()));
    // Exactly the one file remains, so the model was not written through the link either.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList { u"notes.txt"_s });
}

TEST_F(ParakeetDownloadTest, otherModelVersionsAreRefusedWithoutTouchingTheNetwork)
{
    LocalParakeetToolkit made = toolkit();
    // One case changes only the version and the other only the encoder's bits, so each field is
    // shown to be refused by itself.
    for (const ParakeetModelOptions options :
        { ParakeetModelOptions { .version = 2 }, ParakeetModelOptions { .encoderBits = 32 } }) {
        const QString refused = failure(made, options);
        EXPECT_TRUE(refused.startsWith(u"Only Parakeet version 3 with the 8-bit encoder"_s)) << refused.toStdString();
    }
    // Not even the listing was asked for, so the options are checked before the first request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(ParakeetToolkitLocation, liesUnderTheUsersDataFolder)
{
    const QString root = LocalParakeetToolkit::defaultRoot();
    EXPECT_TRUE(root.endsWith(u"/Brindove/Parakeet"_s)) << root.toStdString();
    EXPECT_EQ(LocalParakeetToolkit::modelFolder(root), root + u"/parakeet-tdt-0.6b-v3"_s);
    const auto made = std::dynamic_pointer_cast<LocalParakeetToolkit>(ParakeetToolkit::platformDefault());
    // The cast gives null if the default toolkit is of another type, and the test must stop before
    // it is used below.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->root(), root);
}

} // namespace
} // namespace velmora
