// One call's upload, the backlog and one flush of the deletion outbox against a loopback backend:
// the document on the wire, what counts as synced or deleted, what a lapsed lease leaves
// untouched, what is logged, and the per-account sync state.
#include "Integrations/MeetingSync.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/MeetingDeletionFlush.h"
#include "Integrations/MeetingSyncBacklogConsent.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Each test starts signed in as u-1, with a backend aimed at the loopback server. The signed-in
// session sits in Config::credentialCache(), outside the fixture, so a server handler can sign out
// or switch accounts while an upload waits for its answer.
class MeetingSyncServiceTest : public testing::Test
{
protected:
    // Nothing here switches sync on. A test that expects an upload calls setEnabled(true, owner,
    // ...) first, and it must do so again whenever it moves to another owner.
    MeetingSyncServiceTest()
    {
        owner = signIn(u"u-1"_s);
        backend.baseURL = u"http://127.0.0.1:%1"_s.arg(server.port());
        backend.accessTokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        // The sender is a coroutine, so request, verb and body come by value and live in its frame
        // across the co_await. The captured this lives in the lambda instead, which is why the
        // lambda must outlast each send.
        backend.requestSender = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                    QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, network, request, verb, body);
        };
    }
    // The credential cache outlives the fixture. Without this reset the next test in the process
    // would begin with this one's account still signed in.
    ~MeetingSyncServiceTest() override { Config::credentialCache().setKestromSession(std::nullopt); }

    // Signs the user in (a new session lifecycle); the account's owner id.
    static QString signIn(const QString &userID)
    {
        KestromSession session;
        session.accessToken = u"at-"_s + userID;
        session.email = userID + u"@example.com"_s;
        session.userID = userID;
        // 2'000'000'000 s is 18 May 2033, 03:33:20 UTC, so the session's access token is not yet
        // expired in runs before that moment.
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        Config::credentialCache().setKestromSession(session);
        return *LiveHistoryContextService::accountOwnerID(session);
    }

    // Takes a new lease on every call, so a lease that lapsed in an earlier run has no effect on
    // this one. False covers several outcomes: no lease to be had, nothing to send, a refused
    // upload, or an answer that came after the lease lapsed.
    bool sync(const SavedSession &session)
    {
        const std::optional<MeetingSync::AccountLease> lease = MeetingSync::captureAccountLease(owner);
        return lease && runAsync(MeetingSync::sync(TaskContext(), session, owner, *lease, defaults(), backend));
    }

    static UserDefaults defaults() { return UserDefaults::standard(); }

    // Filters by verb and path, so a request that reached the server at another path does not
    // count as an upload. The list is a copy and does not grow with later requests; call it again
    // after each run.
    QList<RecordedRequest> uploads() const
    {
        QList<RecordedRequest> posted;
        for (const RecordedRequest &request : server.requests())
            if (request.method == "POST" && request.path == "/api/transcripts")
                posted.append(request);
        return posted;
    }

    // Splits the whole captured text and keeps the failure lines, so callers can check their
    // number as well as their wording.
    static QStringList syncFailures(const CapturedLog &log)
    {
        QStringList lines = log.text().split(u'\n');
        lines.removeIf([](const QString &line) { return !line.contains(u"meeting sync failed"_s); });
        return lines;
    }

    // Every call gets a random id, so synced entries and tombstones from earlier rows of a table
    // cannot match it. savedAt is 90 s after startedAt, which is where the durationSeconds of 90
    // in the expected documents comes from.
    SavedSession call() const
    {
        SavedSession session;
        session.id = QUuid::createUuid();
        session.ownerAccountID = owner;
        session.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        session.savedAt = session.startedAt.addSecs(90);
        return session;
    }

    // Reads the stored state afresh each time and for the current owner; a test that reassigns
    // owner then sees the new account's outbox.
    MeetingDeletionOutbox::OwnerState outbox() const
    {
        return MeetingDeletionOutbox::readState(owner, UserDefaults::standard()).state;
    }

    // Declared first, so the temporary home is set up before the server, the network manager and
    // the backend, and is torn down after them.
    TempHome home;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    MeetingSync::Backend backend;
    // userID and owner describe the same account and have to change together: owner is what signIn
    // returned for userID.
    QString userID = u"u-1"_s;
    QString owner;
};

