/*
 * Drives the live streamer against a loopback WebSocket peer and checks its states, the frames it
 * sends and the callbacks it makes. Audio enters through send, waits in a queue while no socket
 * can take it and reaches the peer as binary messages; the peer's text comes back as entries in
 * one ordered log. Backoff, keep-alives and timeouts run on a clock moved by hand, while socket
 * traffic takes real time. Tests therefore wait for a state or message first and advance the clock
 * only afterwards, since a timer that is not yet set would miss the step.
 */
#include "Integrations/DeepgramStreamer.h"

#include "Platform/Async/Executor.h"
#include "support/LoopbackWebSocketPeer.h"
#include "support/RunAsync.h"

#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using State = DeepgramStreamer::State;

namespace {

// The confidence of 0.9 is well above the 0.35 a final result needs to be delivered.
const QString finalLine
    = uR"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"hello there","confidence":0.9}]}})"_s;
const QString interimLine
    = uR"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":"hel"}]}})"_s;

// Only the first sample differs between frames, which is enough to tell them apart at the peer.
// The count must be at least 1, because that sample is written without a check.
QList<qint16> frame(qint16 first, int count = 4)
{
    QList<qint16> samples(count, 0);
    samples[0] = first;
    return samples;
}

// The flag is shared with the test and read at each check, so setting it to false later makes an
// authorization already handed over lapse.
ManagedAudioAuthorization authorization(std::shared_ptr<bool> current)
{
    return { [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"account-token"_s; },
        [current](TaskContext) -> QCoro::Task<bool> { co_return *current; } };
}

class DeepgramStreamerTest : public testing::Test
{
protected:
    // Ends the stream while the clock, peer and log still exist, since the callbacks write to the
    // fixture. finish schedules the close three seconds ahead, so the clock has to move that far
    // before the reference is dropped; the drain then runs what is still posted.
    void TearDown() override
    {
        if (streamer) {
            streamer->finish();
            clock.advance(3s);
            streamer.reset();
        }
        async::drainPostedWork();
    }

    // Builds a streamer aimed at the loopback peer and sends each callback to the log with its own
    // prefix. A second call in one test replaces the fixture's pointer, so the earlier streamer
    // lives on only through the test's own copy.
    std::shared_ptr<DeepgramStreamer> make(DeepgramAuth auth, bool diarize = false, const QString &language = u"en"_s,
        QStringList keyterms = {}, DeepgramTransportOverrides overrides = {})
    {
        DeepgramStreamer::Options options;
        options.sleeper = &clock;
        // No jitter: the delays are then exactly 500 ms, 1 s, 2 s and so on, and can be tested to
        // the millisecond.
        options.random = [] { return 0.0; };
        options.endpoint = peer.url("/v1/listen").toString();
        streamer = DeepgramStreamer::create(
            std::move(auth), diarize, language, std::move(keyterms), std::move(overrides), options);
        streamer->onResult = [this](const QString &text, std::optional<int> speaker) {
            // Speaker 1 saying "hi" is logged as "result:hi@1"; without a speaker the suffix is
            // left out.
            log << u"result:"_s + text + (speaker ? u"@"_s + QString::number(*speaker) : QString());
        };
        streamer->onInterim = [this](const QString &text) { log << u"interim:"_s + text; };
        streamer->onError = [this](const QString &text) { log << u"error:"_s + text; };
        streamer->onReady = [this] { log << u"ready"_s; };
        streamer->onTerminalFailure = [this](const QString &text) { log << u"terminal:"_s + text; };
        streamer->onFallback = [this](const QString &text) { log << u"fallback:"_s + text; };
        return streamer;
    }

    // Counts ready entries since the log was last cleared, so a test waiting for its second
    // connection must ask for 2.
    bool ready(int count = 1)
    {
        return waitUntil([&] { return log.count(u"ready"_s) >= count; });
    }

