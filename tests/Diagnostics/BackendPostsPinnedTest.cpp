// The usage event and the first-meeting answer reach the backend only through the pinned session:
// a TLS peer whose certificate the session pins takes both, one it does not pin gets no request.
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Integrations/FunnelTracker.h"
#include "Net/BackendPinning.h"

#include "support/LoopbackTlsServer.h"
#include "support/PinnedTlsBackend.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QDateTime answeredAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

class BackendPostsPinned : public PinnedTlsBackend
{
protected:
    void answer(int status)
    {
        server->setHandler([status](const RecordedRequest &) {
            return TlsResponse { status, {}, "application/json" };
        });
    }
    bool sendEvent(QNetworkAccessManager &session, bool consent)
    {
        return runAsync(FunnelTracker::send(TaskContext(), u"app_open"_s, QJsonObject { { u"n"_s, 1 } }, base,
            u"anon-1"_s, consent, u"u-1"_s, session));
    }
    bool flushAnswer(QNetworkAccessManager &session)
    {
        return runAsync(
            FeedbackUploader::flush(TaskContext(), defaults, session, { .baseURL = base, .appVersion = u"1.4.0"_s }));
    }
    QJsonObject bodyAt(int index) const { return QJsonDocument::fromJson(server->requests().at(index).body).object(); }

    UserDefaults defaults = UserDefaults::inMemory();
};

TEST_F(BackendPostsPinned, bothPostsReachThePinnedBackendWithTheirBodiesAndFollowItsAnswer)
{
    struct Case
    {
        int status;
        bool eventSent;
        bool answerKept;
    };
    const Case cases[] = {
        { 204, true, false },
        { 400, false, false }, // a refusal gives the answer up
        { 429, false, true },
        { 503, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        answer(c.status);
        const int before = server->requestCount();
        EXPECT_EQ(sendEvent(*pinned, /*consent=*/c.status == 204), c.eventSent);
        FirstMeetingPrompt::record(defaults, FirstMeetingPrompt::Rating::good, u"Fine"_s, std::nullopt, answeredAt);
        EXPECT_EQ(flushAnswer(*pinned), c.status == 204);
        EXPECT_EQ(bool(FirstMeetingPrompt::unsent(defaults)), c.answerKept);

        ASSERT_EQ(server->requestCount(), before + 2);
        EXPECT_EQ(server->requests().at(before).target, "/api/funnel");
        const QJsonObject event = bodyAt(before);
        EXPECT_EQ(event.value(u"stage"_s), u"app_open"_s);
        EXPECT_EQ(event.contains(u"userId"_s), c.status == 204) << "the user id goes only with consent";
        EXPECT_EQ(server->requests().at(before + 1).target, "/api/feedback");
        EXPECT_EQ(bodyAt(before + 1).value(u"note"_s), u"Fine"_s);
    }
    EXPECT_GE(server->handshakeCount(), 1);
}

TEST_F(BackendPostsPinned, aBackendPresentingAnotherCertificateGetsNeitherPost)
{
    answer(204);
    BackendPinning otherPin(u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s, base);
    FirstMeetingPrompt::record(defaults, FirstMeetingPrompt::Rating::bad, std::nullopt, std::nullopt, answeredAt);

    EXPECT_FALSE(sendEvent(otherPin, /*consent=*/true));
    EXPECT_FALSE(flushAnswer(otherPin));
    EXPECT_EQ(server->requestCount(), 0);
    EXPECT_TRUE(FirstMeetingPrompt::unsent(defaults)) << "an answer the pin stopped waits for the next flush";

    EXPECT_TRUE(flushAnswer(*pinned));
    EXPECT_EQ(server->requestCount(), 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID
