// Which saved calls go to the meeting upload, the one retrying deletion flush per owner, the
// upload backlog and the deletion of every synced copy, against a loopback backend.
#include "AppStateTestFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Integrations/MeetingDeletionFlush.h"
#include "Integrations/MeetingSync.h"
#include "MCP/MemoryServerController.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/HttpExchange.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;
using FlushResult = MeetingDeletionOutbox::FlushResult;
using test::RecordedRequest;

// Store with its own session folders, a loopback server as backend and a manual clock, signed in
// as `u-1`. Unless a test overrides the flush, requests really go out over the loopback
// connection, so results are judged by what the server recorded, by the deletion outbox in the
// settings and by the files on disk.
class MeetingSyncTest : public test::StoreFixture
{
protected:
    MeetingSyncTest()
    {
        sessions = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        // Retry waits sleep on this clock too, so a flush does not try again until a test calls
        // `advance`.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        auto backend = std::make_shared<MeetingSync::Backend>();
        backend->baseURL = u"http://127.0.0.1:%1"_s.arg(server.port());
        backend->accessTokenProvider
            = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(u"tok"_s); };
        backend->requestSender = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                     QByteArray body) -> QCoro::Task<HttpReply> {
            co_return co_await Http::send(context, network, request, verb, body);
        };
        dependencies.meetingSyncBackend = backend;
        rebuildStore(std::move(dependencies));
        signIn(account(u"u-1"_s));
        // Read after signing in and not changed later. After a sign-out or a switch it still names
        // the owner for `u-1`, whose outbox and synced list the tests go on reading.
        owner = state->accountScope().historyOwnerID();
    }

    // A finished call of the signed-in owner, saved in full.
    QUuid recordCall(const QString &text)
    {
        // Goes through the steps of a recording: reset, run, one line, idle, save. The status is
        // idle before the save, so the call is stored as finished; the test about saving while
        // recording depends on that difference. The returned identifier is the call's key in
        // uploads, requests and files.
        state->workspace().resetForNewRecording(std::nullopt, true, false);
        test::seam::enterRunningCall(*state, { .startedAt = clock.now() });
        test::seam::insertLine(*state, state->recordingState().transcript.size(),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, clock.now()));
        test::seam::setStatus(*state, Status::idle);
        EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
        // The save lists the folder again on the listing thread; the backlog is read from that list.
        EXPECT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        return state->contextState().currentSessionID;
    }

    QList<RecordedRequest> requestsTo(QByteArrayView method, QByteArrayView path) const
    {
        // Compares the whole path, so a request to `/api/transcripts` is not mixed up with one to
        // `/api/transcripts/calls/...`. The order of the server's list is kept, and tests read the
        // newest upload with `last()`.
        QList<RecordedRequest> matching;
        for (const RecordedRequest &request : server.requests())
            if (request.method == method && request.path == path)
                matching.append(request);
        return matching;
    }

    static QByteArray callPath(const QUuid &id) { return "/api/transcripts/calls/" + json::uuidString(id).toUtf8(); }

    MeetingDeletionOutbox::OwnerState outbox() const
    {
        return MeetingDeletionOutbox::readState(owner, UserDefaults::standard()).state;
    }

    ManualClock clock;
    test::LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SessionStore> sessions;
    QString owner;
};

