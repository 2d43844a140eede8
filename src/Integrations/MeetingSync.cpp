/*
 * Uploads saved meetings to the account's backend and records in the user defaults, per owner,
 * which were sent and with what content. syncBacklog picks the sessions and awaits sync for one at
 * a time; sync builds the document, checks the gates, hands it to upload and marks success. Three
 * guards hold across suspensions: the caller's account lease, an upload lease over in-memory
 * cancellation state, and the deletion outbox, read afresh at each check. Cancelling therefore
 * doesn't interrupt a request by itself: a running upload notices it at its next check.
 */
#include "Integrations/MeetingSync.h"

#include "Config/ConfigCredentials.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/BackendURL.h"
#include "Integrations/KestromAuth.h"
#include "Models/AI/OpportunityEvidence.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"
#include "Net/BackendEndpoints.h"
#include "Net/BackendPinning.h"
#include "Net/Credentials.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MeetingSync {

namespace {

constexpr int uploadTimeoutMs = 60'000;

// The encoded owner is appended to each prefix, which keeps one account's switch, sent ids and
// content revisions apart from another's.
const QString enabledPrefix = u"sync.meetingsToAccount.owner."_s;
const QString syncedPrefix = u"sync.syncedSessionIds.owner."_s;
const QString revisionsPrefix = u"sync.syncedRevisions.owner."_s;

// Main thread only, never persisted: calls barred from upload, and how often each owner's uploads
// were cancelled.
QSet<std::pair<QString, QUuid>> &deletedUploadKeys()
{
    // Entries are added and not taken out again, so a barred call stays barred until the process
    // ends.
    static QSet<std::pair<QString, QUuid>> keys;
    return keys;
}

QHash<QString, quint64> &ownerCancellationRevisions()
{
    // An owner without an entry reads as 0, which is what a first lease captures.
    static QHash<QString, quint64> revisions;
    return revisions;
}

// The cancellation state of one call as it stood when its upload began. ownerID is the trimmed
// form, because the keys and counters it is compared with are stored under that form.
struct UploadLease
{
    QString ownerID;
    QUuid sessionID;
    quint64 ownerCancellationRevision = 0;
};

std::optional<UploadLease> captureUploadLease(const QUuid &sessionID, const QString &ownerID)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    if (!owner || deletedUploadKeys().contains({ *owner, sessionID }))
        return std::nullopt;
    return UploadLease { *owner, sessionID, ownerCancellationRevisions().value(*owner) };
}

bool uploadLeaseIsCurrent(const UploadLease &lease, const TaskContext &context, const UserDefaults &defaults)
{
    // The counter tells old leases from new ones: a lease captured at 0 fails once cancelUploads
    // has raised the owner to 1, while one captured afterwards holds 1 and passes. The switch is
    // read again too, so turning sync off also stops an upload already under way.
    return !context.isCancelled() && isEnabled(lease.ownerID, defaults)
        && !deletedUploadKeys().contains({ lease.ownerID, lease.sessionID })
        && ownerCancellationRevisions().value(lease.ownerID) == lease.ownerCancellationRevision;
}

// The owner's outbox is readable and neither purges the account nor has deleted the call.
bool outboxAllows(const QString &ownerID, const std::optional<QUuid> &sessionID, const UserDefaults &defaults)
{
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, defaults);
    // An unreadable outbox refuses as well, since a deletion recorded in it could not be seen.
    if (read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty())
        return false;
    // Without a session id the answer covers the account alone; with one, a tombstone for that
    // call refuses it.
    return !sessionID || !read.state.tombstonedSessionIDs.contains(*sessionID);
}

// Trims before encoding, so "account:x" and " account:x " lead to the same entries. An id that is
// no account gives nullopt, on which the callers read and write nothing.
std::optional<QString> ownerKey(const std::optional<QString> &ownerID)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    return owner ? MeetingDeletionOutbox::encodedOwner(owner) : std::nullopt;
}

