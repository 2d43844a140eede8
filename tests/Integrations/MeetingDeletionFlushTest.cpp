// The deletion outbox's flush and retry loop against a loopback backend playing the meeting and
// purge DELETE endpoints: what counts as deleted, what is skipped, what the log keeps, and how
// moved, forgotten or unreadable outbox state is handled.
#include "Integrations/MeetingDeletionFlush.h"

#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/Coding/JsonCoding.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "support/CapturedLog.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace velmora::MeetingDeletionOutbox {

[[maybe_unused]] static void PrintTo(const FlushResult &result, std::ostream *out)
{
    *out << "{" << result.ownerID.toStdString() << ", deleted " << result.deletedMeetings << ", purged "
         << result.accountPurged << ", pending " << result.pendingMeetings << ", purge pending "
         << result.accountPurgePending << "}";
}

} // namespace velmora::MeetingDeletionOutbox

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace Outbox = velmora::MeetingDeletionOutbox;
using Outbox::FlushResult;

namespace {

QList<QUuid> sortedIds(int count)
{
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    std::sort(ids.begin(), ids.end(),
        [](const QUuid &a, const QUuid &b) { return json::uuidString(a) < json::uuidString(b); });
    return ids;
}

QByteArray callPath(const QUuid &id)
{
    return "/api/transcripts/calls/" + json::uuidString(id).toUtf8();
}

class MeetingDeletionFlushTest : public testing::Test
{
protected:
    MeetingDeletionFlushTest()
    {
        KestromSession session;
        session.accessToken = u"at-1"_s;
        session.email = u"u-1@example.com"_s;
        session.userID = u"u-1"_s;
        session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
        Config::credentialCache().setKestromSession(session);
        owner = *LiveHistoryContextService::accountOwnerID(session);
        backend.baseURL = u"http://127.0.0.1:%1"_s.arg(server.port());
        backend.accessTokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        backend.requestSender = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                    QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, network, request, verb, body);
        };
        // Nothing is answered by accident: an unscripted meeting would otherwise read as gone.
        server.on("DELETE", "/api/transcripts", Response(503));
    }
    ~MeetingDeletionFlushTest() override { Config::credentialCache().setKestromSession(std::nullopt); }

    Outbox::FlushRequest request() const { return { owner, *MeetingSync::captureAccountLease(owner) }; }
    FlushResult flush() const { return runAsync(Outbox::flush(TaskContext(), request(), backend, defaults)); }
    Outbox::OwnerState outbox() const { return Outbox::readState(owner, defaults).state; }
    void queueRemote(const QList<QUuid> &ids) const
    {
        ASSERT_TRUE(Outbox::enqueueLocalDeletion(QSet<QUuid>(ids.cbegin(), ids.cend()), owner, true, defaults));
    }
    QList<QByteArray> sentPaths() const
    {
        QList<QByteArray> paths;
        for (const RecordedRequest &recorded : server.requests())
            paths.append(recorded.path);
        return paths;
    }

    TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    MeetingSync::Backend backend;
    QString owner;
};

TEST_F(MeetingDeletionFlushTest, everyRequestCarriesTheBearerAndThePurgeItsLowerCaseKey)
{
    const QList<QUuid> ids = sortedIds(2);
    // Queued in reverse: the flush sends in ascending order of the upper-case ids all the same.
    queueRemote({ ids[1] });
    queueRemote({ ids[0] });
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, owner, defaults));
    const QUuid purge = *outbox().accountPurgeOperationIDs.cbegin();
    server.on("DELETE", callPath(ids[0]), Response(200));
    server.on("DELETE", callPath(ids[1]), Response(204));
    server.on("DELETE", "/api/transcripts", Response(200));

    EXPECT_EQ(flush(), (FlushResult { owner, 2, true, 0, false }));
    EXPECT_EQ(sentPaths(), (QList<QByteArray> { callPath(ids[0]), callPath(ids[1]), "/api/transcripts" }));
    for (const RecordedRequest &recorded : server.requests()) {
        EXPECT_EQ(recorded.method, "DELETE");
        EXPECT_EQ(recorded.header("Authorization"), "Bearer tok");
        EXPECT_TRUE(recorded.body.isEmpty());
    }
    EXPECT_FALSE(server.requests().first().hasHeader("Idempotency-Key"));
    EXPECT_EQ(
        server.requests().last().header("Idempotency-Key"), purge.toString(QUuid::WithoutBraces).toLower().toUtf8());
    EXPECT_EQ(outbox().tombstonedSessionIDs, QSet<QUuid>(ids.cbegin(), ids.cend()))
        << "deleted meetings never upload again";
}