TEST_F(MeetingSyncServiceTest, aCallCountsAsSyncedOnlyWhenTheSameAccountAcceptedIt)
{
    struct Case
    {
        const char *name;
        bool enabled;
        int status;
        bool signOutWhileSending;
        int requests;
        bool synced;
        bool tombstoned;
    };
    // The sign-out row has to stay last. It leaves nobody signed in, and a row after it would stop
    // at ASSERT_TRUE(lease). The first row answers 204, so acceptance is not limited to a plain
    // 200.
    const Case cases[] = {
        { "accepted", true, 204, false, 1, true, false },
        { "sync off", false, 200, false, 0, false, false },
        { "refused", true, 500, false, 1, false, false },
        { "gone on the server", true, 410, false, 1, false, true },
        { "accepted after a sign-out", true, 200, true, 1, false, false },
    };
    for (const Case &c : cases) {
        MeetingSync::setEnabled(c.enabled, owner, UserDefaults::standard());
        // The server counts requests over the whole test, so each row compares against the count
        // at its own start.
        const int before = server.requestCount();
        server.on("POST", "/api/transcripts", [&](const RecordedRequest &) {
            // Runs once the request has arrived and before its answer goes out. The sign-out
            // therefore falls while sync is waiting, and the 200 that follows reaches a lease that
            // no longer holds.
            if (c.signOutWhileSending)
                Config::credentialCache().setKestromSession(std::nullopt);
            return Response(c.status);
        });
        const SavedSession session = call();
        // Taken after the switch is set, since switching sync off ends a lease taken before. The
        // lease itself does not depend on the switch: the "sync off" row gets one too, and sends
        // nothing all the same.
        const std::optional<MeetingSync::AccountLease> lease = MeetingSync::captureAccountLease(owner);
        ASSERT_TRUE(lease) << c.name;
        EXPECT_EQ(runAsync(MeetingSync::sync(TaskContext(), session, owner, *lease, UserDefaults::standard(), backend)),
            c.synced)
            << c.name;
        EXPECT_EQ(server.requestCount() - before, c.requests) << c.name;
        // The synced ids are kept as json::uuidString text while the outbox holds QUuid values,
        // hence the conversion here and none in the tombstone check below.
        EXPECT_EQ(MeetingSync::syncedSessionIds(owner, UserDefaults::standard()).contains(json::uuidString(session.id)),
            c.synced)
            << c.name;
        EXPECT_EQ(outbox().tombstonedSessionIDs.contains(session.id), c.tombstoned) << c.name;
        // The second run uses the same, still valid lease, so its false cannot come from a lapse.
        // An accepted call is held back by its synced entry, a 410 by the tombstone it left; the
        // request count stays at 1 in both cases.
        if (c.synced || c.tombstoned) {
            // Either way the call is never sent again.
            EXPECT_FALSE(
                runAsync(MeetingSync::sync(TaskContext(), session, owner, *lease, UserDefaults::standard(), backend)))
                << c.name;
            EXPECT_EQ(server.requestCount() - before, c.requests) << c.name;
        }
        if (c.signOutWhileSending) {
            EXPECT_FALSE(MeetingSync::captureAccountLease(owner)) << "nobody is signed in";
        }
    }
}