QString transcriptText(const SavedSession &session)
{
    QStringList lines;
    for (const TranscriptEntry &entry : session.entries) {
        // An entry without a named speaker falls back on its source: the microphone is the user,
        // anything else the other side.
        const QString speaker
            = entry.speaker().value_or(entry.source().value == TranscriptSource::mic ? u"You"_s : u"Participant"_s);
        // Times are put in UTC, so 16:05:09 at UTC+2 becomes "[14:05:09] You: ..." and the text
        // doesn't depend on the machine's time zone. The line format is part of the hashed
        // document: altering it changes the revision of meetings already sent.
        lines.append(
            u"["_s + entry.timestamp().toUTC().toString(u"HH:mm:ss"_s) + u"] "_s + speaker + u": "_s + entry.text());
    }
    return lines.join(u'\n');
}

// One POST of the call's document; the currency check runs before and after every suspension.
// Throws SyncError, or what the sender throws.
QCoro::Task<void> upload(TaskContext context, const SavedSession &session, QByteArray document,
    const QString &expectedOwnerID, const AccountLease &lease, const UploadLease &uploadLease,
    const UserDefaults &defaults, const Backend &backend)
{
    // Captures by reference and reads everything anew on each call, because the account, the
    // switch or the outbox may change while the coroutine is suspended.
    const auto current = [&] {
        return uploadLeaseIsCurrent(uploadLease, context, defaults) && accountLeaseIsCurrent(lease, context)
            && outboxAllows(expectedOwnerID, session.id, defaults);
    };
    if (!current())
        throw SyncError::cancelled();
    const std::optional<QUrl> url = backend.endpoint({ u"api"_s, u"transcripts"_s });
    if (!url)
        throw SyncError::noBackend();
    const std::optional<QString> token = co_await backend.accessToken(context);
    // Comes before the token is looked at, so a sign-out during the fetch ends as a cancellation,
    // which sync doesn't log, and not as a missing sign-in.
    if (!current())
        throw SyncError::cancelled();
    // The lease proves who is signed in, not whose meeting this is; the session's own owner has to
    // match as well before its text leaves with this token.
    if (!token || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, lease.ownerID))
        throw SyncError::notSignedIn();
    QNetworkRequest request(*url);
    request.setTransferTimeout(uploadTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", BackendEndpoints::bearer(*token));
    if (!current())
        throw SyncError::cancelled();
    const HttpReply reply = co_await backend.send(context, request, "POST", std::move(document));
    // Also after an accepted upload: a call whose lease lapsed meanwhile is not counted as synced.
    if (!current())
        throw SyncError::cancelled();
    // A reply without a status is reported as status 0. The body travels in the error for
    // userMessage().
    if (!reply.isSuccess())
        throw SyncError::http(reply.status.value_or(0), QString::fromUtf8(reply.body));
}

QString syncErrorText(SyncError::Kind kind, int status, const QString &body)
{
    switch (kind) {
    case SyncError::Kind::http:
        return u"The server refused the upload ("_s + QString::number(status) + u"). "_s + body;
    case SyncError::Kind::notSignedIn:
        return u"Sign in to your Brindove account to sync meetings."_s;
    case SyncError::Kind::noBackend:
        return u"No account server is configured in this build."_s;
    case SyncError::Kind::cancelled:
        break;
    }
    return u"This meeting upload was cancelled."_s;
}

// The log form: a refusal's body stays out, only its length is told.
QString syncErrorLogText(SyncError::Kind kind, int status, const QString &body)
{
    if (kind != SyncError::Kind::http)
        return syncErrorText(kind, status, body);
    // Counts UTF-8 bytes, as QString::size() would count UTF-16 units: a body of "é" is told as 2,
    // not 1.
    return u"The server refused the upload (%1), %2-byte body."_s.arg(status).arg(body.toUtf8().size());
}

