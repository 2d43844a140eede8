// The meeting reminders' polling over loopback peers playing Google's token and Calendar
// endpoints and Microsoft's token and Graph endpoints, paced by the store's manual clock.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallDetection/CallDetection.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Context/EventPrepStore.h"
#include "Detection/MeetingReminderScheduler.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/CalendarService.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Integrations/MicrosoftGraphService.h"
#include "Persistence/SessionStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/CapturedLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// Carries just the fields a start-only event needs. A test that needs an end or attendees builds
// its JSON itself. Qt::ISODate writes whole seconds, so a start that is later compared with the
// parsed one must not carry milliseconds.
QByteArray googleEvents(const QList<std::tuple<QString, QString, QDateTime>> &events)
{
    QJsonArray items;
    for (const auto &[id, title, start] : events)
        items.append(QJsonObject { { u"id"_s, id }, { u"summary"_s, title },
            { u"start"_s, QJsonObject { { u"dateTime"_s, start.toString(Qt::ISODate) } } } });
    return QJsonDocument(QJsonObject { { u"items"_s, items } }).toJson();
}

// Graph names the fields differently (`value`, `subject`) and splits the time from its zone. The
// time string has no offset, so it has to be converted to UTC first to agree with the `timeZone`
// field. The seven zeros are literal characters of the format, not the fraction of `start`.
QByteArray outlookEvents(const QList<std::tuple<QString, QString, QDateTime>> &events)
{
    QJsonArray items;
    for (const auto &[id, title, start] : events)
        items.append(QJsonObject { { u"id"_s, id }, { u"subject"_s, title },
            { u"start"_s,
                QJsonObject { { u"dateTime"_s, start.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.0000000"_s) },
                    { u"timeZone"_s, u"UTC"_s } } } });
    return QJsonDocument(QJsonObject { { u"value"_s, items } }).toJson();
}

// Wires the store to the loopback server and to an in-memory reminder list. A test connects the
// accounts, sets the answers, optionally arms a `during…` hook, runs pass(), then compares
// upcomingIDs() with `pending`, which holds what the scheduler did with that list.
class ReminderPolling : public GoogleWorkspaceFixture
{
protected:
    ReminderPolling()
    {
        AppStateDependencies dependencies = googleDependencies();
        // The real service code still builds the request and parses the answer; just the base
        // address, the network and the present moment are swapped. The token is recorded before
        // the request goes out, so a read that then fails is counted too.
        dependencies.googlePrepMeetingsReader = [this](TaskContext context, QString token, double horizon,
                                                    int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            googleReads.append(token);
            // EXPECT and not ASSERT: the ASSERT macros contain a plain `return`, which a coroutine
            // cannot have.
            EXPECT_EQ(horizon, 86'400);
            EXPECT_EQ(maxResults, 25);
            // The exchange empties the hook before it runs, so it fires on one read and later
            // passes go undisturbed. By now the token has been obtained and the calendar request
            // not yet sent, so the hook acts between the token step and the answer.
            if (const auto hook = std::exchange(duringGoogleRead, {}))
                hook();
            co_return co_await CalendarService::upcomingEvents(
                context, token, horizon, maxResults, network, server.url(""), clock.now());
        };
        dependencies.microsoftPrepMeetingsReader = [this](TaskContext context, QString token, double horizon,
                                                       int maxResults) -> QCoro::Task<QList<UpcomingMeeting>> {
            outlookReads.append(token);
            if (const auto hook = std::exchange(duringOutlookRead, {}))
                hook();
            co_return co_await MicrosoftGraphService::upcomingEvents(
                context, token, horizon, maxResults, network, server.url(""), clock.now());
        };
        // Sends the token refresh to the loopback server as well, where tests answer it under
        // /common/oauth2/v2.0/token.
        dependencies.microsoftAuthority = server.url("");
        dependencies.microsoftClientIDOverride = u"ms-client"_s;
        // Everything below works on the rebuilt store; a scheduler or setting applied through
        // `state` before this line would not be sure to reach it.
        rebuildStore(std::move(dependencies));
        seam::setReminderScheduler(*state, std::make_shared<MeetingReminderScheduler>(reminders(), &clock));
        UserDefaults &defaults = state->userDefaults();
        defaults.setBool(u"reminders.enabled"_s, true);
        defaults.setInteger(u"reminders.minutes"_s, 10);
        // Starts each test without a Microsoft scope version; connectMicrosoft() sets it to 1.
        defaults.removeObject(u"microsoft.scopeVersion"_s);
    }
    // The store belongs to a base class and so outlives the members declared here, while the
    // readers and the reminder backend capture `this`. The polling has to end in this body, where
    // the hooks and `pending` still exist.
    ~ReminderPolling() override
    {
        if (state)
            state->callDetection().setMeetingRemindersEnabled(false);
        // Lets work that is already queued run while those members are alive.
        QCoreApplication::processEvents();
    }

    // A notification centre made of `pending` alone: nothing counts as delivered, and permission
    // is granted. `add` does not look for an identifier it already holds, so a reminder added
    // twice shows up as a larger `pending.size()`.
    MeetingReminderScheduler::Backend reminders()
    {
        MeetingReminderScheduler::Backend backend;
        backend.authorizationStatus = [this](TaskContext) -> QCoro::Task<NotificationAuthorizationStatus> {
            // The scheduler's question about permission is the moment a test can act during the
            // hand-over. The store has published the new meeting list by then, but the pass has
            // not ended.
            if (const auto hook = std::exchange(duringHandOver, {}))
                hook();
            co_return NotificationAuthorizationStatus::authorized;
        };
        backend.pendingRequestIDs = [this](TaskContext) -> QCoro::Task<QStringList> { co_return pending; };
        backend.deliveredNotificationIDs = [](TaskContext) -> QCoro::Task<QStringList> { co_return QStringList(); };
        backend.add = [this](TaskContext, NotificationRequest request) -> QCoro::Task<void> {
            pending.append(request.identifier);
            co_return;
        };
        backend.removePending = [this](const QStringList &ids) {
            for (const QString &id : ids)
                pending.removeAll(id);
        };
        backend.removeDelivered = [](const QStringList &) {};
        return backend;
    }

    // Leaves a complete calendar grant: services, tokens, scope version and the connected flag.
    // `secondsLeft` is the access token's remaining life on the manual clock and decides the path
    // taken: with 3600 the pass reads with "ms-old", with 30 or less in these tests it refreshes
    // first.
    void connectMicrosoft(qint64 secondsLeft = 3600)
    {
        state->userDefaults().setStringList(u"microsoft.grantedServices"_s, { u"calendar"_s });
        MicrosoftGrantStore::setTokens(
            MicrosoftTokens { u"ms-old"_s, u"ms-refresh"_s, clock.now().addSecs(secondsLeft) }, *grantKeychain);
        // Without this the granted services read as empty, whatever list is stored.
        state->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
        seam::setMicrosoftConnected(*state, true);
    }
    // A later call replaces the earlier answer, which is how a test changes the calendar between
    // two passes.
    void answerGoogle(const QByteArray &json, int status = 200)
    {
        server.on("GET", "/calendar/v3/calendars/primary/events", Response::json(json, status));
    }
    void answerOutlook(const QByteArray &json, int status = 200)
    {
        server.on("GET", "/v1.0/me/calendarView", Response::json(json, status));
    }
    // Runs a single pass to its end, the hand-over to the scheduler included, with no polling loop
    // and no clock movement. Results can therefore be checked directly afterwards, without
    // waitUntil.
    void pass() { runAsync(state->callDetection().syncReminders(state->lifetime())); }
    // Keeps the list's own order, so comparing the result also checks how the meetings are sorted.
    QStringList upcomingIDs() const
    {
        QStringList ids;
        for (const UpcomingMeeting &meeting : state->contextState().upcomingMeetings.value())
            ids.append(meeting.id);
        return ids;
    }
    // Changes the signed-in session in the credential cache, outside the store. A test that wants
    // to switch a second time must first set the session back to std::nullopt, or "user-2" would
    // replace itself.
    void switchAccount() { Config::credentialCache().setKestromSession(account(u"user-2"_s)); }

    QNetworkAccessManager network;
    // One entry per read, holding the token it used: the size counts the reads, the text shows
    // whether a refresh came first.
    QStringList googleReads;
    QStringList outlookReads;
    QStringList pending;
    std::function<void()> duringGoogleRead;
    std::function<void()> duringOutlookRead;
    // While the scheduler takes the merged list.
    std::function<void()> duringHandOver;
    // Computed once when the fixture is built; advancing the clock later does not move it.
    QDateTime inAnHour = clock.now().addSecs(3600);
};

TEST_F(ReminderPolling, PollsOnlyWhileRemindersAreOnAndGoogleCalendarIsGrantedAboveScopeVersionSeven)
{
    answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, inAnHour } }));
    // Both calendars can answer from the start, so an empty list further down means that nobody
    // asked, not that nothing was there.
    answerOutlook(outlookEvents({ { u"o1"_s, u"Outlook only"_s, inAnHour.addSecs(600) } }));

    // Microsoft 365 alone never polls.
    connectMicrosoft();
    state->callDetection().applyReminderSettings();
    EXPECT_FALSE(state->contextState().remindersTask);
    // Scope version 7 does not either.
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s }, 7);
    state->callDetection().applyReminderSettings();
    EXPECT_FALSE(state->contextState().remindersTask);
    EXPECT_TRUE(upcomingIDs().isEmpty());

    // With 8 the first pass runs at once.
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s }, 8);
    state->callDetection().applyReminderSettings();
    // The loop runs as its own task, so its results are waited for, unlike those of pass().
    ASSERT_TRUE(waitUntil([&] { return upcomingIDs().size() == 2; }));
    EXPECT_EQ(upcomingIDs(), (QStringList { u"g1"_s, u"o1"_s }));
    EXPECT_EQ(googleReads, QStringList { u"g-access"_s });
    EXPECT_EQ(outlookReads, QStringList { u"ms-old"_s });
    // The reminders are handed over after the list is published, so they need a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return pending.size() == 2; }));

    // The next pass comes 300 seconds later, not before.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
    // The wait above matters: time may move only once the loop is asleep, or its 300 seconds would
    // be counted from the later time. 299 seconds leave it sleeping, and the one second below
    // completes the interval.
    clock.advance(299s);
    QCoreApplication::processEvents();
    EXPECT_EQ(googleReads.size(), 1);
    // Google's calendar is emptied between the passes so that the second one is visible in the
    // list: "g1", "o1" becomes "o1".
    answerGoogle(googleEvents({}));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return googleReads.size() == 2 && upcomingIDs() == QStringList { u"o1"_s }; }));

    // Off: no loop, no list, no reminder left.
    state->callDetection().setMeetingRemindersEnabled(false);
    EXPECT_FALSE(state->contextState().remindersTask);
    EXPECT_TRUE(upcomingIDs().isEmpty());
    // The list is cleared at once, but the reminders are withdrawn by a task, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return pending.isEmpty(); }));
    EXPECT_FALSE(state->contextState().lastError.value());
}