TEST_F(MeetingSyncServiceTest, theUploadNamesTheSourcesItsCardsCiteButNeverTheirExcerpts)
{
    SavedSession session = call();
    // The second value is the excerpt that must stay out of the upload. It shares the words "the
    // Q3 target" with the card's evidence, but the full text "the Q3 target is 12%" stands nowhere
    // else, so finding it in the document would prove a leak.
    const OpportunityCitation citation { u"s1"_s, u"the Q3 target is 12%"_s, u"notion"_s, u"Notion"_s, u"search"_s,
        1'767'600'000.0, u"https://notion.so/p"_s, std::nullopt, std::nullopt };
    Suggestion cited;
    cited.title = u"Target"_s;
    cited.evidence = u"we agreed on the Q3 target"_s;
    cited.citations = QList<OpportunityCitation> { citation };
    // Copied before the evidence is dropped, so both cards have the same title, citations and id.
    // The size check of 1 is what shows that the card without evidence was left out.
    Suggestion quoteless = cited;
    quoteless.evidence = std::nullopt;
    session.suggestions = QList<Suggestion> { quoteless, cited };

    const QJsonObject meta = MeetingSync::body(session).value(u"meta"_s).toObject();
    const QJsonArray provenance = meta.value(u"blindSpotProvenance"_s).toArray();
    ASSERT_EQ(provenance.size(), 1) << "only cards with evidence";
    EXPECT_EQ(provenance.at(0).toObject().value(u"suggestionID"_s).toString(), json::uuidString(cited.id));
    EXPECT_EQ(provenance.at(0).toObject().value(u"url"_s).toString(), u"https://notion.so/p"_s);
    // Searches the serialized document as a whole, so an excerpt placed under any key would be
    // found, not just one under blindSpotProvenance.
    EXPECT_FALSE(json::serialize(MeetingSync::body(session)).contains("the Q3 target is 12%"));

    // With no card left that has evidence, the key itself must be missing. An empty array under it
    // would fail this check.
    session.suggestions = QList<Suggestion> { quoteless };
    EXPECT_FALSE(MeetingSync::body(session).value(u"meta"_s).toObject().contains(u"blindSpotProvenance"_s));
}

// The base URL is given with blanks, a newline and a trailing slash around it. All of that has to
// go before the path is joined, because the server answers, and uploads() counts, exactly
// /api/transcripts; a doubled slash would match neither.
TEST_F(MeetingSyncServiceTest, theUploadPostsTheCallsDocumentWithTheBearerToTheJoinedPath)
{
    MeetingSync::setEnabled(true, owner, defaults());
    server.on("POST", "/api/transcripts", Response(201));
    // A trailing slash on the base reaches the same path as none.
    backend.baseURL = u" http://127.0.0.1:%1/ \n"_s.arg(server.port());
    SavedSession session = call(); // started 2023-11-14 22:13:20 UTC, saved 90 s later
    // A fixed id lets the expected document be a literal. It goes in with braces and lower case
    // and comes out as callId in upper case without braces.
    session.id = QUuid(u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s);
    session.title = u"Budget review"_s;
    const QDateTime start = session.startedAt;
    // The four lines cover the speaker labels. A mic line without a name reads "You" and a system
    // line without one "Participant"; a name that is given wins, even an empty one, which yields
    // "[22:14:25] : Hi". Times are the start plus the offset: 22:13:20 and 65 s make 22:14:25.
    session.entries = {
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Hello"_s, start.addSecs(5)),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Hi"_s, start.addSecs(65), QString()),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Ok"_s, start.addSecs(70)),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Sure"_s, start.addSecs(75), u"Dana"_s),
    };
    Suggestion risk;
    risk.kind = SuggestionKind::risk;
    risk.title = u"Scope creep"_s;
    risk.detail = u"Pin the scope"_s;
    risk.evidence = u"and also the mobile app"_s;
    Suggestion unquoted = risk;
    // The optional holds a value here, but an empty one. The card is still left out of blindSpots,
    // so the expected document lists a single card although two are given.
    unquoted.evidence = QString();
    session.suggestions = QList<Suggestion> { unquoted, risk };
    ImportedContextFile notion;
    // The name is cut at its first " · ": "Notion" becomes the source and "Plans · Q3" stays as
    // the name, inner separator included. "notes.txt" has no separator and gets the source "File".
    notion.name = u"Notion · Plans · Q3"_s;
    // Counts what a reader sees as one character: h, é, l, l, o and the thumb with its skin tone
    // make 6. QString::size() would give 9, as the thumb and the tone take two UTF-16 units each.
    notion.text = u"h\u00e9llo\U0001F44D\U0001F3FD"_s; // six characters
    ImportedContextFile notes;
    notes.name = u"notes.txt"_s;
    notes.text = u"private notes"_s;
    session.contextFiles = QList<ImportedContextFile> { notion, notes };

    ASSERT_TRUE(sync(session));
    ASSERT_EQ(uploads().size(), 1);
    const RecordedRequest posted = uploads().first();
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    EXPECT_EQ(posted.header("Authorization"), "Bearer tok");
    // Compared as a whole object, so key order does not matter but one extra or missing key fails.
    // The empty goal is still sent, while the empty digest has no key. The duration is 90, from
    // the save time, although the last line was spoken at 75 s.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "callId": "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "title": "Budget review",
        "source": "mac",
        "durationSeconds": 90,
        "originalText": "[22:13:25] You: Hello\n[22:14:25] : Hi\n[22:14:30] Participant: Ok\n[22:14:35] Dana: Sure",
        "meta": {
            "startedAt": "2023-11-14T22:13:20.000Z",
            "goal": "",
            "blindSpots": [ { "label": "Risk", "title": "Scope creep", "evidence": "and also the mobile app",
                              "detail": "Pin the scope" } ],
            "context": [ { "source": "Notion", "name": "Plans · Q3", "characters": 6 },
                         { "source": "File", "name": "notes.txt", "characters": 13 } ]
        }
    })")
                                     .object();
    EXPECT_EQ(QJsonDocument::fromJson(posted.body).object(), expected)
        << "no digest, no provenance: keys without content are left out; file texts never go";
}

