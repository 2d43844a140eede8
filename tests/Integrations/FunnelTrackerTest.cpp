// Usage events on their way to the funnel endpoint: what the catalogue lets out, when the tracker
// sends, and what one POST carries, against a loopback backend.
#include "Integrations/FunnelTracker.h"
#include "Config/ConfigDevice.h"
#include "Config/CredentialMemoryCache.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Models/KestromSession.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A body that is not a JSON object parses to an empty object, so a malformed POST shows up as a
// failed comparison in the calling test and not as a crash.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

TEST(AnalyticsEventWire, theAssistantsEventsCarryOnlyABuiltInPromptIdAndTheStyle)
{
    // Each case pairs an event with the exact wire name and property object expected. Objects are
    // compared whole, so an extra property fails the test just as a missing one does.
    struct Case
    {
        const char *name;
        AnalyticsEvent event;
        QString wireName;
        QJsonObject properties;
    };
    // The prompt id is matched with its case: "summary" goes out as it is, while "Summary" and
    // "custom-6F1C..." both become "custom", so text or ids belonging to the user never leave in
    // the event. An empty style argument is sent as "standard".
    const Case cases[] = {
        { "a built-in prompt", AnalyticsEvent::promptRun(u"summary"_s, AnswerStyle::formal), u"prompt_run"_s,
            { { u"prompt"_s, u"summary"_s }, { u"style"_s, u"formal"_s } } },
        { "the user's own prompt", AnalyticsEvent::promptRun(u"custom-6F1C2C1E-0B8B-4C57-9E0A-3B1E0F6D2A11"_s, {}),
            u"prompt_run"_s, { { u"prompt"_s, u"custom"_s }, { u"style"_s, u"standard"_s } } },
        { "an id that only looks built in", AnalyticsEvent::promptRun(u"Summary"_s, AnswerStyle::concise),
            u"prompt_run"_s, { { u"prompt"_s, u"custom"_s }, { u"style"_s, u"concise"_s } } },
        { "the first assistant use", AnalyticsEvent::firstAIAction(), u"first_ai_action"_s, {} },
        { "the first answer", AnalyticsEvent::firstOptionalAIResult(), u"first_optional_ai_result"_s, {} },
        { "the settings window", AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::settings), u"surface_opened"_s,
            { { u"surface"_s, u"settings"_s } } },
        { "the panel walkthrough", AnalyticsEvent::surfaceOpened(AnalyticsEvent::Surface::onboarding),
            u"surface_opened"_s, { { u"surface"_s, u"onboarding"_s } } },
        { "a permission",
            AnalyticsEvent::permissionResult(
                AnalyticsEvent::PermissionKind::systemAudio, AnalyticsEvent::PermissionOutcome::undetermined),
            u"permission_result"_s, { { u"permission"_s, u"system_audio"_s }, { u"status"_s, u"undetermined"_s } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.name(), c.wireName);
        EXPECT_EQ(c.event.wireProperties(), c.properties);
    }
}