TEST_F(ReminderPolling, BothCalendarsAreMergedAndAPassWithoutAnyAnswerKeepsTheList)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    connectMicrosoft();
    // The same meeting in both calendars, the Google copy 30 seconds earlier: kept once.
    answerGoogle(googleEvents({ { u"g1"_s, u"Weekly  Sync"_s, inAnHour } }));
    // "o1" folds into "g1" although its case and spacing differ and it starts 30 seconds later.
    // "o2" has another title and starts 61 seconds after "g1", so it stays, and the merged list is
    // "g1", "o2".
    answerOutlook(outlookEvents(
        { { u"o1"_s, u"weekly sync"_s, inAnHour.addSecs(30) }, { u"o2"_s, u"Later"_s, inAnHour.addSecs(61) } }));
    pass();
    EXPECT_EQ(upcomingIDs(), (QStringList { u"g1"_s, u"o2"_s }));
    // One reminder per merged meeting; the Outlook copy that was folded away gets none.
    EXPECT_EQ(pending.size(), 2);

    // Google fails: the list is Outlook's alone.
    CapturedLog log;
    answerGoogle("{}", 500);
    pass();
    // "o1" appears now because there is no Google copy left to absorb it.
    EXPECT_EQ(upcomingIDs(), (QStringList { u"o1"_s, u"o2"_s }));
    EXPECT_TRUE(log.text().contains(u"reminder sync skipped — "_s)) << qPrintable(log.text());

    // Neither answers: the list stays.
    answerOutlook("{}", 503);
    // With no answer from either side the pass cannot tell an empty day from an outage, so it
    // leaves the last known list standing.
    pass();
    EXPECT_EQ(upcomingIDs(), (QStringList { u"o1"_s, u"o2"_s }));
    EXPECT_TRUE(log.text().contains(u"Outlook calendar skipped — "_s)) << qPrintable(log.text());
    EXPECT_FALSE(state->contextState().lastError.value()) << "a background pass shows nothing";

    // An empty Google calendar with Outlook unavailable empties the list.
    answerGoogle(googleEvents({}));
    // A successful answer with no events is still an answer. One calendar replying "nothing" is
    // enough to replace the list, in contrast to the pass before, where both had failed.
    seam::setMicrosoftConnected(*state, false);
    pass();
    EXPECT_TRUE(upcomingIDs().isEmpty());
    // The reminders follow the list: once it is empty, those scheduled by the earlier passes are
    // withdrawn.
    EXPECT_TRUE(pending.isEmpty());
}