TEST_F(MeetingSyncTest, aSecondSaveReplacesTheFirstUploadAndASignedOutSaveUploadsNothing)
{
    // Has to come before `recordCall`: saving is what schedules the upload, and with sync off it
    // ends without a request.
    MeetingSync::setEnabled(true, owner, UserDefaults::standard());
    // The first upload hangs until it is cancelled; the next one is accepted.
    server.on("POST", "/api/transcripts", test::Response(200));
    // An enqueued response answers one request; the one set with `on` answers those after it.
    server.enqueue("POST", "/api/transcripts", test::Response::hang());
    const QUuid id = recordCall(u"Budget first"_s);
    ASSERT_EQ(state->meetingSync().uploads().size(), 1);
    // `uploads()` keeps one entry for a call, and the generation tells which attempt it stands
    // for. A second save keeps the size at 1 but changes the generation.
    const QUuid first = state->meetingSync().uploads().value(id).generation;
    // The first request must have reached the server before the next save cancels it; otherwise
    // there would be no connection to see closed and the count of two below would not hold.
    ASSERT_TRUE(server.waitForRequests(1));

    EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_EQ(state->meetingSync().uploads().size(), 1);
    const QUuid second = state->meetingSync().uploads().value(id).generation;
    EXPECT_NE(second, first);
    ASSERT_TRUE(server.waitForClientDisconnects(1)) << "the first upload is aborted";
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    EXPECT_TRUE(MeetingSync::syncedSessionIds(owner, UserDefaults::standard()).contains(json::uuidString(id)));
    const QList<RecordedRequest> uploads = requestsTo("POST", "/api/transcripts");
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads.last().header("Authorization"), "Bearer tok");
    const QJsonObject document = QJsonDocument::fromJson(uploads.last().body).object();
    EXPECT_EQ(document.value(u"callId"_s).toString(), json::uuidString(id));
    EXPECT_TRUE(document.value(u"originalText"_s).toString().endsWith(u"] You: Budget first"_s));

    // Signed out, the call belongs to this computer: no upload is even started.
    signOut();
    recordCall(u"Offline"_s);
    EXPECT_TRUE(state->meetingSync().uploads().isEmpty());
    // Gives a request that was wrongly started the chance to be sent before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo("POST", "/api/transcripts").size(), 2);
}

TEST_F(MeetingSyncTest, aDeletionFlushRetriesOneTwoFourEightFifteenThenEveryThirtySeconds)
{
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ id }, owner, true, UserDefaults::standard()));
    QList<QDateTime> attempts;
    bool serverReachable = false;
    // Takes the place of the network flush. While the server is unreachable it returns the stored
    // state unchanged, with the deletion still pending, which makes the task wait and try again.
    // Once `serverReachable` is true it empties the pending set first, so the result it returns
    // ends the task.
    test::seam::setMeetingDeletionFlushOverride(
        *state, [&](TaskContext, MeetingDeletionOutbox::FlushRequest request) -> QCoro::Task<FlushResult> {
            attempts.append(clock.now());
            if (serverReachable)
                MeetingDeletionOutbox::updateState(
                    request.ownerID, UserDefaults::standard(), [](auto &owned) { owned.pendingSessionIDs.clear(); });
            co_return MeetingDeletionOutbox::result(request.ownerID, UserDefaults::standard());
        });
    const QDateTime start = clock.now();
    state->meetingSync().scheduleDeletionFlush(owner);
    ASSERT_TRUE(state->meetingSync().deletionFlush());
    const QUuid generation = state->meetingSync().deletionFlush()->generation;
    // The first attempt comes without moving the clock, and it has to be recorded before the loop
    // starts so that the waits count from zero.
    ASSERT_TRUE(test::waitUntil([&] { return attempts.size() == 1; }));
    // Steps of one second let each retry begin its wait at the right moment. Over 120 seconds the
    // attempts fall at 0, 1, 3, 7, 15, 30, 60, 90 and 120, which gives the eight waits checked
    // below.
    for (int second = 0; second < 120; ++second) {
        clock.advance(1s);
        // At this step the clock stands at 11 seconds, between the attempts at 7 and 15. An
        // unchanged generation shows that the same task goes on and its delays do not start over.
        if (second == 10) {
            // A second request while the flush runs is absorbed by it.
            state->meetingSync().scheduleDeletionFlush(owner);
            EXPECT_EQ(state->meetingSync().deletionFlush()->generation, generation);
        }
    }
    QList<qint64> waits;
    for (qsizetype i = 1; i < attempts.size(); ++i)
        waits.append(attempts[i - 1].secsTo(attempts[i]));
    EXPECT_EQ(waits, (QList<qint64> { 1, 2, 4, 8, 15, 30, 30, 30 }));
    EXPECT_EQ(attempts.first(), start);

    serverReachable = true;
    clock.advance(30s);
    ASSERT_TRUE(test::waitUntil([&] { return !state->meetingSync().deletionFlush(); }));
    EXPECT_TRUE(outbox().pendingSessionIDs.isEmpty());
    EXPECT_TRUE(outbox().tombstonedSessionIDs.contains(id)) << "a deleted meeting never uploads again";
    EXPECT_FALSE(state->meetingSync().deletingSyncedMeetings().value());
}