TEST_F(MeetingSyncServiceTest, aCallsLengthIsItsRecordingOrItsImportedLength)
{
    struct Case
    {
        const char *name;
        // Empty for two kinds of row, a recorded call and an import that gave no length, so the
        // separate imported flag decides between them.
        std::optional<double> importedSeconds; // none: a recorded call
        bool imported;
        qint64 linesApartMs;
        qint64 expected;
    };
    // A usable imported length is rounded: 12.5 gives 13. Zero, a missing length and NaN fall back
    // to the span from first to last line, rounded as well: 2'500 ms gives 3 and 2'400 ms gives 2.
    // None of the imports uses the 90 s between start and save.
    const Case cases[] = {
        { "recorded", std::nullopt, false, 0, 90 },
        { "imported with its length", 12.5, true, 4'000, 13 },
        { "imported, length zero: first to last line", 0.0, true, 2'500, 3 },
        { "imported, no length given", std::nullopt, true, 2'400, 2 },
        { "imported, length not a number", std::nan(""), true, 1'000, 1 },
    };
    for (const Case &c : cases) {
        SavedSession session = call();
        if (c.imported)
            session.importOrigin = ImportedCallOrigin { .tool = u"granola"_s, .durationSeconds = c.importedSeconds };
        const QDateTime at = session.startedAt;
        session.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"a"_s, at),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"b"_s, at.addMSecs(c.linesApartMs)) };
        // toInteger() returns 0 for a number with a fraction, so a length sent as 12.5 would fail
        // here instead of being cut to a whole number.
        EXPECT_EQ(MeetingSync::body(session).value(u"durationSeconds"_s).toInteger(), c.expected) << c.name;
    }
}

TEST_F(MeetingSyncServiceTest, aFailedUploadIsLoggedWithItsStatusAndBodyLengthOnly)
{
    struct Case
    {
        const char *name;
        std::optional<QString> base; // none: the loopback server
        bool token;
        Response response;
        int requests;
        // Left empty when the row must log no failure at all, as for 410: the server no longer has
        // the call, which is recorded as a tombstone and not reported as an error.
        std::optional<QString> logged; // after "meeting sync failed for <id>: "
        bool tombstoned = false;
    };
    // Exactly 43 bytes long, the number the expected log line gives. It holds the word "secret",
    // as does the token, so one search of the log covers both.
    const QByteArray echo = R"({"error":"bad","echo":"Hello secret plans"})";
    // The last two rows end before a token is asked for: a base of blanks counts as no server, and
    // plain http is refused for example.com although it works for the loopback address. The "no
    // token" row does ask, gets nothing and sends nothing.
    const Case cases[] = {
        { "refused with a body", std::nullopt, true, Response(500, echo), 1,
            u"The server refused the upload (500), 43-byte body."_s },
        { "unauthorized", std::nullopt, true, Response(401), 1,
            u"The server refused the upload (401), 0-byte body."_s },
        { "gone on the server", std::nullopt, true, Response(410, echo), 1, std::nullopt, true },
        { "no token", std::nullopt, false, Response(200), 0, u"Sign in to your Brindove account to sync meetings."_s },
        { "base of spaces", u"  \n"_s, true, Response(200), 0, u"No account server is configured in this build."_s },
        { "plain http off this machine", u"http://example.com"_s, true, Response(200), 0,
            u"No account server is configured in this build."_s },
    };
    MeetingSync::setEnabled(true, owner, defaults());
    for (const Case &c : cases) {
        const CapturedLog log;
        // Emptied for each row, so that exactly one failure line can be required without lines of
        // earlier rows counting along.
        CapturedLog::clear();
        const int before = server.requestCount();
        server.on("POST", "/api/transcripts", c.response);
        // A copy, so that a row's base URL and token provider do not carry over into the next one.
        // The copied requestSender still sends through the fixture's network manager.
        MeetingSync::Backend caseBackend = backend;
        if (c.base)
            caseBackend.baseURL = *c.base;
        int tokenAsks = 0;
        caseBackend.accessTokenProvider = [&](TaskContext) -> QCoro::Task<std::optional<QString>> {
            ++tokenAsks;
            co_return c.token ? std::optional<QString>(u"tok-secret"_s) : std::nullopt;
        };
        const SavedSession session = call();
        const MeetingSync::AccountLease lease = *MeetingSync::captureAccountLease(owner);
        EXPECT_FALSE(runAsync(MeetingSync::sync(TaskContext(), session, owner, lease, defaults(), caseBackend)))
            << c.name;
        EXPECT_EQ(server.requestCount() - before, c.requests) << c.name;
        EXPECT_EQ(tokenAsks, c.base ? 0 : 1) << c.name << ": no token is fetched without a server to send it to";
        const QStringList failures = syncFailures(log);
        if (c.logged) {
            ASSERT_EQ(failures.size(), 1) << c.name;
            EXPECT_TRUE(failures.first().endsWith(
                u"meeting sync failed for "_s + json::uuidString(session.id) + u": "_s + *c.logged))
                << c.name << ": " << qPrintable(failures.first());
        } else {
            EXPECT_TRUE(failures.isEmpty()) << c.name;
        }
        // Looks through everything captured during the row, not just the failure line, so a token
        // or body logged elsewhere on the way would be caught too.
        EXPECT_FALSE(log.text().contains(u"secret"_s)) << c.name << ": neither the body nor the token";
        EXPECT_EQ(outbox().tombstonedSessionIDs.contains(session.id), c.tombstoned) << c.name;
        EXPECT_FALSE(MeetingSync::syncedSessionIds(owner, defaults()).contains(json::uuidString(session.id)));
    }
    // The user still reads the server's words.
    EXPECT_EQ(
        MeetingSync::SyncError::http(500, u"quota"_s).userMessage(), u"The server refused the upload (500). quota"_s);
    EXPECT_EQ(MeetingSync::SyncError::cancelled().userMessage(), u"This meeting upload was cancelled."_s);
}

TEST_F(MeetingSyncServiceTest, aLeaseThatLapsesWhileTheUploadIsInFlightCountsNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(const SavedSession &)> change; // while the server holds the request
        // True where the lapse concerned the account's state or its session, false where it
        // settled this very call: deleted, its own uploads cancelled, or covered by a purge of the
        // account's meetings.
        bool sentAgainLater; // a fresh run of the same call uploads it
    };
    // A lease belongs to the account and not to one call: cancelling a different call's upload
    // ends it as well. That costs this run its result, but the call itself remains free to go out
    // later.
    const Case cases[] = {
        { "sync switched off", [&](const SavedSession &) { MeetingSync::setEnabled(false, owner, defaults()); }, true },
        { "uploads of another of the owner's calls cancelled",
            [&](const SavedSession &) { MeetingSync::cancelUploads(owner, { QUuid::createUuid() }); }, true },
        { "signed out", [](const SavedSession &) { Config::credentialCache().setKestromSession(std::nullopt); }, true },
        { "signed in again as the same account",
            [&](const SavedSession &) {
                // The same userID gives the same owner id, so comparing owners would see no
                // change. The lease must lapse nevertheless, because it is bound to the sign-in
                // during which it was taken.
                Config::credentialCache().setKestromSession(std::nullopt);
                signIn(userID);
            },
            true },
        { "the call deleted",
            [&](const SavedSession &session) {
                MeetingDeletionOutbox::enqueueLocalDeletion({ session.id }, owner, true, defaults());
            },
            false },
        { "the call's uploads cancelled",
            [&](const SavedSession &session) { MeetingSync::cancelUploads(owner, { session.id }); }, false },
        { "the account's meetings purged",
            [&](const SavedSession &) { MeetingDeletionOutbox::enqueueAccountPurge({}, owner, defaults()); }, false },
        { "the account's sync state forgotten",
            [&](const SavedSession &) { MeetingSync::forgetAccountState(owner, defaults()); }, true },
    };
    int account = 0;
    for (const Case &c : cases) {
        // Each row gets an account of its own, "lapse-1" to "lapse-8". Purges, cancellations and
        // switches are kept per owner and would otherwise reach into the rows after them.
        userID = u"lapse-"_s + QString::number(++account);
        // The lambdas in the table read owner and userID through this when they run, so they act
        // on the account set here and not on the one signed in when the table was built.
        owner = signIn(userID);
        MeetingSync::setEnabled(true, owner, defaults());
        const SavedSession session = call();
        const CapturedLog log;
        CapturedLog::clear();
        const int before = server.requestCount();
        server.on("POST", "/api/transcripts", [&](const RecordedRequest &) {
            // The change is made before the 200 goes out, so the server has accepted the upload
            // and yet the call may not be marked as synced.
            c.change(session);
            return Response(200);
        });
        EXPECT_FALSE(sync(session)) << c.name;
        EXPECT_EQ(server.requestCount() - before, 1) << c.name;
        EXPECT_FALSE(MeetingSync::syncedSessionIds(owner, defaults()).contains(json::uuidString(session.id))) << c.name;
        EXPECT_TRUE(syncFailures(log).isEmpty()) << c.name << ": a lapse is no failure";

        // Afterwards: the switch back on, signed in, a new run with fresh leases.
        server.on("POST", "/api/transcripts", Response(200));
        // The lease serves as the test for being signed in. Rows that kept their session go on
        // with it, which shows that the later upload does not depend on a new sign-in.
        if (!MeetingSync::captureAccountLease(owner))
            signIn(userID);
        // Needed after the switch-off row and after the forgotten state, which took the switch
        // with it. Without it those rows would send nothing for want of the switch.
        MeetingSync::setEnabled(true, owner, defaults());
        EXPECT_EQ(sync(session), c.sentAgainLater) << c.name;
        // Counts both runs: the first request plus the repeat makes 2. For a settled call it stays
        // at 1, so its false result above means nothing was sent, not that an upload was refused.
        EXPECT_EQ(server.requestCount() - before, c.sentAgainLater ? 2 : 1) << c.name;
    }
}

