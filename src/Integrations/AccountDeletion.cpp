#include "Integrations/AccountDeletion.h"

#include "Config/ConfigCredentials.h"
#include "Config/Log.h"
#include "Net/BackendEndpoints.h"
#include "Net/BackendPinning.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUuid>

#include <mutex>
#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora::AccountDeletion {

namespace {

constexpr int requestTimeoutMs = 20'000;
constexpr qsizetype bodyExcerptCharacters = 120;

const QString notDurable
    = u"Account deletion could not durably update its recovery ledger. No deletion request was sent."_s;
const QString recordChanged = u"The account deletion recovery record changed. No deletion request was sent."_s;
const QString accountChanged = u"The account changed before deletion transport began. No deletion request was sent."_s;

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool validInputs(const QString &ownerID, const QString &replayToken, const std::optional<QString> &proof)
{
    return !text::isBlank(ownerID) && !replayToken.isEmpty() && validSessionProof(proof);
}

// A ledger step on the ledger's worker, back on the caller's thread with its result. It runs to
// its end whatever happens to the caller's task: a recorded answer must never be lost to a
// cancellation that arrived with it.
template<typename F> QCoro::Task<std::invoke_result_t<F>> onLedger(F step)
{
    using R = std::invoke_result_t<F>;
    co_return co_await async::runOn(
        ledgerExecutor(), TaskContext(), [step = std::move(step)](TaskContext) -> QCoro::Task<R> { co_return step(); });
}

// One locked cycle moving the attempt's record from `from` to `to`; a record already in `to` counts
// as moved when `alreadyMoved` says so. Reaching the clean-up drops the attempt's credentials for
// good: the server is done with it.
bool movePhase(const PreparedAttempt &attempt, bool allowingPredecessor, Phase from, Phase to, bool alreadyMoved,
    KeychainStore &store)
{
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return false;
    const std::optional<LocatedRecord> found = locate(attempt, allowingPredecessor, *load.ledger);
    if (!found)
        return false;
    if (found->record.phase == to)
        return alreadyMoved;
    if (found->record.phase != from)
        return false;
    PersistedRecord record = found->record;
    record.phase = to;
    if (to == Phase::localCleanupPending) {
        record.replayToken = u"cleanup:"_s + freshUuid();
        record.sessionProof.reset();
    }
    Ledger updated = *load.ledger;
    updated.recordsByOwnerDigest.insert(found->digest, record);
    return writeLedgerUnlocked(*load.ledger, updated, store);
}

// Writes the record under its digest into the ledger just read; the attempt is ready once stored.
AttemptPreparation storeReady(
    const Ledger &read, const QString &digest, const PersistedRecord &record, KeychainStore &store)
{
    Ledger updated = read;
    updated.recordsByOwnerDigest.insert(digest, record);
    if (!writeLedgerUnlocked(read, updated, store))
        return AttemptPreparation::makeFailed(notDurable);
    return AttemptPreparation::make(AttemptPreparation::ready, attemptOf(record));
}

QString bodyExcerpt(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return {};
    return text::prefixCharacters(text, bodyExcerptCharacters);
}

} // namespace