TEST_F(MeetingSyncTest, deletingTheSyncedCopiesPurgesTheAccountOnceAndKeepsTheCallsHere)
{
    const QUuid id = recordCall(u"Stays here"_s);
    EXPECT_EQ(state->meetingSync().backlogCount(), 1);

    // While a call runs the deletion is refused; that notice is not one a flush replaces later.
    test::seam::setStatus(*state, Status::recording);
    EXPECT_FALSE(state->meetingSync().captureDeletionRequest());
    const QString stopFirst = u"Stop the current call before deleting synced meeting copies."_s;
    EXPECT_EQ(state->meetingSync().syncedMeetingDeletionNotice().value(), stopFirst);
    test::seam::setStatus(*state, Status::idle);

    server.on("DELETE", callPath(id), test::Response(204));
    server.on("DELETE", "/api/transcripts", test::Response(200));
    // The purge is refused with 503 once and accepted on the next try, while the deletion of the
    // single call succeeds at the first.
    server.enqueue("DELETE", "/api/transcripts", test::Response(503));
    // Capturing the request already changes the store: the deleting flag goes up, the old notice
    // is cleared and the backlog reads 0. While the deletion is under way a second capture gives
    // nothing and sets no notice.
    const std::optional<appstate::SyncedMeetingDeletionRequest> request = state->meetingSync().captureDeletionRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->localSessionIDs, QSet<QUuid> { id });
    EXPECT_TRUE(state->meetingSync().deletingSyncedMeetings().value());
    EXPECT_FALSE(state->meetingSync().syncedMeetingDeletionNotice().value());
    EXPECT_EQ(state->meetingSync().backlogCount(), 0) << "nothing is offered for upload while the purge is queued";
    EXPECT_FALSE(state->meetingSync().captureDeletionRequest()) << "a second tap";
    EXPECT_FALSE(state->meetingSync().syncedMeetingDeletionNotice().value());

    // The purge fails once: queued, and sent again by the flush task with the same key.
    EXPECT_FALSE(test::runAsync(state->meetingSync().deleteSyncedCopies(state->lifetime(), *request)));
    EXPECT_EQ(state->meetingSync().syncedMeetingDeletionNotice().value(),
        u"Deletion is queued and will retry when this account is online. History on this computer is unchanged."_s);
    // The first attempt has ended with false, but the flag stays up because the flush task still
    // owns the work. It drops when that task finishes.
    EXPECT_TRUE(state->meetingSync().deletingSyncedMeetings().value());
    ASSERT_TRUE(state->meetingSync().deletionFlush());
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return !state->meetingSync().deletionFlush(); }));
    EXPECT_FALSE(state->meetingSync().deletingSyncedMeetings().value());
    EXPECT_EQ(state->meetingSync().syncedMeetingDeletionNotice().value(),
        u"Queued synced-meeting deletion completed. History on this computer is unchanged."_s);

    const QList<RecordedRequest> purges = requestsTo("DELETE", "/api/transcripts");
    ASSERT_EQ(purges.size(), 2);
    const QByteArray key = purges.first().header("Idempotency-Key");
    EXPECT_EQ(key.size(), 36);
    EXPECT_EQ(key, key.toLower());
    // The key marks both requests as one operation, so a server that had already carried out the
    // first could recognise the repeat.
    EXPECT_EQ(purges.last().header("Idempotency-Key"), key);
    EXPECT_EQ(requestsTo("DELETE", callPath(id)).size(), 1);
    EXPECT_TRUE(outbox().accountPurgeOperationIDs.isEmpty());
    EXPECT_TRUE(QFile::exists(sessions->fileOf(id))) << "the call on this computer is untouched";
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_EQ(state->savedCalls().savedSessions().value().size(), 1);

    // A flush that completes later leaves a notice without "queued" alone.
    EXPECT_TRUE(MeetingDeletionOutbox::enqueueAccountPurge({}, owner, UserDefaults::standard()));
    // A purge is waiting again, but the refusal below replaces the notice. A completed flush
    // rewrites a notice that speaks of a queued deletion, as happened above, and leaves this one
    // as it is.
    test::seam::setStatus(*state, Status::recording);
    EXPECT_FALSE(state->meetingSync().captureDeletionRequest());
    test::seam::setStatus(*state, Status::idle);
    state->meetingSync().scheduleDeletionFlush(owner);
    ASSERT_TRUE(test::waitUntil([&] { return !state->meetingSync().deletionFlush(); }));
    EXPECT_EQ(state->meetingSync().syncedMeetingDeletionNotice().value(), stopFirst);
}

