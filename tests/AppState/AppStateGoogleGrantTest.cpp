/*
 * Follows a stored Google grant from its connection through refresh to its end, against a loopback
 * server that answers for the token endpoint. A test installs a grant, asks for a usable one or
 * clears it, then compares the cached grant, the published connection state, the error texts and
 * the refresh tokens that were revoked. Leases taken before a change show whether earlier work
 * still counts as current. The closing tests clear Google's state while a model reply is held
 * open, so its late text arrives after the clearing.
 */
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/Focus/Focus.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "GoogleWorkspaceTestSupport.h"
#include "LoopbackBackend.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <QUuid>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Compared word for word with the connection error, which is where a refused grant is reported;
// the general last error stays empty then.
const QString expiredText = u"Google access expired. While Brindove is in Google's testing mode, connections expire "
                            u"every 7 days — reconnect to continue. Your settings and granted services are kept."_s;

class GoogleGrant : public GoogleWorkspaceFixture
{
};

TEST_F(GoogleGrant, aReconnectIsAskedForAnOlderScopeSetOrServicesSwitchedSince)
{
    struct Case
    {
        const char *grant;
        bool connected;
        qint64 scopeVersion;
        QSet<QString> granted, enabled;
        bool needsReconnect;
    };
    const QSet<QString> all { u"calendar"_s, u"docs"_s, u"sheets"_s, u"slides"_s, u"forms"_s };
    // The first row has equal granted and enabled sets, so the scope version 7 alone asks for the
    // reconnect. The rows with version 8 differ only in their services.
    const QList<Case> cases {
        { "an older scope set", true, 7, all, all, true },
        { "a service switched on since", true, 8, { u"calendar"_s, u"docs"_s },
            { u"calendar"_s, u"docs"_s, u"sheets"_s }, true },
        { "only drive switched on besides (it asks for no scope)", true, 8, { u"calendar"_s, u"docs"_s },
            { u"calendar"_s, u"docs"_s, u"drive"_s }, false },
        { "fewer services granted than asked", true, 8, { u"calendar"_s }, { u"calendar"_s, u"docs"_s }, true },
        { "not connected, the settings still holding a grant", false, 7, { u"calendar"_s }, all, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grant);
        connectGoogle(tokens(u"at-1"_s), std::nullopt, c.granted, c.scopeVersion);
        // Overrides the flag after connecting. The last row thereby has a stored grant that would
        // need a reconnect, but no connection to renew.
        seam::setGoogleConnected(*state, c.connected);
        QSet<GoogleService> enabled;
        // A raw name that is no service is skipped without a failure, so a misspelt name in a row
        // would quietly shrink the enabled set.
        for (const QString &raw : c.enabled)
            if (const std::optional<GoogleService> service = GoogleService::fromRawValue(raw))
                enabled.insert(*service);
        // Written after the connection, which lets the enabled services differ from those that
        // were granted.
        Config::setGoogleEnabledServices(enabled, state->userDefaults());
        EXPECT_EQ(state->googleWorkspace().grantNeedsReconnect(), c.needsReconnect);
    }
}

TEST_F(GoogleGrant, theContextOwnerOfFilesFromGoogleIsTheGrantsElseTheSessionsAccount)
{
    ImportedContextFile local {
        .id = QUuid::createUuid(), .name = u"notes"_s, .text = u"x"_s, .origin = ImportedContextOrigin::local
    };
    // A copy that differs in its origin alone, so the origin is what decides the results below.
    ImportedContextFile doc = local;
    doc.origin = ImportedContextOrigin::googleWorkspace;
    using appstate::GoogleWorkspace;

    EXPECT_FALSE(GoogleWorkspace::contextOwner({ doc })) << "neither grant nor session";
    signIn(account(u"u-1"_s));
    const std::optional<QString> sessionScope = Config::kestromSessionSnapshot().session->accountScopeID();
    ASSERT_TRUE(sessionScope);
    // The local file comes first in the list, so the search must go past it to find the one from
    // Google.
    EXPECT_EQ(GoogleWorkspace::contextOwner({ local, doc }), sessionScope) << "no cached grant";
    // The session is still signed in, which shows that the grant's owner goes before the session's
    // account scope.
    connectGoogle(tokens(u"at-1"_s), u"owner-7"_s);
    EXPECT_EQ(GoogleWorkspace::contextOwner({ local, doc }), u"owner-7"_s);
    // Grant and session are both present here, yet a list of purely local files has no owner.
    EXPECT_FALSE(GoogleWorkspace::contextOwner({ local })) << "nothing from Google";
}

