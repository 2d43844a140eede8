// The account deletion request against a loopback backend playing DELETE /auth/account: its
// headers, the answers that confirm, reject or say nothing, and the replay of an attempt whose
// answer was lost, each with the phase it leaves in the ledger.
#include "Integrations/AccountDeletion.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/AccountServicePeer.h"
#include "support/LoopbackHttpServer.h"
#include "support/RealKeyringTest.h"
#include "support/RunAsync.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <utility>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AccountDeletion;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The answer when the attempt passed in no longer matches what the ledger holds, or is not in a
// phase that may be sent.
const QString changedMessage = u"The account deletion recovery record changed. No deletion request was sent."_s;

// Derives the refresh token from the user ID, so a test can work out the matching session proof:
// u-1 gets rt-u-1. The expiry is a fixed instant in 2033.
KestromSession signedIn(const QString &userID, const QString &accessToken)
{
    KestromSession session;
    session.accessToken = accessToken;
    session.refreshToken = u"rt-"_s + userID;
    session.email = userID + u"@example.com"_s;
    session.userID = userID;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    return session;
}

// Gives each test a signed-in u-1, an empty in-memory keychain and its own loopback server. The
// session sits in a cache outside the fixture, so the destructor clears it to keep it from
// reaching the next test.
class AccountDeletionRequests : public testing::Test
{
protected:
    AccountDeletionRequests() { signIn(u"u-1"_s, u"at-1"_s); }
    ~AccountDeletionRequests() override { Config::credentialCache().setKestromSession(std::nullopt); }

    // Reads the revision again after each sign-in, because perform compares it with the current
    // session and refuses one from an earlier sign-in.
    void signIn(const QString &userID, const QString &accessToken)
    {
        Config::credentialCache().setKestromSession(signedIn(userID, accessToken));
        revision = Config::kestromSessionSnapshot().lifecycleRevision;
    }

    // Goes through the real preparation, so the attempt is also stored in the ledger. If that
    // fails, the test is marked failed and goes on with an empty attempt.
    PreparedAttempt prepared(const QString &bearer = u"at-1"_s)
    {
        const AttemptPreparation preparation = prepareAttempt(owner, bearer, proof, *store);
        EXPECT_EQ(preparation.kind, AttemptPreparation::ready) << preparation.message.toStdString();
        return preparation.attempt.value_or(PreparedAttempt {});
    }

    // A null base stands for the loopback server. A blank but non-null one such as " " is passed
    // on as it is, which lets a test try a backend that is not configured.
    Outcome perform(const PreparedAttempt &attempt, QString base = {})
    {
        return runAsync(AccountDeletion::perform(
            TaskContext(), base.isNull() ? baseURL() : base, attempt, u"u-1"_s, revision, store, {}, &network));
    }

    // Takes neither user ID nor revision: a recovery rests on the stored attempt alone, not on who
    // is signed in.
    Outcome recover(const PreparedAttempt &attempt, TaskContext context = {})
    {
        return runAsync(AccountDeletion::recoverAmbiguous(context, baseURL(), attempt, store, {}, &network));
    }

    // Reads the ledger afresh each time, so a test sees what was stored and not what a call
    // returned.
    StateLoad state() const { return loadState(owner, *store); }
    QString baseURL() const { return u"http://127.0.0.1:%1/"_s.arg(server.port()); }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<InMemoryKeychainStore> store = std::make_shared<InMemoryKeychainStore>();
    const QString owner = u"account:u-1"_s;
    // Matches the refresh token that signedIn gives u-1, so it is the value expected in the proof
    // header.
    const std::optional<QString> proof = sessionProof(u"rt-u-1"_s);
    quint64 revision = 0;
};

} // namespace