TEST_F(MeetingSyncTest, anAccountChangeDuringTheSyncedCopyDeletionKeepsItQueuedOnlyForTheSameAccount)
{
    // One way the account changes while the deletion is being answered, with the flag and the
    // notice expected afterwards. `sameAccountAgain` also decides whether a retrying flush is left
    // running.
    struct Case
    {
        const char *name;
        bool sameAccountAgain; // signed in again as the same account: a new session lifecycle
        bool deleting;
        std::optional<QString> notice;
    };
    const Case cases[] = {
        { "same account", true, true,
            u"Deletion is queued and will continue with the refreshed account session. History on this computer is "
            u"unchanged."_s },
        { "signed out", false, false, std::nullopt },
    };
    recordCall(u"Stays here"_s);
    for (const Case &c : cases) {
        // Ends what the round before left: after the first one a flush is still scheduled and the
        // deleting flag is up, and a new request could not be captured.
        state->meetingSync().invalidateDeletion();
        signIn(account(u"u-1"_s));
        const std::optional<appstate::SyncedMeetingDeletionRequest> request
            = state->meetingSync().captureDeletionRequest();
        ASSERT_TRUE(request) << c.name;
        bool answered = false;
        // Answers from the stored outbox, where the purge is still queued, so the deletion is not
        // reported as done. The account changes inside the first answer; `answered` keeps a retry
        // that calls this again from switching once more.
        test::seam::setMeetingDeletionFlushOverride(
            *state, [&](TaskContext, MeetingDeletionOutbox::FlushRequest flushed) -> QCoro::Task<FlushResult> {
                // The first answer arrives after the account changed.
                if (!answered) {
                    answered = true;
                    signOut();
                    if (c.sameAccountAgain)
                        signIn(account(u"u-1"_s));
                }
                co_return MeetingDeletionOutbox::result(flushed.ownerID, UserDefaults::standard());
            });
        // False in both rows, since the request belongs to the session it was captured in. With
        // the same account back, the work passes to the flush task instead.
        EXPECT_FALSE(test::runAsync(state->meetingSync().deleteSyncedCopies(state->lifetime(), *request))) << c.name;
        EXPECT_TRUE(answered) << c.name;
        EXPECT_EQ(state->meetingSync().deletingSyncedMeetings().value(), c.deleting) << c.name;
        EXPECT_EQ(state->meetingSync().syncedMeetingDeletionNotice().value(), c.notice) << c.name;
        EXPECT_EQ(bool(state->meetingSync().deletionFlush()), c.sameAccountAgain) << c.name << ": the retrying flush";
        EXPECT_FALSE(test::runAsync(state->meetingSync().deleteSyncedCopies(state->lifetime(), *request)))
            << c.name << ": the request of the old session is spent";
        // The override refers to locals of this round, so it is removed before they go out of
        // scope.
        test::seam::setMeetingDeletionFlushOverride(*state, nullptr);
    }
    // The account's work is retired at an account change: nothing is left running or shown.
    signIn(account(u"u-1"_s));
    state->meetingSync().scheduleDeletionFlush(owner);
    state->meetingSync().invalidateDeletion();
    EXPECT_FALSE(state->meetingSync().deletionFlush());
    EXPECT_FALSE(state->meetingSync().deletingSyncedMeetings().value());
    EXPECT_FALSE(state->meetingSync().syncedMeetingDeletionNotice().value());
}