TEST_F(ReminderPolling, OutlookTokensAreRefreshedAndStoredAndARevokedGrantDisconnectsQuietly)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    // "ms-old" still has 30 seconds to live, yet the pass refreshes it ahead of the read.
    connectMicrosoft(/*secondsLeft=*/30);
    answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, inAnHour } }));
    answerOutlook(outlookEvents({ { u"o1"_s, u"Review"_s, inAnHour.addSecs(600) } }));
    server.on("POST", "/common/oauth2/v2.0/token", Response::json(R"({"access_token":"ms-new","expires_in":3600})"));
    pass();
    // A single entry: the ageing token was never tried on the calendar first.
    EXPECT_EQ(outlookReads, QStringList { u"ms-new"_s });
    // Writes to the keychain may still be under way when the pass returns, so they are settled
    // before the stored tokens are read.
    seam::settleMicrosoftKeychain(*state);
    EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain)->accessToken, u"ms-new"_s);
    // The token answer above holds no refresh token. The old one has to be kept, or the next
    // refresh would have nothing to send.
    EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain)->refreshToken, u"ms-refresh"_s);

    // Expired again, and refused as revoked: Microsoft 365 is disconnected, Google still read.
    MicrosoftGrantStore::setTokens(
        MicrosoftTokens { u"ms-new"_s, u"ms-refresh"_s, clock.now().addSecs(10) }, *grantKeychain);
    server.on("POST", "/common/oauth2/v2.0/token",
        Response::json(R"({"error":"invalid_grant","error_description":"AADSTS70008"})", 400));
    CapturedLog log;
    pass();
    EXPECT_FALSE(state->contextState().microsoftConnected.value());
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
    // Losing Microsoft 365 in mid-pass does not abort the pass; Google's meetings still make up
    // the list.
    EXPECT_EQ(upcomingIDs(), QStringList { u"g1"_s });
    EXPECT_TRUE(log.text().contains(u"Microsoft 365 access expired — reconnect in Settings."_s));
    EXPECT_FALSE(state->contextState().lastError.value()) << "a background pass shows nothing";

    // Asked for by the user (not by the pass), the same refusal is shown.
    connectMicrosoft(10);
    // The refusal above removed the grant, so it is set up again, with 10 seconds left to force
    // another refresh. The direct call yields no token, as in the pass, but here the message
    // reaches `lastError`.
    const std::optional<QString> token = runAsync(state->microsoftGrant().freshAccessToken(state->lifetime()));
    EXPECT_FALSE(token);
    EXPECT_EQ(state->contextState().lastError.value(), u"Microsoft 365 access expired — reconnect in Settings."_s);
}

