// The views' usage events from the store to a loopback funnel endpoint.
#include "AppState/UsageFunnel/UsageFunnel.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Workspace/Workspace.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Diagnostics/SessionLog.h"
#include "Integrations/FunnelTracker.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Gives a test two views of the same event: `reported` holds what the store handed to its
// analytics callback, and the server's requests show what went over the wire. The two can differ,
// as when the user opted out. The dependencies point back into this fixture, so a store must not
// outlive it; each test keeps its store as a local.
class UsageFunnelTest : public testing::Test
{
protected:
    AppStateDependencies dependencies()
    {
        AppStateDependencies made;
        // The store works on the fixture's defaults, so a test can change a setting after
        // construction and the store acts on it.
        made.defaults = defaults;
        // The route holds a plain pointer to `network`, which the fixture keeps ownership of.
        made.funnelRoute = std::make_shared<const FunnelTracker::Route>(
            FunnelTracker::Route { .baseURL = server.url().toString(), .session = &network, .keychain = keychain });
        made.analytics = [this](const AnalyticsEvent &event) { reported.append(event); };
        return made;
    }

    TempHome home;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    UserDefaults defaults = UserDefaults::inMemory();
    QList<AnalyticsEvent> reported;
};

TEST_F(UsageFunnelTest, eachOpeningOfTheSettingsIsOneEventAndNoneIsSentWhileTheUserOptedOut)
{
    server.on("POST", "/api/funnel", Response(204));
    AppState store { dependencies() };

    store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
    store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
    // Sends finish asynchronously, so the requests are counted only once none is active.
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
    ASSERT_EQ(server.requestCount(), 2);
    for (const RecordedRequest &request : server.requests()) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        EXPECT_EQ(body.value(u"stage"_s), u"surface_opened"_s);
        EXPECT_EQ(body.value(u"props"_s).toObject(), QJsonObject({ { u"surface"_s, u"settings"_s } }));
    }

    // The opt-out covers just the next report and is lifted before any waiting, so the choice has
    // to be read when the event is reported, not when a send completes. The requests add up to 2 +
    // 0 + 1 = 3, against four reported events.
    defaults.setBool(u"funnel.optOut"_s, true);
    store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
    defaults.setBool(u"funnel.optOut"_s, false);
    store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
    EXPECT_EQ(server.requestCount(), 3) << "the opted-out opening sent nothing";
    EXPECT_EQ(reported.size(), 4) << "each opening is reported; the funnel decides what it sends";
    for (const AnalyticsEvent &event : reported)
        EXPECT_EQ(event, AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::settings));
}

TEST_F(UsageFunnelTest, onlyTheSinksEventsAreMarkedForTheSessionLogAndEveryOneIsSent)
{
    server.on("POST", "/api/funnel", Response(204));
    AppStateDependencies made = dependencies();
    // The test keeps its own reference to the recorder, because `made` is moved into the store and
    // the marks are read afterwards.
    auto recorder = std::make_shared<SessionBehaviourRecorder>();
    made.behaviourRecorder = recorder;
    AppState store { std::move(made) };

    // Three ways in, three requests, but only this one leaves a mark. Its detail is written as
    // key=value, here feature=pause_resume.
    store.usageFunnel().reportThroughSink(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::pauseResume));
    store.usageFunnel().reportSurfaceOpened(AnalyticsEvent::Surface::settings);
    store.usageFunnel().report(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
    EXPECT_EQ(server.requestCount(), 3);
    const QList<SessionLog::BehaviourMark> marks = recorder->marks();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first().name, u"feature_used"_s);
    EXPECT_EQ(marks.first().detail, u"feature=pause_resume"_s);
    store.usageFunnel().resetMarks();
    EXPECT_TRUE(recorder->marks().isEmpty());
}

