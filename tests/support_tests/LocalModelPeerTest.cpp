/*
 * Checks what becomes of a chat stream that is still running when another request reaches the
 * peer. The fixture scripts the peer to answer each question with its own text and to hold the
 * answer to "first", which keeps that stream open until it is cut, released or abandoned. ask()
 * posts a question and gathers the reply's bytes in received, so a test can wait for a stream to
 * start before it acts. The outcome is then read at both ends: the client's bytes and finish
 * state, and the cut list of the peer's arrivals.
 */
#include "support/LocalModelPeer.h"

#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray finishReason = "\"finish_reason\":\"stop\"";

class LocalModelPeerTest : public testing::Test
{
protected:
    // The question goes into the JSON unescaped, so it must hold no quotes, backslashes or control
    // characters.
    std::unique_ptr<QNetworkReply> ask(const QString &question)
    {
        QNetworkRequest request(QUrl(peer.address() + u"/chat/completions"_s));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const QByteArray body
            = R"({"stream":true,"messages":[{"role":"system","content":"s"},{"role":"user","content":")"
            + question.toUtf8() + R"("}]})";
        std::unique_ptr<QNetworkReply> reply(nam.post(request, body));
        // This handler drains the reply, so the tests look for its text in received and not in the
        // reply itself.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
            [this, raw = reply.get()] { received[raw] += raw->readAll(); });
        return reply;
    }

    LocalModelPeer peer { [](const LocalModelPeer::Arrival &arrival) {
        return LocalModelPeer::Reply { .text = u"Answer to "_s + arrival.user, .held = arrival.user == u"first"_s };
    } };
    QNetworkAccessManager nam;
    QHash<QNetworkReply *, QByteArray> received;
};

// One request at a time, as a one-slot server that lets a new request interrupt the running
// one: the stream still running when another request comes ends with [DONE] and no finish
// reason. Set to answer side by side, it streams on.
TEST_F(LocalModelPeerTest, aSecondRequestEndsTheFirstOneOnlyWhenTheServerTakesOneAtATime)
{
    for (const bool oneAtATime : { true, false }) {
        SCOPED_TRACE(oneAtATime);
        peer.setOneAtATime(oneAtATime);
        // The peer lives through both rounds and keeps its arrivals, so each round looks only at
        // those added after this count.
        const qsizetype before = peer.arrivals().size();
        const auto first = ask(u"first"_s);
        // The first stream must be running before the second request leaves, or there would be
        // nothing to cut. A prefix is enough, since the rest of the text may be held.
        ASSERT_TRUE(waitUntil([&] { return received.value(first.get()).contains("Answ"); }));
        const auto second = ask(u"second"_s);
        ASSERT_TRUE(waitUntil([&] { return second->isFinished(); }));
        EXPECT_TRUE(received.value(second.get()).contains(finishReason));
        EXPECT_TRUE(received.value(second.get()).endsWith("data: [DONE]\n\n"));

        const QList<LocalModelPeer::Arrival> arrivals = peer.arrivals().mid(before);
        ASSERT_EQ(arrivals.size(), 2);
        EXPECT_EQ(arrivals.at(0).user, u"first"_s);
        // Compared by count and value: Qt compares two empty lists through a null pointer.
        ASSERT_EQ(arrivals.at(1).cut.size(), oneAtATime ? 1 : 0);
        if (oneAtATime)
            EXPECT_EQ(arrivals.at(1).cut.first(), arrivals.at(0).index);
        if (oneAtATime) {
            // A cut stream still ends as a complete HTTP reply without a network error; the
            // missing finish reason is what tells it from a whole answer.
            ASSERT_TRUE(waitUntil([&] { return first->isFinished(); }));
            EXPECT_EQ(first->error(), QNetworkReply::NoError);
            EXPECT_TRUE(received.value(first.get()).endsWith("data: [DONE]\n\n"));
            EXPECT_FALSE(received.value(first.get()).contains(finishReason));
            EXPECT_FALSE(peer.release(arrivals.at(0))) << "nothing of it is left to send";
        } else {
            // The second answer is complete while the first is still open, so the two ran side by
            // side.
            EXPECT_FALSE(first->isFinished());
            ASSERT_TRUE(peer.release(arrivals.at(0)));
            ASSERT_TRUE(waitUntil([&] { return first->isFinished(); }));
            EXPECT_TRUE(received.value(first.get()).contains(finishReason));
        }
    }
}

// A stream its client already left is no stream to end.
TEST_F(LocalModelPeerTest, aStreamTheClientLeftIsNotCutByTheNextRequest)
{
    const auto first = ask(u"first"_s);
    ASSERT_TRUE(waitUntil([&] { return received.value(first.get()).contains("Answ"); }));
    // The client leaves while the answer is held, so the stream still has something to send when
    // it is abandoned.
    first->abort();
    const auto second = ask(u"second"_s);
    ASSERT_TRUE(waitUntil([&] { return second->isFinished(); }));
    ASSERT_EQ(peer.arrivals().size(), 2);
    EXPECT_TRUE(peer.arrivals().at(1).cut.isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
