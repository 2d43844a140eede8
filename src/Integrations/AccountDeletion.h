#pragma once

#include "Config/AccountDeletionLedger.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The request that deletes the user's backend account, kept in step with the deletion ledger: a
// request leaves only once its record durably reads `ambiguous`, and every later send of that
// attempt is the identical request under the same idempotency key, so the server recognises
// repeats. Failures are values, never thrown; messages are complete sentences for the user, and
// those ending "No deletion request was sent." are given only when none certainly left.
//
// Ledger steps run on AccountDeletion::ledgerExecutor() and take the ledger lock only for their own
// read-modify-write; the lock is never held while the request is in flight.
namespace velmora::AccountDeletion {

// Sends one request instead of the backend session (tests, a scripted peer).
using RequestSender
    = std::function<QCoro::Task<HttpReply>(TaskContext, QNetworkRequest, QByteArray verb, QByteArray body)>;

struct Outcome
{
    enum Kind { notSent, reauthorizationRequired, failed, deleted };
    Kind kind = notSent;
    QString message; // every case but deleted
    bool alreadyDeleted = false; // deleted: the server answered "already_deleted"

    static Outcome make(Kind kind, QString message) { return { kind, std::move(message), false }; }
    static Outcome makeDeleted(bool alreadyDeleted) { return { deleted, {}, alreadyDeleted }; }
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

// Lowercase hexadecimal SHA-256 of the refresh token's UTF-8 bytes; none for an empty token.
std::optional<QString> sessionProof(const QString &refreshToken);
// The trimmed base with one trailing "/" removed, followed by "/auth/account": https on any host,
// plain http only on localhost and 127.0.0.1; none otherwise.
std::optional<QUrl> deletionURL(const QString &base);
// Why deletionURL() gave none: "No backend is configured." or "Account deletion requires an
// https backend URL.".
QString backendURLFailure(const QString &baseURL);
// The cached session is of this account scope at this lifecycle revision.
bool lifecycleIsCurrent(const QString &accountScopeID, quint64 revision);
// DELETE with the attempt's bearer, idempotency key and session proof; 20-second timeout, no body.
QNetworkRequest deletionRequest(const QUrl &endpoint, const PreparedAttempt &attempt);

// Records a new attempt for the owner, or hands back the recorded one (synchronous; takes the
// ledger lock).
AttemptPreparation prepareAttempt(const QString &ownerID, const QString &replayToken,
    const std::optional<QString> &sessionProof, KeychainStore &store);
// After the server rejected the bearer: the attempt returns to `prepared` under the same key with
// the fresh bearer and proof (synchronous; takes the ledger lock).
AttemptPreparation replaceRejectedBearer(const QString &ownerID, const QString &newReplayToken,
    const std::optional<QString> &newSessionProof, KeychainStore &store);

// The phase changes around a send; each takes the ledger lock.
bool markAmbiguous(const PreparedAttempt &attempt, KeychainStore &store);
bool markReauthorizationRequired(const PreparedAttempt &attempt, KeychainStore &store);
bool markLocalCleanupPending(const PreparedAttempt &attempt, KeychainStore &store);

// Sends (or re-sends) a prepared or ambiguous attempt while the captured account is still the
// signed-in one. `session` is the backend session to send with when no sender is given
// (BackendPinning::shared() when null; not owned).
QCoro::Task<Outcome> perform(TaskContext context, QString baseURL, PreparedAttempt attempt,
    QString requiredAccountScopeID, quint64 requiredLifecycleRevision, std::shared_ptr<KeychainStore> store,
    RequestSender requestSender = {}, QNetworkAccessManager *session = nullptr);
// Repeats the identical request of an ambiguous attempt after a restart or an interrupted run,
// whoever is signed in now.
QCoro::Task<Outcome> recoverAmbiguous(TaskContext context, QString baseURL, PreparedAttempt attempt,
    std::shared_ptr<KeychainStore> store, RequestSender requestSender = {}, QNetworkAccessManager *session = nullptr);
// Sends the request and records what its answer means (perform and recoverAmbiguous only).
QCoro::Task<Outcome> send(TaskContext context, QNetworkRequest request, PreparedAttempt attempt,
    std::shared_ptr<KeychainStore> store, RequestSender requestSender, QNetworkAccessManager *session);

} // namespace velmora::AccountDeletion
