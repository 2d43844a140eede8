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

#include <QHash>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MeetingSync {

namespace {

constexpr int uploadTimeoutMs = 60'000;

const QString enabledPrefix = u"sync.meetingsToAccount.owner."_s;
const QString syncedPrefix = u"sync.syncedSessionIds.owner."_s;

// Main thread only, never persisted: calls barred from upload, and how often each owner's uploads
// were cancelled.
QSet<std::pair<QString, QUuid>> &deletedUploadKeys()
{
    static QSet<std::pair<QString, QUuid>> keys;
    return keys;
}

QHash<QString, quint64> &ownerCancellationRevisions()
{
    static QHash<QString, quint64> revisions;
    return revisions;
}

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
    return !context.isCancelled() && isEnabled(lease.ownerID, defaults)
        && !deletedUploadKeys().contains({ lease.ownerID, lease.sessionID })
        && ownerCancellationRevisions().value(lease.ownerID) == lease.ownerCancellationRevision;
}

// The owner's outbox is readable and neither purges the account nor has deleted the call.
bool outboxAllows(const QString &ownerID, const std::optional<QUuid> &sessionID, const UserDefaults &defaults)
{
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, defaults);
    if (read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty())
        return false;
    return !sessionID || !read.state.tombstonedSessionIDs.contains(*sessionID);
}

std::optional<QString> ownerKey(const std::optional<QString> &ownerID)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    return owner ? MeetingDeletionOutbox::encodedOwner(owner) : std::nullopt;
}

qint64 durationSeconds(const SavedSession &session)
{
    if (!session.importOrigin)
        return std::max<qint64>(0, session.startedAt.msecsTo(session.savedAt) / 1000);
    if (session.entries.isEmpty())
        return 0;
    const qint64 ms = session.entries.first().timestamp().msecsTo(session.entries.last().timestamp());
    return std::max<qint64>(0, (ms + 500) / 1000);
}

QString transcriptText(const SavedSession &session)
{
    QStringList lines;
    for (const TranscriptEntry &entry : session.entries) {
        const QString speaker
            = entry.speaker().value_or(entry.source().value == TranscriptSource::mic ? u"You"_s : u"Participant"_s);
        lines.append(
            u"["_s + entry.timestamp().toUTC().toString(u"HH:mm:ss"_s) + u"] "_s + speaker + u": "_s + entry.text());
    }
    return lines.join(u'\n');
}

enum class UploadOutcome { uploaded, cancelled, gone, failed };

// One POST of the call's document; the currency check runs before and after every suspension.
QCoro::Task<UploadOutcome> upload(TaskContext context, const SavedSession &session, const QString &expectedOwnerID,
    const AccountLease &lease, const UploadLease &uploadLease, const UserDefaults &defaults, const Backend &backend)
{
    const auto current = [&] {
        return uploadLeaseIsCurrent(uploadLease, context, defaults) && accountLeaseIsCurrent(lease, context)
            && outboxAllows(expectedOwnerID, session.id, defaults);
    };
    const QString id = json::uuidString(session.id);
    const auto failed = [&](const QString &description) {
        qCCritical(Log::network, "meeting sync failed for %s: %s", qUtf8Printable(id), qUtf8Printable(description));
        return UploadOutcome::failed;
    };
    if (!current())
        co_return UploadOutcome::cancelled;
    const std::optional<QUrl> endpoint = backend.endpoint({ u"api"_s, u"transcripts"_s });
    if (!endpoint)
        co_return failed(u"No account server is configured in this build."_s);
    const QUrl url = *endpoint;
    std::optional<QString> token;
    try {
        token = co_await backend.accessToken(context);
    } catch (const Error &error) {
        co_return failed(error.userMessage());
    }
    if (!current())
        co_return UploadOutcome::cancelled;
    if (!token || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, lease.ownerID))
        co_return failed(u"Sign in to your Brindove account to sync meetings."_s);
    QNetworkRequest request(url);
    request.setTransferTimeout(uploadTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", BackendEndpoints::bearer(*token));
    if (!current())
        co_return UploadOutcome::cancelled;
    HttpReply reply;
    try {
        reply = co_await backend.send(context, request, "POST", json::serialize(QJsonValue(body(session))));
    } catch (const Error &error) {
        co_return failed(error.userMessage());
    }
    if (!current())
        co_return UploadOutcome::cancelled;
    if (reply.isSuccess())
        co_return UploadOutcome::uploaded;
    if (reply.status == 410)
        co_return UploadOutcome::gone;
    co_return failed(
        u"The server refused the upload (%1). "_s.arg(reply.status.value_or(0)) + QString::fromUtf8(reply.body));
}

} // namespace

