// The whole installation through the pack object over real https: a catalogue of files this test
// writes, served by a loopback TLS peer only this client trusts, downloaded, verified and installed
// until the pack is ready; a refused, short or altered file leaves it failed with nothing installed.
#include "Transcription/RussianAudioPackState.h"

#include "Platform/Async.h"

#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

using Kind = RussianAudioModelPack::State::Kind;

// Takes a pack from missing to ready, or to failed, against a loopback server and compares the
// reported states with what is left on disk. SetUp computes each manifest entry from the file's
// own bytes, so size and SHA-256 agree with the server until a test changes an answer through
// served or refused. The server's handler reads those two containers at request time, which lets
// one test alter the answers between downloads. Packs built from options() within a test share one
// root under dir, so what one installs the next one finds.
const QString modelHost = QStringLiteral("models.example.test");

struct ServedFile
{
    QString relativePath;
    QByteArray path; // on the server
    QByteArray content;
};

class RussianAudioPackOverTls : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tls.start()) << qPrintable(tls.error);
        // The model is 2 * 1'048'576 + 17 = 2'097'169 bytes, so it does not end on a mebibyte
        // boundary; the config is 13 bytes. Both paths differ, so a request matches at most one
        // file.
        files = {
            { u"gigaam/model.gguf"_s, "/acme/ru/resolve/" + QByteArray(40, 'a') + "/model.gguf",
                QByteArray(2 * 1'048'576 + 17, 'g') },
            { u"sortformer/SortformerNvidiaLow_v2.1/config.json"_s,
                "/acme/sf/resolve/" + QByteArray(40, 'b') + "/config.json", R"({"layers":17})" },
        };
        QList<RussianAudioModelFile> entries;
        for (const ServedFile &file : files)
            entries.append(
                { file.relativePath, u"https://"_s + modelHost + QString::fromLatin1(file.path), file.content.size(),
                    QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex()) });
        manifest = RussianAudioModelManifest::make(entries, modelHost);
        tls.server->setHandler([this](const RecordedRequest &request) {
            TlsResponse response;
            response.contentType = "application/octet-stream";
            // A body in served replaces the file's content here, while the manifest keeps the size
            // and digest of the original. That mismatch is what the failure cases rely on.
            for (const ServedFile &file : files)
                if (request.target == file.path)
                    response.body = served.value(file.path, file.content);
            // The body stays null when no path matched, so an unknown target gets the same 404 as
            // a refused one. Refusal is tested last and therefore wins over a replacement body.
            if (response.body.isNull() || refused.contains(request.target)) {
                response.status = 404;
                response.body = "not found";
            }
            return response;
        });
    }

    // The catalogue's host stands for the loopback peer, as a name lookup would make it: the
    // download itself is the pack's own, over TLS, on the pack's thread.
    RussianAudioModelPack::Options options()
    {
        RussianAudioModelPack::Options o;
        o.root = dir.filePath(u"pack"_s);
        o.manifest = manifest;
        o.notices = { { u"licenses/NOTICE.txt"_s, "Test notice\n" } };
        // Port and trust are captured by value when options() runs, so the server must already be
        // started by then.
        o.download = [port = tls.server->port(), trust = tls.trusting()](TaskContext context, QString url,
                         QString target, std::function<void(qint64)> written) -> QCoro::Task<void> {
            QUrl local(url);
            local.setHost(u"127.0.0.1"_s);
            local.setPort(port);
            // The session is created inside the coroutine because a QNetworkAccessManager belongs
            // to the thread that makes it. It and fetch live in the coroutine's frame until the
            // awaited download ends.
            QNetworkAccessManager session;
            const RussianAudioModelStore::Download fetch = RussianAudioModelStore::httpsDownload(session, trust);
            co_await fetch(context, local.toString(), target, written);
        };
        // Free space is reported as unknown, so the result does not depend on how full the real
        // disk is.
        o.freeSpace = [](const QString &) { return std::optional<qint64>(); };
        return o;
    }

    OwnTlsPeer tls;
    QTemporaryDir dir;
    QList<ServedFile> files;
    QHash<QByteArray, QByteArray> served; // a path's body in place of its file
    QSet<QByteArray> refused;
    RussianAudioModelManifest manifest;
};