TEST_F(MeetingSyncTest, aBacklogUploadDeletesPendingServerCopiesFirstAndUploadsOnlyWhenNoneAreLeft)
{
    const QUuid a = recordCall(u"First"_s);
    const QUuid b = recordCall(u"Second"_s);
    // Saved while sync was off: their uploads end without sending anything.
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    // Switched on after both calls were saved, so they are left for the backlog rather than
    // uploaded with their saves.
    MeetingSync::setEnabled(true, owner, UserDefaults::standard());
    const QUuid deleted = QUuid::createUuid();
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ deleted }, owner, true, UserDefaults::standard()));
    // The local half of the deletion is marked done, which leaves the identifier waiting for the
    // server copy to go.
    ASSERT_TRUE(MeetingDeletionOutbox::completeLocalDeletion(deleted, owner, UserDefaults::standard()));
    EXPECT_EQ(state->meetingSync().backlogCount(), 2);
    server.on("DELETE", callPath(deleted), test::Response(204));
    server.enqueue("DELETE", callPath(deleted), test::Response(500));
    server.on("POST", "/api/transcripts", test::Response(201));

    std::optional<appstate::MeetingSyncBacklogRequest> request = state->meetingSync().captureBacklogRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sessions.size(), 2);
    // Deletions are flushed before uploads. The 500 leaves one pending, so the result is 0
    // uploads, and the flush task takes over the deletion.
    EXPECT_EQ(test::runAsync(state->meetingSync().syncBacklog(state->lifetime(), *request)), 0);
    EXPECT_TRUE(requestsTo("POST", "/api/transcripts").isEmpty()) << "nothing uploads while deletions wait";
    ASSERT_TRUE(state->meetingSync().deletionFlush()) << "the deletion is retried";
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return !state->meetingSync().deletionFlush(); }));
    EXPECT_TRUE(outbox().pendingSessionIDs.isEmpty());

    // A new request is captured after the outbox has emptied. This time no deletion stands in the
    // way and both calls go up.
    request = state->meetingSync().captureBacklogRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(test::runAsync(state->meetingSync().syncBacklog(state->lifetime(), *request)), 2);
    QSet<QString> uploaded;
    for (const RecordedRequest &upload : requestsTo("POST", "/api/transcripts"))
        uploaded.insert(QJsonDocument::fromJson(upload.body).object().value(u"callId"_s).toString());
    EXPECT_EQ(uploaded, (QSet<QString> { json::uuidString(a), json::uuidString(b) }));
    EXPECT_EQ(state->meetingSync().backlogCount(), 0);

    // Signed out, nothing can be asked for.
    signOut();
    EXPECT_FALSE(state->meetingSync().captureBacklogRequest());
    EXPECT_EQ(state->meetingSync().backlogCount(), 0);
}

TEST_F(MeetingSyncTest, queuingAMeetingDeletionTurnsTheMemoryServerOffUntilItIsTurnedOnAgain)
{
    const QUuid id = recordCall(u"Going away"_s);
    const QUuid kept = recordCall(u"Staying"_s);
    MemoryServerController &memory = state->memoryServer();
    // Turns the server on for the owner and reports whether it runs, so the same step can be
    // repeated after the first deletion turned it off.
    const auto serve = [&] {
        test::runAsync(memory.enable(state->lifetime(), owner, 3));
        return memory.isRunning();
    };
    ASSERT_TRUE(serve());
    server.on("DELETE", callPath(id), test::Response(204));
    state->workspace().deleteSession(id);
    // Checked before the flush is waited for: queuing the deletion is enough to stop the server.
    EXPECT_FALSE(memory.isRunning()) << "a deletion queued for one call";
    EXPECT_FALSE(memory.clientConfig());
    ASSERT_TRUE(test::waitUntil([&] { return !state->meetingSync().deletionFlush(); }));
    EXPECT_FALSE(memory.isRunning()) << "it stays off once the deletion is done";

    ASSERT_TRUE(serve()) << "until it is turned on again";
    server.on("DELETE", "/api/transcripts", test::Response(200));
    ASSERT_TRUE(state->meetingSync().captureDeletionRequest());
    EXPECT_FALSE(memory.isRunning()) << "a purge of the synced copies";
    EXPECT_TRUE(QFile::exists(sessions->fileOf(kept)));
}

TEST_F(MeetingSyncTest, clearingHistoryQueuesBackendDeletionsOnlyForSyncedCalls)
{
    const QUuid synced = recordCall(u"Uploaded"_s);
    const QUuid local = recordCall(u"Never uploaded"_s);
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    // Takes the place of a finished upload. Sync is off here, so neither call was sent and this
    // mark is what sets the two apart.
    MeetingSync::markSynced(synced, owner, UserDefaults::standard());
    server.on("DELETE", callPath(synced), test::Response(204));

    state->workspace().clearAllHistory();
    // Clearing can go on after the call returns and the server deletion runs in the flush task, so
    // both have to be over before requests and outbox are read.
    ASSERT_TRUE(
        test::waitUntil([&] { return !state->workspace().clearsHistory() && !state->meetingSync().deletionFlush(); }));
    QList<QByteArray> deletions;
    for (const RecordedRequest &request : server.requests())
        if (request.method == "DELETE")
            deletions.append(request.path);
    EXPECT_EQ(deletions, QList<QByteArray> { callPath(synced) });
    EXPECT_EQ(outbox(), (MeetingDeletionOutbox::OwnerState { {}, { synced }, {}, {} }))
        << "the call that never left this computer needs no tombstone";
    EXPECT_FALSE(sessions->load(local, owner));
}