// Only an answer that refuses the grant or the app disconnects Microsoft 365; a refresh that gets
// any other answer keeps the grant and says what happened.
TEST_F(ReminderPolling, OnlyARefusalOfTheGrantOrTheAppDisconnectsAndAnyOtherAnswerKeepsTheGrant)
{
    // `kept` drives every check in the loop. A text means the grant survives and `lastError` is
    // exactly that text; none means the tokens are gone and the usual "access expired" message is
    // shown. The HTTP status alone does not decide: of the two 400 answers,
    // temporarily_unavailable keeps the grant and unauthorized_client ends it.
    const struct
    {
        const char *name;
        Response answer;
        // What the user reads when the grant is kept; none when it ended.
        std::optional<QString> kept;
    } cases[] = {
        { "rate limited", Response(429).header("Retry-After", "90"),
            u"Microsoft is limiting sign-in requests (HTTP 429). Try again in 90 seconds."_s },
        { "request timeout", Response(408), u"Microsoft took too long to answer (HTTP 408). Try again."_s },
        { "a portal's redirect", Response(302).header("Location", "http://portal.example/"),
            u"Microsoft sent the request on to another page (HTTP 302) instead of answering it, as a network's "
            u"sign-in page does. If the network asks you to sign in, do that, then try again."_s },
        { "a portal's page", Response(200).header("Content-Type", "text/html").body("<html>Captive</html>"),
            u"Microsoft answered with a web page instead of a sign-in answer, as a network's sign-in page does. If "
            u"the network asks you to sign in, do that, then try again."_s },
        { "temporarily unavailable", Response::json(R"({"error":"temporarily_unavailable"})", 400),
            u"Microsoft is not answering right now (temporarily_unavailable). Try again later."_s },
        { "invalid client", Response::json(R"({"error":"invalid_client","error_description":"AADSTS7000215"})", 401),
            std::nullopt },
        { "unauthorized client", Response::json(R"({"error":"unauthorized_client"})", 400), std::nullopt },
        { "a 401 of the token endpoint", Response(401), std::nullopt },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Connects afresh for each case, since a refusal in an earlier one has removed the grant.
        // 20 seconds left make the call go to the token endpoint.
        connectMicrosoft(20);
        // Without this a message left by the previous case could pass for this one's.
        seam::setLastError(*state, std::nullopt);
        server.on("POST", "/common/oauth2/v2.0/token", test.answer);

        EXPECT_FALSE(runAsync(state->microsoftGrant().freshAccessToken(state->lifetime())));
        seam::settleMicrosoftKeychain(*state);
        // The flag in the store and the tokens in the keychain must agree; one without the other
        // would be half a disconnect.
        EXPECT_EQ(state->contextState().microsoftConnected.value(), test.kept.has_value());
        EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain).has_value(), test.kept.has_value());
        EXPECT_EQ(state->contextState().lastError.value(),
            test.kept.value_or(u"Microsoft 365 access expired \u2014 reconnect in Settings."_s));
    }
}