TEST_F(MeetingDeletionFlushTest, theBaseURLsSlashesAndPathPrefixLeadToTheSameEndpoints)
{
    const QString root = u"http://127.0.0.1:%1"_s.arg(server.port());
    struct Case
    {
        QString base;
        QByteArray prefix;
        bool sent;
    };
    const Case cases[] = {
        { root, "", true },
        { root + u"/"_s, "", true },
        { u"  "_s + root + u"//\n"_s, "", true },
        { root + u"/edge/"_s, "/edge", true },
        { u" \t "_s, "", false },
        { u"not a url"_s, "", false },
    };
    for (const Case &c : cases) {
        const QList<QUuid> ids = sortedIds(1);
        queueRemote(ids);
        backend.baseURL = c.base;
        server.on("DELETE", QByteArray(c.prefix + callPath(ids[0])), Response(204));
        const int before = server.requestCount();
        const FlushResult result = flush();
        if (!c.sent) {
            EXPECT_EQ(server.requestCount(), before) << qPrintable(c.base);
            EXPECT_EQ(result, (FlushResult { owner, 0, false, 1, false })) << qPrintable(c.base);
            ASSERT_TRUE(
                Outbox::updateState(owner, defaults, [](Outbox::OwnerState &s) { s.pendingSessionIDs.clear(); }));
            continue;
        }
        ASSERT_EQ(server.requestCount(), before + 1) << qPrintable(c.base);
        EXPECT_EQ(server.requests().last().path, c.prefix + callPath(ids[0])) << qPrintable(c.base);
        EXPECT_EQ(result, (FlushResult { owner, 1, false, 0, false })) << qPrintable(c.base);
    }
}

TEST_F(MeetingDeletionFlushTest, goneMeetingsCountAsDeletedAndRefusedOnesAreSkipped)
{
    struct Case
    {
        const char *name;
        QList<Response> answers; // one per queued meeting, in id order
        int sent;
        int deleted;
        QList<int> left; // positions still queued
    };
    const Case cases[] = {
        { "gone on the server", { Response(404), Response(410), Response(204) }, 3, 3, {} },
        { "refused in the middle", { Response(204), Response(500, "trace: tok"), Response(404) }, 3, 2, { 1 } },
        { "refused first", { Response(502), Response(403), Response(200) }, 3, 1, { 0, 1 } },
        // A refused token or a dropped connection is not this meeting's trouble: the rest wait.
        { "token refused", { Response(401), Response(200), Response(200) }, 1, 0, { 0, 1, 2 } },
        { "connection dropped", { Response(204), Response::closeWithoutResponse(), Response(200) }, 2, 1, { 1, 2 } },
    };
    // A queued purge the backend keeps refusing: the purge stage runs after every meeting stage.
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, owner, defaults));
    for (const Case &c : cases) {
        const QList<QUuid> ids = sortedIds(3);
        queueRemote(ids);
        for (qsizetype i = 0; i < ids.size(); ++i)
            server.on("DELETE", callPath(ids[i]), c.answers[i]);
        const int before = server.requestCount();

        const FlushResult result = flush();
        QSet<QUuid> sent;
        for (const RecordedRequest &recorded : server.requests().mid(before))
            if (recorded.path != "/api/transcripts")
                sent.insert(*json::parseUuid(QString::fromUtf8(recorded.path.mid(recorded.path.lastIndexOf('/') + 1))));
        QSet<QUuid> left;
        for (const int position : c.left)
            left.insert(ids[position]);
        EXPECT_EQ(sent.size(), c.sent) << c.name;
        EXPECT_EQ(result, (FlushResult { owner, c.deleted, false, int(left.size()), true })) << c.name;
        EXPECT_EQ(outbox().pendingSessionIDs, left) << c.name;
        EXPECT_EQ(server.requests().last().path, "/api/transcripts") << c.name << ": the purge stage still runs";
        ASSERT_TRUE(Outbox::updateState(owner, defaults, [](Outbox::OwnerState &s) { s.pendingSessionIDs.clear(); }));
    }
}

