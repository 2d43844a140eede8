/*
 * Downloads small models from a loopback hub into a temporary folder and checks what lands on
 * disk, which requests were sent and what progress was reported. The network manager lives on the
 * test's thread while the download call blocks, so the fixture runs that call on a second thread
 * and keeps the first one serving. Progress reports are collected under a mutex that both threads
 * take. Later tests go through the same path from the source loader, the formatter factory and the
 * manager.
 */
#include "DudodidIDE/GraniteModelDownload.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteModelManager.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "DudodidIDE/GraniteTranscriptFormatter.h"
#include "Platform/Async/Executor.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/ModelHubRepository.h"
#include "support/PunctuationMicroCheckpoint.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Kind = GraniteManagedModelKind;
using Phase = GraniteModelDownloadPhase;
using namespace velmora::test;

const QString commit = u"0123456789abcdef0123456789abcdef01234567"_s;
const QString repository = u"acme/granite-speech-tiny"_s;

// Runs a blocking call on a thread of its own while this (the network manager's) thread serves.
template<typename F> auto offTheNetworkThread(F call)
{
    std::atomic<bool> done = false;
    // An exception that left the thread function would end the process, so it is carried over and
    // thrown again on the calling thread.
    std::exception_ptr failure;
    // Optional, because the call's result type need not be default constructible and stays unset
    // when the call throws.
    std::optional<std::invoke_result_t<F>> result;
    std::thread caller([&] {
        try {
            result.emplace(call());
        } catch (...) {
            failure = std::current_exception();
        }
        // Set last, after the result or the exception is stored.
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    // Joining before the locals are read or destroyed matters, since the thread refers to all of
    // them.
    caller.join();
    if (failure)
        std::rethrow_exception(failure);
    // Without a failure the result must be set, because the thread stores one or the other.
    return std::move(*result);
}

// Each test gets a new fixture, hence an empty storage folder, an unused server and no earlier
// reports.
class GraniteModelDownloadTest : public testing::Test
{
protected:
    // The hub is served before a test adjusts it. Later changes, such as a smaller page size,
    // still take effect because requests are answered from its current fields.
    GraniteModelDownloadTest() { hub.serve(server); }

    // Ties a download to the manager and executor of the test's own thread. A blocking call given
    // this connection therefore has to come from another thread.
    GraniteHubConnection connection(const QUrl &endpoint) { return { &network, &mainExecutor(), endpoint }; }

    // Fetches the fixture's repository and returns the folder it was placed in. Without an
    // endpoint it uses the plain loopback server; the tests with their own peers pass theirs.
    QString download(const std::optional<QString> &token = {}, const GraniteCancellationToken *cancel = nullptr,
        std::optional<QUrl> endpoint = {})
    {
        return offTheNetworkThread([&] {
            // The kind is left open here, so the download has to settle it by itself; the case
            // without model files shows that it then looks for a speech model.
            return GraniteModelCache::download(
                repository, std::nullopt, storage, token, cancel,
                [this](const GraniteModelDownloadProgress &progress) {
                    // Guards the list against a test that reads it while the download is still
                    // running.
                    const std::lock_guard guard(lock);
                    reports.append(progress);
                },
                connection(endpoint.value_or(server.url().adjusted(QUrl::StripTrailingSlash))));
        });
    }

    // Turns an expected error into text that starts with its code. Other exception types pass
    // through and fail the test, and a download that succeeds gives a text no expectation matches.
    QString failure(const std::optional<QString> &token = {}, const GraniteCancellationToken *cancel = nullptr,
        std::optional<QUrl> endpoint = {})
    {
        try {
            download(token, cancel, endpoint);
        } catch (const GraniteDiagnosticError &error) {
            // The message carries the code in brackets as well, so a cancellation reads
            // "GMLX-OP-001 [GMLX-OP-001] ...".
            return error.diagnosticCode() + u" "_s + error.message();
        }
        return u"no failure"_s;
    }

    // Merges neighbouring reports of one phase: checking, downloading, downloading, complete
    // becomes checking, downloading, complete. A phase that returns later is kept, so a step
    // backwards would show.
    QList<Phase> phases()
    {
        const std::lock_guard guard(lock);
        QList<Phase> seen;
        for (const GraniteModelDownloadProgress &report : reports)
            if (seen.isEmpty() || seen.constLast() != report.phase)
                seen.append(report.phase);
        return seen;
    }

    // The expected place of a finished model: the owner and name become nested folders under
    // "models".
    QString folder() const { return dir.filePath(u"models/"_s + repository); }

    ModelHubRepository hub { repository, commit, ModelHubRepository::speechModel() };
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QTemporaryDir dir;
    // The models and the download cache lie in separate places under one temporary folder, so
    // partial files can be measured apart from finished models.
    GraniteModelStorage storage { dir.path(), dir.filePath(u"cache"_s) };
    // Not recursive: a test must release it before it calls download or phases, which lock it
    // again.
    std::mutex lock;
    QList<GraniteModelDownloadProgress> reports;
};

TEST_F(GraniteModelDownloadTest, EveryFileOfTheKindComesFromOneCommitCheckedAndTheNextCallIsACacheHit)
{
    hub.pageSize = 2; // the listing in three pages
    const QString placed = download();
    EXPECT_EQ(placed, folder());
    EXPECT_EQ(GraniteModelCache::detectedKind(placed), Kind::speech);
    for (const QString &name : { u"model.safetensors"_s, u"config.json"_s, u"tokenizer.json"_s }) {
        QFile file(placed + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), hub.files[name].bytes);
    }
    // The listing also holds a README, which is no part of the model and must not be stored.
    EXPECT_FALSE(QFileInfo::exists(placed + u"/README.md"_s));
    QList<QByteArray> fetched;
    for (const RecordedRequest &request : server.requests())
        if (request.path.contains("/resolve/"))
            fetched.append(request.path);
    // One request for each of the three model files: none fetched twice, and none for the README.
    EXPECT_EQ(fetched.size(), 3);
    int pages = 0;
    for (const RecordedRequest &request : server.requests())
        pages += request.path.contains("/tree/") ? 1 : 0;
    EXPECT_EQ(pages, 3);
    // All file paths share the prefix that the hub builds for its commit, so a file taken from a
    // moving branch name would fail here.
    for (const QByteArray &path : fetched)
        EXPECT_TRUE(path.startsWith(hub.filePath({}))) << path.data();
    EXPECT_EQ(phases(), (QList<Phase> { Phase::checking, Phase::downloading, Phase::complete }));
    {
        // The inner block ends the lock before the second download, whose progress callback needs
        // it.
        const std::lock_guard guard(lock);
        EXPECT_FALSE(reports.first().estimatedTotalBytes); // not in the catalogue
        EXPECT_EQ(reports.constLast().fractionCompleted, 1.0);
        double previous = 0;
        for (const GraniteModelDownloadProgress &report : reports) {
            // Progress may stand still but never fall, even where one file ends and the next
            // begins.
            EXPECT_GE(report.fractionCompleted, previous);
            previous = report.fractionCompleted;
            // A speed may appear during the downloading phase and nowhere else; it is not required
            // even there.
            EXPECT_EQ(report.bytesPerSecond.has_value() && report.phase != Phase::downloading, false);
        }
        // Cleared so that the phases checked below belong to the second call alone.
        reports.clear();
    }

    const int requests = server.requestCount();
    EXPECT_EQ(download(), placed);
    // A complete model is recognised on disk without asking the hub, not even for its current
    // revision.
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_EQ(phases(), QList<Phase> { Phase::cacheHit });
}

TEST_F(GraniteModelDownloadTest, FailuresAreClearAndNothingCountsAsTheModel)
{
    struct Case
    {
        const char *name;
        // Changes the hub's files or overrides one answer of the server, after the normal answers
        // are in place.
        std::function<void(ModelHubRepository &, LoopbackHttpServer &)> arrange;
        QString expected; // the code and a part of the text
    };
    const QList<Case> cases {
        { "refused listing",
            [](ModelHubRepository &hub, LoopbackHttpServer &server) {
                server.on("GET", hub.apiPath(u"/tree/"_s + commit), Response(401));
            },
            u"GMLX-MODEL-005 * doesn't offer file listing of acme/granite-speech-tiny"_s },
        { "unknown repository",
            [](ModelHubRepository &hub, LoopbackHttpServer &server) {
                server.on("GET", hub.apiPath(u"/revision/main"_s), Response(404));
            },
            u"GMLX-MODEL-005 * doesn't offer revision main of acme/granite-speech-tiny (HTTP 404)"_s },
        { "bad digest",
            [](ModelHubRepository &hub, LoopbackHttpServer &) {
                // Lists the file as if one byte were different. The length stays the same, so a
                // size check alone would not notice and the checksum has to.
                QByteArray other = hub.files[u"config.json"_s].bytes;
                other[2] = 'X';
                hub.files[u"config.json"_s].listedAs = other;
            },
            u"GMLX-MODEL-006 * doesn't match its published checksum"_s },
        { "another model type",
            [](ModelHubRepository &hub, LoopbackHttpServer &) {
                // The listing matches these bytes, so the transfer itself succeeds and the refusal
                // comes from reading the configuration.
                hub.files[u"config.json"_s].bytes = R"({"model_type": "bert"})";
            },
            u"GMLX-MODEL-006 * required files exist but configuration architecture or model kind is invalid"_s },
        { "no model files",
            [](ModelHubRepository &hub, LoopbackHttpServer &) {
                hub.files = { { u"README.md"_s, { "x" } } };
            },
            u"GMLX-MODEL-005 * holds no files of a speech model"_s },
        { "short bodies",
            [](ModelHubRepository &hub, LoopbackHttpServer &server) {
                // Promises 9 bytes, sends 2 and closes. The automatic length is turned off so that
                // the false one stands alone, and the answer stays in force for repeated attempts.
                server.on("GET", hub.filePath(u"tokenizer.json"_s),
                    Response(200, "{}").header("Content-Length", "9").noContentLength().closeConnection());
            },
            u"GMLX-MODEL-005 * tokenizer.json"_s },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A hub and server for each case keep one case's overrides out of the next.
        ModelHubRepository local { repository, commit, ModelHubRepository::speechModel() };
        LoopbackHttpServer peer;
        local.serve(peer);
        test.arrange(local, peer);
        const QString text = failure({}, nullptr, peer.url().adjusted(QUrl::StripTrailingSlash));
        // Splits the expectation in two: "GMLX-MODEL-005 * tokenizer.json" asks for a text that
        // starts with the code and contains the file name somewhere.
        const QStringList parts = test.expected.split(u" * "_s);
        EXPECT_TRUE(text.startsWith(parts[0])) << text.toStdString();
        EXPECT_TRUE(text.contains(parts[1])) << text.toStdString();
        // Whatever a failed download leaves behind must not pass for a usable model.
        EXPECT_NE(GraniteModelCache::state(folder(), Kind::speech), GraniteModelCacheState::downloaded);
        // The storage is shared by all cases, so the folder is cleared before the next one.
        QDir(folder()).removeRecursively();
    }
}

TEST_F(GraniteModelDownloadTest, AnInterruptedFileResumesWhereItStopped)
{
    const QByteArray &weights = hub.files[u"model.safetensors"_s].bytes;
    // Queued for one request: the first answer breaks off after 20000 bytes, and the next request
    // gets the hub's normal answer.
    server.enqueue("GET", hub.filePath(u"model.safetensors"_s), Response(200, weights).dropAfterBytes(20000));
    EXPECT_EQ(download(), folder());
    QList<QByteArray> ranges;
    for (const RecordedRequest &request : server.requests())
        if (request.path == hub.filePath(u"model.safetensors"_s))
            ranges.append(request.header("Range"));
    // Exactly two requests: the broken one and a single continuation, both within one download
    // call.
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_TRUE(ranges[0].isEmpty());
    EXPECT_TRUE(ranges[1].startsWith("bytes=")) << ranges[1].data();
    // Takes the start out of the header: "bytes=20000-" becomes "20000-" and then 20000. The check
    // asks for at least 1, as it does not rely on how much of the sent data was kept before the
    // break.
    EXPECT_GE(ranges[1].mid(6).chopped(1).toLongLong(), 1);
    QFile file(folder() + u"/model.safetensors"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Equal contents show that the second part was joined at the right offset, with no gap or
    // overlap.
    EXPECT_EQ(file.readAll(), weights);
    // The partial files' folder in the download cache is gone with them.
    EXPECT_EQ(GraniteModelCache::downloadCacheSize(repository, storage), 0);
}

TEST_F(GraniteModelDownloadTest, ACancellationEndsTheTransferAndKeepsWhatArrivedForLater)
{
    GraniteCancellationToken before;
    before.cancel();
    EXPECT_TRUE(failure({}, &before).startsWith(u"GMLX-OP-001"_s));
    // A token cancelled beforehand stops the call before its first report, even that of the
    // checking phase.
    EXPECT_TRUE(reports.isEmpty());

    const QByteArray &weights = hub.files[u"model.safetensors"_s].bytes;
    server.on(
        "GET", hub.filePath(u"model.safetensors"_s), Response(200, weights.left(30000)).heldPart(weights.mid(30000)));
    // The weights come after config.json in the listing; the held file has brought 30000 bytes.
    const qint64 config = hub.files[u"config.json"_s].bytes.size();
    const double total = double(config + weights.size() + hub.files[u"tokenizer.json"_s].bytes.size());
    // The overall fraction at which the transfer must stall. With a config of 100 bytes, weights
    // of 60000 and a tokenizer of 100, it would be 30100 / 60200 = 0.5.
    const double held = double(config + 30000) / total;
    GraniteCancellationToken during;
    std::atomic<bool> stalled = false;
    // The cancelling needs a thread of its own, because this one is busy serving the download
    // until it ends.
    std::thread canceller([&] {
        while (!stalled) {
            {
                const std::lock_guard guard(lock);
                // Waits until the reports show that the first 30000 bytes have arrived. Cancelling
                // sooner could leave less in the cache than the size check below demands.
                for (const GraniteModelDownloadProgress &report : reports)
                    stalled = stalled || (report.phase == Phase::downloading && report.fractionCompleted >= held);
            }
            // Sleeps outside the lock, so that the progress callback can add reports in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        during.cancel();
    });
    const QString text = failure({}, &during);
    canceller.join();
    EXPECT_TRUE(text.startsWith(u"GMLX-OP-001 [GMLX-OP-001] Model download was cancelled."_s)) << text.toStdString();
    // Nothing is placed in the models folder before the download is complete; the part that
    // arrived stays in the download cache.
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_GE(GraniteModelCache::downloadCacheSize(repository, storage), 30000);
    // Released after the checks, so the rest of the file cannot have arrived before the
    // cancellation.
    server.releaseHeldParts();
}

TEST_F(GraniteModelDownloadTest, OnTheNetworkThreadOrWithAnUnsafeIdItFailsAtOnce)
{
    // Called directly on the network thread, which would block the very thread that has to carry
    // the transfer. It must be refused instead of hanging.
    try {
        GraniteModelCache::download(repository, std::nullopt, storage, std::nullopt, nullptr, {},
            connection(server.url().adjusted(QUrl::StripTrailingSlash)));
        ADD_FAILURE();
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-008"_s);
    }
    // Pieces that are not plain names never become a request or a folder.
    for (const QString &id : { u"acme/na me"_s, u"acme/-x"_s, u".acme/x"_s }) {
        try {
            // This call is on the network thread too, yet the error is the one for the ID, so the
            // name is checked before the thread.
            GraniteModelCache::download(id, Kind::speech, storage, std::nullopt, nullptr, {},
                connection(server.url().adjusted(QUrl::StripTrailingSlash)));
            ADD_FAILURE() << id.toStdString();
        } catch (const GraniteModelManagementError &error) {
            EXPECT_EQ(error.diagnosticCode(), u"GMLX-MODEL-001"_s);
        }
    }
    // Covers both parts of the test: neither refusal came after a request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GraniteModelDownloadTest, ALinkInTheModelsPlaceIsReplacedAndWhatItPointsToStays)
{
    QTemporaryDir elsewhere;
    QFile kept(elsewhere.filePath(u"keep.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("mine");
    kept.close();
    // Creates the parent folder but not the model's own, whose name the link takes.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder()).path()));
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder()));
    EXPECT_EQ(download(), folder());
    // A real folder must stand here now. Writing through the link would have put the model files
    // into the other folder.
    EXPECT_FALSE(QFileInfo(folder()).isSymLink());
    EXPECT_EQ(GraniteModelCache::detectedKind(folder()), Kind::speech);
    // Replacing the link removes the link itself; following it would have deleted this file.
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(u"keep.txt"_s)));
}

// The hub over TLS: the token reaches its own origin only, never a redirect's other host.
TEST_F(GraniteModelDownloadTest, TheTokenGoesToTheHubsOriginOnly)
{
    OwnTlsPeer hubPeer;
    if (!hubPeer.start())
        VELMORA_SKIP_OR_FAIL("no TLS identity: " << hubPeer.error.toStdString());
    // Uses the hub's identity, so the one trust configuration set below covers both servers. The
    // identity can be read because the start succeeded.
    LoopbackTlsServer cdn(*hubPeer.identity);
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(hubPeer.trusting());
    // The default configuration holds for the whole process. The guard puts it back even when an
    // ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
    const QByteArray weightsPath = hub.filePath(u"model.safetensors"_s);
    // The weights are redirected to the second server, under another host name and port;
    // everything else is answered by the hub.
    hubPeer.server->setHandler([&](const RecordedRequest &request) {
        if (request.path == weightsPath)
            return TlsResponse { 302, {}, "text/plain",
                { { "Location", cdn.url(weightsPath, u"localhost"_s).toEncoded() } } };
        // The hub gives status, headers and body, while the TLS response takes the body before the
        // headers.
        auto [status, headers, body] = hub.answer(request);
        return TlsResponse { status, body, "application/json", headers };
    });
    cdn.setHandler([&](const RecordedRequest &request) {
        auto [status, headers, body] = hub.answer(request);
        return TlsResponse { status, body, "application/octet-stream", headers };
    });
    const QUrl endpoint = hubPeer.server->url("/").adjusted(QUrl::StripTrailingSlash);
    EXPECT_EQ(download(u"hf_secret"_s, nullptr, endpoint), folder());
    // Keeps the loop from passing on an empty or nearly empty list.
    ASSERT_GE(hubPeer.server->requestCount(), 4);
    for (const RecordedRequest &request : hubPeer.server->requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer hf_secret") << request.path.data();
    // The redirect was followed once, for the weights, so there is a request whose headers can be
    // checked.
    ASSERT_EQ(cdn.requestCount(), 1);
    EXPECT_FALSE(cdn.requests().first().hasHeader("Authorization"));

    // A refusal's text never holds the token.
    QDir(folder()).removeRecursively();
    // With the model folder removed, the call has to ask the hub again and meets a refusal instead
    // of a cache hit.
    hubPeer.server->setHandler([](const RecordedRequest &) { return TlsResponse { 401, "{}" }; });
    const QString text = failure(u"hf_secret"_s, nullptr, endpoint);
    EXPECT_TRUE(text.startsWith(u"GMLX-MODEL-005"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"hf_secret"_s));
}

TEST_F(GraniteModelDownloadTest, OnlyAnAbsolutePathIsALocalSourceAnythingElseNamesAModel)
{
    QTemporaryDir local;
    // Runs on the network thread without a connection, which works because an existing absolute
    // path is returned as it is.
    EXPECT_EQ(GraniteModelLoader::resolveSource(local.path(), storage, std::nullopt, nullptr, {}), local.path());
    EXPECT_EQ(server.requestCount(), 0);

    // The id's own folder in the working folder is not the model.
    QTemporaryDir working;
    // Creates a relative path that equals the repository ID, which a plain test for existence
    // would take for a local folder.
    ASSERT_TRUE(QDir().mkpath(working.filePath(repository)));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    // Declared after the temporary folder, so it runs first and the process leaves that folder
    // before it is deleted.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    const QString resolved = offTheNetworkThread([&] {
        return GraniteModelLoader::resolveSource(repository, storage, std::nullopt, nullptr, {},
            connection(server.url().adjusted(QUrl::StripTrailingSlash)));
    });
    EXPECT_EQ(resolved, folder());
    // The requests prove that the name was treated as a model to download.
    EXPECT_GT(server.requestCount(), 0);

    GraniteCancellationToken cancelled;
    cancelled.cancel();
    try {
        // Even a local source, which needs no transfer, must honour a cancelled token.
        GraniteModelLoader::resolveSource(local.path(), storage, std::nullopt, &cancelled, {});
        ADD_FAILURE();
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.message(),
            u"[GMLX-OP-001] Speech model loading was cancelled. Technical details: operation=Speech model loading."_s);
    }
}