QString revisionOf(const QByteArray &document)
{
    // Keeps 32 of the digest's 64 hex digits, that is 128 bits. Revisions are stored and compared
    // as strings, so another hash or length here would make recorded ones differ and their
    // meetings count as changed.
    return QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

// The base class receives the log form, so message() can be logged without the server's body,
// while userMessage() builds the full text from the fields. syncErrorLogText takes body by const
// reference and runs before the move into m_body.
SyncError::SyncError(Kind kind, int status, QString body)
    : Error(syncErrorLogText(kind, status, body))
    , m_kind(kind)
    , m_status(status)
    , m_body(std::move(body))
{ }

SyncError SyncError::http(int status, QString body)
{
    return SyncError(Kind::http, status, std::move(body));
}

SyncError SyncError::notSignedIn()
{
    return SyncError(Kind::notSignedIn, 0, {});
}

SyncError SyncError::noBackend()
{
    return SyncError(Kind::noBackend, 0, {});
}

SyncError SyncError::cancelled()
{
    return SyncError(Kind::cancelled, 0, {});
}

QString SyncError::userMessage() const
{
    return syncErrorText(m_kind, m_status, m_body);
}

std::optional<QString> Backend::resolvedBase() const
{
    // A baseURL that is set but blank does not fall back on the configured address; it means there
    // is no backend.
    QString base = text::trimmed(baseURL.value_or(Config::backendBaseURL()));
    if (base.isEmpty())
        return std::nullopt;
    // Requests to this base carry the bearer token, so an address that may not carry credentials
    // counts as no backend, and upload ends with noBackend before fetching a token. Strict parsing
    // leaves a malformed address invalid instead of repairing it.
    if (!Net::mayCarryCredentials(QUrl(base, QUrl::StrictMode)))
        return std::nullopt;
    return base;
}

std::optional<QUrl> Backend::endpoint(const QStringList &components) const
{
    const std::optional<QString> base = resolvedBase();
    return base ? BackendURL::join(*base, components) : std::nullopt;
}

QCoro::Task<std::optional<QString>> Backend::accessToken(TaskContext context) const
{
    // A provider set on the backend replaces the account's own token lookup entirely, even when it
    // yields nothing.
    if (accessTokenProvider)
        co_return co_await accessTokenProvider(context);
    co_return co_await KestromAuth::validAccessToken(context, false);
}

QCoro::Task<HttpReply> Backend::send(
    TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) const
{
    // A set requestSender takes the place of Http::send, and with it of the shared BackendPinning
    // passed there.
    if (requestSender)
        co_return co_await requestSender(context, request, verb, body);
    co_return co_await Http::send(context, BackendPinning::shared(), request, verb, body);
}

std::optional<QString> accountOwner(const std::optional<QString> &ownerID)
{
    if (!ownerID)
        return std::nullopt;
    const QString owner = text::trimmed(*ownerID);
    // The prefix is 8 characters long: "account:" alone is refused, "account:7" with 9 passes.
    // Trimming comes first, so "account: " shrinks to 8 and is refused too.
    if (!owner.startsWith(u"account:"_s) || owner.size() <= 8)
        return std::nullopt;
    return owner;
}

std::optional<QString> signedInOwnerID()
{
    return LiveHistoryContextService::accountOwnerID(Config::kestromSessionSnapshot().session);
}

std::optional<AccountLease> captureAccountLease(const QString &expectedOwnerID)
{
    const std::optional<QString> owner = accountOwner(expectedOwnerID);
    if (!owner)
        return std::nullopt;
    // Owner and revision are taken from one snapshot, so the lease can't pair the account of one
    // sign-in state with the revision of another.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (LiveHistoryContextService::accountOwnerID(snapshot.session) != owner)
        return std::nullopt;
    return AccountLease { *owner, snapshot.lifecycleRevision };
}

bool accountLeaseIsCurrent(const AccountLease &lease, const TaskContext &context)
{
    if (context.isCancelled())
        return false;
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    // Both have to match: the same owner under a different lifecycle revision still makes the
    // lease stale.
    return snapshot.lifecycleRevision == lease.lifecycleRevision
        && LiveHistoryContextService::accountOwnerID(snapshot.session) == lease.ownerID;
}

bool ownerLeaseMatches(const std::optional<QString> &sessionOwnerID, const QString &expectedOwnerID,
    const std::optional<QString> &currentAccountOwnerID)
{
    const std::optional<QString> expected = accountOwner(expectedOwnerID);
    const std::optional<QString> current = accountOwner(currentAccountOwnerID);
    // The session's owner is compared untrimmed, so one stored with surrounding white space
    // doesn't match, and neither does a session without an owner. The two checks in front keep two
    // absent owners from counting as equal.
    return expected && current && sessionOwnerID == expected && expected == current;
}

bool isEnabled(const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = ownerKey(ownerID);
    // Sync is off until switched on: a missing entry and an id that is no account both give false.
    return key && defaults.boolean(enabledPrefix + *key).value_or(false);
}

void setEnabled(bool enabled, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    if (const std::optional<QString> key = ownerKey(ownerID))
        defaults.setBool(enabledPrefix + *key, enabled);
}

QSet<QString> syncedSessionIds(const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = ownerKey(ownerID);
    if (!key)
        return {};
    const QStringList ids = defaults.stringList(syncedPrefix + *key).value_or(QStringList());
    return QSet<QString>(ids.cbegin(), ids.cend());
}

void markSynced(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults,
    const std::optional<QString> &revision)
{
    const std::optional<QString> key = ownerKey(ownerID);
    if (!key)
        return;
    const QString id = json::uuidString(sessionID);
    QSet<QString> ids = syncedSessionIds(ownerID, defaults);
    ids.insert(id);
    QStringList sorted(ids.cbegin(), ids.cend());
    // A set has no fixed order; sorting makes the same ids give the same stored list.
    std::sort(sorted.begin(), sorted.end());
    defaults.setStringList(syncedPrefix + *key, sorted);
    QVariantMap revisions = defaults.dictionary(revisionsPrefix + *key).value_or(QVariantMap());
    // Without a revision the old entry has to go. Left behind, it would describe an earlier
    // upload, and isSyncedAt would compare the meeting with that.
    if (revision)
        revisions.insert(id, *revision);
    else
        revisions.remove(id);
    defaults.setDictionary(revisionsPrefix + *key, revisions);
}

bool isSyncedAt(const QUuid &sessionID, const QString &revision, const std::optional<QString> &ownerID,
    const UserDefaults &defaults)
{
    const std::optional<QString> key = ownerKey(ownerID);
    const QString id = json::uuidString(sessionID);
    if (!key || !syncedSessionIds(ownerID, defaults).contains(id))
        return false;
    const QVariant uploaded = defaults.dictionary(revisionsPrefix + *key).value_or(QVariantMap()).value(id);
    // An id marked without a revision counts as synced whatever the content. Otherwise the strings
    // must agree: "ab12" on record against "cd34" now gives false, and sync sends the meeting
    // again.
    return !uploaded.isValid() || uploaded.toString() == revision;
}

QString contentRevision(const SavedSession &session)
{
    // Goes through the same body and serialization as sync, so the result can be compared with
    // what markSynced stored.
    return revisionOf(json::serialize(QJsonValue(body(session))));
}

void migrateOwnerState(const QString &fromOwnerID, const QString &toOwnerID, UserDefaults defaults)
{
    if (fromOwnerID == toOwnerID)
        return;
    const std::optional<QString> from = accountOwner(fromOwnerID);
    const std::optional<QString> to = accountOwner(toOwnerID);
    // Ids that differ only in surrounding white space name the same entries: nothing to move.
    if (!from || !to || *from == *to)
        return;
    const QString fromKey = *MeetingDeletionOutbox::encodedOwner(from);
    const QString toKey = *MeetingDeletionOutbox::encodedOwner(to);
    // Tests for presence, not for true: a target that was switched off stays off even if the
    // source was on.
    if (!defaults.contains(enabledPrefix + toKey))
        if (const std::optional<bool> enabled = defaults.boolean(enabledPrefix + fromKey))
            defaults.setBool(enabledPrefix + toKey, *enabled);
    // A union, so neither side loses a mark: A and B at the source with B and C at the target
    // leave A, B and C.
    const QSet<QString> ids = syncedSessionIds(*to, defaults) | syncedSessionIds(*from, defaults);
    if (!ids.isEmpty()) {
        QStringList sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        defaults.setStringList(syncedPrefix + toKey, sorted);
        // The target's own record of a call wins over the source's.
        QVariantMap revisions = defaults.dictionary(revisionsPrefix + fromKey).value_or(QVariantMap());
        // Inserting a map overwrites equal keys, so the source has to be loaded first and the
        // target laid over it.
        revisions.insert(defaults.dictionary(revisionsPrefix + toKey).value_or(QVariantMap()));
        if (!revisions.isEmpty())
            defaults.setDictionary(revisionsPrefix + toKey, revisions);
    }
    // The source goes last, once all that is needed has been read from it. A repeated call then
    // finds no source entries and leaves the target's content as it is.
    defaults.removeObject(enabledPrefix + fromKey);
    defaults.removeObject(syncedPrefix + fromKey);
    defaults.removeObject(revisionsPrefix + fromKey);
}

bool forgetAccountState(
    const std::optional<QString> &ownerID, UserDefaults defaults, const PersistRemoval &persistRemoval)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    if (!owner)
        return false;
    // Comes before the removal, so an upload still running fails its next check and can't write a
    // synced mark back under the removed keys. The empty set bars no single call, which lets
    // meetings upload again under a later lease.
    cancelUploads(*owner, {});
    const QString key = *MeetingDeletionOutbox::encodedOwner(owner);
    const QStringList keys { enabledPrefix + key, syncedPrefix + key, revisionsPrefix + key };
    // A given persistRemoval has to do the removal as well as the saving; without one, the lambda
    // removes the keys and its result is that of synchronize().
    const bool persisted = persistRemoval ? persistRemoval(defaults, keys) : [&] {
        for (const QString &entry : keys)
            defaults.removeObject(entry);
        return defaults.synchronize();
    }();
    // A reported success isn't enough: if one of the keys can still be found, the answer is false.
    return persisted
        && std::none_of(keys.cbegin(), keys.cend(), [&](const QString &entry) { return defaults.contains(entry); });
}