TEST_F(GoogleGrant, aGrantFarFromExpiryIsHandedOutAsItIs)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    const auto grant = freshGrant();
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->tokens.accessToken, u"at-1"_s);
    // The stored expiry alone decides that the token can be used, without asking the server.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(state->contextState().lastError.value());
}

TEST_F(GoogleGrant, aGrantAboutToExpireIsRefreshedPersistedAndItsLeaseStaysCurrent)
{
    signIn(account(u"u-1"_s));
    // A value of 30 puts the expiry close enough for a refresh to be due.
    connectGoogle(tokens(u"at-1"_s, 30), u"u-1"_s);
    // Taken before the refresh, because the test later asks whether this same lease is still
    // current.
    const auto lease = state->googleWorkspace().captureActionLease(true);
    ASSERT_TRUE(lease);
    // The answer carries no refresh token, so the one already held, "rt-at-1", has to be kept with
    // the new access token.
    answerRefresh(R"({"access_token":"at-2","expires_in":3599})");

    const auto grant = freshGrant(lease);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->tokens.accessToken, u"at-2"_s);
    EXPECT_EQ(grant->tokens.refreshToken, u"rt-at-1"_s);
    // The refreshed grant must also replace the cached one, or the next caller would start from
    // the old token again.
    EXPECT_EQ(Config::googleGrantSnapshot(), grant);
    EXPECT_TRUE(state->googleWorkspace().isActionCurrent(*lease)) << "a refresh keeps the grant's identity";
    // The keychain row holds the refreshed token.
    const QByteArray row = grantKeychain->row(u"google.grant.v1"_s).value_or(QByteArray());
    EXPECT_TRUE(row.contains("at-2"));

    // Stops the test here if nothing was sent, since the next line takes the first request.
    ASSERT_EQ(server.requestCount(), 1);
    const QUrlQuery form(QString::fromUtf8(server.requests().first().body));
    EXPECT_EQ(form.queryItemValue(u"client_id"_s), u"client.apps.example"_s);
    EXPECT_EQ(form.queryItemValue(u"refresh_token"_s), u"rt-at-1"_s);
}

TEST_F(GoogleGrant, googleRejectingTheGrantClearsRevokesAndMarksItExpiredWithoutAnError)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    answerRefresh(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", 400);

    EXPECT_FALSE(freshGrant());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_FALSE(state->googleWorkspace().connected().value());
    EXPECT_TRUE(state->googleWorkspace().grantExpired().value());
    // The refusal appears as the state of the connection, while the last error stays empty, so the
    // user gets one message and not two.
    EXPECT_EQ(state->googleWorkspace().connectionError().value(), expiredText);
    EXPECT_FALSE(state->contextState().lastError.value());
    // The stored scope version reads as 0 again, so nothing of the ended grant's version is left
    // in the settings.
    EXPECT_EQ(UserDefaults::standard().integer(u"google.scopeVersion"_s), 0);
    // The revocation goes on after the call has returned, so it has to be waited for. It names the
    // refresh token, not the access token.
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s });
}