TEST_F(GraniteModelDownloadTest, APunctuationSourceIsAFolderAsItIsOrAModelDownloadedAsPunctuation)
{
    QTemporaryDir made;
    const QString local = writePunctuationMicroModel(made.filePath(u"m"_s), 5);
    const ModelHubRepository punctuation { u"acme/punctuation-tiny"_s, commit, ModelHubRepository::folderFiles(local) };
    // Served next to the speech model on one server, so either repository can be requested below.
    punctuation.serve(server);
    // Loads off the network thread for local and remote sources alike and records progress in the
    // fixture's list.
    const auto formatter = [&](const QString &source, const GraniteCancellationToken *cancel) {
        return offTheNetworkThread([&] {
            return GraniteTranscriptFormatterFactory::load(
                source, storage, std::nullopt,
                [this](const GraniteModelDownloadProgress &progress) {
                    const std::lock_guard guard(lock);
                    reports.append(progress);
                },
                cancel, connection(server.url().adjusted(QUrl::StripTrailingSlash)));
        });
    };

    const auto fromFolder = formatter(local, nullptr);
    // A folder is used where it lies: no request and no progress report, so callers cannot count
    // on a final report.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(reports.isEmpty());

    const auto downloaded = formatter(punctuation.id, nullptr);
    const QString placed = dir.filePath(u"models/"_s + punctuation.id);
    // The cast is unchecked and relies on the factory returning this type. The artifact must point
    // to the placed copy, not to the folder the hub's files were made from.
    EXPECT_EQ(static_cast<const PunctuationFormatter &>(*downloaded).artifact().directory, placed);
    EXPECT_EQ(GraniteModelCache::detectedKind(placed), Kind::punctuation);
    EXPECT_EQ(phases().constLast(), Phase::complete);
    EXPECT_EQ(downloaded->formatterInfo(), fromFolder->formatterInfo());
    const QString raw = u"the cat sat the cat"_s;
    // Both formatters come from the same file contents, so they must give the same result for the
    // same text.
    EXPECT_EQ(downloaded->format(raw, nullptr, {}), fromFolder->format(raw, nullptr, {}));

    // Each load builds its own formatter; the complete model is not fetched again.
    const int fetched = server.requestCount();
    const auto again = formatter(punctuation.id, nullptr);
    // Both objects are still alive, so different addresses mean different formatters.
    EXPECT_NE(again.get(), downloaded.get());
    EXPECT_EQ(server.requestCount(), fetched);

    // A speech model named as the punctuation source is never taken for one.
    try {
        // The factory asks for the punctuation kind, so a working speech repository ends as an
        // incomplete model rather than loading as something else.
        formatter(repository, nullptr);
        ADD_FAILURE() << "a speech model loaded as punctuation";
    } catch (const GraniteModelManagementError &error) {
        EXPECT_EQ(error.kind(), GraniteModelManagementError::Kind::incompleteModel) << error.message().toStdString();
    }

    GraniteCancellationToken cancelled;
    cancelled.cancel();
    // The token is honoured for a local folder and for an ID the server does not know. The second
    // would fail otherwise, so the cancelled error shows that the token is checked first.
    for (const QString &source : { local, u"acme/other"_s }) {
        try {
            formatter(source, &cancelled);
            ADD_FAILURE() << source.toStdString();
        } catch (const GraniteOperationError &error) {
            EXPECT_EQ(error.kind(), GraniteOperationError::Kind::cancelled);
            // The operation name tells this apart from a cancelled speech model load, which has
            // the same code.
            EXPECT_EQ(error.operation(), u"Punctuation model loading"_s);
        }
    }
}

