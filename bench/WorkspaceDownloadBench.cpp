// A 50 MB download that the streamed read cuts one byte past 2 MiB, from a loopback server that
// writes as fast as the socket drains, into a file of a temporary folder. Goal: the cut comes at
// 2,097,153 bytes at the latest and the process's peak memory grows by less than 8 MB.
#include "Net/HttpExchange.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <string>

using namespace velmora;

namespace {

constexpr qint64 bodyBytes = 50LL * 1000 * 1000;
constexpr qint64 limit = 2 * 1024 * 1024;

// The resident set's high-water mark of this process, in bytes.
qint64 peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Answers every request with a 50 MB body, written in 64 KiB pieces as the socket drains.
class BigBodyServer final : public QTcpServer
{
public:
    BigBodyServer() { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto *sent = new qint64(0);
        const QByteArray piece(64 * 1024, 'x');
        const auto more = [socket, sent, piece] {
            while (*sent < bodyBytes && socket->bytesToWrite() < 4 * piece.size()) {
                socket->write(piece);
                *sent += piece.size();
            }
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + QByteArray::number(bodyBytes) + "\r\n\r\n");
            more();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        connect(socket, &QTcpSocket::disconnected, socket, [socket, sent] {
            delete sent;
            socket->deleteLater();
        });
    }
};

void BM_DownloadCutPast2MiB(benchmark::State &state)
{
    BigBodyServer server;
    QNetworkAccessManager network;
    QTemporaryDir folder;
    const QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort())));
    qint64 kept = 0;
    bool cut = false;
    const qint64 before = peakResidentBytes();
    for (auto _ : state) {
        QFile file(folder.filePath(QStringLiteral("download.bin")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const Http::StreamedReply reply = QCoro::waitFor(Http::download(TaskContext(), network, request, &file, limit));
        kept = reply.bytes;
        cut = reply.overLimit;
    }
    state.counters["kept_bytes"] = double(kept);
    state.counters["cut"] = cut ? 1 : 0;
    state.counters["peak_growth_MB"] = double(peakResidentBytes() - before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DownloadCutPast2MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