TEST_F(MeetingSyncServiceTest, aCallThatChangedAfterItsUploadIsSentAgainAndAnUnchangedOneNever)
{
    MeetingSync::setEnabled(true, owner, defaults());
    server.on("POST", "/api/transcripts", Response(200));
    SavedSession session = call();
    const QDateTime at = session.startedAt;
    session.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Early"_s, at) };

    // Saved while still recording, then again unchanged: one upload.
    EXPECT_TRUE(sync(session));
    // False here means there was nothing to send, as the upload count of 1 shows. The content
    // revision is the one stored with the first upload.
    EXPECT_FALSE(sync(session));
    EXPECT_EQ(uploads().size(), 1);
    // The recording went on: the final save sends the whole call.
    session.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Late"_s, at.addSecs(30)));
    // Moves the length from 90 to 120 s along with the new line. The revision differs from the
    // stored one, so the call goes out again in full, not just the added part.
    session.savedAt = session.savedAt.addSecs(30);
    EXPECT_TRUE(sync(session));
    EXPECT_FALSE(sync(session));
    ASSERT_EQ(uploads().size(), 2);
    EXPECT_TRUE(QJsonDocument::fromJson(uploads().last().body)
                    .object()
                    .value(u"originalText"_s)
                    .toString()
                    .endsWith(u"Participant: Late"_s));
    EXPECT_EQ(MeetingSync::syncedSessionIds(owner, defaults()), QSet<QString> { json::uuidString(session.id) })
        << "one entry per call";
    // The stored revision has moved on to that of the second upload; otherwise the third save
    // would have been sent again.
    EXPECT_TRUE(MeetingSync::isSyncedAt(session.id, MeetingSync::contentRevision(session), owner, defaults()));

    // A call synced before revisions were kept is not sent again.
    SavedSession earlier = call();
    // Marked without a revision, which stands for any content: the new title below does not cause
    // another upload, and the count stays at 2.
    MeetingSync::markSynced(earlier.id, owner, defaults());
    earlier.title = u"Renamed"_s;
    EXPECT_FALSE(sync(earlier));
    EXPECT_EQ(uploads().size(), 2);
}