class FunnelTrackerTest : public testing::Test
{
protected:
    // Points the route at the loopback server and at storage owned by the fixture, so the sends
    // touch neither a real backend nor the machine's keychain.
    FunnelTrackerTest()
    {
        route.baseURL = server.url().toString();
        route.session = &network;
        route.keychain = keychain;
    }
    // The scope is closed here, while the server, network and keychain are still alive, because
    // sends started in it use them. The credential cache outlives the fixture, so the session is
    // cleared to keep one test's user id out of the next.
    ~FunnelTrackerTest() override
    {
        scope.close();
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    // ASSERT_TRUE returns from this helper only: an invalid handle records a failure and skips the
    // wait, but the calling test runs on. Callers that index into the requests therefore assert
    // the count first.
    void waitFor(const AnyTaskHandle &handle)
    {
        ASSERT_TRUE(handle.isValid()) << "a send was started";
        runAsync(handle.wait());
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    UserDefaults defaults = UserDefaults::inMemory();
    FunnelTracker::Route route;
    // Declared last and so destroyed first, ahead of everything its tasks refer to.
    TaskScope scope;
};

TEST_F(FunnelTrackerTest, aMilestoneIsSentOnceAndNotAtAllWhileTheUserOptedOut)
{
    const QString flag = u"funnel.fired.first_ai_action"_s;
    // Queued for one request: the first real send fails with a 500, which lets the test show that
    // the once-flag does not depend on success.
    server.enqueue("POST", "/api/funnel", Response(500));
    defaults.setBool(u"funnel.optOut"_s, true);

    // An invalid handle means that no send was started. Both ways of tracking have to respect the
    // opt-out, and the flag must stay unset, or the milestone would be lost when the user opts
    // back in.
    EXPECT_FALSE(FunnelTracker::trackOnce(scope, AnalyticsEvent::firstAIAction(), defaults, route).isValid());
    EXPECT_FALSE(FunnelTracker::track(scope, AnalyticsEvent::firstAIAction(), defaults, route).isValid());
    EXPECT_FALSE(defaults.contains(flag)) << "the opt-out leaves the once-flag unset";

    defaults.setBool(u"funnel.optOut"_s, false);
    waitFor(FunnelTracker::trackOnce(scope, AnalyticsEvent::firstAIAction(), defaults, route));
    EXPECT_EQ(defaults.boolean(flag), true);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(bodyOf(server.requests().at(0)).value(u"stage"_s), u"first_ai_action"_s);

    EXPECT_FALSE(FunnelTracker::trackOnce(scope, AnalyticsEvent::firstAIAction(), defaults, route).isValid())
        << "a failed first send is not repeated";
    // The 500 has been used up and no reply is set for this request; only its arrival counts.
    waitFor(FunnelTracker::trackOnce(scope, AnalyticsEvent::firstOptionalAIResult(), defaults, route));
    EXPECT_EQ(server.requestCount(), 2) << "another milestone has its own flag";
}

TEST_F(FunnelTrackerTest, anEventCarriesTheInstallIdTheConsentAndWithConsentTheAccountsUserId)
{
    // A standing reply, unlike the queued one above, so it answers both posts of this test.
    server.on("POST", "/api/funnel", Response(204));
    KestromSession session;
    session.accessToken = u"at-1"_s;
    session.userID = u"u-42"_s;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    Config::credentialCache().setKestromSession(session);

    // The consent key has not been written yet, so this post also covers the default, which is no
    // consent.
    waitFor(FunnelTracker::track(scope, AnalyticsEvent::promptRun(u"risks"_s, AnswerStyle::concise), defaults, route));
    defaults.setBool(u"analytics.thirdPartyConsent"_s, true);
    waitFor(FunnelTracker::track(scope, AnalyticsEvent::firstAIAction(), defaults, route));

    ASSERT_EQ(server.requestCount(), 2);
    // Read after the sends from the same keychain and defaults, so it must give back the id the
    // tracker already used; a new id for each event would fail here.
    const QString anonId = Config::deviceId(*keychain, defaults);
    const QJsonObject withoutConsent = bodyOf(server.requests().at(0));
    // Comparing the whole object proves that no "userId" key is present, although a session with a
    // user id is cached.
    EXPECT_EQ(withoutConsent,
        (QJsonObject { { u"stage"_s, u"prompt_run"_s }, { u"anonId"_s, anonId },
            { u"props"_s, QJsonObject { { u"prompt"_s, u"risks"_s }, { u"style"_s, u"concise"_s } } },
            { u"consent"_s, false } }));
    const QJsonObject withConsent = bodyOf(server.requests().at(1));
    EXPECT_EQ(withConsent.value(u"consent"_s), true);
    EXPECT_EQ(withConsent.value(u"userId"_s), u"u-42"_s);
    EXPECT_EQ(withConsent.value(u"props"_s), QJsonObject()) << "an event without properties posts an empty object";
}

TEST_F(FunnelTrackerTest, sendPostsToTheFunnelPathAndIsTrueOnlyForA2xxAnswer)
{
    const QString base = server.url().toString(); // ends in "/"
    struct Case
    {
        const char *name;
        QString baseURL;
        // Empty where no request may reach the server; the expected request count is derived from
        // it.
        std::optional<Response> answer;
        bool sent;
    };
    const Case cases[] = {
        { "no content, one trailing slash and blanks around", u"  "_s + base + u" \n"_s, Response(204), true },
        { "without a slash", base.chopped(1), Response(200), true },
        { "a refusal", base, Response(400), false },
        { "a server failure", base, Response(500), false },
        { "no connection", u"http://127.0.0.1:1"_s, std::nullopt, false },
        { "a blank base URL", u" \n\t"_s, std::nullopt, false },
        { "an unusable base URL", u"not a url"_s, std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so arrivals are counted relative to this number.
        const int before = server.requestCount();
        if (c.answer)
            server.enqueue("POST", "/api/funnel", *c.answer);
        // A user id is passed although consent is false; the body check below expects it to be
        // left out.
        const bool sent = runAsync(
            FunnelTracker::send(TaskContext(), u"app_open"_s, {}, c.baseURL, u"anon-1"_s, false, u"u-1"_s, network));
        EXPECT_EQ(sent, c.sent);
        // Has to be an ASSERT: with no new arrival, the last request read below would belong to an
        // earlier case, or the list would be empty.
        ASSERT_EQ(server.requestCount(), before + (c.answer ? 1 : 0));
        if (!c.answer)
            continue;
        const RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/funnel");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(bodyOf(request),
            (QJsonObject { { u"stage"_s, u"app_open"_s }, { u"anonId"_s, u"anon-1"_s }, { u"props"_s, QJsonObject() },
                { u"consent"_s, false } }))
            << "no user id without consent";
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