TEST_F(ReminderPolling, TheGrantedServicesAreTheStoredRequestableOnesAndADisconnectClearsTheStoredGrant)
{
    using S = MicrosoftService;
    UserDefaults &defaults = state->userDefaults();
    connectMicrosoft();
    // Four names go in and two come out: "teamsChat" and "bogus" are dropped without failing the
    // rest of the list.
    defaults.setStringList(u"microsoft.grantedServices"_s, { u"mail"_s, u"teamsChat"_s, u"calendar"_s, u"bogus"_s });
    EXPECT_EQ(state->microsoftGrant().grantedServices(), (QSet<S> { S::calendar, S::mail }));
    defaults.setInteger(u"microsoft.scopeVersion"_s, 0);
    EXPECT_TRUE(state->microsoftGrant().grantedServices().isEmpty()) << "an older grant grants nothing";

    // A grant stored before the services moved to the settings: its keychain row is not read on
    // demand (the launch moves it into the settings), and a disconnect removes it.
    connectMicrosoft();
    // connectMicrosoft() has just put the scope version back to 1, so the empty result below comes
    // from the missing settings row and not from an old version.
    defaults.removeObject(u"microsoft.grantedServices"_s);
    grantKeychain->set(R"(["calendar"])", u"microsoft.grantedServices"_s);
    EXPECT_TRUE(state->microsoftGrant().grantedServices().isEmpty());

    // Fills in what a disconnect has to clear, together with the one thing it must leave alone,
    // the user's selection of services.
    MicrosoftGrantStore::setEnabledServices({ S::files }, defaults);
    MicrosoftGrantStore::setAccountKind(MicrosoftAccountKind::workOrSchool, defaults);
    defaults.setStringList(u"microsoft.grantedServices"_s, { u"calendar"_s });
    seam::setMicrosoftConsentRequired(*state, true);
    seam::setMicrosoftConnectionError(*state, u"Microsoft refused this consent."_s);
    state->microsoftGrant().disconnect();
    // The store's flags change within the call itself; the keychain is checked after it has been
    // settled.
    EXPECT_FALSE(state->contextState().microsoftConnected.value());
    EXPECT_FALSE(state->contextState().microsoftConsentRequired.value());
    EXPECT_FALSE(state->contextState().microsoftConnectionError.value());
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(defaults));
    EXPECT_EQ(defaults.integer(u"microsoft.scopeVersion"_s), 0);
    EXPECT_TRUE(MicrosoftGrantStore::grantedServices(defaults).isEmpty());
    // Reads the keychain row, not the settings. Left behind, the old row could be taken up as a
    // grant again by the launch that moves it into the settings.
    EXPECT_EQ(MicrosoftGrantStore::grantedServices(*grantKeychain), QSet<S>());
    EXPECT_EQ(MicrosoftGrantStore::accountKind(defaults), MicrosoftAccountKind::unknown);
    EXPECT_EQ(MicrosoftGrantStore::enabledServices(defaults), QSet<S> { S::files }) << "the selection stays";
}