TEST_F(MeetingDeletionFlushTest, refusalsAreLoggedWithTheirStatusAndBodySizeOnly)
{
    const QList<QUuid> ids = sortedIds(1);
    queueRemote(ids);
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, owner, defaults));
    server.on("DELETE", callPath(ids[0]), Response(500, "account u-1@example.com bearer tok"));
    server.on("DELETE", "/api/transcripts", Response(429, "slow down"));
    const CapturedLog log;
    CapturedLog::clear();

    EXPECT_EQ(flush(), (FlushResult { owner, 0, false, 1, true }));
    const QString text = log.text();
    EXPECT_TRUE(
        text.contains(u"meeting delete refused for "_s + json::uuidString(ids[0]) + u": status 500, 34 body bytes"_s))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(u"account meeting purge refused: status 429, 9 body bytes"_s)) << qPrintable(text);
    EXPECT_FALSE(text.contains(u"example.com"_s) || text.contains(u"tok"_s) || text.contains(u"slow down"_s))
        << qPrintable(text);
}

TEST_F(MeetingDeletionFlushTest, aRetriedFlushWaitsOneTwoFourEightFifteenThenThirtySeconds)
{
    const QList<QUuid> ids = sortedIds(2);
    queueRemote(ids);
    ManualClock clock;
    // The first meeting is gone at once; the second is refused until the eighth attempt.
    server.on("DELETE", callPath(ids[0]), Response(404));
    QList<QDateTime> attempts;
    server.on("DELETE", callPath(ids[1]), [&](const RecordedRequest &) {
        attempts.append(clock.now());
        return Response(attempts.size() < 8 ? 500 : 204);
    });
    const QList<std::chrono::milliseconds> delays { 1s, 2s, 4s, 8s, 15s, 30s };
    const Outbox::FlushProvider provider = [this](TaskContext context, Outbox::FlushRequest flushRequest) {
        return Outbox::flush(context, flushRequest, backend, defaults);
    };
    std::optional<FlushResult> finished;
    const auto run = [&]() -> QCoro::Task<void> {
        finished = co_await Outbox::retryUntilComplete(
            TaskContext(), request(), delays, [] { return true; }, provider, clock, defaults);
    };
    QCoro::Task<void> running = run();
    for (int second = 0; second < 200 && !finished; ++second) {
        ASSERT_TRUE(waitUntil([&] { return finished || clock.sleeperCount() == 1; })) << "at second " << second;
        clock.advance(1s);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, (FlushResult { owner, 1, false, 0, false }));
    QList<qint64> waits;
    for (qsizetype i = 1; i < attempts.size(); ++i)
        waits.append(attempts[i - 1].secsTo(attempts[i]));
    EXPECT_EQ(waits, (QList<qint64> { 1, 2, 4, 8, 15, 30, 30 }));
    qsizetype goneRequests = 0;
    for (const RecordedRequest &recorded : server.requests())
        goneRequests += recorded.path == callPath(ids[0]);
    EXPECT_EQ(goneRequests, 1) << "a gone meeting is settled by its first answer";
}