TEST(AccountDeletionEndpoint, onlyHttpsOrThisMachineCarriesTheBearer)
{
    EXPECT_EQ(deletionURL(u" https://api.example.com/ \n"_s), QUrl(u"https://api.example.com/auth/account"_s));
    EXPECT_EQ(deletionURL(u"https://api.example.com"_s), QUrl(u"https://api.example.com/auth/account"_s));
    // White space is trimmed and one trailing slash dropped before /auth/account is added. "v1//"
    // thus keeps one slash and gets another from the path, ending in "v1//auth/account".
    EXPECT_EQ(deletionURL(u"https://api.example.com/v1//"_s), QUrl(u"https://api.example.com/v1//auth/account"_s));
    EXPECT_EQ(deletionURL(u"http://localhost:8123"_s), QUrl(u"http://localhost:8123/auth/account"_s));
    EXPECT_EQ(deletionURL(u"HTTP://127.0.0.1:9"_s), QUrl(u"http://127.0.0.1:9/auth/account"_s));
    // Plain http is accepted for this machine only. "localhost:80" fails although it names this
    // machine, because the part before the colon is read as the scheme.
    for (const QString &refused : { u"http://api.example.com"_s, u"ftp://localhost"_s, u"localhost:80"_s, u"  "_s })
        EXPECT_FALSE(deletionURL(refused)) << refused.toStdString();
    EXPECT_EQ(backendURLFailure(u" \n"_s), u"No backend is configured."_s);
    EXPECT_EQ(backendURLFailure(u"http://api.example.com"_s), u"Account deletion requires an https backend URL."_s);

    // No refresh token means no proof. Otherwise the proof is the SHA-256 of the token's UTF-8
    // bytes as 64 lower-case hex digits; the ü shows that the encoding matters.
    EXPECT_FALSE(sessionProof(QString()));
    EXPECT_EQ(sessionProof(u"rt-ü"_s),
        QString::fromLatin1(QCryptographicHash::hash(u"rt-ü"_s.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

TEST_F(AccountDeletionRequests, preparingKeepsOneIdempotencyKeyPerOwner)
{
    const PreparedAttempt first = prepared();
    EXPECT_TRUE(validIdempotencyKey(first.idempotencyKey));
    EXPECT_EQ(state().kind, StateLoad::prepared);
    const int writes = store->writeCount();
    EXPECT_EQ(prepared(), first);
    EXPECT_EQ(store->writeCount(), writes) << "the same inputs write nothing";

    // The attempt has not been sent yet, so a newer bearer may take the old one's place. The key
    // stays, so it is still the same deletion.
    const PreparedAttempt renewed = prepared(u"at-2"_s);
    EXPECT_EQ(renewed.idempotencyKey, first.idempotencyKey);
    EXPECT_EQ(renewed.replayToken, u"at-2"_s);
    EXPECT_EQ(state().attempt, renewed);

    const int before = store->writeCount();
    // A proof must be exactly 64 lower-case hex digits: one of 63 characters, one in upper case
    // and a missing one are refused before anything is written.
    for (const std::optional<QString> &bad : { std::optional<QString>(QString(63, u'a')),
             std::optional<QString>(proof->toUpper()), std::optional<QString>() }) {
        const AttemptPreparation refused = prepareAttempt(owner, u"at-3"_s, bad, *store);
        EXPECT_EQ(refused, AttemptPreparation::makeFailed(unavailableMessage()));
    }
    EXPECT_EQ(prepareAttempt(owner, QString(), proof, *store).kind, AttemptPreparation::failed);
    EXPECT_EQ(store->writeCount(), before);

    // Once the pending deletion has moved to a successor account, the old owner cannot start a
    // second one beside it.
    ASSERT_TRUE(migrateOwner(owner, u"account:u-1-stable"_s, *store));
    EXPECT_EQ(prepareAttempt(owner, u"at-1"_s, proof, *store),
        AttemptPreparation::makeFailed(
            u"Account deletion is pending under the verified successor account. No deletion request was sent."_s));

    store->failOperation(InMemoryKeychainStore::Operation::set);
    EXPECT_EQ(prepareAttempt(u"account:new"_s, u"at-9"_s, proof, *store),
        AttemptPreparation::makeFailed(
            u"Account deletion could not durably update its recovery ledger. No deletion request was sent."_s));
    // A ledger that cannot be listed gives the general message, while a failed write gives the one
    // about the durable update.
    store->failOperation(InMemoryKeychainStore::Operation::accounts);
    EXPECT_EQ(prepareAttempt(u"account:new"_s, u"at-9"_s, proof, *store),
        AttemptPreparation::makeFailed(unavailableMessage()));
}

TEST_F(AccountDeletionRequests, aConfirmedDeletionCarriesItsHeadersAndLeavesOnlyTheCleanUp)
{
    struct Case
    {
        const char *name;
        Response answer;
        bool alreadyDeleted;
    };
    // A 204 and a 200 both confirm the deletion, whatever the body says. Only the outcome
    // "already_deleted" sets the flag, and a body that is not JSON leaves it false.
    const Case cases[] = {
        { "204 without a body", Response(204), false },
        { "200 already deleted", Response::json(R"({"outcome":"already_deleted"})"), true },
        { "200 with another outcome", Response::json(R"({"outcome":"deleted"})"), false },
        { "200 that is not JSON", Response(200, "ok"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since the previous one holds a finished deletion. The server
        // is shared, which is why requests are counted from before.
        store = std::make_shared<InMemoryKeychainStore>();
        server.enqueue("DELETE", "/auth/account", c.answer);
        const PreparedAttempt attempt = prepared();
        const int before = server.requestCount();
        EXPECT_EQ(perform(attempt), Outcome::makeDeleted(c.alreadyDeleted));

        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest sent = server.requests().last();
        EXPECT_EQ(sent.method, "DELETE");
        EXPECT_EQ(sent.target, "/auth/account");
        EXPECT_EQ(sent.header("Authorization"), "Bearer at-1");
        EXPECT_EQ(sent.header("Idempotency-Key"), attempt.idempotencyKey.toUtf8());
        EXPECT_EQ(sent.header("Account-Deletion-Session-Proof"), proof->toUtf8());
        EXPECT_TRUE(sent.body.isEmpty());

        const StateLoad after = state();
        ASSERT_EQ(after.kind, StateLoad::localCleanupPending);
        EXPECT_EQ(after.attempt->idempotencyKey, attempt.idempotencyKey);
        // The bearer gives way to a marker: "cleanup:" takes 8 of its 44 characters and leaves 36
        // for the rest.
        EXPECT_TRUE(after.attempt->replayToken.startsWith(u"cleanup:"_s));
        EXPECT_EQ(after.attempt->replayToken.size(), 44);
        EXPECT_FALSE(after.attempt->sessionProof) << "the credentials are dropped once the server confirmed";
        // Searches the raw stored row, so the bearer would be found in any field and not just in
        // those that loadState returns.
        EXPECT_FALSE(store->row(rowKey())->contains("at-1"));
        // The old attempt still carries the bearer and no longer equals the stored record, so
        // repeating it stops before the network.
        EXPECT_EQ(perform(attempt), Outcome::make(Outcome::notSent, changedMessage));
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

TEST_F(AccountDeletionRequests, aRejectedBearerWaitsForAFreshSignInUnderTheSameKey)
{
    // The answers are used in the order they are queued: the first request is rejected, the second
    // confirmed.
    server.enqueue("DELETE", "/auth/account", Response::json(R"({"error":"expired"})", 401));
    server.enqueue("DELETE", "/auth/account", Response(204));
    const PreparedAttempt attempt = prepared();
    EXPECT_EQ(perform(attempt),
        Outcome::make(Outcome::reauthorizationRequired, u"Sign in again to continue deleting this account."_s));
    EXPECT_EQ(state().kind, StateLoad::reauthorizationRequired);
    // The attempt cannot be repeated as it is. It stays blocked, without another request, until
    // replaceRejectedBearer puts it back to prepared.
    EXPECT_EQ(perform(attempt),
        Outcome::make(Outcome::notSent, u"Account deletion requires a forced sign-in refresh before retrying."_s));
    // Preparing again does not get round the block either: it reports the same need instead of
    // handing out the attempt.
    EXPECT_EQ(prepareAttempt(owner, u"at-1"_s, proof, *store).kind, AttemptPreparation::reauthorizationRequired);

    const int writes = store->writeCount();
    EXPECT_EQ(replaceRejectedBearer(owner, u"at-1"_s, proof, *store).kind, AttemptPreparation::reauthorizationRequired);
    EXPECT_EQ(store->writeCount(), writes) << "the rejected credential is not taken again";

    // The sign-in comes before the second perform, which needs the revision of the session now in
    // the cache.
    signIn(u"u-1"_s, u"at-fresh"_s);
    const std::optional<QString> freshProof = sessionProof(u"rt-fresh"_s);
    const AttemptPreparation replaced = replaceRejectedBearer(owner, u"at-fresh"_s, freshProof, *store);
    ASSERT_EQ(replaced.kind, AttemptPreparation::ready);
    // Bearer and proof change but the key does not, so the backend can tell that the second
    // request belongs to the same deletion.
    EXPECT_EQ(replaced.attempt->idempotencyKey, attempt.idempotencyKey);
    EXPECT_EQ(state().kind, StateLoad::prepared);
    EXPECT_EQ(perform(*replaced.attempt), Outcome::makeDeleted(false));

    ASSERT_EQ(server.requestCount(), 2);
    const RecordedRequest again = server.requests().at(1);
    EXPECT_EQ(again.header("Authorization"), "Bearer at-fresh");
    EXPECT_EQ(again.header("Idempotency-Key"), attempt.idempotencyKey.toUtf8());
    EXPECT_EQ(again.header("Account-Deletion-Session-Proof"), freshProof->toUtf8());
    EXPECT_EQ(replaceRejectedBearer(owner, u"at-x"_s, freshProof, *store),
        AttemptPreparation::makeFailed(unavailableMessage()))
        << "only a rejected attempt takes a new bearer";
}

TEST_F(AccountDeletionRequests, aServerErrorLeavesTheAttemptToBeRepeatedExactly)
{
    // The message keeps the first 120 characters of the body. Of these 300 bytes that is all 100 x
    // and then 20 y, so the change of letter shows where the cut falls.
    const QByteArray body = QByteArray(100, 'x') + QByteArray(200, 'y');
    server.enqueue("DELETE", "/auth/account", Response(500, body));
    server.enqueue("DELETE", "/auth/account", Response(204));
    const PreparedAttempt attempt = prepared();
    EXPECT_EQ(perform(attempt),
        Outcome::make(Outcome::failed, u"Account deletion failed (500): "_s + QString(100, u'x') + QString(20, u'y')));
    // A 500 does not tell whether the account was deleted, so the attempt is neither confirmed nor
    // dropped but kept for an exact repeat.
    EXPECT_EQ(state().kind, StateLoad::ambiguous);

    const int writes = store->writeCount();
    EXPECT_EQ(perform(attempt), Outcome::makeDeleted(false));
    EXPECT_EQ(store->writeCount(), writes + 1) << "the replay is not marked again; only its confirmation is written";
    ASSERT_EQ(server.requestCount(), 2);
    // The repeat must match in all three headers: with another key the backend could not recognise
    // it as the same request.
    for (const QByteArrayView header : { "Authorization", "Idempotency-Key", "Account-Deletion-Session-Proof" })
        EXPECT_EQ(server.requests().at(0).header(header), server.requests().at(1).header(header));
}

TEST_F(AccountDeletionRequests, anUnansweredRequestIsReplayedUnderItsKeyWhoeverIsSignedIn)
{
    // The request reaches the peer, which never answers; the run is then abandoned.
    server.enqueue("DELETE", "/auth/account", Response::hang());
    const TaskContext run = TaskContext().child();
    QObject watcher;
    // Cancelling from this signal makes sure that the request has reached the server first. Later
    // requests fire it again, but run is already cancelled and the recovery below has a context of
    // its own.
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &watcher, [&] { run.cancel(); });
    const PreparedAttempt attempt = prepared();
    const Outcome lost
        = runAsync(AccountDeletion::perform(run, baseURL(), attempt, u"u-1"_s, revision, store, {}, &network));
    // The outcome is failed and not notSent, because the server may have acted on a request whose
    // answer was lost.
    EXPECT_EQ(lost, Outcome::make(Outcome::failed, u"Account deletion failed: The request was cancelled."_s));
    EXPECT_EQ(state().kind, StateLoad::ambiguous);
    const int sent = server.requestCount();

    // A new run with a new bearer gets the stored request back, not a new one.
    EXPECT_EQ(prepareAttempt(owner, u"at-2"_s, sessionProof(u"rt-2"_s), *store),
        AttemptPreparation::make(AttemptPreparation::ready, attempt));

    // After a relaunch under another account the recovery still repeats the identical request.
    signIn(u"u-2"_s, u"at-other"_s);
    // perform insists that the attempt's own user is signed in. It stops before sending, so the
    // count in sent still holds for the recovery that follows.
    EXPECT_EQ(perform(attempt).message,
        u"The account changed before deletion transport began. No deletion request was sent."_s);
    server.enqueue("DELETE", "/auth/account", Response::json(R"({"outcome":"already_deleted"})"));
    EXPECT_EQ(recover(attempt), Outcome::makeDeleted(true));
    ASSERT_EQ(server.requestCount(), sent + 1);
    const RecordedRequest replay = server.requests().last();
    // The stored bearer goes out, not at-other from the account that is signed in now.
    EXPECT_EQ(replay.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(replay.header("Idempotency-Key"), attempt.idempotencyKey.toUtf8());
    EXPECT_EQ(replay.header("Account-Deletion-Session-Proof"), proof->toUtf8());
    EXPECT_EQ(state().kind, StateLoad::localCleanupPending);
}

TEST_F(AccountDeletionRequests, theLedgerStaysReadableWhileTheRequestIsInFlight)
{
    // Stays empty if the handler never runs, so the check below also proves that the ledger was
    // read during the request.
    std::optional<StateLoad> seen;
    server.on("DELETE", "/auth/account", [&](const RecordedRequest &) {
        // Answered on this thread while the request waits: a lock held across it would hang here.
        seen = loadState(owner, *store);
        return Response(204);
    });
    EXPECT_EQ(perform(prepared()).kind, Outcome::deleted);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, StateLoad::ambiguous) << "durably ambiguous before the request left";
}

TEST_F(AccountDeletionRequests, nothingLeavesWhenTheRequestCannotBeTrusted)
{
    const PreparedAttempt attempt = prepared();
    // A copy of the raw row, compared after the refusals to show that none of them wrote to the
    // ledger.
    const QByteArray ledger = *store->row(rowKey());
    EXPECT_EQ(perform(attempt, u" "_s), Outcome::make(Outcome::notSent, u"No backend is configured."_s));
    EXPECT_EQ(perform(attempt, u"http://backend.example.com"_s),
        Outcome::make(Outcome::notSent, u"Account deletion requires an https backend URL."_s));
    // Each copy differs from the stored attempt in a single field, once the proof and once the
    // bearer, and either difference is enough for a refusal.
    PreparedAttempt withoutProof = attempt;
    withoutProof.sessionProof.reset();
    EXPECT_EQ(perform(withoutProof), Outcome::make(Outcome::notSent, changedMessage));
    PreparedAttempt otherBearer = attempt;
    otherBearer.replayToken = u"at-elsewhere"_s;
    EXPECT_EQ(perform(otherBearer), Outcome::make(Outcome::notSent, changedMessage));
    EXPECT_EQ(recover(attempt), Outcome::make(Outcome::notSent, changedMessage)) << "a prepared attempt never left";
    TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_EQ(recover(attempt, cancelled), Outcome::make(Outcome::notSent, changedMessage));

    const quint64 captured = revision;
    signIn(u"u-1"_s, u"at-1"_s); // the same account signed in again: a new lifecycle
    // signIn has just moved revision on. The exchange puts the captured value back, so the next
    // perform presents the earlier sign-in, and keeps the new value in current for the last part
    // of the test.
    const quint64 current = std::exchange(revision, captured);
    EXPECT_EQ(perform(attempt).kind, Outcome::notSent);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(store->row(rowKey()), ledger) << "the ledger is untouched";

    // With the current revision back, the failing write is the one obstacle left. The attempt must
    // be stored as ambiguous before it is sent, so without that write no request goes out.
    revision = current;
    store->failOperation(InMemoryKeychainStore::Operation::set);
    EXPECT_EQ(perform(attempt),
        Outcome::make(Outcome::notSent,
            u"Account deletion could not durably update its recovery ledger. No deletion request was sent."_s));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountDeletionRequests, anAnswerTheLedgerCannotRecordIsAFailure)
{
    server.enqueue("DELETE", "/auth/account", Response(204));
    server.enqueue("DELETE", "/auth/account", Response(401));
    const PreparedAttempt attempt = prepared();
    // The write that marks the attempt ambiguous goes through; the ones after the answers fail.
    ASSERT_TRUE(markAmbiguous(attempt, *store));
    store->failOperation(InMemoryKeychainStore::Operation::set);
    // An attempt that is already ambiguous is sent without another write, so the request leaves
    // although writes fail. The 204 then counts as failed and not deleted, because the
    // confirmation would be lost on a restart.
    EXPECT_EQ(perform(attempt),
        Outcome::make(
            Outcome::failed, u"The server confirmed deletion, but durable local recovery could not be updated."_s));
    // The same rule for the 401: the caller is not told to sign in again while the ledger cannot
    // hold that phase.
    EXPECT_EQ(perform(attempt),
        Outcome::make(Outcome::failed,
            u"Account deletion needs reauthorization, but its durable retry state could not be updated."_s));
    store->clearFailures();
    EXPECT_EQ(state().kind, StateLoad::ambiguous) << "the next run replays it";
}

TEST_F(AccountDeletionRequests, aSenderGivenReplacesTheSession)
{
    QList<QByteArray> verbs;
    // Passes the request on through the test's own network manager and notes the verb. perform
    // gets no manager here, so the request can only be seen in verbs if the sender was used. The
    // captured locals outlive the runAsync call.
    const RequestSender sender = [&](TaskContext context, QNetworkRequest request, QByteArray verb,
                                     QByteArray body) -> QCoro::Task<HttpReply> {
        verbs.append(verb);
        co_return co_await Http::send(context, network, request, verb, body);
    };
    server.enqueue("DELETE", "/auth/account", Response(204));
    EXPECT_EQ(
        runAsync(AccountDeletion::perform(TaskContext(), baseURL(), prepared(), u"u-1"_s, revision, store, sender)),
        Outcome::makeDeleted(false));
    EXPECT_EQ(verbs, QList<QByteArray> { "DELETE" });
}

// The account service itself: it checks the bearer and recognises a repeated idempotency key.
TEST(AccountDeletionService, aRejectedBearerAndALostConfirmationEndInOneDeletion)
{
    AccountServicePeer peer;
    QNetworkAccessManager network;
    const auto store = std::make_shared<InMemoryKeychainStore>();
    // A guard and not a last statement, because a failing ASSERT returns early and would leave the
    // session in the shared cache.
    const auto signOut = qScopeGuard([] { Config::credentialCache().setKestromSession(std::nullopt); });
    // Takes an access token and a refresh token, in that order, and returns the revision that
    // perform must be given for this sign-in.
    const auto signInAt = [&](const std::pair<QString, QString> &tokens) {
        KestromSession session = signedIn(u"user-1"_s, tokens.first);
        session.refreshToken = tokens.second;
        Config::credentialCache().setKestromSession(session);
        return Config::kestromSessionSnapshot().lifecycleRevision;
    };
    const auto perform = [&](const PreparedAttempt &attempt, quint64 revision) {
        return runAsync(AccountDeletion::perform(
            TaskContext(), peer.baseURL(), attempt, u"user-1"_s, revision, store, {}, &network));
    };

    const auto stale = peer.issueSession();
    quint64 revision = signInAt(stale);
    // Revoked before it is used, so the client still holds a session that looks valid while the
    // service turns its bearer down.
    peer.revokeAll();
    const AttemptPreparation first
        = prepareAttempt(u"account:user-1"_s, stale.first, sessionProof(stale.second), *store);
    ASSERT_EQ(first.kind, AttemptPreparation::ready);
    EXPECT_EQ(perform(*first.attempt, revision).kind, Outcome::reauthorizationRequired);
    EXPECT_FALSE(peer.accountDeleted());

    const auto fresh = peer.issueSession();
    revision = signInAt(fresh);
    const AttemptPreparation renewed
        = replaceRejectedBearer(u"account:user-1"_s, fresh.first, sessionProof(fresh.second), *store);
    ASSERT_EQ(renewed.kind, AttemptPreparation::ready);
    // Marked by hand while writes still work. Otherwise perform would fail on its own first write
    // and return before sending, and the service would never delete the account.
    ASSERT_TRUE(markAmbiguous(*renewed.attempt, *store));
    // The service deletes the account, but this install cannot record the confirmation.
    store->failOperation(InMemoryKeychainStore::Operation::set);
    EXPECT_EQ(perform(*renewed.attempt, revision).message,
        u"The server confirmed deletion, but durable local recovery could not be updated."_s);
    EXPECT_TRUE(peer.accountDeleted());
    store->clearFailures();

    // The account's tokens went with it; the repeat is still known by its key.
    peer.revokeAll();
    // With no session left in the cache, the recovery can rely only on the attempt it is given.
    Config::credentialCache().setKestromSession(std::nullopt);
    EXPECT_EQ(runAsync(AccountDeletion::recoverAmbiguous(
                  TaskContext(), peer.baseURL(), *renewed.attempt, store, {}, &network)),
        Outcome::makeDeleted(false));
    EXPECT_EQ(loadState(u"account:user-1"_s, *store).kind, StateLoad::localCleanupPending);
    const QList<RecordedRequest> sent = peer.requests("/auth/account");
    // The rejected request, the deletion whose confirmation was not recorded, and the repeat. All
    // three carry one key, though the bearer was replaced after the first.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(1).header("Idempotency-Key"), sent.at(2).header("Idempotency-Key"));
    EXPECT_EQ(sent.at(0).header("Idempotency-Key"), sent.at(2).header("Idempotency-Key"));
}

// Runs against the keychain that RealKeyringTest provides instead of the in-memory store, and
// clears the cached session afterwards for the same reason as the fixture above.
class AccountDeletionKeyring : public RealKeyringTest
{
protected:
    ~AccountDeletionKeyring() override { Config::credentialCache().setKestromSession(std::nullopt); }
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(AccountDeletionKeyring, aDeletionRunsItsPhasesInTheRealKeyring)
{
    Config::credentialCache().setKestromSession(signedIn(u"u-9"_s, u"at-9"_s));
    const quint64 revision = Config::kestromSessionSnapshot().lifecycleRevision;
    const AttemptPreparation preparation
        = prepareAttempt(u"account:u-9"_s, u"at-9"_s, sessionProof(u"rt-u-9"_s), *keychain);
    ASSERT_EQ(preparation.kind, AttemptPreparation::ready);
    // The 503 leaves the attempt ambiguous, which is the phase recoverAmbiguous needs; the 204
    // then confirms the repeat.
    server.enqueue("DELETE", "/auth/account", Response(503, "busy"));
    server.enqueue("DELETE", "/auth/account", Response(204));
    const QString base = u"http://localhost:%1"_s.arg(server.port());
    EXPECT_EQ(runAsync(AccountDeletion::perform(
                  TaskContext(), base, *preparation.attempt, u"u-9"_s, revision, keychain, {}, &network)),
        Outcome::make(Outcome::failed, u"Account deletion failed (503): busy"_s));
    // Read through reopened() and not through the keychain object that wrote it, so the phase must
    // have reached the keyring itself.
    EXPECT_EQ(loadState(u"account:u-9"_s, *reopened()).kind, StateLoad::ambiguous);
    EXPECT_EQ(runAsync(AccountDeletion::recoverAmbiguous(
                  TaskContext(), base, *preparation.attempt, reopened(), {}, &network)),
        Outcome::makeDeleted(false));
    const StateLoad cleanup = loadState(u"account:u-9"_s, *reopened());
    ASSERT_EQ(cleanup.kind, StateLoad::localCleanupPending);
    // Takes the attempt as reloaded, because its bearer was replaced when the deletion was
    // confirmed and the attempt first prepared no longer matches. Clearing ends the last phase and
    // leaves no row behind.
    EXPECT_TRUE(clear(*cleanup.attempt, Phase::localCleanupPending, true, *keychain));
    EXPECT_TRUE(rowsOf(rowKey()).isEmpty());
}

} // namespace VELMORA_UNITY_ID