TEST_F(MeetingSyncTest, aCallSavedWhileRecordingIsUploadedAgainWithEverythingOnceItsRecordingEnds)
{
    MeetingSync::setEnabled(true, owner, UserDefaults::standard());
    server.on("POST", "/api/transcripts", test::Response(200));
    state->workspace().resetForNewRecording(std::nullopt, true, false);
    // The call is still running at the first save, so that upload holds `Early` alone. Once the
    // status is idle, the next save sends the call again.
    test::seam::enterRunningCall(*state, { .startedAt = clock.now() });
    test::seam::insertLine(
        *state, 0, TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Early"_s, clock.now()));
    // A save during the call (after an answer, say) uploads what the call holds so far.
    EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    ASSERT_EQ(requestsTo("POST", "/api/transcripts").size(), 1);

    clock.advance(30s);
    test::seam::insertLine(
        *state, 1, TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Late"_s, clock.now()));
    test::seam::setStatus(*state, Status::idle);
    EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    const QList<RecordedRequest> uploads = requestsTo("POST", "/api/transcripts");
    ASSERT_EQ(uploads.size(), 2) << "the end of the recording sends the whole call";
    // Lines from `system` are labelled Participant, lines from `mic` You. An ending in `Late`
    // shows that the second upload holds the line added after the first.
    EXPECT_TRUE(QJsonDocument::fromJson(uploads.last().body)
                    .object()
                    .value(u"originalText"_s)
                    .toString()
                    .endsWith(u"] Participant: Late"_s));

    // Saved again with nothing new: not sent a third time.
    EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    EXPECT_EQ(requestsTo("POST", "/api/transcripts").size(), 2);
}

TEST_F(MeetingSyncTest, aCallDeletedWhileItsUploadIsInFlightIsNeitherCountedNorSentAgain)
{
    MeetingSync::setEnabled(true, owner, UserDefaults::standard());
    server.on("POST", "/api/transcripts", test::Response(200));
    server.enqueue("POST", "/api/transcripts", test::Response::hang());
    const QUuid id = recordCall(u"Delete me"_s);
    server.on("DELETE", callPath(id), test::Response(204));
    ASSERT_TRUE(server.waitForRequests(1));

    state->workspace().deleteSession(id);
    EXPECT_TRUE(state->meetingSync().uploads().isEmpty());
    ASSERT_TRUE(server.waitForClientDisconnects(1)) << "the upload is aborted";
    EXPECT_FALSE(MeetingSync::syncedSessionIds(owner, UserDefaults::standard()).contains(json::uuidString(id)));
    // A late save of the deleted call (a write already under way) uploads nothing.
    SavedSession late;
    // Same identifier and owner as the deleted call, which is what the outbox remembers. The
    // upload is scheduled but ends without a request, so the count of posts stays at 1.
    late.id = id;
    late.ownerAccountID = owner;
    state->meetingSync().scheduleUpload(late, owner);
    ASSERT_TRUE(test::waitUntil([&] { return state->meetingSync().uploads().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo("POST", "/api/transcripts").size(), 1);

    // Forgetting the account stops its running upload and its switch.
    server.enqueue("POST", "/api/transcripts", test::Response::hang());
    const QUuid other = recordCall(u"Another"_s);
    // Counts the posts alone, because the server may also have received the DELETE for the first
    // call by now.
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo("POST", "/api/transcripts").size() == 2; }));
    EXPECT_TRUE(state->meetingSync().forgetAccountState(owner));
    EXPECT_TRUE(state->meetingSync().uploads().isEmpty());
    // The count runs over the whole test: one disconnect from the deleted call, one from this
    // upload.
    ASSERT_TRUE(server.waitForClientDisconnects(2)) << "its upload is aborted";
    EXPECT_FALSE(state->meetingSync().isSyncEnabled(owner));
    EXPECT_FALSE(MeetingSync::syncedSessionIds(owner, UserDefaults::standard()).contains(json::uuidString(other)));
    EXPECT_FALSE(state->meetingSync().forgetAccountState(u"local-device"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
