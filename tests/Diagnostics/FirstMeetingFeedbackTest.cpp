// The first-meeting answer: its one slot, and its delivery to a loopback backend speaking HTTP,
// with what each kind of answer leaves for the next flush.
#include "Diagnostics/FirstMeetingFeedback.h"

#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using FirstMeetingPrompt::Rating;

const QDateTime answeredAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

TEST(FirstMeetingPrompt, theSlotKeepsOneTrimmedAnswerUntilItIsMarkedSent)
{
    UserDefaults defaults = UserDefaults::inMemory();
    FirstMeetingPrompt::markSent(defaults, answeredAt);
    EXPECT_FALSE(defaults.contains(u"feedback.firstMeeting.response"_s)) << "nothing to stamp";

    FirstMeetingPrompt::record(defaults, Rating::bad, u" \n "_s, u"  not an address "_s, answeredAt);
    EXPECT_EQ(defaults.boolean(u"feedback.firstMeeting.asked"_s), true);
    const QJsonObject json = QJsonDocument::fromJson(*defaults.data(u"feedback.firstMeeting.response"_s)).object();
    EXPECT_EQ(json,
        (QJsonObject { { u"rating"_s, u"bad"_s }, { u"email"_s, u"not an address"_s },
            { u"at"_s, 1'800'000'000.0 - 978'307'200.0 } }))
        << "a blank note is absent, the e-mail kept as typed";

    FirstMeetingPrompt::markSent(defaults, answeredAt.addSecs(5));
    EXPECT_EQ(FirstMeetingPrompt::unsent(defaults), std::nullopt);
    ASSERT_TRUE(FirstMeetingPrompt::stored(defaults));
    EXPECT_EQ(FirstMeetingPrompt::stored(defaults)->sentAt, answeredAt.addSecs(5));
    EXPECT_EQ(FirstMeetingPrompt::stored(defaults)->email, u"not an address"_s);

    FirstMeetingPrompt::record(defaults, Rating::good, u" line one\nline two \n"_s, std::nullopt, answeredAt);
    ASSERT_TRUE(FirstMeetingPrompt::unsent(defaults)) << "a new answer replaces a sent one, unsent";
    EXPECT_EQ(FirstMeetingPrompt::unsent(defaults)->note, u"line one\nline two"_s);

    for (const QByteArray &unreadable :
        { QByteArray(R"({"at":1})"), QByteArray(R"({"rating":"meh","at":1})"), QByteArray(R"({"rating":"good"})"),
            QByteArray(R"({"rating":"good","at":1,"note":7})"), QByteArray("not json"),
            // Numbers no date can hold, read at every launch.
            QByteArray(R"({"rating":"good","at":1e300})"), QByteArray(R"({"rating":"good","at":-1e300})"),
            QByteArray(R"({"rating":"good","at":1,"sentAt":1e300})"), QByteArray(R"({"rating":"good","at":1e12})") }) {
        SCOPED_TRACE(unreadable.toStdString());
        defaults.setData(u"feedback.firstMeeting.response"_s, unreadable);
        EXPECT_EQ(FirstMeetingPrompt::stored(defaults), std::nullopt);
        FirstMeetingPrompt::markSent(defaults, answeredAt);
        EXPECT_EQ(defaults.data(u"feedback.firstMeeting.response"_s), unreadable) << "left in place";
    }
}

class FeedbackUploaderTest : public testing::Test
{
protected:
    bool flush(std::chrono::milliseconds timeout = 15s)
    {
        return runAsync(FeedbackUploader::flush(
            TaskContext(), defaults, network, { .baseURL = base, .appVersion = u"1.4.0"_s, .timeout = timeout }));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    QString base = u" "_s + server.url().toString() + u"\n"_s; // ends in "/"
};

TEST_F(FeedbackUploaderTest, anAcceptedAnswerIsPostedOnceWithOnlyWhatTheUserGave)
{
    EXPECT_FALSE(flush()) << "no answer, no request";
    FirstMeetingPrompt::record(defaults, Rating::bad, std::nullopt, std::nullopt, answeredAt);
    server.enqueue("POST", "/api/feedback", Response(201));
    EXPECT_TRUE(flush());
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.target, "/api/feedback");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
        (QJsonObject {
            { u"rating"_s, u"bad"_s }, { u"source"_s, u"app-first-meeting"_s }, { u"appVersion"_s, u"1.4.0"_s } }));
    EXPECT_FALSE(flush()) << "a sent answer is not posted again";
    EXPECT_EQ(server.requestCount(), 1);

    base = u" \t"_s;
    FirstMeetingPrompt::record(defaults, Rating::good, u"ok"_s, std::nullopt, answeredAt);
    EXPECT_FALSE(flush()) << "without a backend nothing is sent";
    EXPECT_TRUE(FirstMeetingPrompt::unsent(defaults));
}

TEST_F(FeedbackUploaderTest, aRefusalGivesTheAnswerUpWhileRateLimitsFailuresAndTimeOutsKeepIt)
{
    struct Case
    {
        const char *name;
        Response answer;
        bool keptForNextFlush;
        bool logged;
    };
    const Case cases[] = {
        { "bad request", Response(400), false, true },
        { "not found", Response(404), false, true },
        { "unprocessable", Response(422), false, true },
        { "rate limited", Response(429), true, false },
        { "server failure", Response(503), true, false },
        { "no answer in time", Response::hang(), true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FirstMeetingPrompt::record(defaults, Rating::good, u"Note"_s, u"a@b.example"_s, answeredAt);
        server.enqueue("POST", "/api/feedback", c.answer);
        CapturedLog log;
        CapturedLog::clear();
        EXPECT_FALSE(flush(400ms));
        EXPECT_EQ(bool(FirstMeetingPrompt::unsent(defaults)), c.keptForNextFlush);
        EXPECT_EQ(log.text().contains(u"feedback rejected ("_s), c.logged) << log.text().toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object().value(u"note"_s), u"Note"_s);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