TEST_F(UsageFunnelTest, openingASavedCallWithLinesIsAMilestoneSentOnce)
{
    server.on("POST", "/api/funnel", Response(204));
    AppState store { dependencies() };
    SavedSession call;
    call.id = QUuid::createUuid();
    call.startedAt = QDateTime::currentDateTimeUtc();
    call.savedAt = call.startedAt;
    // The call is given the store's current history owner, so it belongs to the account the store
    // is working for.
    call.ownerAccountID = store.accountScope().historyOwnerID();
    store.workspace().restoreSession(call);
    EXPECT_TRUE(reported.isEmpty()) << "a call without lines is no transcript to review";

    call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Hello"_s, call.startedAt) };
    // The first restore with a line reports the milestone and the second adds nothing. The repeat
    // is missing from `reported` too, so it is dropped before the analytics callback, unlike an
    // opted-out event, which still reaches it.
    store.workspace().restoreSession(call);
    store.workspace().restoreSession(call);
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
    EXPECT_EQ(reported, QList<AnalyticsEvent> { AnalyticsEvent::of(AnalyticsEvent::Kind::firstTranscriptReviewed) });
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().first().body).object().value(u"stage"_s),
        u"first_transcript_reviewed"_s);
}

TEST_F(UsageFunnelTest, theCaptureChecksResultGoesOutWithItsVerdictEveryTime)
{
    server.on("POST", "/api/funnel", Response(204));
    AppState store { dependencies() };
    const AnalyticsEvent result = AnalyticsEvent::audioCheckResult(
        AnalyticsEvent::AudioCheckVerdict::systemOnly, AnalyticsEvent::AudioCheckStimulus::userAudio);

    // The same result reported twice must give two requests and two reported events: the once-only
    // rule of the milestone does not apply to it.
    store.usageFunnel().report(result);
    store.usageFunnel().report(result);
    ASSERT_TRUE(waitUntil([&] { return store.usageFunnel().activeSends() == 0; }));
    ASSERT_EQ(server.requestCount(), 2);
    const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(body.value(u"stage"_s), u"audio_check_result"_s);
    EXPECT_EQ(body.value(u"props"_s).toObject(),
        QJsonObject({ { u"verdict"_s, u"system_only"_s }, { u"stimulus"_s, u"user_audio"_s } }));
    EXPECT_EQ(reported, (QList { result, result }));
}

TEST_F(UsageFunnelTest, theFirstMeetingAnswerGoesOutOnSendAndEachRetryUntilTheBackendTakesIt)
{
    // The 503 makes the first delivery fail, which is what leaves the answer stored for the later
    // flush.
    server.on("POST", "/api/feedback", Response(503));
    AppStateDependencies made = dependencies();
    // The padding and the trailing slash check that the base URL is trimmed and joined without a
    // double slash: the request path below must be exactly /api/feedback.
    made.feedbackBaseURL = u"  "_s + server.url().toString() + u"\n"_s; // ends in "/"
    AppState store { std::move(made) };
    const auto settled = [&] { return waitUntil([&] { return store.usageFunnel().activeSends() == 0; }); };

    // This flush comes before any answer exists and must send nothing. The count of 1 after the
    // next call covers both steps.
    store.usageFunnel().flushFirstMeetingFeedback();
    // The whitespace-only text and the empty string must not appear in the body, which is compared
    // whole and holds just the rating and the source.
    store.usageFunnel().answerFirstMeetingFeedback(FirstMeetingPrompt::Rating::bad, u" \n "_s, QString());
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.requestCount(), 1) << "nothing stored, nothing sent; then the answer once";
    EXPECT_EQ(server.requests().first().path, "/api/feedback");
    QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
    // The version is taken out first, so that the exact comparison does not depend on the build.
    body.remove(u"appVersion"_s);
    EXPECT_EQ(body, QJsonObject({ { u"rating"_s, u"bad"_s }, { u"source"_s, u"app-first-meeting"_s } }));
    EXPECT_TRUE(FirstMeetingPrompt::unsent(defaults)) << "a server error keeps it for the next attempt";

    // From here the same path answers 201, so the retry succeeds: the second request clears the
    // stored answer, and the flush after it finds nothing and leaves the count at 2.
    server.on("POST", "/api/feedback", Response(201));
    store.usageFunnel().flushFirstMeetingFeedback();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(FirstMeetingPrompt::unsent(defaults));
    store.usageFunnel().flushFirstMeetingFeedback();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requestCount(), 2) << "a delivered answer is never posted again";
}

} // namespace

} // namespace VELMORA_UNITY_ID