// Only an answer that refuses the grant or the app ends it; a refresh that gets any other answer
// (a rate limit, a network's sign-in page, a briefly unavailable server) keeps it and says what
// happened.
TEST_F(GoogleGrant, onlyARefusalOfTheGrantOrTheAppEndsItAndAnyOtherAnswerKeepsItWithWhatHappened)
{
    // Shared ending of the two sign-in page messages; each row puts its own first half, up to the
    // comma, before it.
    const QString portal = u" as a network's sign-in page does. If the network asks you to sign in, do that, then "
                           u"try again."_s;
    // The status does not decide alone: a 400 keeps the grant with "temporarily_unavailable" and
    // ends it with "unauthorized_client". A 401 ends it even without a body.
    const struct
    {
        const char *name;
        Response answer;
        // What the user reads when the grant is kept; none when it ended.
        std::optional<QString> kept;
    } cases[] = {
        { "rate limited", Response(429).header("Retry-After", "30"),
            u"Google is limiting sign-in requests (HTTP 429). Try again in 30 seconds."_s },
        { "request timeout", Response(408), u"Google took too long to answer (HTTP 408). Try again."_s },
        { "a portal's page", Response(200).header("Content-Type", "text/html").body("<html>Log in to the Wi-Fi</html>"),
            u"Google answered with a web page instead of a sign-in answer,"_s + portal },
        { "a portal's redirect", Response(302).header("Location", "http://portal.example/"),
            u"Google sent the request on to another page (HTTP 302) instead of answering it,"_s + portal },
        { "temporarily unavailable", Response::json(R"({"error":"temporarily_unavailable"})", 400),
            u"Google is not answering right now (temporarily_unavailable). Try again later."_s },
        { "invalid client", Response::json(R"({"error":"invalid_client"})", 401), std::nullopt },
        { "unauthorized client", Response::json(R"({"error":"unauthorized_client"})", 400), std::nullopt },
        { "a 401 of the token endpoint", Response(401), std::nullopt },
    };
    signIn(account(u"u-1"_s));
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Connected anew for each row, because a row that ends the grant leaves none for the next.
        connectGoogle(tokens(u"at-1"_s, 20), u"u-1"_s);
        // Cleared so that a message left by an earlier row cannot be taken for this one's.
        seam::setLastError(*state, std::nullopt);
        server.on("POST", "/token", test.answer);

        // No grant is handed out in either outcome; a kept grant is still about to expire.
        EXPECT_FALSE(freshGrant());
        if (test.kept) {
            // Must hold before the next line reads the tokens through the snapshot.
            ASSERT_TRUE(Config::googleGrantSnapshot()) << "the grant was ended";
            EXPECT_EQ(Config::googleGrantSnapshot()->tokens.accessToken, u"at-1"_s);
            EXPECT_EQ(state->contextState().lastError.value(), test.kept);
        } else {
            EXPECT_FALSE(Config::googleGrantSnapshot()) << "the grant was kept";
            EXPECT_EQ(state->googleWorkspace().connectionError().value(), expiredText);
        }
    }
}

TEST_F(GoogleGrant, whatCameFromGoogleGoesWithTheGrantAndTheUsersOwnWorkStays)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    // The origin is optional because a file may have none; such files have to be judged by their
    // name.
    const auto file = [](const QString &name, std::optional<ImportedContextOrigin> origin) {
        ImportedContextFile f;
        f.name = name;
        f.origin = origin;
        f.text = u"text"_s;
        return f;
    };
    // A known origin wins over the name, so "Doc · Mine" stays as a local file. Without an origin
    // the "Doc · " prefix decides: "Doc · Old" goes and "notes.txt" stays.
    seam::setContextFiles(*state,
        { file(u"Doc · Plan"_s, ImportedContextOrigin::googleWorkspace), file(u"Doc · Old"_s, std::nullopt),
            file(u"Doc · Mine"_s, ImportedContextOrigin::local), file(u"notes.txt"_s, std::nullopt) });
    state->liveWatches().setCallGoal(u"Agree the budget"_s);
    seam::setLastCreatedSpreadsheetTitle(*state, std::optional<QString>(u"Plan"_s));
    // This lease does not require a grant, and still it must become stale when the grant is
    // cleared.
    const auto lease = state->googleWorkspace().captureActionLease(false);

    state->googleWorkspace().clearGrant(true, false);
    QStringList names;
    for (const ImportedContextFile &kept : state->contextState().contextFiles.value())
        names.append(kept.name);
    EXPECT_EQ(names, (QStringList { u"Doc · Mine"_s, u"notes.txt"_s }));
    EXPECT_EQ(state->assistant().callGoal.value(), u"Agree the budget"_s) << "a typed goal stays";
    EXPECT_FALSE(state->googleWorkspace().lastCreatedSpreadsheetTitle().value());
    EXPECT_FALSE(state->googleWorkspace().isActionCurrent(*lease)) << "every earlier Google lease is stale";

    // Preserving the workspace only makes the leases stale.
    connectGoogle(tokens(u"at-2"_s), u"u-1"_s);
    seam::setContextFiles(*state, { file(u"Doc · Plan"_s, ImportedContextOrigin::googleWorkspace) });
    // Captured under the second grant, so it is the second clearing that makes it stale and not
    // the first.
    const auto kept = state->googleWorkspace().captureActionLease(false);
    state->googleWorkspace().clearGrant(true, true);
    // The file from Google is still there, unlike after the clearing above, which passed false as
    // its second argument.
    EXPECT_EQ(state->contextState().contextFiles.value().size(), 1);
    EXPECT_FALSE(state->googleWorkspace().isActionCurrent(*kept));
}