std::optional<QString> Backend::resolvedBase() const
{
    QString base = text::trimmed(baseURL.value_or(Config::backendBaseURL()));
    if (base.isEmpty())
        return std::nullopt;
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
    if (accessTokenProvider)
        co_return co_await accessTokenProvider(context);
    co_return co_await KestromAuth::validAccessToken(context, false);
}

QCoro::Task<HttpReply> Backend::send(
    TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) const
{
    if (requestSender)
        co_return co_await requestSender(context, request, verb, body);
    co_return co_await Http::send(context, BackendPinning::shared(), request, verb, body);
}

std::optional<QString> accountOwner(const std::optional<QString> &ownerID)
{
    if (!ownerID)
        return std::nullopt;
    const QString owner = text::trimmed(*ownerID);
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
    return snapshot.lifecycleRevision == lease.lifecycleRevision
        && LiveHistoryContextService::accountOwnerID(snapshot.session) == lease.ownerID;
}

bool ownerLeaseMatches(const std::optional<QString> &sessionOwnerID, const QString &expectedOwnerID,
    const std::optional<QString> &currentAccountOwnerID)
{
    const std::optional<QString> expected = accountOwner(expectedOwnerID);
    const std::optional<QString> current = accountOwner(currentAccountOwnerID);
    return expected && current && sessionOwnerID == expected && expected == current;
}

bool isEnabled(const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = ownerKey(ownerID);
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

void markSynced(const QUuid &sessionID, const std::optional<QString> &ownerID, UserDefaults defaults)
{
    const std::optional<QString> key = ownerKey(ownerID);
    if (!key)
        return;
    QSet<QString> ids = syncedSessionIds(ownerID, defaults);
    ids.insert(json::uuidString(sessionID));
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    defaults.setStringList(syncedPrefix + *key, sorted);
}

void cancelUploads(const QString &ownerID, const QSet<QUuid> &sessionIDs)
{
    const std::optional<QString> owner = accountOwner(ownerID);
    if (!owner)
        return;
    ++ownerCancellationRevisions()[*owner];
    for (const QUuid &id : sessionIDs)
        deletedUploadKeys().insert({ *owner, id });
}

void markUploadDeleted(const QString &ownerID, const QUuid &sessionID)
{
    if (const std::optional<QString> owner = accountOwner(ownerID))
        deletedUploadKeys().insert({ *owner, sessionID });
}

QList<SavedSession> eligibleBacklogSessions(const QList<SavedSession> &sessions, const QString &expectedOwnerID,
    const QSet<QString> &alreadySynced, const UserDefaults &defaults)
{
    const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(expectedOwnerID, defaults);
    QList<SavedSession> eligible;
    for (const SavedSession &session : sessions)
        if (session.ownerAccountID == expectedOwnerID && !alreadySynced.contains(json::uuidString(session.id))
            && !read.corrupt && !read.state.tombstonedSessionIDs.contains(session.id))
            eligible.append(session);
    return eligible;
}

QJsonObject body(const SavedSession &session)
{
    QJsonObject meta { { u"startedAt"_s, session.startedAt.toUTC().toString(Qt::ISODateWithMs) },
        { u"goal"_s, session.goal } };
    QJsonArray cards;
    for (const Suggestion &card : session.suggestions.value_or(QList<Suggestion>()))
        if (card.evidence && !card.evidence->isEmpty())
            cards.append(QJsonObject { { u"label"_s, card.kind.exportLabel() }, { u"title"_s, card.title },
                { u"evidence"_s, *card.evidence }, { u"detail"_s, card.detail } });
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
        const QString source = parts.size() < 2 ? u"File"_s : parts.takeFirst();
        context.append(QJsonObject { { u"source"_s, source }, { u"name"_s, parts.join(separator) },
            { u"characters"_s, qint64(text::characterCount(file.text)) } });
    }
    if (!context.isEmpty())
        meta.insert(u"context"_s, context);
    if (!session.digest.isEmpty())
        meta.insert(u"digest"_s, session.digest);
    return QJsonObject { { u"callId"_s, json::uuidString(session.id) }, { u"title"_s, session.title },
        { u"source"_s, u"mac"_s }, { u"durationSeconds"_s, durationSeconds(session) },
        { u"originalText"_s, transcriptText(session) }, { u"meta"_s, meta } };
}