TEST_F(MeetingSyncServiceTest, aBacklogUploadsTheOwnersUnsyncedCallsOneByOne)
{
    MeetingSync::setEnabled(true, owner, defaults());
    const QList<SavedSession> calls { call(), call(), call() };
    SavedSession foreign = call();
    foreign.ownerAccountID = u"account:someone-else"_s;
    SavedSession ownerless = call();
    ownerless.ownerAccountID = std::nullopt;
    const SavedSession deleted = call();
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ deleted.id }, owner, true, defaults()));
    const SavedSession synced = call();
    // Stored with its present revision, because a call marked with a different one would count as
    // changed and be uploaded.
    MeetingSync::markSynced(synced.id, owner, defaults(), MeetingSync::contentRevision(synced));
    // Calls to be skipped stand before, between and after the wanted ones, so the recorded order
    // shows both that they are passed over and that the others keep their sequence.
    const QList<SavedSession> given { foreign, calls[0], ownerless, deleted, calls[1], synced, calls[2] };

    QList<QString> order;
    server.on("POST", "/api/transcripts", [&](const RecordedRequest &request) {
        order.append(QJsonDocument::fromJson(request.body).object().value(u"callId"_s).toString());
        // The id is appended before the check, so the second request is the one refused. The
        // backlog goes on to the third call and returns 2, the number accepted and not the number
        // sent.
        return Response(order.size() == 2 ? 500 : 200);
    });
    const MeetingSync::AccountLease lease = *MeetingSync::captureAccountLease(owner);
    EXPECT_EQ(runAsync(MeetingSync::syncBacklog(TaskContext(), given, owner, lease, defaults(), backend)), 2);
    EXPECT_EQ(order,
        (QList<QString> {
            json::uuidString(calls[0].id), json::uuidString(calls[1].id), json::uuidString(calls[2].id) }));

    // Signed out after the first call: the rest are not tried.
    order.clear();
    const QList<SavedSession> more { call(), call() };
    server.on("POST", "/api/transcripts", [&](const RecordedRequest &) {
        order.append(u"sent"_s);
        Config::credentialCache().setKestromSession(std::nullopt);
        return Response(200);
    });
    const MeetingSync::AccountLease again = *MeetingSync::captureAccountLease(owner);
    EXPECT_EQ(runAsync(MeetingSync::syncBacklog(TaskContext(), more, owner, again, defaults(), backend)), 0)
        << "the first was accepted after the sign-out: not counted";
    EXPECT_EQ(order.size(), 1);

    // Sync off: nothing.
    signIn(u"u-1"_s);
    // The run before ended signed out, so the account is signed in again first; without that there
    // would be no lease to dereference. The calls in "more" were never marked as synced, which
    // leaves the switch as the reason for the 0.
    MeetingSync::setEnabled(false, owner, defaults());
    const MeetingSync::AccountLease off = *MeetingSync::captureAccountLease(owner);
    EXPECT_EQ(runAsync(MeetingSync::syncBacklog(TaskContext(), more, owner, off, defaults(), backend)), 0);
    EXPECT_EQ(order.size(), 1);
}