TEST_F(RussianAudioPackOverTls, theCatalogueIsDownloadedVerifiedAndInstalledUntilThePackIsReady)
{
    RussianAudioModelPack pack(options());
    ASSERT_EQ(pack.state().kind, Kind::missing);
    QList<double> progress;
    // Only progress seen while downloading is kept, so the values of other states cannot upset the
    // sorted check below.
    QObject::connect(&pack, &RussianAudioModelPack::stateChanged, &pack, [&] {
        if (pack.state().kind == Kind::downloading)
            progress.append(pack.state().progress);
    });
    runAsync(pack.download(TaskContext()));

    EXPECT_EQ(pack.state().kind, Kind::ready);
    EXPECT_EQ(tls.server->requestCount(), 2);
    EXPECT_GE(tls.server->handshakeCount(), 1);
    for (const ServedFile &file : files) {
        QFile installed(pack.root() + u"/"_s + file.relativePath);
        ASSERT_TRUE(installed.open(QIODevice::ReadOnly)) << qPrintable(file.relativePath);
        EXPECT_EQ(installed.readAll(), file.content) << qPrintable(file.relativePath);
    }
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(RussianAudioModelStore::readyOnDisk(pack.root(), manifest, options().notices));
    EXPECT_NO_THROW(runAsync(pack.verifyInstalled(TaskContext())));
    // Only the pack's files, its notices and its marker remain: no staging folder.
    EXPECT_EQ(QDir(pack.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList { u".installed.json"_s, u"gigaam"_s, u"licenses"_s, u"sortformer"_s }));

    // A second launch's pack finds it ready on disk and fetches nothing.
    RussianAudioModelPack again(options());
    // The state is ready straight from the constructor, before any call is made on this pack.
    EXPECT_EQ(again.state().kind, Kind::ready);
    runAsync(again.verifyInstalled(TaskContext()));
    EXPECT_EQ(tls.server->requestCount(), 2);
}

TEST_F(RussianAudioPackOverTls, aRefusedShortOrAlteredFileLeavesThePackFailedWithNothingInstalled)
{
    const QByteArray model = files.first().path;
    const QByteArray content = files.first().content;
    QByteArray altered = content;
    // One byte in the middle turns from 'g' to 'x' and the size stays the same, so a size check
    // passes and only the digest can tell.
    altered[altered.size() / 2] = 'x';
    const struct
    {
        const char *name;
        bool refuse;
        // With no value, the peer serves the file's own content.
        std::optional<QByteArray> body;
    } cases[] = {
        { "404", true, std::nullopt },
        { "short body", false, content.left(content.size() - 1) },
        { "bad digest", false, altered },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        refused.clear();
        served.clear();
        if (row.refuse)
            refused.insert(model);
        if (row.body)
            served.insert(model, *row.body);
        // The root is empty at the start of each row, because the previous row removed it after
        // its successful retry.
        RussianAudioModelPack pack(options());
        EXPECT_THROW(runAsync(pack.download(TaskContext())), RussianAudioPackError);
        EXPECT_EQ(pack.state().kind, Kind::failed);
        EXPECT_FALSE(pack.state().message.isEmpty());
        EXPECT_FALSE(RussianAudioModelStore::readyOnDisk(pack.root(), manifest, options().notices));
        EXPECT_FALSE(QFile::exists(pack.root() + u"/.installed.json"_s));
        EXPECT_FALSE(QFile::exists(pack.root() + u"/gigaam/model.gguf"_s)) << "a bad file is never installed";
        const QStringList left = QDir(pack.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // A staging folder left by the failed attempt would show up here by its name; a root that
        // does not exist gives an empty list and passes.
        for (const QString &name : left)
            EXPECT_FALSE(name.contains(u"stag"_s)) << qPrintable(name);

        // Once the peer serves the file whole, the same pack installs.
        refused.clear();
        served.clear();
        // The failed state does not block an explicit retry on the same object.
        runAsync(pack.download(TaskContext()));
        EXPECT_EQ(pack.state().kind, Kind::ready);
        // Without this the next row would start with a ready pack on disk, and its checks for a
        // missing marker and model would fail.
        QDir(pack.root()).removeRecursively();
    }
}

} // namespace VELMORA_UNITY_ID
