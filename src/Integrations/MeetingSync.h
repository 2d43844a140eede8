#pragma once

#include "Models/Persistence/MeetingSyncLeases.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkRequest;

namespace velmora {

struct SavedSession;

// Upload of finished calls to the signed-in account, and the leases that keep an upload, a backlog
// run or a deletion flush from ever finishing for another account. Runs on the main thread: the
// process-wide tables of cancelled uploads are not locked.
namespace MeetingSync {

// Why an upload did not land. The user text of `http` carries the server's body; what() (for
// logs) carries only the status and the body's length, since a server may echo what it was sent.
class SyncError final : public Error
{
public:
    enum class Kind { http, notSignedIn, noBackend, cancelled };
    static SyncError http(int status, QString body);
    static SyncError notSignedIn();
    static SyncError noBackend();
    static SyncError cancelled();

    Kind kind() const { return m_kind; }
    // 0 unless `http`, and for an answer that was not HTTP.
    int status() const { return m_status; }
    const QString &body() const { return m_body; }
    QString userMessage() const override;

private:
    SyncError(Kind kind, int status, QString body);
    Kind m_kind;
    int m_status;
    QString m_body;
};

// Where uploads and deletions go. Empty members mean the build's backend, the signed-in account's
// access token and the pinned backend session. The token is only ever sent over https, or plain
// http to this machine (tests).
struct Backend
{
    std::optional<QString> baseURL;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessTokenProvider;
    std::function<QCoro::Task<HttpReply>(TaskContext, QNetworkRequest, QByteArray verb, QByteArray body)> requestSender;

    // The trimmed base URL (argument or setting) when it may carry the token; none otherwise.
    std::optional<QString> resolvedBase() const;
    // The resolved base joined with the path components (BackendURL::join); none without one.
    std::optional<QUrl> endpoint(const QStringList &components) const;
    QCoro::Task<std::optional<QString>> accessToken(TaskContext context) const;
    QCoro::Task<HttpReply> send(TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) const;
};

// The trimmed id when it is an account owner id ("account:" and at least one more character).
std::optional<QString> accountOwner(const std::optional<QString> &ownerID);
// The owner id of the account signed in now; none when signed out.
std::optional<QString> signedInOwnerID();

// A lease on the signed-in account when it is the (trimmed) expected account owner.
std::optional<AccountLease> captureAccountLease(const QString &expectedOwnerID);
// The task runs on, the session's lifecycle revision is the lease's and its owner is the lease's.
bool accountLeaseIsCurrent(const AccountLease &lease, const TaskContext &context);
// The call belongs to the expected account owner, which is also the current account owner.
bool ownerLeaseMatches(const std::optional<QString> &sessionOwnerID, const QString &expectedOwnerID,
    const std::optional<QString> &currentAccountOwnerID);

// The per-account switch ("sync.meetingsToAccount.owner.<key>", off when missing) and the calls
// already uploaded ("sync.syncedSessionIds.owner.<key>", upper-case ids, sorted).
bool isEnabled(const std::optional<QString> &ownerID, UserDefaults defaults);
void setEnabled(bool enabled, const std::optional<QString> &ownerID, UserDefaults defaults);
QSet<QString> syncedSessionIds(const std::optional<QString> &ownerID, UserDefaults defaults);
// Also keeps, under "sync.syncedRevisions.owner.<key>", the content revision that was uploaded, so
// that a call saved again with more in it (one uploaded while still recording) is sent again.
void markSynced(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults,
    const std::optional<QString> &revision = std::nullopt);
// The call stands among the owner's synced ids with this content revision, or with none recorded
// (uploaded before revisions were kept).
bool isSyncedAt(const QUuid &sessionID, const QString &revision, const std::optional<QString> &ownerID,
    const UserDefaults &defaults);
// What the upload of the call would carry, as a short digest of its document.
QString contentRevision(const SavedSession &session);

// Moves the switch (unless the target has one) and the synced ids (as the union of both) from one
// account owner to another, then removes the source's entries.
void migrateOwnerState(const QString &fromOwnerID, const QString &toOwnerID, UserDefaults defaults);
// Removes the given keys and makes that durable; true when the store confirmed it.
using PersistRemoval = std::function<bool(UserDefaults &defaults, const QStringList &keys)>;
// Cancels the owner's uploads and removes its sync entries; true only when they are gone for
// good. False for an owner that is not an account's.
bool forgetAccountState(
    const std::optional<QString> &ownerID, UserDefaults defaults, const PersistRemoval &persistRemoval = {});

// Invalidates every upload of the owner in flight and bars the given calls from upload for the
// rest of the process.
void cancelUploads(const QString &ownerID, const QSet<QUuid> &sessionIDs);
// Bars one call of the owner from upload for the rest of the process.
void markUploadDeleted(const QString &ownerID, const QUuid &sessionID);

// The calls of the expected owner not yet uploaded and not tombstoned in its readable outbox.
QList<SavedSession> eligibleBacklogSessions(const QList<SavedSession> &sessions, const QString &expectedOwnerID,
    const QSet<QString> &alreadySynced, const UserDefaults &defaults);

// The upload document of a call.
QJsonObject body(const SavedSession &session);

// Uploads one call for the owner while both leases hold and records it as synced in `defaults`
// (which hold the switch and the owner's outbox); true only then. A 410 tombstones the call in
// the owner's outbox. Other failures are logged with the call's id and, for a refusal, the status
// and the body's length only; nothing is thrown.
QCoro::Task<bool> sync(TaskContext context, SavedSession session, QString expectedOwnerID, AccountLease lease,
    UserDefaults defaults, Backend backend = {});
// Uploads the owner's eligible calls one after the other; how many were synced.
QCoro::Task<int> syncBacklog(TaskContext context, QList<SavedSession> sessions, QString expectedOwnerID,
    AccountLease lease, UserDefaults defaults, Backend backend = {});

} // namespace MeetingSync

} // namespace velmora
