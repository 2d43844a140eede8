/*
 * Sends real HTTP requests to a loopback server and checks how waiting for a reply responds to
 * cancellation, deadlines, streamed bodies and dropped connections. fetch() waits for the whole
 * reply, while the streaming tests loop on awaitReadable(), which answers true while there is a
 * batch to read and false after the body has ended. The server's own count of disconnects shows
 * that an abandoned request really closed its connection. The server and network manager are
 * declared first in each test, so they outlive the replies made from them.
 */
#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::LoopbackHttpServer;
using velmora::test::Response;
using velmora::test::runAsync;

namespace {

// A request that waits for its reply under the given context.
QCoro::Task<QByteArray> fetch(
    TaskContext context, QNetworkAccessManager &network, QUrl url, QNetworkReply::NetworkError *error = nullptr)
{
    // The coroutine owns the reply, so it is deleted on a normal return and also when a
    // cancellation is thrown out of the wait.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    co_await async::awaitReply(context, reply.get());
    if (error)
        *error = reply->error();
    co_return reply->readAll();
}

TEST(NetworkAwait, cancellingAParentAbortsItsChildsRealRequest)
{
    LoopbackHttpServer server;
    server.on("GET", "/slow", Response::hang());
    QNetworkAccessManager network;

    auto parent = async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
        // The child's context comes from the parent's. The test cancels only the parent, so the
        // request can be aborted only if the cancellation travels down.
        auto child = async::spawn(context, [&](TaskContext c) { return fetch(c, network, server.url("/slow")); });
        co_await child.value();
    });
    // Wait until the server has the request; cancelling earlier could end the task before there
    // was a connection to close.
    ASSERT_TRUE(server.waitForRequests(1));
    // Nothing has disconnected yet, so the disconnect counted below must come from the
    // cancellation.
    EXPECT_EQ(server.clientDisconnects(), 0);

    parent.cancel();
    EXPECT_THROW(runAsync(parent.value()), CancellationError);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the connection was really closed";
}

TEST(NetworkAwait, aDeadlineAbortsTheLosingRequestAndReportsATimeout)
{
    LoopbackHttpServer server;
    server.on("GET", "/slow", Response::hang());
    server.on("GET", "/fast", Response(200, "done"));
    QNetworkAccessManager network;

    auto race = [&](QByteArrayView path) {
        // path is captured by value because it is a parameter of race, which has returned by the
        // time the work runs.
        return async::withDeadline(TaskContext(), systemSleeper(), 2s,
            [&, path](TaskContext c) { return fetch(c, network, server.url(path)); });
    };
    EXPECT_EQ(runAsync(race("/fast")), QByteArray("done"));

    auto slow = [&]() -> QCoro::Task<QByteArray> {
        // The server never answers this path, so the 30ms deadline wins however slow the machine
        // is.
        return async::withDeadline(TaskContext(), systemSleeper(), 30ms,
            [&](TaskContext c) { return fetch(c, network, server.url("/slow")); });
    };
    EXPECT_THROW(runAsync(slow()), TimeoutError);
    EXPECT_TRUE(server.waitForClientDisconnects(1));
}

TEST(NetworkAwait, readsAStreamedBodyAsItArrivesAndSeesADropMidStream)
{
    LoopbackHttpServer server;
    // Held events are written only when the test releases them, after it read what came before.
    server.on("GET", "/events",
        Response::sse({ { .data = "one" }, { .data = "two", .held = true }, { .data = "three", .held = true } }));
    // Only the first part is sent before the connection is cut, so "never" must not show up in
    // what was read.
    server.on("GET", "/drop", Response(200).part(0ms, "partial-").part(20ms, "never").dropAfterParts(1));
    QNetworkAccessManager network;

    auto stream = [&](QByteArrayView path) -> QCoro::Task<std::pair<QList<QByteArray>, QNetworkReply::NetworkError>> {
        TaskContext context;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url(path))));
        QList<QByteArray> batches;
        while (co_await async::awaitReadable(context, reply.get())) {
            batches.push_back(reply->readAll());
            // Released only after the read, so the first batch cannot contain more than the first
            // event.
            server.releaseHeldParts();
        }
        co_return std::make_pair(batches, reply->error());
    };

    auto [events, eventsError] = runAsync(stream("/events"));
    EXPECT_EQ(eventsError, QNetworkReply::NoError);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), QByteArray("data: one\n\n")) << "read before the next event existed";
    // Compared as one joined string, because the two later events may arrive in a single batch or
    // in separate ones.
    EXPECT_EQ(events.join(), QByteArray("data: one\n\ndata: two\n\ndata: three\n\n"));

    auto [partial, dropError] = runAsync(stream("/drop"));
    // The drop shows in the reply's error and not as an exception, and the bytes that came before
    // it are still handed over.
    EXPECT_NE(dropError, QNetworkReply::NoError);
    EXPECT_EQ(partial.join(), QByteArray("partial-"));
}