TEST_F(ReminderPolling, AnAccountSwitchDuringAnyWaitDropsThePassAndAGrantEndedMidReadDropsItsMeetings)
{
    // `arm` plants the account switch at one particular wait: the refresh cases replace a token
    // handler, the read cases set a one-shot hook.
    struct Case
    {
        const char *during;
        std::function<void()> arm;
    };
    const QList<Case> cases {
        { "the Google token refresh",
            [this] {
                // Switches the account while the store waits for this answer, then replies with a
                // valid token. Nothing fails on the network, so the switch is the only reason left
                // for dropping the pass.
                server.on("POST", "/token", [this](const RecordedRequest &) {
                    switchAccount();
                    return Response::json(R"({"access_token":"g-new","expires_in":3600})");
                });
            } },
        { "the Google read", [this] { duringGoogleRead = [this] { switchAccount(); }; } },
        { "the Microsoft token refresh",
            [this] {
                server.on("POST", "/common/oauth2/v2.0/token", [this](const RecordedRequest &) {
                    switchAccount();
                    return Response::json(R"({"access_token":"ms-new","expires_in":3600})");
                });
            } },
        { "the Outlook read", [this] { duringOutlookRead = [this] { switchAccount(); }; } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.during);
        // The case before left "user-2" signed in. Starting from that session, the next switch
        // would change nothing.
        Config::credentialCache().setKestromSession(std::nullopt);
        // Both tokens are short-lived in every case, so each pass goes through all four waits,
        // whichever one is armed.
        connectGoogle(tokens(u"g-access"_s, 30), std::nullopt, { u"calendar"_s });
        connectMicrosoft(30);
        // Puts the plain token answers back over a handler that switches accounts, left by an
        // earlier case.
        server.on("POST", "/token", Response::json(R"({"access_token":"g-new","expires_in":3600})"));
        server.on(
            "POST", "/common/oauth2/v2.0/token", Response::json(R"({"access_token":"ms-new","expires_in":3600})"));
        answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, inAnHour } }));
        answerOutlook(outlookEvents({ { u"o1"_s, u"Review"_s, inAnHour.addSecs(600) } }));
        // A pass that went through would replace this entry with "g1" and "o1", so finding
        // "before" afterwards shows that the whole result was dropped.
        seam::setUpcomingMeetings(*state, { UpcomingMeeting { u"before"_s, u"Before"_s, inAnHour, {}, {} } });
        // Has to follow the plain answers above, which would otherwise overwrite the armed
        // handler.
        test.arm();
        pass();
        EXPECT_EQ(upcomingIDs(), QStringList { u"before"_s });
    }

    // Microsoft 365 disconnected during the Outlook read: its meetings are not this grant's.
    Config::credentialCache().setKestromSession(std::nullopt);
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    connectMicrosoft();
    // The calendar answers from the loop are still registered, so Outlook does return "o1" after
    // the disconnect. It is dropped when the result comes back, while Google's half of the same
    // pass is kept.
    duringOutlookRead = [this] { state->microsoftGrant().disconnect(); };
    pass();
    EXPECT_EQ(upcomingIDs(), QStringList { u"g1"_s });
}