TEST_F(GoogleGrant, theCalendarsMeetingsTheirOfferAndTheDismissedOnesGoWithTheGrant)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    // Ten minutes ahead on the fixture's clock, the same clock the store is given, so the meeting
    // counts as near.
    const QDateTime start = clock.now().addSecs(600);
    const UpcomingMeeting soon { u"evt-1"_s, u"Acme review"_s, start, start.addSecs(1800), {} };
    const UpcomingMeeting later { u"evt-2"_s, u"Vendor sync"_s, start.addDays(1), start.addDays(1).addSecs(1800), {} };
    seam::setUpcomingMeetings(*state, { soon, later });
    ImportedContextFile brief;
    brief.id = QUuid::createUuid();
    brief.name = u"Brief"_s;
    brief.text = u"pricing"_s;
    brief.origin = ImportedContextOrigin::local;
    seam::setContextFiles(*state, { brief });
    ASSERT_TRUE(state->eventPrep().savePreparedContext(soon, false));
    // Confirms that there is an offer to withdraw; otherwise the check for none at the end would
    // prove nothing.
    ASSERT_EQ(state->contextState().prepOffer.value().kind, EventPrepMatcher::Offer::Kind::ready);
    state->focus().dismissMeeting(later.id);
    // The dismissed id must really be in the settings first, so that its absence later is the work
    // of the clearing.
    ASSERT_EQ(UserDefaults::standard().stringList(u"focus.dismissedMeetings"_s), QStringList { later.id });

    state->googleWorkspace().clearGrant(true, false);
    EXPECT_TRUE(state->contextState().upcomingMeetings.value().isEmpty());
    EXPECT_EQ(state->contextState().prepOffer.value().kind, EventPrepMatcher::Offer::Kind::none);
    EXPECT_TRUE(state->contextState().dismissedMeetingIDs.value().isEmpty());
    // A removed key and an empty stored list are both accepted.
    EXPECT_EQ(UserDefaults::standard().stringList(u"focus.dismissedMeetings"_s).value_or(QStringList()), QStringList());
}

TEST_F(GoogleGrant, otherRefreshFailuresAreShownAndKeepTheGrant)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    // The status is 400 as for a refused grant, but this error name is not one that ends it. The
    // description is shown to the user behind "Google: ".
    answerRefresh(R"({"error":"invalid_scope","error_description":"Some requested scopes were invalid."})", 400);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->contextState().lastError.value(), u"Google: Some requested scopes were invalid."_s);
    EXPECT_TRUE(Config::googleGrantSnapshot());
    EXPECT_TRUE(state->googleWorkspace().connected().value());
    EXPECT_FALSE(state->googleWorkspace().grantExpired().value());
}

TEST_F(GoogleGrant, aRefreshFailureOfAGrantReplacedMeanwhileSaysNothing)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    // The handler runs when the refresh request arrives, so the newer grant is installed before
    // the old one's failure gets back to the store.
    server.on("POST", "/token", [this](const RecordedRequest &) {
        // A reconnect lands while the refresh is on its way.
        EXPECT_TRUE(Config::setFreshGoogleGrant(tokens(u"at-9"_s), u"u-1"_s, std::nullopt, std::nullopt, *grantKeychain,
            Config::credentialCache().revisions().googleLifecycleRevision));
        // This answer would normally end a grant. Here it speaks of the replaced token and must
        // not touch the new one.
        return Response::json(R"({"error":"invalid_grant"})", 400);
    });
    // The caller still gets nothing, although a newer grant exists by now: its request belonged to
    // the old one.
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(Config::googleGrantSnapshot()->tokens.accessToken, u"at-9"_s);
    EXPECT_FALSE(state->googleWorkspace().grantExpired().value());
    EXPECT_FALSE(state->contextState().lastError.value());
    EXPECT_TRUE(revoked.isEmpty());
}