    // Frames of one connection in order of arrival, by default the newest one. Text messages such
    // as keep-alives are skipped, so they do not disturb audio comparisons.
    QList<QByteArray> binaries(int connection = LoopbackWebSocketPeer::Latest) const
    {
        QList<QByteArray> frames;
        for (const WebSocketMessage &message : peer.messages(connection)) {
            if (message.kind == WebSocketMessage::Kind::Binary)
                frames << message.payload;
        }
        return frames;
    }

    QStringList texts(int connection = LoopbackWebSocketPeer::Latest) const
    {
        QStringList list;
        for (const WebSocketMessage &message : peer.messages(connection)) {
            if (message.kind == WebSocketMessage::Kind::Text)
                list << message.text();
        }
        return list;
    }

    // The streamer holds a plain pointer to this clock. Members are destroyed in reverse order, so
    // the clock must stay declared before the streamer.
    ManualClock clock;
    LoopbackWebSocketPeer peer;
    // One list for all callbacks, so that the order between different callbacks can be tested too.
    QStringList log;
    std::shared_ptr<DeepgramStreamer> streamer;
};

} // namespace

TEST_F(DeepgramStreamerTest, opensWithTheQueryAndKeyAndSendsQueuedAudioAsBinaryFrames)
{
    // The language has spaces to trim, and the key term has an ampersand that would split the
    // query if it were not escaped.
    auto s = make(DeepgramAuth::key(u"user-key"_s), true, u" de "_s, { u"Acme & Co"_s });
    s->send(frame(1)); // before start: dropped
    s->start();
    s->send(frame(2)); // queued while connecting
    // An empty frame sends nothing: the peer ends up with two binary messages, not three.
    s->send({});
    ASSERT_TRUE(peer.waitForConnections(1));
    ASSERT_TRUE(ready());
    EXPECT_EQ(s->state(), State::open);

    const RecordedRequest handshake = peer.record(0).handshake;
    EXPECT_EQ(handshake.header("Authorization"), QByteArray("Token user-key"));
    EXPECT_EQ(handshake.path, QByteArray("/v1/listen"));
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(handshake.target.mid(handshake.target.indexOf('?') + 1)))
                  .queryItemValue(u"language"_s),
        u"de"_s);
    EXPECT_TRUE(handshake.target.endsWith("&diarize_model=latest&keyterm=Acme%20%26%20Co"));
    // The peer has already seen exactly one ping by the time ready is reported.
    EXPECT_EQ(peer.record(0).pings.size(), 1);

    s->send(frame(3, 2));
    ASSERT_TRUE(peer.waitForMessages(2));
    // Two samples make four bytes, low byte first. The length is given because the literal
    // contains zero bytes, at which a C string would end.
    EXPECT_EQ(
        binaries(), (QList<QByteArray> { DeepgramStreamer::audioFrame(frame(2)), QByteArray("\x03\x00\x00\x00", 4) }));
    EXPECT_EQ(log.count(u"ready"_s), 1);
}

TEST_F(DeepgramStreamerTest, deliversResultsAndSendsKeepAlivesEveryFiveSeconds)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    s->start();
    ASSERT_TRUE(ready());
    // Of the four messages, the broken JSON and the binary one leave no trace in the log and do
    // not end the connection. The final one makes two entries: the result, then an empty interim
    // that clears the partial text.
    peer.sendText(interimLine);
    peer.sendText(u"{oops"_s);
    peer.sendBinary("\x01\x02");
    peer.sendText(finalLine);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 4; }));
    EXPECT_EQ(log, (QStringList { u"ready"_s, u"interim:hel"_s, u"result:hello there"_s, u"interim:"_s }));

    // The clock moves in two steps with a wait between them, so the first keep-alive has arrived
    // before the second falls due.
    clock.advance(5s);
    ASSERT_TRUE(peer.waitForMessages(1));
    clock.advance(5s);
    ASSERT_TRUE(peer.waitForMessages(2));
    EXPECT_EQ(texts(), (QStringList { u"{\"type\":\"KeepAlive\"}"_s, u"{\"type\":\"KeepAlive\"}"_s }));
}

TEST_F(DeepgramStreamerTest, finishSendsTheQueuedAudioThenCloseStreamAndClosesAfterThreeSeconds)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    s->start();
    ASSERT_TRUE(peer.waitForConnections(1));
    peer.stall(); // the socket is up but takes nothing in: audio stays queued on our side
    s->send(frame(7));
    s->finish();
    s->finish(); // a second finish sends and schedules nothing
    EXPECT_EQ(s->state(), State::closed);
    s->send(frame(8)); // after finish: dropped
    peer.resume();
    // The two messages are the queued frame and one CloseStream; the second finish and the frame
    // sent after it add nothing.
    ASSERT_TRUE(peer.waitForMessages(2));
    EXPECT_EQ(binaries(), QList<QByteArray> { DeepgramStreamer::audioFrame(frame(7)) });
    EXPECT_EQ(texts(), QStringList { u"{\"type\":\"CloseStream\"}"_s });

    peer.sendText(finalLine); // a late result within the grace period still arrives
    ASSERT_TRUE(waitUntil([&] { return log.contains(u"result:hello there"_s); }));
    // The clock has not moved since finish, so the socket must still be open for late results.
    EXPECT_FALSE(peer.record().closeCode);
    clock.advance(3s);
    ASSERT_TRUE(peer.waitForDisconnect());
    // 1000 is the WebSocket code for a normal closure.
    EXPECT_EQ(peer.record().closeCode, 1000);
    // The closing of a finished stream is not taken for a drop, so no new connection follows.
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(DeepgramStreamerTest, finishBeforeStartOpensNothing)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    // finish already closes a stream that has not started, and the later start must not revive it.
    s->finish();
    s->start();
    async::drainPostedWork();
    EXPECT_EQ(s->state(), State::closed);
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(DeepgramStreamerTest, aDropReconnectsAfterBackoffAndReplaysTheGapOldestFirst)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    s->start();
    ASSERT_TRUE(ready());
    s->send(frame(1));
    // Frame 1 has to reach the peer before the drop. If it were still queued, it would rightly be
    // replayed on the second connection.
    ASSERT_TRUE(peer.waitForMessages(1));

    peer.drop();
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
    // A drop clears the partial text, because its final version may never come.
    EXPECT_TRUE(log.contains(u"interim:"_s));
    s->send(frame(2));
    s->send(frame(3));
    // With no jitter the first delay is exactly 500 ms: at 499 ms nothing may happen, and one more
    // millisecond opens the second connection. The drain lets a reconnect that came too early show
    // up before the count is read.
    clock.advance(499ms);
    async::drainPostedWork();
    EXPECT_EQ(peer.connectionCount(), 1);
    clock.advance(1ms);
    ASSERT_TRUE(peer.waitForConnections(2));
    // Waits for two messages on the connection with index 1, which is the second one.
    ASSERT_TRUE(peer.waitForMessages(2, 1));
    EXPECT_EQ(binaries(1),
        (QList<QByteArray> { DeepgramStreamer::audioFrame(frame(2)), DeepgramStreamer::audioFrame(frame(3)) }));
    EXPECT_EQ(binaries(0), QList<QByteArray> { DeepgramStreamer::audioFrame(frame(1)) }); // not resent
    ASSERT_TRUE(ready(2));
}

TEST_F(DeepgramStreamerTest, sevenDropsWithoutHealthClimbTheDelaysAndNoticeOnce)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    // A refusal with status 500 is an ordinary drop, unlike the 401 that ends a stream using a
    // user key.
    peer.refuseHandshakes(500);
    s->start();
    // The delay doubles from 500 ms to 8 s and then stays at 15 s.
    const int delays[] = { 500, 1000, 2000, 4000, 8000, 15000, 15000 };
    for (int drop = 0; drop < 7; ++drop) {
        ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; })) << drop;
        // The notice comes with the seventh drop in a row (index 6), not before.
        EXPECT_EQ(log.count(u"error:Reconnecting to Deepgram…"_s), drop == 6 ? 1 : 0) << drop;
        clock.advance(std::chrono::milliseconds(delays[drop] - 1));
        async::drainPostedWork();
        // Refused handshakes count as connections as well, so after the first drop the count is 1.
        EXPECT_EQ(peer.connectionCount(), drop + 1) << drop;
        if (drop == 6)
            peer.acceptHandshakes(); // the eighth attempt succeeds
        clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == drop + 2; })) << drop;
    }
    // A connection that proves healthy starts the table over.
    ASSERT_TRUE(ready());
    peer.drop();
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
    const int before = peer.connectionCount();
    // Half a second is enough again; without the reset this attempt would wait 15 s.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == before + 1; }));
    // Still the one notice from before: a first drop after a healthy connection stays silent.
    EXPECT_EQ(log.count(u"error:Reconnecting to Deepgram…"_s), 1);
}