TEST_F(ReminderPolling, AnAccountSwitchWhileTheRemindersAreHandedOverLeavesThePreparedOfferAsItWas)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    const QDateTime soon = clock.now().addSecs(600);
    answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, soon } }));
    // Bound to the event by the same identifier, title and start that the calendar returns, so the
    // first pass finds it and offers it as ready.
    const EventContextBinding prepared { QUuid::createUuid(), u"g1"_s, u"Planning"_s, soon, QUuid::createUuid(), false,
        clock.now() };
    EventPrepStore::save({ prepared }, u"local"_s, state->userDefaults());
    // The bindings were written to the settings behind the store's back; it has to load them
    // before the pass.
    state->eventPrep().reloadEventBindings();
    pass();
    ASSERT_EQ(state->contextState().prepOffer.value().kind, EventPrepMatcher::Offer::Kind::ready);

    // Moved two hours on, read, and the account changes while the reminders are handed over: the
    // list is the new one, but nothing is offered from it under the new account.
    answerGoogle(googleEvents({ { u"g1"_s, u"Planning"_s, soon.addSecs(7200) } }));
    duringHandOver = [this] { switchAccount(); };
    pass();
    // The hook is emptied when it fires, so an empty one proves that the switch happened during
    // this pass.
    EXPECT_FALSE(duringHandOver) << "the hand-over ran";
    EXPECT_EQ(state->contextState().upcomingMeetings.value().first().start, soon.addSecs(7200));
    // The offer is worked out after the hand-over, and that step is skipped once the account has
    // changed. The one from the first pass stays, although the list already shows the start two
    // hours later.
    EXPECT_EQ(state->contextState().prepOffer.value().kind, EventPrepMatcher::Offer::Kind::ready);
}

