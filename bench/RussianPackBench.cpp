// The Russian pack's hot spots: a 10 ms far-side block appended while the diarizer's drain holds
// the buffer (lock hold against a bare copy of the block), the cheap readiness check, a full
// verification of 0.5 GB against the system's sha256sum and one bare pass of Qt's portable
// SHA-256 over the same file, its repeat through the pack's owner, which remembers a success, and
// the pack's download of that file against curl's from the same loopback https server (rate and
// peak RSS growth).
#include "Transcription/RussianAudioBuffer.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianAudioPackState.h"

#include "Platform/Async.h"
#include "support/LoopbackTlsServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPackBytes = 512LL * 1'048'576;

struct Pack
{
    QTemporaryDir dir { QDir::currentPath() + u"/russian-pack-bench-XXXXXX"_s };
    QString root = dir.filePath(u"pack"_s);
    QString model = root + u"/gigaam/model.gguf"_s;
    QString sha256;
    RussianAudioModelManifest manifest;

    Pack()
    {
        QDir().mkpath(root + u"/gigaam"_s);
        QFile file(model);
        file.open(QIODevice::WriteOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray chunk(1'048'576, '\0');
        for (qint64 i = 0; i < kPackBytes / chunk.size(); ++i) {
            std::memset(chunk.data(), int(i & 0xff), size_t(chunk.size()));
            file.write(chunk);
            hash.addData(chunk);
        }
        file.close();
        sha256 = QString::fromLatin1(hash.result().toHex());
        manifest = RussianAudioModelManifest::make(
            { { u"gigaam/model.gguf"_s,
                u"https://models.example.test/acme/repo/resolve/"_s + QString(40, u'a') + u"/model.gguf"_s, kPackBytes,
                sha256 } },
            u"models.example.test"_s);
        QFile marker(root + u"/.installed.json"_s);
        marker.open(QIODevice::WriteOnly);
        marker.write(RussianAudioModelStore::markerJSON(manifest));
    }
};

Pack &pack()
{
    static Pack shared;
    return shared;
}

// Sleeps until the main thread has events and runs them. With a time limit processEvents() never
// waits: the main thread spun, and took a core from the threads being measured.
void waitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Lock hold of one 10 ms append while another thread drains as the pump does.
void BM_AppendDuringDrain(benchmark::State &state)
{
    RussianAudioBuffer buffer;
    std::atomic<bool> running = true;
    std::thread pump([&] {
        RussianAudioBuffer::Batch batch = RussianAudioBuffer::makeBatch();
        while (running.load(std::memory_order_relaxed))
            buffer.drain(batch);
    });
    const std::vector<qint16> block(160, 1);
    qint64 start = 0;
    // Each append timed on its own: the goal is on the slowest of them, not the mean.
    std::vector<std::int64_t> held;
    held.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        buffer.append(block, start);
        held.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count());
        start += 160;
    }
    running = false;
    pump.join();
    if (!held.empty()) {
        std::sort(held.begin(), held.end());
        state.counters["p99_us"] = double(held[held.size() * 99 / 100]) / 1000.0;
        state.counters["max_us"] = double(held.back()) / 1000.0;
    }
}
BENCHMARK(BM_AppendDuringDrain)->Iterations(200'000);

void BM_BareBlockCopy(benchmark::State &state)
{
    std::vector<qint16> target;
    target.reserve(RussianAudioBuffer::maximumSamples);
    const std::vector<qint16> block(160, 1);
    for (auto _ : state) {
        if (target.size() + block.size() > target.capacity())
            target.clear();
        target.insert(target.end(), block.begin(), block.end());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_BareBlockCopy)->Iterations(200'000);

void BM_ReadyOnDisk(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state)
        benchmark::DoNotOptimize(RussianAudioModelStore::readyOnDisk(p.root, p.manifest));
}
BENCHMARK(BM_ReadyOnDisk)->Unit(benchmark::kMillisecond);

void BM_Verify512MiB(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state)
        RussianAudioModelStore::verify(TaskContext(), p.root, p.manifest);
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_Verify512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The system's sha256sum on the same file, the yardstick of the verification.
void BM_Sha256sum_512MiB(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state) {
        QProcess sha256sum;
        sha256sum.start(u"sha256sum"_s, { p.model });
        if (!sha256sum.waitForFinished(120'000) || sha256sum.exitStatus() != QProcess::NormalExit
            || sha256sum.exitCode() != 0) {
            state.SkipWithError("sha256sum did not run");
            return;
        }
        if (!sha256sum.readAllStandardOutput().startsWith(p.sha256.toLatin1())) {
            state.SkipWithError("sha256sum disagrees with the pack's digest");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_Sha256sum_512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One read loop, one hash, in process.
void BM_BareSha256_512MiB(benchmark::State &state)
{
    Pack &p = pack();
    for (auto _ : state) {
        QFile file(p.model);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        benchmark::DoNotOptimize(hash.result());
    }
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_BareSha256_512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A second verification at the next call start: the owner remembers the first.
void BM_RepeatVerification(benchmark::State &state)
{
    Pack &p = pack();
    RussianAudioModelPack::Options options;
    options.root = p.root;
    options.manifest = p.manifest;
    RussianAudioModelPack owner(options);
    const auto run = [&] {
        bool done = false;
        async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
            co_await owner.verifyInstalled(context);
            done = true;
        });
        while (!done)
            waitForEvents();
    };
    run();
    for (auto _ : state)
        run();
}
BENCHMARK(BM_RepeatVerification)->Unit(benchmark::kMillisecond)->Iterations(20);

// Serves the pack's file over https to every request, from a thread of its own and a chunk at a
// time as the socket drains, so neither its memory nor its event loop weighs on the download
// measured beside it.
class FileServer final : public QThread
{
public:
    FileServer(test::TlsIdentity identity, QString path)
        : m_identity(std::move(identity))
        , m_path(std::move(path))
    {
        start();
        m_port = m_listening.get_future().get();
    }
    ~FileServer() override
    {
        quit();
        wait();
    }
    QString url() const { return u"https://127.0.0.1:%1/model.gguf"_s.arg(m_port); }

protected:
    void run() override
    {
        Listener listener(m_identity, m_path);
        listener.listen(QHostAddress::LocalHost, 0);
        m_listening.set_value(listener.serverPort());
        exec();
    }

private:
    static constexpr qint64 chunkBytes = 256 * 1024;

    class Listener final : public QTcpServer
    {
    public:
        Listener(const test::TlsIdentity &identity, const QString &path)
            : m_identity(identity)
            , m_path(path)
        { }

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            auto *socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(m_identity.certificate);
            socket->setPrivateKey(m_identity.key);
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            auto *file = new QFile(m_path, socket);
            auto head = std::make_shared<QByteArray>();
            // At most a few chunks wait in the socket, plain or encrypted.
            const auto pump = [socket, file] {
                while (file->isOpen() && socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * chunkBytes) {
                    const QByteArray chunk = file->read(chunkBytes);
                    if (chunk.isEmpty()) {
                        file->close();
                        break;
                    }
                    socket->write(chunk);
                }
            };
            connect(socket, &QSslSocket::readyRead, socket, [socket, file, head, pump] {
                head->append(socket->readAll());
                for (qsizetype end = head->indexOf("\r\n\r\n"); end >= 0; end = head->indexOf("\r\n\r\n")) {
                    head->remove(0, end + 4);
                    file->close();
                    file->open(QIODevice::ReadOnly);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                        + QByteArray::number(file->size()) + "\r\n\r\n");
                    pump();
                }
            });
            connect(socket, &QSslSocket::bytesWritten, socket, pump);
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            socket->startServerEncryption();
        }

    private:
        const test::TlsIdentity &m_identity;
        const QString &m_path;
    };

    test::TlsIdentity m_identity;
    QString m_path;
    std::promise<quint16> m_listening;
    quint16 m_port = 0;
};

struct Server
{
    QTemporaryDir folder;
    QString certificate = folder.filePath(u"certificate.pem"_s);
    QString error;
    std::optional<test::TlsIdentity> identity = test::makeSelfSignedIdentity(folder.path(), u"localhost"_s, &error);
    std::unique_ptr<FileServer> files = identity ? std::make_unique<FileServer>(*identity, pack().model) : nullptr;
    QString staging = pack().dir.filePath(u"staging"_s);

    QSslConfiguration trusting() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({ identity->certificate });
        return tls;
    }
    QString target() const
    {
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        return staging + u"/model.gguf"_s;
    }
};

Server &server()
{
    static Server shared;
    return shared;
}

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:").
qint64 statusKilobytes(QByteArrayView field)
{
    QFile status(u"/proc/self/status"_s);
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The pack's own download of the file into a staging folder, run as an installation runs it: on
// a thread of its own with a session made there, the main thread only waiting. Its peak RSS over
// the resident size before it, the high-water mark reset first.
void BM_PackDownload_512MiB(benchmark::State &state)
{
    Server &s = server();
    if (!s.files) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    SerialExecutor worker(u"russian-pack"_s);
    const QSslConfiguration tls = s.trusting();
    qint64 reported = 0;
    const auto fetch = [&](const QString &target) {
        bool done = false;
        QString failure;
        reported = 0;
        async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await async::runOn(worker, context, [&](TaskContext job) -> QCoro::Task<void> {
                    QNetworkAccessManager session;
                    // Each report hops to the main thread, as the pack's progress does.
                    co_await RussianAudioModelStore::httpsDownload(session, tls)(
                        job, s.files->url(), target, [&](qint64 written) {
                            mainExecutor().post([&reported, written] { reported = std::max(reported, written); });
                        });
                });
            } catch (const Error &error) {
                failure = error.userMessage();
            }
            done = true;
        });
        while (!done)
            waitForEvents();
        // The last report came before the end: the hops run in the order posted.
        return failure.isEmpty() && QFileInfo(target).size() == kPackBytes && reported == kPackBytes
            ? QString()
            : u"download failed: "_s + failure;
    };
    // Once before: the first request loads the TLS library.
    if (const QString failure = fetch(s.target()); !failure.isEmpty()) {
        state.SkipWithError(qPrintable(failure));
        return;
    }
    qint64 growth = 0;
    for (auto _ : state) {
        const QString target = s.target();
        {
            QFile clear(u"/proc/self/clear_refs"_s);
            if (clear.open(QIODevice::WriteOnly))
                clear.write("5");
        }
        const qint64 before = statusKilobytes("VmRSS:");
        const QString failure = fetch(target);
        growth = std::max(growth, statusKilobytes("VmHWM:") - before);
        if (!failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
    }
    QDir(s.staging).removeRecursively();
    state.SetBytesProcessed(state.iterations() * kPackBytes);
    state.counters["peak_rss_growth_MiB"] = double(growth) / 1024.0;
}
BENCHMARK(BM_PackDownload_512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// curl fetching the same file from the same server into the same folder.
void BM_CurlDownload_512MiB(benchmark::State &state)
{
    Server &s = server();
    if (!s.files) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    for (auto _ : state) {
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start(u"curl"_s,
            { u"--silent"_s, u"--show-error"_s, u"--fail"_s, u"--noproxy"_s, u"*"_s, u"--cacert"_s, s.certificate,
                u"--output"_s, s.target(), s.files->url() });
        if (!curl.waitForFinished(300'000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
            state.SkipWithError(qPrintable(u"curl failed: "_s + QString::fromLocal8Bit(curl.readAll())));
            return;
        }
    }
    QDir(s.staging).removeRecursively();
    state.SetBytesProcessed(state.iterations() * kPackBytes);
}
BENCHMARK(BM_CurlDownload_512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