TEST(NetworkAwait, aReaderAskingForABatchWakesOnlyOnceItIsThereOrTheBodyEnds)
{
    LoopbackHttpServer server;
    server.on("GET", "/parts", Response(200).part(0ms, "1234").part(30ms, "5678").part(30ms, "90"));
    server.on("GET", "/drop", Response(200).part(0ms, "partial-").part(20ms, "never").dropAfterParts(1));
    QNetworkAccessManager network;

    struct Case
    {
        const char *path;
        // The number of unread bytes to wait for. With 6, the first part's 4 bytes do not wake the
        // reader but 4 + 4 = 8 do; the last 2 come with the end of the body. With 64, the 10 bytes
        // never reach the mark and arrive as one batch at the end.
        qint64 atLeast;
        QList<QByteArray> batches;
        // A dropped connection must still deliver its short last batch: "partial-" is 8 bytes,
        // well under 64, and is read although the reply failed.
        bool fails;
    };
    const Case cases[] = {
        // The third part alone is less than a batch: it comes with the end.
        { "/parts", 6, { "12345678", "90" }, false },
        { "/parts", 64, { "1234567890" }, false },
        { "/drop", 64, { "partial-" }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " by " << c.atLeast);
        auto read = [&]() -> QCoro::Task<std::pair<QList<QByteArray>, QNetworkReply::NetworkError>> {
            TaskContext context;
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url(c.path))));
            QList<QByteArray> batches;
            while (co_await async::awaitReadable(context, reply.get(), c.atLeast))
                batches.push_back(reply->readAll());
            co_return std::make_pair(batches, reply->error());
        };
        const auto [batches, error] = runAsync(read());
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(error != QNetworkReply::NoError, c.fails);
    }
}

// A slot of the reply's readyRead that reads what comes before the waiting reader runs (as the
// event stream's line pump does) must still wake a reader waiting for any byte, not leave it
// waiting for the end.
TEST(NetworkAwait, aReaderWaitingForAnyByteWakesWhenAnotherSlotTookThem)
{
    LoopbackHttpServer server;
    // The 2s gap separates the two outcomes: a reader woken by "second" returns before "late" is
    // sent, while one that sleeps to the end would return it as well.
    server.on("GET", "/held", Response(200).part(0ms, "first").part(30ms, "second").part(2s, "late"));
    QNetworkAccessManager network;
    auto read = [&]() -> QCoro::Task<QByteArray> {
        TaskContext context;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url("/held"))));
        QByteArray taken;
        // Connected before awaitReadable() is first called, and Qt calls slots in the order they
        // were connected. This one therefore empties the reply before a slot connected later for
        // the waiting reader can look at it.
        QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] { taken += reply->readAll(); });
        // As the line pump's reader does, it looks at what the slot took, not at what is left.
        while (!taken.contains("second") && !reply->isFinished())
            co_await async::awaitReadable(context, reply.get());
        co_return taken;
    };
    // A reader left asleep wakes only at the end, once the late part has come too.
    EXPECT_EQ(runAsync(read()), "firstsecond");
}

} // namespace

} // namespace VELMORA_UNITY_ID