TEST_F(ReminderPolling, APassBriefsTheNextMeetingWithAttendees)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    const QDateTime soon = clock.now().addSecs(20 * 60);
    // Built by hand because googleEvents() writes neither an end nor attendees, and this test is
    // about a meeting that has them.
    QJsonObject event { { u"id"_s, u"g1"_s }, { u"summary"_s, u"Acme weekly sync"_s },
        { u"start"_s, QJsonObject { { u"dateTime"_s, soon.toString(Qt::ISODate) } } },
        { u"end"_s, QJsonObject { { u"dateTime"_s, soon.addSecs(1800).toString(Qt::ISODate) } } },
        { u"attendees"_s, QJsonArray { QJsonObject { { u"email"_s, u"a@acme.com"_s } } } } };
    answerGoogle(QJsonDocument(QJsonObject { { u"items"_s, QJsonArray { event } } }).toJson());
    // An earlier call the brief recalls for that meeting.
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = u"Acme roadmap"_s;
    call.startedAt = clock.now().addDays(-7);
    call.savedAt = call.startedAt.addSecs(1800);
    // Files the call under the current owner, so that it belongs to the history this store lists.
    call.ownerAccountID = state->accountScope().historyOwnerID();
    call.entries.append(TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"We moved the Acme weekly launch to May."_s, call.startedAt));
    state->savedCalls().sessionStore()->save(call);
    state->savedCalls().reload();
    // Reloading finishes later. A pass started before the call is listed could not draw on it for
    // the brief.
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().isListed(); }));
    pass();
    EXPECT_EQ(upcomingIDs(), QStringList { u"g1"_s });
    // Briefs are keyed by the meeting's identifier.
    EXPECT_TRUE(state->contextState().meetingBriefs.value().contains(u"g1"_s));
}

TEST_F(ReminderPolling, APassOffersTheAttendeesCompaniesForTheGlossaryOncePerCompany)
{
    connectGoogle(tokens(u"g-access"_s), std::nullopt, { u"calendar"_s });
    state->userDefaults().setString(u"transcription.glossary"_s, u"Initech"_s);
    // `minutes` counts from the manual clock's present; every meeting lasts half an hour.
    const auto meeting = [&](const QString &id, const QString &title, int minutes, const QStringList &emails) {
        QJsonArray attendees;
        for (const QString &email : emails)
            attendees.append(QJsonObject { { u"email"_s, email } });
        const QDateTime start = clock.now().addSecs(minutes * 60);
        return QJsonObject { { u"id"_s, id }, { u"summary"_s, title },
            { u"start"_s, QJsonObject { { u"dateTime"_s, start.toString(Qt::ISODate) } } },
            { u"end"_s, QJsonObject { { u"dateTime"_s, start.addSecs(1800).toString(Qt::ISODate) } } },
            { u"attendees"_s, attendees } };
    };
    // acme-labs.com becomes "Acme Labs" and globex.io becomes "Globex". gmail.com and initech.com
    // give nothing, and the second acme-labs.com address adds no further term.
    answerGoogle(QJsonDocument(
        QJsonObject { { u"items"_s,
            QJsonArray { meeting(u"g1"_s, u"Acme pricing"_s, 30, { u"dana@acme-labs.com"_s, u"me@gmail.com"_s }),
                meeting(u"g2"_s, u"Vendor sync"_s, 90,
                    { u"lee@acme-labs.com"_s, u"ann@initech.com"_s, u"bo@globex.io"_s }) } } })
                     .toJson());
    pass();
    ASSERT_EQ(upcomingIDs(), (QStringList { u"g1"_s, u"g2"_s }));
    const QList<ConnectedGlossarySuggestion> offered = state->contextState().connectedGlossarySuggestions.value();
    QStringList terms;
    for (const ConnectedGlossarySuggestion &suggestion : offered)
        terms.append(suggestion.term);
    // A public mail service names no company; one already in the glossary is not offered again.
    EXPECT_EQ(terms, (QStringList { u"Acme Labs"_s, u"Globex"_s }));
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].reason, u"Attendee company on Acme pricing"_s) << "the first meeting naming it";
    // "Vendor sync" also has an Acme Labs attendee but is not added as a source; the suggestion
    // keeps the meeting that named the company first.
    EXPECT_EQ(offered[0].sources, QStringList { u"Acme pricing"_s });
    EXPECT_EQ(offered[1].reason, u"Attendee company on Vendor sync"_s);

    // The calendar answer is unchanged, so this pass finds the same two companies again.
    pass();
    EXPECT_EQ(state->contextState().connectedGlossarySuggestions.value().size(), 2) << "a later pass adds no copy";
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