void cancelUploads(const QString &ownerID, const QSet<QUuid> &sessionIDs)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    if (!owner)
        return;
    // Outdates the leases of all the owner's running uploads, not just those of the given ids. The
    // ids are barred from new leases in addition, so for a call left out of the set a later sync
    // can start over.
    ++ownerCancellationRevisions()[*owner];
    for (const QUuid &id : sessionIDs)
        deletedUploadKeys().insert({ *owner, id });
}

// Unlike cancelUploads this leaves the owner's counter alone: a running upload of this call fails
// its next check, while the account's other uploads go on.
void markUploadDeleted(const QString &ownerID, const QUuid &sessionID)
{
    if (const std::optional<QString> owner = accountOwner(ownerID))
        deletedUploadKeys().insert({ *owner, sessionID });
}

QList<SavedSession> eligibleBacklogSessions(const QList<SavedSession> &sessions, const QString &expectedOwnerID,
    const QSet<QString> &alreadySynced, const UserDefaults &defaults)
{
    // Read once for the whole list; if it is unreadable, no session is eligible. A pending account
    // purge is not looked at here, as syncBacklog checks for that itself.
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(expectedOwnerID, defaults);
    QList<SavedSession> eligible;
    // alreadySynced holds ids without revisions, so a meeting edited after its upload is not
    // picked again here, although a direct call of sync would send it.
    for (const SavedSession &session : sessions)
        if (session.ownerAccountID == expectedOwnerID && !alreadySynced.contains(json::uuidString(session.id))
            && !read.corrupt && !read.state.tombstonedSessionIDs.contains(session.id))
            eligible.append(session);
    return eligible;
}

