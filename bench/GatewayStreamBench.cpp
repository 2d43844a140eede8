// Streaming a long answer through the whole gateway chain against a bare socket reader of the
// same bytes: a loopback peer writes 20,000 OpenAI-dialect deltas in small writes. Time to the
// first delta and to the end are reported for both. Also the outbound redactor on a 200 KB prompt.
#include "AI/AutoOrchestrator.h"
#include "AI/LLMRouter.h"
#include "AI/LocalModelGateway.h"
#include "AI/RedactingGateway.h"
#include "Models/AI/OutboundRedactor.h"
#include "Platform/Async/Executor.h"
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int deltaCount = 20000;
// 20,000 deltas at four per write make 5,000 writes for an answer.
constexpr int deltasPerWrite = 4;

// One server-sent event; the empty line at its end is what closes it. The number repeats after
// 1,000, so events differ in length by at most two bytes.
QByteArray eventLine(int i)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"tok" + QByteArray::number(i % 1000) + " \"}}]}\n\n";
}

// Answers every connection with a chunked event stream, a few deltas per write, each write
// after the client's previous bytes have left (one event-loop turn apart).
class StreamingPeer final : public QObject
{
public:
    // Listens on a free port chosen by the system, read back through port(). One newConnection
    // signal can stand for several waiting sockets, hence the loop.
    StreamingPeer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    // A peer on a thread of its own, so its writes never wait for the reader's thread.
    class OnItsOwnThread
    {
    public:
        // Qt objects belong to the thread that creates them, so the peer is built by a call run on
        // m_thread, with anchor as the object that directs it there. The call blocks, so the peer
        // is listening and m_peer is set before its port is read.
        OnItsOwnThread()
        {
            m_thread.start();
            QObject anchor;
            anchor.moveToThread(&m_thread);
            QMetaObject::invokeMethod(
                &anchor, [this] { m_peer = new StreamingPeer(); }, Qt::BlockingQueuedConnection);
            m_port = m_peer->port();
        }
        // The order matters: the peer is deleted on its own thread, where its server, sockets and
        // timers live, and only then is the thread stopped. A QThread must not be destroyed while
        // it is running.
        ~OnItsOwnThread()
        {
            QMetaObject::invokeMethod(
                m_peer, [peer = m_peer] { delete peer; }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
        quint16 port() const { return m_port; }

    private:
        QThread m_thread;
        StreamingPeer *m_peer = nullptr;
        quint16 m_port = 0;
    };

private:
    void serve(QTcpSocket *socket)
    {
        // As streaming servers do: each small write leaves at once, not after the reader's
        // delayed acknowledgement of the one before.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Shared with the handler because it must outlive this call: a request can arrive over
        // several readyRead signals.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
            request->append(socket->readAll());
            const qsizetype headEnd = request->indexOf("\r\n\r\n");
            if (headEnd < 0 || request->isEmpty())
                return;
            // Lower-casing keeps the length, so the position found also holds in the original
            // bytes. 15 is the length of "content-length:"; for "Content-Length: 2" the rest trims
            // to 2. Without the header the body counts as empty.
            const qsizetype lengthAt = request->toLower().indexOf("content-length:");
            const qsizetype length = lengthAt < 0
                ? 0
                : request->mid(lengthAt + 15, request->indexOf("\r\n", lengthAt) - lengthAt - 15)
                      .trimmed()
                      .toLongLong();
            // Waits for the whole body; the 4 is the blank line after the head.
            if (request->size() < headEnd + 4 + length)
                return;
            // Emptied so that another request on the same connection starts afresh.
            request->clear();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Counts the deltas of this answer only. The timer is a child of the socket, so a
            // client that disconnects midway ends its stream too.
            auto next = std::make_shared<int>(0);
            auto timer = new QTimer(socket);
            // A zero interval fires once per turn of the event loop, which lets the socket send
            // between writes.
            timer->setInterval(0);
            connect(timer, &QTimer::timeout, socket, [socket, next, timer] {
                QByteArray chunk;
                for (int k = 0; k < deltasPerWrite && *next < deltaCount; ++k)
                    chunk += eventLine((*next)++);
                if (*next >= deltaCount)
                    chunk += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
                // Chunked encoding: the size in hexadecimal, the data, and a line end after each.
                // The first write holds four events of 51 bytes, so its size line is "cc" for 204.
                socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
                if (*next >= deltaCount) {
                    // A chunk of size zero ends the body and leaves the connection open.
                    socket->write("0\r\n\r\n");
                    timer->stop();
                }
            });
            timer->start();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
};

// Both times count from the same start, taken just before the request is made. firstMs stays 0 if
// no delta arrives.
struct Timing
{
    double firstMs = 0;
    double totalMs = 0;
};

// Reads the raw stream and counts "data:" lines: the least any reader must do.
Timing bareSocketRead(quint16 port)
{
    QTcpSocket socket;
    QEventLoop loop;
    QElapsedTimer clock;
    Timing timing;
    QByteArray pending;
    int lines = 0;
    bool done = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        pending += socket.readAll();
        qsizetype at;
        // Chunk sizes and empty lines pass through here as well and match neither prefix. This
        // works without decoding the chunks because the peer puts only whole events in them.
        while ((at = pending.indexOf('\n')) >= 0) {
            const QByteArrayView line(pending.constData(), at);
            if (line.startsWith("data: {")) {
                if (++lines == 1)
                    timing.firstMs = clock.nsecsElapsed() / 1e6;
            } else if (line.startsWith("data: [DONE]")) {
                done = true;
            }
            pending.remove(0, at + 1);
        }
        if (done) {
            timing.totalMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    // Started before connecting, so setting up the connection is part of both times.
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Written before the connection is up; the socket buffers it until then. The stated length
    // matches the two-byte body, which the peer waits for.
    socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    loop.exec();
    return timing;
}

// The callback refers to pieces, which lives in this coroutine's frame until the stream ends. The
// caller must keep timing and clock alive just as long.
QCoro::Task<QString> chainRead(std::shared_ptr<LLMGateway> chain, Timing *timing, QElapsedTimer *clock)
{
    int pieces = 0;
    co_return co_await chain->streamChat(TaskContext(), u"sys"_s, u"hello"_s, ImageList(),
        LLMModel { u"qwen/qwen3-8b"_s, u"qwen3-8b"_s, LLMProvider::lmStudio, false, std::nullopt, std::nullopt },
        std::nullopt, [&pieces, timing, clock](const QString &) {
            if (++pieces == 1)
                timing->firstMs = clock->nsecsElapsed() / 1e6;
        });
}

// The whole chain a local-model request passes: redaction, routing with failover, the local
// server gateway, the router and the OpenAI-dialect client.
Timing chainStreamRead(quint16 port, QNetworkAccessManager &network, UserDefaults &defaults)
{
    LLMRouter::Setup setup;
    setup.session = &network;
    // Whichever provider is asked for, the address is the loopback peer's, so no request built
    // from this set-up leaves the machine.
    setup.dialect = [port](LLMProvider) -> std::optional<LLMProvider::OpenAIDialect> {
        return LLMProvider::OpenAIDialect { QUrl(u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(port)),
            [] { return u"ll-server"_s; } };
    };
    // This one router serves both as the local gateway's two collaborators and as the
    // orchestrator's direct router.
    auto local = std::make_shared<LLMRouter>(defaults, setup);
    auto localGateway
        = std::make_shared<LocalModelGateway>(local, local, [port] { return u"http://127.0.0.1:%1"_s.arg(port); });
    AutoOrchestrator::Options options;
    options.selectionProvider = [] { return u"qwen/qwen3-8b"_s; };
    options.directRouter = [local] { return local; };
    auto chain = std::make_shared<RedactingGateway>(
        std::make_shared<AutoOrchestrator>(localGateway, defaults, options), defaults,
        [] { return QStringList { u"Falcon"_s }; }, [] { return true; });

    Timing timing;
    QElapsedTimer clock;
    QEventLoop loop;
    bool finished = false;
    // Started after the chain is built, so constructing the gateways is not counted.
    clock.start();
    // Kept in a named variable because the coroutine uses the lambda's captures after it first
    // suspends; a temporary lambda would be gone by then.
    auto run = [&]() -> QCoro::Task<void> {
        co_await chainRead(chain, &timing, &clock);
        timing.totalMs = clock.nsecsElapsed() / 1e6;
        finished = true;
        loop.quit();
    };
    auto task = run();
    // If the stream finished without suspending, quit() has already been called and has no effect
    // on a loop that starts later, so exec() would not return.
    if (!finished)
        loop.exec();
    return timing;
}

void BM_StreamBareSocket(benchmark::State &state)
{
    StreamingPeer::OnItsOwnThread peer;
    // An untimed first read, as the chain benchmark has, so both start from a peer that has
    // already served an answer.
    bareSocketRead(peer.port());
    double first = 0, total = 0;
    for (auto _ : state) {
        const Timing timing = bareSocketRead(peer.port());
        first += timing.firstMs;
        total += timing.totalMs;
        // Takes seconds. Only the span measured inside the read is reported, without the
        // framework's time around it.
        state.SetIterationTime(timing.totalMs / 1000.0);
    }
    state.counters["first_delta_ms"] = first / double(state.iterations());
    state.counters["total_ms"] = total / double(state.iterations());
}

void BM_StreamThroughChain(benchmark::State &state)
{
    StreamingPeer::OnItsOwnThread peer;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    // One untimed answer first: the network object's one-time set-up is no part of a stream.
    chainStreamRead(peer.port(), network, defaults);
    double first = 0, total = 0;
    for (auto _ : state) {
        const Timing timing = chainStreamRead(peer.port(), network, defaults);
        first += timing.firstMs;
        total += timing.totalMs;
        state.SetIterationTime(timing.totalMs / 1000.0);
    }
    state.counters["first_delta_ms"] = first / double(state.iterations());
    state.counters["total_ms"] = total / double(state.iterations());
}

// Grows line by line until it reaches 204,800 characters, so it can run over by part of the last
// line. The text is plain ASCII, which makes characters and UTF-8 bytes equal in number.
QString prompt200KB()
{
    QString text;
    int i = 0;
    while (text.size() < 200 * 1024) {
        text += u"Line %1: the team reviewed the launch plan, budget 40 000, owners and dates; "_s.arg(i++);
        // One line in fifty carries values shaped like secrets, so the redactor meets long
        // stretches without a hit as well as text to replace.
        if (i % 50 == 0)
            text += u"password: Zq81mZ7a key sk-proj-Zx81Lm02Qw card 4242 4242 4242 4242\n"_s;
        text += u"\n"_s;
    }
    return text;
}

void BM_RedactPrompt200KB(benchmark::State &state)
{
    const QString text = prompt200KB();
    // Neither term occurs in the prompt, so they add the cost of searching but no replacements.
    const QStringList terms { u"Project Falcon"_s, u"Acme"_s };
    for (auto _ : state)
        benchmark::DoNotOptimize(OutboundRedactor::redact(text, terms));
    // Bytes of the prompt as UTF-8, per second.
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

} // namespace

// Manual time makes the framework report what SetIterationTime was given. Five iterations are
// fixed for both streams, so their averages rest on equally many answers.
BENCHMARK(BM_StreamBareSocket)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamThroughChain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactPrompt200KB)->Unit(benchmark::kMillisecond);

// The application object comes first because the event loops, sockets and network manager depend
// on it, and the main executor is set up before a benchmark starts a coroutine.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