TEST_F(MeetingSyncServiceTest, syncStateIsKeptPerTrimmedAccountOwnerAndMovesOrGoesWhole)
{
    // An in-memory store starts empty, so the number of keys can be checked exactly and no other
    // test's entries take part.
    UserDefaults store = UserDefaults::inMemory();
    const QString a = u"account:a+/b?="_s;
    MeetingSync::setEnabled(true, u"  "_s + a + u"\n"_s, store);
    EXPECT_TRUE(MeetingSync::isEnabled(a, store));
    for (const QString &key : store.keys()) {
        // Takes everything from the fourth dot-separated field on: in
        // "sync.syncedSessionIds.owner.X" that is X, the encoded owner. The characters +, / and =
        // must not show up in it.
        const QString ownerKey = key.section(u'.', 3);
        EXPECT_FALSE(ownerKey.contains(u'+') || ownerKey.contains(u'/') || ownerKey.contains(u'=')) << qPrintable(key);
    }
    // None of these names an account, not even the bare "account:" prefix. Writes for them are
    // dropped silently, and forgetting them returns false because there is nothing to forget.
    for (const QString &none : { u"account:"_s, u"local-device"_s, u"unresolved-account-scope"_s, QString() }) {
        MeetingSync::setEnabled(true, none, store);
        MeetingSync::markSynced(QUuid::createUuid(), none, store);
        EXPECT_FALSE(MeetingSync::isEnabled(none, store)) << qPrintable(none);
        EXPECT_FALSE(MeetingSync::forgetAccountState(none, store)) << qPrintable(none);
    }
    EXPECT_EQ(store.keys().size(), 1) << "writes for owners without sync state change nothing";

    const QUuid first = QUuid(u"{00000000-0000-4000-8000-000000000001}"_s);
    const QUuid second = QUuid(u"{00000000-0000-4000-8000-000000000002}"_s);
    // Marked in the order second, first, second again, yet stored as first, second: the list is
    // sorted and holds each id once.
    MeetingSync::markSynced(second, a, store, u"r2"_s);
    MeetingSync::markSynced(first, a, store);
    MeetingSync::markSynced(second, a, store, u"r2"_s);
    const QString syncedKey = u"sync.syncedSessionIds.owner."_s + *MeetingDeletionOutbox::encodedOwner(a);
    EXPECT_EQ(store.stringList(syncedKey), (QStringList { json::uuidString(first), json::uuidString(second) }));

    // Moving: a switch the target already has stays; ids and revisions join the target's.
    const QString b = u"account:b"_s;
    MeetingSync::setEnabled(false, b, store);
    const QUuid third = QUuid(u"{00000000-0000-4000-8000-000000000003}"_s);
    MeetingSync::markSynced(third, b, store, u"r3"_s);
    MeetingSync::migrateOwnerState(a + u" "_s, a, store);
    EXPECT_TRUE(MeetingSync::isEnabled(a, store)) << "ids differing in white space only share their state";
    // b keeps its own "off" although a was on. The ids add up to three, and each revision stays
    // with its call: r2 came over with the second one, while the third still has r3. Afterwards a
    // has neither switch nor ids.
    MeetingSync::migrateOwnerState(a, b, store);
    EXPECT_FALSE(MeetingSync::isEnabled(b, store));
    EXPECT_EQ(MeetingSync::syncedSessionIds(b, store).size(), 3);
    EXPECT_TRUE(MeetingSync::isSyncedAt(second, u"r2"_s, b, store));
    EXPECT_FALSE(MeetingSync::isSyncedAt(third, u"r2"_s, b, store));
    EXPECT_FALSE(MeetingSync::isEnabled(a, store));
    EXPECT_TRUE(MeetingSync::syncedSessionIds(a, store).isEmpty());
    const QString c = u"account:c"_s;
    // Moving from an owner without state must not leave an empty list under the target's key,
    // since the final check expects a store without keys.
    MeetingSync::migrateOwnerState(u"account:empty"_s, c, store);
    EXPECT_FALSE(store.contains(u"sync.syncedSessionIds.owner."_s + *MeetingDeletionOutbox::encodedOwner(c)));

    // Forgetting: true only when the entries are gone.
    EXPECT_FALSE(MeetingSync::forgetAccountState(b, store, [](UserDefaults &, const QStringList &) { return true; }))
        << "a removal that reports success but leaves the entries";
    EXPECT_TRUE(MeetingSync::isEnabled(b, store) || !MeetingSync::syncedSessionIds(b, store).isEmpty());
    EXPECT_TRUE(MeetingSync::forgetAccountState(b, store));
    EXPECT_TRUE(MeetingSync::syncedSessionIds(b, store).isEmpty());
    EXPECT_TRUE(store.keys().isEmpty()) << qPrintable(store.keys().join(u", "_s));
}