QCoro::Task<bool> sync(TaskContext context, SavedSession session, QString expectedOwnerID, AccountLease lease,
    UserDefaults defaults, Backend backend)
{
    if (!isEnabled(expectedOwnerID, defaults) || !outboxAllows(expectedOwnerID, session.id, defaults)
        || syncedSessionIds(expectedOwnerID, defaults).contains(json::uuidString(session.id))
        || lease.ownerID != expectedOwnerID || !accountLeaseIsCurrent(lease, context))
        co_return false;
    const std::optional<UploadLease> uploadLease = captureUploadLease(session.id, expectedOwnerID);
    if (!uploadLease || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, lease.ownerID))
        co_return false;
    UploadOutcome outcome = UploadOutcome::cancelled;
    try {
        outcome = co_await upload(context, session, expectedOwnerID, lease, *uploadLease, defaults, backend);
    } catch (const CancellationError &) {
        co_return false;
    }
    if (outcome == UploadOutcome::gone) {
        // The server deleted it: never offered for upload again.
        if (accountLeaseIsCurrent(lease, context))
            MeetingDeletionOutbox::updateState(expectedOwnerID, defaults,
                [&](MeetingDeletionOutbox::OwnerState &state) { state.tombstonedSessionIDs.insert(session.id); });
        co_return false;
    }
    if (outcome != UploadOutcome::uploaded)
        co_return false;
    // Counted as synced only while it is still the same account that the call was uploaded to.
    if (!uploadLeaseIsCurrent(*uploadLease, context, defaults) || !accountLeaseIsCurrent(lease, context)
        || !outboxAllows(expectedOwnerID, std::nullopt, defaults)
        || !ownerLeaseMatches(session.ownerAccountID, expectedOwnerID, signedInOwnerID()))
        co_return false;
    markSynced(session.id, expectedOwnerID, defaults);
    co_return true;
}

QCoro::Task<int> syncBacklog(TaskContext context, QList<SavedSession> sessions, QString expectedOwnerID,
    AccountLease lease, UserDefaults defaults, Backend backend)
{
    const auto accountHolds = [&] {
        return accountLeaseIsCurrent(lease, context) && outboxAllows(expectedOwnerID, std::nullopt, defaults);
    };
    if (!isEnabled(expectedOwnerID, defaults) || lease.ownerID != expectedOwnerID || !accountHolds())
        co_return 0;
    const QList<SavedSession> pending
        = eligibleBacklogSessions(sessions, expectedOwnerID, syncedSessionIds(expectedOwnerID, defaults), defaults);
    int synced = 0;
    for (const SavedSession &session : pending) {
        if (!accountHolds())
            break;
        if (co_await sync(context, session, expectedOwnerID, lease, defaults, backend))
            ++synced;
    }
    co_return synced;
}

} // namespace velmora::MeetingSync