TEST_F(GoogleGrant, refusalsBeforeAnyRequest)
{
    // Signed out with no grant: the capture names the missing connection.
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Google Calendar first."_s);

    // A grant of an older scope set grants nothing.
    signIn(account(u"u-1"_s));
    // The grant is both about to expire and of scope version 7. The version has to be checked
    // first, or a refresh would be sent.
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s, { u"calendar"_s }, 7);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->contextState().lastError.value(), u"Reconnect Google (Settings) to grant Docs & Sheets access."_s);

    // A lease that needs no grant hands none out, and says nothing.
    seam::setLastError(*state, std::optional<QString>());
    // The last error was emptied just before, so the text of the previous refusal cannot hide a
    // new one.
    EXPECT_FALSE(freshGrant(state->googleWorkspace().captureActionLease(false)));
    EXPECT_FALSE(state->contextState().lastError.value());
    // Covers all three refusals of this test at once.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleGrant, aMissingClientSecretIsNamedWhenARefreshIsDue)
{
    AppStateDependencies dependencies;
    dependencies.googleClientIDOverride = u"client.apps.example"_s;
    // Blanks alone count as no secret, so the value must be trimmed before it is tested.
    dependencies.googleClientSecretOverride = u" \n"_s;
    dependencies.credentialStore = grantKeychain;
    dependencies.storeClock = &clock;
    // Replaces the fixture's store, so signing in and connecting have to follow, or they would act
    // on the old one.
    rebuildStore(std::move(dependencies));
    signIn(account(u"u-1"_s));
    // The short expiry makes a refresh due, the point at which the secret is needed.
    connectGoogle(tokens(u"at-1"_s, 10), u"u-1"_s);
    EXPECT_FALSE(freshGrant());
    EXPECT_EQ(state->contextState().lastError.value(),
        u"Add GOOGLE_CLIENT_SECRET for the same Google Desktop OAuth client and rebuild Brindove."_s);
    // The absent secret lies in the app's setup and says nothing about the grant, which is
    // therefore kept.
    EXPECT_TRUE(Config::googleGrantSnapshot());
}

TEST_F(GoogleGrant, aGrantOfAnotherAccountIsClearedAndRevokedNotHandedOut)
{
    struct Case
    {
        const char *why;
        std::optional<QString> owner;
        std::optional<QString> signedIn;
        bool visible;
    };
    // Owners are compared after trimming but with their letter case: "  u-1\n" matches "u-1" and
    // "U-1" does not. A grant made signed out has no owner and matches only a signed-out store.
    const QList<Case> cases {
        { "the owner, trimmed", u"  u-1\n"_s, u"u-1"_s, true },
        { "another account", u"u-2"_s, u"u-1"_s, false },
        { "letter case differs", u"U-1"_s, u"u-1"_s, false },
        { "made signed out, used signed out", std::nullopt, std::nullopt, true },
        { "made signed out, used signed in", std::nullopt, u"u-1"_s, false },
    };
    for (const Case &c : cases) {
        if (c.signedIn)
            signIn(account(*c.signedIn));
        else
            signOut();
        // Emptied per row, so the revocation waited for below is the one this row caused.
        revoked.clear();
        connectGoogle(tokens(u"at-1"_s), c.owner);
        // Reading the active grant also clears it when the owner does not match. The cached grant
        // and the connected flag must therefore be checked after this call.
        const auto grant = state->googleWorkspace().activeGrantSnapshot();
        EXPECT_EQ(grant.has_value(), c.visible) << c.why;
        EXPECT_EQ(Config::googleGrantSnapshot().has_value(), c.visible) << c.why;
        EXPECT_EQ(state->googleWorkspace().connected().value(), c.visible) << c.why;
        if (!c.visible) {
            EXPECT_TRUE(waitUntil([&] { return !revoked.isEmpty(); })) << c.why;
            EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s }) << c.why;
        }
    }
}

TEST_F(GoogleGrant, queuedRevocationsWaitWhileAGrantIsInstalledAndRunOnceEachInOrder)
{
    signIn(account(u"u-1"_s));
    connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
    // The blanks around a token are cut off, so the third call repeats "rt-a" and adds nothing. A
    // blank token is ignored, which leaves two entries.
    state->googleWorkspace().rememberRefreshTokenForRevocation(u" rt-a "_s);
    state->googleWorkspace().rememberRefreshTokenForRevocation(u"rt-b"_s);
    state->googleWorkspace().rememberRefreshTokenForRevocation(u"rt-a"_s);
    state->googleWorkspace().rememberRefreshTokenForRevocation(u"  "_s);
    EXPECT_EQ(state->googleWorkspace().orphanedRefreshTokens(), (QStringList { u"rt-a"_s, u"rt-b"_s }));

    // The grant's own refresh token joins the end of the queue. With no grant installed any more,
    // all three are revoked, the remembered ones first.
    state->googleWorkspace().clearGrant(true, false);
    ASSERT_TRUE(waitUntil([&] { return revoked.size() == 3; }));
    EXPECT_EQ(revoked, (QStringList { u"rt-a"_s, u"rt-b"_s, u"rt-at-1"_s }));
    // A revoked token leaves the queue, so it is not sent a second time.
    EXPECT_TRUE(state->googleWorkspace().orphanedRefreshTokens().isEmpty());

    // Disconnecting again finds no token and queues nothing.
    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(state->googleWorkspace().connectionError().value());
    EXPECT_TRUE(state->googleWorkspace().orphanedRefreshTokens().isEmpty());
}