TEST(MeetingSyncBacklogConsent, theOfferNamesEverythingAnUploadCarries)
{
    // The wording follows the count: 1 gives "past call", while 0 and 2 both give "past calls".
    EXPECT_EQ(MeetingSyncBacklogConsent::detail(1),
        u"Sync is on for meetings that finish from now on. The 1 past call already on this computer stay here unless "
        u"you upload them — each call's title, start time and length, goal, transcript text and digest, the "
        u"blind-spot cards with their quotes and the sources they cite, and the names and sizes of attached files; "
        u"never the audio or the files' contents. You can do this later from Settings."_s);
    EXPECT_TRUE(MeetingSyncBacklogConsent::detail(0).contains(u"The 0 past calls already"_s));
    EXPECT_TRUE(MeetingSyncBacklogConsent::detail(2).contains(u"The 2 past calls already"_s));

    // Every field a full document holds is named; a new field fails here until the offer names it.
    const QHash<QString, QString> named {
        { u"callId"_s, {} }, // the backend's key for the call, no content of it
        { u"source"_s, {} }, // the app's platform
        { u"title"_s, u"title"_s },
        { u"durationSeconds"_s, u"length"_s },
        { u"originalText"_s, u"transcript text"_s },
        { u"startedAt"_s, u"start time"_s },
        { u"goal"_s, u"goal"_s },
        { u"digest"_s, u"digest"_s },
        { u"blindSpots"_s, u"blind-spot cards with their quotes"_s },
        { u"blindSpotProvenance"_s, u"the sources they cite"_s },
        { u"context"_s, u"names and sizes of attached files"_s },
    };
    // Filled just enough to make every optional key appear: a digest, a card with both evidence
    // and a citation, and a file. Leaving one out would drop its key and fail the size check
    // below.
    SavedSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = u"account:a"_s;
    session.digest = u"Summary"_s;
    Suggestion card;
    card.evidence = u"quote"_s;
    card.citations = QList<OpportunityCitation> { { u"s1"_s, u"excerpt"_s, u"notion"_s, u"Notion"_s, u"search"_s,
        1'767'600'000.0, std::nullopt, std::nullopt, std::nullopt } };
    session.suggestions = QList<Suggestion> { card };
    ImportedContextFile file;
    file.name = u"notes.txt"_s;
    session.contextFiles = QList<ImportedContextFile> { file };
    const QJsonObject document = MeetingSync::body(session);
    QStringList keys = document.keys();
    // meta is only the container, so its own name is replaced by the keys inside it: five keys
    // from the top level and six from meta make the eleven in the table.
    keys.removeOne(u"meta"_s);
    keys += document.value(u"meta"_s).toObject().keys();
    // Works in the other direction from the loop: it fails when the table names a field that is no
    // longer sent.
    EXPECT_EQ(keys.size(), named.size());
    const QString offer = MeetingSyncBacklogConsent::detail(3);
    for (const QString &key : keys) {
        ASSERT_TRUE(named.contains(key)) << qPrintable(key) << " is sent but not named in the offer";
        EXPECT_TRUE(offer.contains(named.value(key))) << qPrintable(key);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