TEST_F(DeepgramStreamerTest, aRejectedUserKeyEndsTheStreamAndARejectedGrantReconnects)
{
    auto s = make(DeepgramAuth::key(u"bad"_s));
    peer.refuseHandshakes(401);
    s->start();
    // A user key that is refused would be refused again, so the stream closes without a backoff.
    // The same text goes to the terminal callback first and then to the error callback.
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::closed; }));
    EXPECT_EQ(log,
        (QStringList { u"terminal:Invalid API key (check Settings → Integrations)."_s,
            u"error:Invalid API key (check Settings → Integrations)."_s }));

    log.clear();
    // Only the next handshake is refused, so the retry with a new grant can succeed.
    peer.refuseHandshakes(403, {}, {}, 1);
    int grants = 0;
    auto current = std::make_shared<bool>(true);
    auto g = make(
        DeepgramAuth::grant(DeepgramGrantLease(authorization(current), [&grants](TaskContext) -> QCoro::Task<QString> {
            // Counts the fetches and numbers the tokens, which shows that each attempt gets its
            // own grant and the refused one is not used again.
            ++grants;
            co_return u" granted-%1 "_s.arg(grants);
        })));
    g->start();
    ASSERT_TRUE(waitUntil([&] { return g->state() == State::reconnecting; }));
    clock.advance(500ms);
    ASSERT_TRUE(ready());
    EXPECT_EQ(grants, 2);
    // Index 0 belongs to the user key above, so the first granted attempt is 1. The spaces around
    // the token are gone because the lease trims it.
    EXPECT_EQ(peer.record(1).handshake.header("Authorization"), QByteArray("Bearer granted-1"));
    EXPECT_EQ(peer.record().handshake.header("Authorization"), QByteArray("Bearer granted-2"));
}

TEST_F(DeepgramStreamerTest, finishWhileTheGrantIsFetchedCancelsTheLateSocket)
{
    auto current = std::make_shared<bool>(true);
    auto s = make(DeepgramAuth::grant(
        DeepgramGrantLease(authorization(current), [this](TaskContext context) -> QCoro::Task<QString> {
            // Sleeps on the manual clock, so the fetch stays pending until the test moves time.
            co_await clock.sleep(context, 1s);
            co_return u"late"_s;
        })));
    s->start();
    s->send(frame(1));
    // Lets start get as far as the fetch, so that finish arrives while the grant is pending.
    async::drainPostedWork();
    s->finish();
    clock.advance(1s);
    async::drainPostedWork();
    // That nothing happens cannot be waited for, so this gives a stray socket 200 ms of real time
    // to appear.
    EXPECT_FALSE(waitUntil([&] { return peer.connectionCount() > 0; }, 200ms));
    EXPECT_EQ(s->state(), State::closed);
}