std::optional<QString> sessionProof(const QString &refreshToken)
{
    if (refreshToken.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QUrl> deletionURL(const QString &base)
{
    QString root = text::trimmed(base);
    if (root.isEmpty())
        return std::nullopt;
    if (root.endsWith(u'/'))
        root.chop(1);
    const QUrl url(root + u"/auth/account"_s, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return std::nullopt;
    if (scheme == u"https"_s)
        return url;
    if (scheme == u"http"_s && (host == u"localhost"_s || host == u"127.0.0.1"_s))
        return url;
    return std::nullopt;
}

QString backendURLFailure(const QString &baseURL)
{
    if (text::trimmed(baseURL).isEmpty())
        return u"No backend is configured."_s;
    return u"Account deletion requires an https backend URL."_s;
}

bool lifecycleIsCurrent(const QString &accountScopeID, quint64 revision)
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (snapshot.lifecycleRevision != revision || !snapshot.session)
        return false;
    const std::optional<QString> scope = snapshot.session->accountScopeID();
    return scope && *scope == accountScopeID;
}

QNetworkRequest deletionRequest(const QUrl &endpoint, const PreparedAttempt &attempt)
{
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(requestTimeoutMs);
    // The bearer goes to the configured backend only, never on to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", BackendEndpoints::bearer(attempt.replayToken));
    request.setRawHeader("Idempotency-Key", attempt.idempotencyKey.toUtf8());
    if (attempt.sessionProof)
        request.setRawHeader("Account-Deletion-Session-Proof", attempt.sessionProof->toUtf8());
    return request;
}

namespace {

// The input checks and the locked read both operations share; `decide` gets the ledger read and the
// owner's record (if any) and returns the preparation, writing with storeReady() when it changes one.
template<typename F>
AttemptPreparation withOwnerRecord(const QString &ownerID, const QString &replayToken,
    const std::optional<QString> &sessionProof, KeychainStore &store, F decide)
{
    if (!validInputs(ownerID, replayToken, sessionProof))
        return AttemptPreparation::makeFailed(unavailableMessage());
    std::lock_guard lock(ledgerLock());
    const LedgerLoad load = loadLedgerUnlocked(store);
    if (load.isUnavailable())
        return AttemptPreparation::makeFailed(unavailableMessage());
    return decide(*load.ledger, recordForIdentity(ownerID, *load.ledger));
}

} // namespace

AttemptPreparation prepareAttempt(const QString &ownerID, const QString &replayToken,
    const std::optional<QString> &sessionProof, KeychainStore &store)
{
    return withOwnerRecord(
        ownerID, replayToken, sessionProof, store, [&](const Ledger &read, const std::optional<LocatedRecord> &found) {
            if (!found) {
                const PersistedRecord record { ownerID, {}, freshUuid(), replayToken, sessionProof, Phase::prepared };
                return storeReady(read, ownerDigest(ownerID), record, store);
            }
            if (found->isPredecessor) {
                return AttemptPreparation::makeFailed(
                    u"Account deletion is pending under the verified successor account. No deletion request was sent."_s);
            }
            const PersistedRecord &recorded = found->record;
            switch (recorded.phase.value) {
            case Phase::reauthorizationRequired:
                return AttemptPreparation::make(AttemptPreparation::reauthorizationRequired, attemptOf(recorded));
            case Phase::localCleanupPending:
                return AttemptPreparation::make(AttemptPreparation::localCleanupPending, attemptOf(recorded));
            case Phase::ambiguous:
                // The stored request may have left: the next send repeats it exactly.
                return AttemptPreparation::make(AttemptPreparation::ready, attemptOf(recorded));
            case Phase::prepared:
                break;
            }
            if (recorded.replayToken == replayToken && recorded.sessionProof == sessionProof)
                return AttemptPreparation::make(AttemptPreparation::ready, attemptOf(recorded));
            PersistedRecord renewed = recorded;
            renewed.replayToken = replayToken;
            renewed.sessionProof = sessionProof;
            return storeReady(read, found->digest, renewed, store);
        });
}

AttemptPreparation replaceRejectedBearer(const QString &ownerID, const QString &newReplayToken,
    const std::optional<QString> &newSessionProof, KeychainStore &store)
{
    return withOwnerRecord(ownerID, newReplayToken, newSessionProof, store,
        [&](const Ledger &read, const std::optional<LocatedRecord> &found) {
            if (!found || found->isPredecessor || found->record.phase != Phase::reauthorizationRequired)
                return AttemptPreparation::makeFailed(unavailableMessage());
            // The fresh sign-in gave back the credential the server rejected.
            if (found->record.replayToken == newReplayToken && found->record.sessionProof == newSessionProof)
                return AttemptPreparation::make(AttemptPreparation::reauthorizationRequired, attemptOf(found->record));
            PersistedRecord renewed = found->record;
            renewed.replayToken = newReplayToken;
            renewed.sessionProof = newSessionProof;
            renewed.phase = Phase::prepared;
            return storeReady(read, found->digest, renewed, store);
        });
}

bool markAmbiguous(const PreparedAttempt &attempt, KeychainStore &store)
{
    return movePhase(attempt, false, Phase::prepared, Phase::ambiguous, true, store);
}

bool markReauthorizationRequired(const PreparedAttempt &attempt, KeychainStore &store)
{
    return movePhase(attempt, true, Phase::ambiguous, Phase::reauthorizationRequired, false, store);
}

bool markLocalCleanupPending(const PreparedAttempt &attempt, KeychainStore &store)
{
    return movePhase(attempt, true, Phase::ambiguous, Phase::localCleanupPending, true, store);
}

QCoro::Task<Outcome> perform(TaskContext context, QString baseURL, PreparedAttempt attempt,
    QString requiredAccountScopeID, quint64 requiredLifecycleRevision, std::shared_ptr<KeychainStore> store,
    RequestSender requestSender, QNetworkAccessManager *session)
{
    const std::optional<QUrl> endpoint = deletionURL(baseURL);
    if (!endpoint)
        co_return Outcome::make(Outcome::notSent, backendURLFailure(baseURL));
    const QString scope = text::trimmed(requiredAccountScopeID);
    const QString expectedOwner = scope.isEmpty() ? u"local-device"_s : u"account:"_s + scope;
    const auto accountIsCurrent = [&] {
        return expectedOwner == attempt.ownerID
            && lifecycleIsCurrent(requiredAccountScopeID, requiredLifecycleRevision);
    };
    if (!accountIsCurrent())
        co_return Outcome::make(Outcome::notSent, accountChanged);
    const QNetworkRequest request = deletionRequest(*endpoint, attempt);
    if (!validSessionProof(attempt.sessionProof))
        co_return Outcome::make(Outcome::notSent, recordChanged);

    enum class Step { send, reauthorizationRequired, cleanupBegun, noRecord, notDurable };
    const Step step = co_await onLedger([attempt, store] {
        const std::optional<Phase> phase = exactPhase(attempt, false, *store);
        if (!phase)
            return Step::noRecord;
        switch (phase->value) {
        case Phase::reauthorizationRequired:
            return Step::reauthorizationRequired;
        case Phase::localCleanupPending:
            return Step::cleanupBegun;
        case Phase::prepared:
            return markAmbiguous(attempt, *store) ? Step::send : Step::notDurable;
        case Phase::ambiguous:
            return Step::send; // a replay: the record already says the request may have left
        }
        return Step::noRecord;
    });
    switch (step) {
    case Step::reauthorizationRequired:
        co_return Outcome::make(
            Outcome::notSent, u"Account deletion requires a forced sign-in refresh before retrying."_s);
    case Step::cleanupBegun:
        co_return Outcome::make(Outcome::notSent, u"Account deletion local cleanup has already begun."_s);
    case Step::noRecord:
        co_return Outcome::make(Outcome::notSent, recordChanged);
    case Step::notDurable:
        co_return Outcome::make(Outcome::notSent, notDurable);
    case Step::send:
        break;
    }
    // The ledger step was a suspension: the account may have changed meanwhile. The record may now
    // read `ambiguous` without a request having left, which only makes the next send a replay.
    if (!accountIsCurrent())
        co_return Outcome::make(Outcome::notSent, accountChanged);
    co_return co_await send(
        std::move(context), request, std::move(attempt), std::move(store), std::move(requestSender), session);
}

QCoro::Task<Outcome> recoverAmbiguous(TaskContext context, QString baseURL, PreparedAttempt attempt,
    std::shared_ptr<KeychainStore> store, RequestSender requestSender, QNetworkAccessManager *session)
{
    const std::optional<QUrl> endpoint = deletionURL(baseURL);
    if (!endpoint)
        co_return Outcome::make(Outcome::notSent, backendURLFailure(baseURL));
    if (context.isCancelled())
        co_return Outcome::make(Outcome::notSent, recordChanged);
    const std::optional<Phase> phase
        = co_await onLedger([attempt, store] { return exactPhase(attempt, true, *store); });
    if (phase != Phase::ambiguous)
        co_return Outcome::make(Outcome::notSent, recordChanged);
    if (!validSessionProof(attempt.sessionProof))
        co_return Outcome::make(Outcome::notSent, recordChanged);
    QNetworkRequest request = deletionRequest(*endpoint, attempt);
    co_return co_await send(std::move(context), std::move(request), std::move(attempt), std::move(store),
        std::move(requestSender), session);
}

QCoro::Task<Outcome> send(TaskContext context, QNetworkRequest request, PreparedAttempt attempt,
    std::shared_ptr<KeychainStore> store, RequestSender requestSender, QNetworkAccessManager *session)
{
    HttpReply reply;
    std::optional<QString> transportFailure;
    try {
        if (requestSender)
            reply = co_await requestSender(context, request, "DELETE", {});
        else
            reply = co_await Http::send(context, session ? *session : BackendPinning::shared(), request, "DELETE");
    } catch (const Error &error) {
        transportFailure = error.userMessage();
    } catch (const CancellationError &) {
        // The request may have reached the server: the record stays ambiguous for the replay.
        transportFailure = u"The request was cancelled."_s;
    }
    if (transportFailure) {
        qCWarning(Log::network, "event=account_deletion_unanswered");
        co_return Outcome::make(Outcome::failed, u"Account deletion failed: "_s + *transportFailure);
    }

    const int status = reply.status.value_or(0);
    qCInfo(Log::network, "event=account_deletion_answer status=%d bytes=%lld", status, qlonglong(reply.body.size()));
    if (status >= 200 && status <= 299) {
        const std::optional<ResponseEnvelope> envelope = ResponseEnvelope::decode(reply.body);
        const bool alreadyDeleted = envelope && envelope->outcome == u"already_deleted"_s;
        if (!co_await onLedger([attempt, store] { return markLocalCleanupPending(attempt, *store); })) {
            co_return Outcome::make(
                Outcome::failed, u"The server confirmed deletion, but durable local recovery could not be updated."_s);
        }
        co_return Outcome::makeDeleted(alreadyDeleted);
    }
    if (status == 401) {
        if (!co_await onLedger([attempt, store] { return markReauthorizationRequired(attempt, *store); })) {
            co_return Outcome::make(Outcome::failed,
                u"Account deletion needs reauthorization, but its durable retry state could not be updated."_s);
        }
        co_return Outcome::make(
            Outcome::reauthorizationRequired, u"Sign in again to continue deleting this account."_s);
    }
    co_return Outcome::make(
        Outcome::failed, u"Account deletion failed ("_s + QString::number(status) + u"): "_s + bodyExcerpt(reply.body));
}

} // namespace velmora::AccountDeletion