// The result is hashed as well as sent, so it must depend on the session alone: a current time or
// a random value in it would make an unchanged meeting look edited. QJsonObject keeps its keys
// sorted, so the order of insertion doesn't matter, but the order within the arrays does.
QJsonObject body(const SavedSession &session)
{
    QJsonObject meta { { u"startedAt"_s, session.startedAt.toUTC().toString(Qt::ISODateWithMs) },
        { u"goal"_s, session.goal } };
    QJsonArray cards;
    // A card without evidence is left out, be the evidence absent or empty.
    for (const Suggestion &card : session.suggestions.value_or(QList<Suggestion>()))
        if (card.evidence && !card.evidence->isEmpty())
            cards.append(QJsonObject { { u"label"_s, card.kind.exportLabel() }, { u"title"_s, card.title },
                { u"evidence"_s, *card.evidence }, { u"detail"_s, card.detail } });
    // An empty part is omitted instead of sent as an empty value, here and for the other optional
    // parts of meta.
    if (!cards.isEmpty())
        meta.insert(u"blindSpots"_s, cards);
    // Which connected-app sources the cards rest on, never their excerpts.
    QJsonArray provenance;
    for (const QJsonObject &record :
        OpportunityEvidence::syncProvenance(session.suggestions.value_or(QList<Suggestion>())))
        provenance.append(record);
    if (!provenance.isEmpty())
        meta.insert(u"blindSpotProvenance"_s, provenance);
    QJsonArray context;
    const QString separator = u" · "_s;
    for (const ImportedContextFile &file : session.contextFiles.value_or(QList<ImportedContextFile>())) {
        QStringList parts = file.name.split(separator);
        // The part before the first separator is the source and the rest is joined again: "Notes ·
        // Plan · Q3" gives source "Notes" and name "Plan · Q3". A name without a separator keeps
        // its whole text and gets the source "File".
        const QString source = parts.size() < 2 ? u"File"_s : parts.takeFirst();
        // Of the file's text only the character count is sent.
        context.append(QJsonObject { { u"source"_s, source }, { u"name"_s, parts.join(separator) },
            { u"characters"_s, qint64(text::characterCount(file.text)) } });
    }
    if (!context.isEmpty())
        meta.insert(u"context"_s, context);
    if (!session.digest.isEmpty())
        meta.insert(u"digest"_s, session.digest);
    return QJsonObject { { u"callId"_s, json::uuidString(session.id) }, { u"title"_s, session.title },
        { u"source"_s, u"mac"_s }, { u"durationSeconds"_s, session.durationSeconds() },
        { u"originalText"_s, transcriptText(session) }, { u"meta"_s, meta } };
}