TEST_F(MeetingDeletionFlushTest, aLapsedAccountSendsNothingFurtherAndRecordsNoLateAnswer)
{
    const QList<QUuid> ids = sortedIds(1);
    queueRemote(ids);
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, owner, defaults));
    const Outbox::FlushRequest lease = request();
    const Outbox::OwnerState queued = outbox();
    // The purge is confirmed after the user signed out meanwhile.
    server.on("DELETE", callPath(ids[0]), Response(204));
    server.on("DELETE", "/api/transcripts", [](const RecordedRequest &) {
        Config::credentialCache().setKestromSession(std::nullopt);
        return Response(200);
    });
    EXPECT_EQ(
        runAsync(Outbox::flush(TaskContext(), lease, backend, defaults)), (FlushResult { owner, 0, false, 0, true }));
    EXPECT_EQ(outbox().accountPurgeOperationIDs, queued.accountPurgeOperationIDs) << "the late answer changes nothing";

    const int before = server.requestCount();
    EXPECT_EQ(
        runAsync(Outbox::flush(TaskContext(), lease, backend, defaults)), (FlushResult { owner, 0, false, 0, true }));
    EXPECT_EQ(server.requestCount(), before) << "signed out, nothing is sent";
    EXPECT_FALSE(Outbox::requestIsCurrent(
        { u"local-device"_s, { u"local-device"_s, lease.accountLease.lifecycleRevision } }, TaskContext()));
}

TEST_F(MeetingDeletionFlushTest, queuedWorkMovesWithItsOwnerAndIsFlushedUnderTheNewId)
{
    const QString earlier = u"account:provisional-u-1"_s;
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(Outbox::enqueueLocalDeletion({ id }, earlier, true, defaults));
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, earlier, defaults));
    const QSet<QUuid> purges = Outbox::readState(earlier, defaults).state.accountPurgeOperationIDs;
    ASSERT_TRUE(Outbox::migrateOwnerState(earlier, owner, defaults));
    EXPECT_EQ(Outbox::readState(earlier, defaults), (Outbox::StateRead { {}, true }));
    EXPECT_EQ(Outbox::predecessorOwnerIDs(owner, defaults), QStringList { earlier });

    server.on("DELETE", callPath(id), Response(204));
    server.on("DELETE", "/api/transcripts", Response(200));
    EXPECT_EQ(flush(), (FlushResult { owner, 1, true, 0, false }));
    EXPECT_EQ(server.requests().last().header("Idempotency-Key"),
        purges.cbegin()->toString(QUuid::WithoutBraces).toLower().toUtf8())
        << "the moved purge keeps its key";
    EXPECT_EQ(outbox().pendingLocalSessionIDs, QSet<QUuid> { id }) << "the local deletion moved too";
}

TEST_F(MeetingDeletionFlushTest, aForgottenAccountSendsNothingButKeepsItsUnfinishedLocalDeletions)
{
    const QList<QUuid> ids = sortedIds(2);
    queueRemote(ids);
    ASSERT_TRUE(Outbox::enqueueAccountPurge({}, owner, defaults));
    ASSERT_TRUE(Outbox::completeLocalDeletion(ids[0], owner, defaults));
    ASSERT_TRUE(Outbox::forgetState(owner, true, defaults));

    EXPECT_EQ(flush(), (FlushResult { owner, 0, false, 0, false }));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(Outbox::ownersWithPendingLocalDeletions(defaults), QStringList { owner });
    EXPECT_EQ(outbox(), (Outbox::OwnerState { {}, {}, { ids[1] }, {} }));
}

TEST_F(MeetingDeletionFlushTest, anUnreadableLedgerSendsNothingAndIsNeverComplete)
{
    queueRemote(sortedIds(1));
    const QString path = Outbox::productionLedgerURL();
    const QByteArray damaged = test::contentsOf(path).replace("\"version\":2", "\"version\":7");
    test::write(path, damaged);

    const FlushResult result = flush();
    EXPECT_EQ(result, (FlushResult { owner, 0, false, 0, true }));
    EXPECT_FALSE(result.isComplete()) << "the deletion stays shown as queued";
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(test::contentsOf(path), damaged) << "an unreadable ledger is never overwritten";
}

} // namespace

} // namespace VELMORA_UNITY_ID