TEST_F(DeepgramStreamerTest, grantRefusalsFallBackAndTransientOnesRetry)
{
    auto current = std::make_shared<bool>(true);
    int calls = 0;
    auto s = make(
        DeepgramAuth::grant(DeepgramGrantLease(authorization(current), [&calls](TaskContext) -> QCoro::Task<QString> {
            // The first fetch fails in a way worth retrying and leads to the backoff. The second
            // is a refusal that another try cannot change, so the stream closes with a fallback.
            if (++calls == 1)
                throw DeepgramGrantError::transient(502);
            throw DeepgramGrantError::signInRequired();
            // Never reached, but without it the lambda would be no coroutine, and its exceptions
            // would be thrown before there was a task to carry them.
            co_return QString();
        })));
    s->start();
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::closed; }));
    EXPECT_EQ(log,
        (QStringList {
            u"interim:"_s, u"fallback:Cloud transcription is unavailable for this call — continuing on-device."_s }));
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(DeepgramStreamerTest, aLapsedAuthorizationEndsTheGrantedStreamAtTheNextCheck)
{
    auto current = std::make_shared<bool>(true);
    auto s = make(DeepgramAuth::grant(
        DeepgramGrantLease(authorization(current), [](TaskContext) -> QCoro::Task<QString> { co_return u"t"_s; })));
    s->start();
    ASSERT_TRUE(ready());
    // The first check, after a minute, finds the authorization current and leaves the stream open.
    // The flag changes only then, so it is the check at two minutes that ends it.
    clock.advance(60s);
    async::drainPostedWork();
    EXPECT_EQ(s->state(), State::open);
    *current = false;
    clock.advance(60s);
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::closed; }));
    EXPECT_TRUE(log.contains(u"fallback:This recording's managed transcription authorization is no longer current."_s));
}

TEST_F(DeepgramStreamerTest, aSendFailureAndAReceiveFailureOfOneSocketReconnectOnce)
{
    DeepgramTransportOverrides overrides;
    // Remembers the socket whose send failed, both to fail just once and to name that socket
    // later. Holding it also keeps its address from being reused by the next socket.
    std::shared_ptr<QWebSocket> failing;
    QList<QByteArray> sent;
    // Replaces the real send, so frames show up in the local list and not at the peer.
    overrides.sendMessage
        = [&](TaskContext, std::shared_ptr<QWebSocket> socket, QByteArray bytes) -> QCoro::Task<void> {
        if (!failing) {
            failing = socket;
            throw Error(u"send failed"_s);
        }
        sent << bytes;
        co_return;
    };
    auto s = make(DeepgramAuth::key(u"k"_s), false, u"en"_s, {}, overrides);
    s->start();
    ASSERT_TRUE(ready());
    s->send(frame(1));
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
    // The drop has already been handled when this second report arrives. If it counted again,
    // there would be another clear of the partial text or another connection.
    s->handleReceiveFailure({}, failing.get()); // the same socket's receive side reports too
    clock.advance(500ms);
    ASSERT_TRUE(peer.waitForConnections(2));
    async::drainPostedWork();
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_EQ(log.count(u"interim:"_s), 1);
    EXPECT_EQ(sent, QList<QByteArray> { DeepgramStreamer::audioFrame(frame(1)) }); // the failed frame goes out first
}

TEST_F(DeepgramStreamerTest, finishDuringTheBackoffOpensNoNewSocket)
{
    auto s = make(DeepgramAuth::key(u"k"_s));
    s->start();
    ASSERT_TRUE(ready());
    peer.drop();
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
    s->finish();
    // Twenty seconds is past even the longest delay without jitter, so a surviving retry would
    // have fired.
    clock.advance(20s);
    async::drainPostedWork();
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(DeepgramStreamerTest, aBlankLanguageStreamsInAutomaticMode)
{
    // The language is settled when the streamer is created, so the test needs no connection.
    auto s = make(DeepgramAuth::key(u"k"_s), false, u"  \n"_s);
    EXPECT_EQ(s->language(), u"multi"_s);
}

TEST_F(DeepgramStreamerTest, anOpeningThatHangsForSixtySecondsCountsAsADrop)
{
    // The peer holds the handshake back for far longer than the test lasts, so only the streamer's
    // own limit can end the attempt.
    peer.setHandshakeDelay(std::chrono::hours(1));
    auto s = make(DeepgramAuth::key(u"k"_s));
    s->start();
    ASSERT_TRUE(waitUntil([&] { return peer.connectionCount() == 1; }));
    clock.advance(59s);
    async::drainPostedWork();
    // The state is open although the handshake is not done; readiness is reported by the callback,
    // not by this state.
    EXPECT_EQ(s->state(), State::open);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return s->state() == State::reconnecting; }));
}

} // namespace VELMORA_UNITY_ID