QCoro::Task<bool> sync(TaskContext context, SavedSession session, QString expectedOwnerID, AccountLease lease,
    UserDefaults defaults, Backend backend)
{
    // Serialized once, before anything suspends, so the revision recorded at the end is that of
    // the very bytes sent. It has to be computed before the document is moved into upload.
    QByteArray document = json::serialize(QJsonValue(body(session)));
    const QString revision = revisionOf(document);
    // These checks need neither token nor network. The lease's owner is compared exactly, so
    // expectedOwnerID has to be in the trimmed form that captureAccountLease stores.
    if (!isEnabled(expectedOwnerID, defaults) || !outboxAllows(expectedOwnerID, session.id, defaults)
        || isSyncedAt(session.id, revision, expectedOwnerID, defaults) || lease.ownerID != expectedOwnerID
        || !accountLeaseIsCurrent(lease, context))
        co_return false;
    // Captured before the first suspension, so a cancellation that arrives while upload waits
    // moves the counter past this lease.
    const std::optional<UploadLease> uploadLease = captureUploadLease(session.id, expectedOwnerID);
    if (!uploadLease || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, lease.ownerID))
        co_return false;
    const QString id = json::uuidString(session.id);
    // Status and body length only: a refusal's body may echo the meeting, and no token is logged.
    const auto logFailure = [&](const QString &description) {
        qCCritical(Log::network, "meeting sync failed for %s: %s", qUtf8Printable(id), qUtf8Printable(description));
    };
    try {
        // upload takes the session, the leases, the defaults and the backend by reference; they
        // live in this coroutine's frame, which outlasts the awaited call.
        co_await upload(context, session, std::move(document), expectedOwnerID, lease, *uploadLease, defaults, backend);
    } catch (const CancellationError &) {
        // A cancelled task is not a failure, so nothing is logged.
        co_return false;
    } catch (const SyncError &error) {
        // 410 is the one status acted on. The tombstone written for it is what outboxAllows and
        // eligibleBacklogSessions look for, and it is written only if the account lease still
        // holds.
        if (error.kind() == SyncError::Kind::http && error.status() == 410) {
            // Deleted on the server: never offered for upload again.
            if (accountLeaseIsCurrent(lease, context))
                MeetingDeletionOutbox::updateState(expectedOwnerID, defaults,
                    [&](MeetingDeletionOutbox::OwnerState &state) { state.tombstonedSessionIDs.insert(session.id); });
        } else if (error.kind() != SyncError::Kind::cancelled) {
            // A refusal such as 403 or 500 is logged and leaves no mark, so a later pass can try
            // the meeting again.
            logFailure(error.message());
        }
        co_return false;
    } catch (const Error &error) {
        // Errors thrown by the token lookup or the sender end here, also without a mark.
        logFailure(error.message());
        co_return false;
    }
    // Counted as synced only while it is still the same account that the call was uploaded to.
    if (!uploadLeaseIsCurrent(*uploadLease, context, defaults) || !accountLeaseIsCurrent(lease, context)
        || !outboxAllows(expectedOwnerID, std::nullopt, defaults)
        || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, signedInOwnerID()))
        co_return false;
    // Storing the revision along with the id lets isSyncedAt notice a later edit that changes the
    // document.
    markSynced(session.id, expectedOwnerID, defaults, revision);
    co_return true;
}