TEST_F(GraniteModelDownloadTest, TheManagerBindsItsStorage)
{
    EXPECT_EQ(GraniteModelManager().storage(), GraniteModelStorage::defaultStorage());
    const GraniteModelManager manager(storage, connection(server.url().adjusted(QUrl::StripTrailingSlash)));
    EXPECT_EQ(manager.availableModels(), GraniteModelCatalog::models());
    EXPECT_EQ(manager.modelsDirectory(), dir.filePath(u"models"_s));
    // A malformed ID counts as absent and as zero bytes here instead of throwing, so such queries
    // need no check of the name first.
    EXPECT_EQ(manager.state(u"a/b/c"_s, std::nullopt), GraniteModelCacheState::absent);
    EXPECT_EQ(manager.downloadCacheSize(u"a/b/c"_s), 0);
    EXPECT_EQ(GraniteModelManager(GraniteModelStorage(dir.path())).downloadCacheSize(repository), 0);

    // Downloading through the manager blocks as well, so it also has to leave the network thread.
    // Here the kind is given instead of detected.
    const QString placed
        = offTheNetworkThread([&] { return manager.download(repository, Kind::speech, {}, nullptr, {}); });
    EXPECT_EQ(placed, manager.directory(repository));
    EXPECT_TRUE(manager.isDownloaded(repository, Kind::speech));
    // The listing finds the model on disk although it is not in the catalogue.
    ASSERT_EQ(manager.downloadedModels().size(), 1);
    EXPECT_EQ(manager.remove(repository).repositoryID, repository);
    // After the removal the model is absent for any kind, not merely incomplete.
    EXPECT_EQ(manager.state(repository, std::nullopt), GraniteModelCacheState::absent);
}

} // namespace
} // namespace velmora