// The same Google peer also serves the managed backend's streamed model replies.
class GoogleDisconnectMidWork : public GoogleWorkspaceFixture
{
protected:
    GoogleDisconnectMidWork()
    {
        // Starts from the fixture's usual dependencies, so the Google side works as in the other
        // tests and only the model gateway and the sleeper differ.
        AppStateDependencies dependencies = googleDependencies();
        dependencies.llm = loopbackBackendGateway(network, server);
        // The streamed text is published on real time.
        dependencies.storeSleeper = nullptr;
        // Sign-in, grant and seeded work come after the rebuild because they belong to the store
        // that is in use from here on.
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        connectGoogle(tokens(u"at-1"_s), u"u-1"_s);
        seedOwnWork();
    }
    // The store goes before the network it streams over.
    ~GoogleDisconnectMidWork() override { state.reset(); }

    // One past exchange and one live card of the call.
    void seedOwnWork()
    {
        // Sets the lists as a whole and always uses the same id, so it can be called again to get
        // back to one exchange and one card.
        AIExchange earlier;
        earlier.id = earlierID;
        earlier.prompt = u"Who owns the budget?"_s;
        earlier.answer = u"Dana, per the plan doc."_s;
        earlier.status = AIExchangeStatus::succeeded;
        seam::setAIHistory(*state, QList<AIExchange> { earlier });
        seam::setSuggestions(*state, QList<Suggestion> { Suggestion { .title = u"Ask about the deadline"_s } });
    }

    // A chat stream of `first`, then `rest` and the end once the test releases it.
    void holdChatAfter(const QByteArray &first, const QByteArray &rest)
    {
        using namespace std::chrono_literals;
        Response response(200);
        response.header("Content-Type", "text/event-stream").chunked();
        // Left out when there is no first text, so the client then gets no text before the
        // release. The texts go into the JSON unescaped and must hold no quotes or backslashes.
        if (!first.isEmpty())
            response.part(1ms, "data: {\"delta\":\"" + first + "\"}\n\n");
        // The remaining text and the end marker are held together, so the stream cannot finish
        // before the test releases it.
        response.heldPart("data: {\"delta\":\"" + rest + "\"}\n\ndata: [DONE]\n\n");
        server.on("POST", "/api/llm/chat", response);
    }
    void releaseOnceReached()
    {
        int released = 0;
        // The server may not have reached the held part yet, so the release is tried until one
        // part went out. The count is summed over the tries, and more than one released part would
        // let the wait fail. A failed assertion leaves only this helper, not the test that called
        // it.
        ASSERT_TRUE(waitUntil([&] { return (released += server.releaseHeldParts()) == 1; }));
    }

    const QUuid earlierID = QUuid::createUuid();
    QNetworkAccessManager network;
};