QCoro::Task<int> syncBacklog(TaskContext context, QList<SavedSession> sessions, QString expectedOwnerID,
    AccountLease lease, UserDefaults defaults, Backend backend)
{
    // Covers what concerns the whole account, where a failure would stop each remaining meeting
    // too. Conditions of a single call are left to sync.
    const auto accountHolds = [&] {
        return accountLeaseIsCurrent(lease, context) && outboxAllows(expectedOwnerID, std::nullopt, defaults);
    };
    if (!isEnabled(expectedOwnerID, defaults) || lease.ownerID != expectedOwnerID || !accountHolds())
        co_return 0;
    // The selection is made once, before the loop. A meeting tombstoned while an earlier one
    // uploads is still in it, and is turned away by sync, which reads the outbox again.
    const QList<SavedSession> pending
        = eligibleBacklogSessions(sessions, expectedOwnerID, syncedSessionIds(expectedOwnerID, defaults), defaults);
    int synced = 0;
    for (const SavedSession &session : pending) {
        if (!accountHolds())
            break;
        // A false result ends this meeting's turn, not the loop: with three pending and the second
        // refused with 500, the third is still tried and the count can reach 2.
        if (co_await sync(context, session, expectedOwnerID, lease, defaults, backend))
            ++synced;
    }
    co_return synced;
}

} // namespace velmora::MeetingSync