TEST_F(GoogleDisconnectMidWork, aDisconnectDuringAStreamedAnswerLeavesNothingOfItAndItsLateTextStaysOut)
{
    holdChatAfter("From the plan doc. ", "More from it.");
    state->answerRun().run(u"What does the plan say?"_s, {}, std::nullopt, std::nullopt, std::nullopt);
    // The first text must be visible before the disconnect; otherwise the test would not show that
    // published text is taken back.
    ASSERT_TRUE(waitUntil([&] { return state->liveAnswer().answer().value().text == u"From the plan doc. "_s; }));
    // Copied before the clearing, so the end of this run can still be observed afterwards.
    const AnyTaskHandle run = *state->liveAnswer().run();
    // A waiting action and a fact claim are added, so the clearing has more to remove than the
    // answer's text.
    appstate::PendingAnswerAction staged;
    staged.id = u"a-1"_s;
    staged.action.title = u"File the plan"_s;
    seam::setPendingAnswerAction(*state, std::optional<appstate::PendingAnswerAction>(staged));
    seam::setFactClaims(*state, QList<FactClaim> { FactClaim { .text = u"The plan is signed."_s } });

    // The order makes the test: clear first, then let the late text out, then wait for the run to
    // end. Only after that can the checks show that nothing came back.
    state->googleWorkspace().clearGrant(true, false);
    releaseOnceReached();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));

    EXPECT_FALSE(state->liveAnswer().streaming().value());
    EXPECT_EQ(state->liveAnswer().answer().value().text, QString()) << "no text of the cancelled run comes back";
    EXPECT_EQ(state->liveAnswer().answer().value().prompt, QString());
    EXPECT_FALSE(state->liveAnswer().answer().value().id);
    EXPECT_FALSE(state->liveAnswer().answer().value().status);
    EXPECT_TRUE(state->assistant().aiExchangeEvidence.value().isEmpty());
    EXPECT_TRUE(state->liveAnswer().workflowSteps().value().isEmpty());
    EXPECT_FALSE(state->answerActions().pending().value());
    EXPECT_TRUE(state->answerActions().actions().value().isEmpty());
    EXPECT_TRUE(state->factCheck().claims().value().isEmpty());
    // The seeded exchange from before this answer goes as well, since its text may rest on what
    // came from Google.
    EXPECT_TRUE(state->assistant().aiHistory.value().isEmpty()) << "a disconnect keeps none of the call's exchanges";
    EXPECT_TRUE(state->assistant().suggestions.value().isEmpty());
    EXPECT_FALSE(state->assistant().blindSpotProfileRefreshPending) << "the cards start over without a pending refresh";
    EXPECT_FALSE(state->assistant().assistantFailure.value());
}

TEST_F(GoogleDisconnectMidWork, preservingOwnWorkKeepsTheExchangesAndCardsButStillStopsARunningRewrite)
{
    for (const bool keep : { true, false }) {
        SCOPED_TRACE(keep ? "preserving" : "not preserving");
        // Seeded again for each pass, so both start with one exchange and one card.
        seedOwnWork();
        const auto target = AnswerRefine::Target::makeExchange(earlierID);
        // No text comes before the held part, so the rewrite is stopped while it still waits for
        // its first word.
        holdChatAfter("", "Dana.");
        const int before = server.requestCount();
        state->answerRefinement().refine(AnswerRefine::Kind::condense, target);
        // The target is already set when the call returns, before any answer has arrived.
        ASSERT_EQ(state->answerRefinement().refiningTarget().value(), target);
        // Waits until the rewrite's request is on the server, compared with the count before
        // because the first pass has left one.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() > before; }));
        const AnyTaskHandle rewrite = *state->answerRefinement().task();
        // Read right before the clearing, which must raise it by exactly one whether or not the
        // work is kept.
        const quint64 profileRevision = state->assistant().callAnalysisProfileRevision.value();

        state->googleWorkspace().clearGroundedAssistantState(keep);
        // The target is released at once, while the reply is still held, so the clearing does not
        // wait for the rewrite to end.
        EXPECT_FALSE(state->answerRefinement().refiningTarget().value());
        releaseOnceReached();
        ASSERT_TRUE(waitUntil([&] { return rewrite.isFinished(); }));

        EXPECT_EQ(state->assistant().aiHistory.value().size(), keep ? 1 : 0);
        EXPECT_EQ(state->assistant().suggestions.value().size(), keep ? 1 : 0);
        // The late reply "Dana." must not replace the kept answer. Without preserving, the
        // exchange itself is gone and the target has no text.
        EXPECT_EQ(state->answerRefinement().answerText(target),
            keep ? std::optional<QString>(u"Dana, per the plan doc."_s) : std::nullopt)
            << "the stopped rewrite writes nothing into what was kept";
        // A rewrite that was never applied leaves nothing to undo.
        EXPECT_TRUE(state->answerRefinement().undo().value().isEmpty());
        EXPECT_FALSE(state->answerRefinement().refiningTarget().value());
        // Stopping the rewrite is no failure, so it must not be reported as one.
        EXPECT_FALSE(state->contextState().lastError.value());
        EXPECT_EQ(state->assistant().callAnalysisProfileRevision.value(), profileRevision + 1);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
