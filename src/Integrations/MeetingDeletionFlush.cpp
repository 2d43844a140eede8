#include "Integrations/MeetingDeletionFlush.h"

#include "Config/Log.h"
#include "Integrations/BackendURL.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/BackendEndpoints.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"

#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::MeetingDeletionOutbox {

namespace {

constexpr int deletionTimeoutMs = 60'000;

QList<QUuid> sortedByName(const QSet<QUuid> &ids)
{
    QList<QUuid> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end(),
        [](const QUuid &a, const QUuid &b) { return json::uuidString(a) < json::uuidString(b); });
    return sorted;
}

// Deleted now, or already gone: a meeting the backend no longer knows (404) or has removed for
// good (410) is as deleted as one it just removed, and must not stay queued forever.
bool meetingIsGone(const HttpReply &reply)
{
    return reply.isSuccess() || reply.status == 404 || reply.status == 410;
}

// The status and the body's size only: an error page may echo the request or account details.
void logRefusal(const QString &what, const HttpReply &reply)
{
    qCCritical(Log::network, "%s: status %d, %lld body bytes", qUtf8Printable(what), reply.status.value_or(0),
        qint64(reply.body.size()));
}

} // namespace

FlushResult result(const QString &ownerID, UserDefaults defaults)
{
    const StateRead read = readState(ownerID, defaults);
    FlushResult plain;
    plain.ownerID = ownerID;
    plain.pendingMeetings = read.corrupt ? 0 : int(read.state.pendingSessionIDs.size());
    plain.accountPurgePending = read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty();
    return plain;
}

bool requestIsCurrent(const FlushRequest &request, const TaskContext &context)
{
    return request.ownerID == request.accountLease.ownerID
        && MeetingSync::accountLeaseIsCurrent(request.accountLease, context);
}

QCoro::Task<FlushResult> flush(
    TaskContext context, FlushRequest request, MeetingSync::Backend backend, UserDefaults defaults)
{
    const auto current = [&] { return requestIsCurrent(request, context); };
    const auto plain = [&] { return result(request.ownerID, defaults); };
    if (!current())
        co_return plain();
    StateRead read = readState(request.ownerID, defaults);
    if (read.corrupt || (read.state.pendingSessionIDs.isEmpty() && read.state.accountPurgeOperationIDs.isEmpty()))
        co_return plain();
    const std::optional<QString> base = backend.resolvedBase();
    if (!base || !BackendURL::join(*base, { u"api"_s, u"transcripts"_s }) || !current())
        co_return plain();
    std::optional<QString> token;
    try {
        token = co_await backend.accessToken(context);
    } catch (const Error &) { }
    if (!token || !current())
        co_return plain();
    read = readState(request.ownerID, defaults);
    if (read.corrupt)
        co_return plain();
    // The components are fixed words and upper-case UUIDs, so the join cannot fail once the base joined.
    const auto deletion = [&](const QStringList &components) {
        QNetworkRequest deleteRequest(BackendURL::join(*base, components).value_or(QUrl()));
        deleteRequest.setTransferTimeout(deletionTimeoutMs);
        deleteRequest.setRawHeader("Authorization", BackendEndpoints::bearer(*token));
        return deleteRequest;
    };

    int deleted = 0;
    for (const QUuid &id : sortedByName(read.state.pendingSessionIDs)) {
        if (!current())
            break;
        const QString name = json::uuidString(id);
        HttpReply reply;
        try {
            reply = co_await backend.send(
                context, deletion({ u"api"_s, u"transcripts"_s, u"calls"_s, name }), "DELETE", {});
        } catch (const Error &error) {
            // The connection, not this meeting, failed: the rest would fail alike.
            qCCritical(Log::network, "meeting delete retry failed for %s: %s", qUtf8Printable(name),
                qUtf8Printable(error.userMessage()));
            break;
        }
        if (!current())
            break;
        if (!meetingIsGone(reply)) {
            logRefusal(u"meeting delete refused for "_s + name, reply);
            // A refused token refuses every meeting; anything else is this meeting's own trouble,
            // and must not hold back the ones after it.
            if (reply.status == 401)
                break;
            continue;
        }
        // The id stays tombstoned: the meeting never uploads again.
        if (!updateState(request.ownerID, defaults, [&](OwnerState &state) { state.pendingSessionIDs.remove(id); }))
            break;
        ++deleted;
    }

    bool purged = false;
    const StateRead afterDeletions = readState(request.ownerID, defaults);
    const QSet<QUuid> purges = afterDeletions.corrupt ? QSet<QUuid>() : afterDeletions.state.accountPurgeOperationIDs;
    for (const QUuid &operation : sortedByName(purges)) {
        if (!current())
            break;
        QNetworkRequest purge = deletion({ u"api"_s, u"transcripts"_s });
        // The same key on every retry of this purge, here or after a relaunch.
        purge.setRawHeader("Idempotency-Key", operation.toString(QUuid::WithoutBraces).toLower().toUtf8());
        HttpReply reply;
        try {
            reply = co_await backend.send(context, purge, "DELETE", {});
        } catch (const Error &error) {
            qCCritical(Log::network, "account meeting purge retry failed: %s", qUtf8Printable(error.userMessage()));
            break;
        }
        if (!current())
            co_return plain();
        if (!reply.isSuccess()) {
            logRefusal(u"account meeting purge refused"_s, reply);
            if (reply.status == 401)
                break;
            continue;
        }
        bool recorded = false;
        const bool stored = updateState(request.ownerID, defaults, [&](OwnerState &state) {
            if (state.accountPurgeOperationIDs.remove(operation)) {
                // Every meeting of the account is gone from the backend: no single deletion is needed.
                state.pendingSessionIDs.clear();
                recorded = true;
            }
        });
        if (!stored || !recorded)
            break;
        purged = true;
    }

    FlushResult done = plain();
    done.deletedMeetings = deleted;
    done.accountPurged = purged;
    co_return done;
}

QCoro::Task<FlushResult> retryUntilComplete(TaskContext context, FlushRequest request,
    QList<std::chrono::milliseconds> retryDelays, std::function<bool()> shouldContinue, FlushProvider flushProvider,
    Sleeper &sleeper, UserDefaults defaults)
{
    const auto goOn = [&] { return !context.isCancelled() && requestIsCurrent(request, context) && shouldContinue(); };
    if (!goOn())
        co_return result(request.ownerID, defaults);
    FlushResult last = co_await flushProvider(context, request);
    for (qsizetype attempt = 0; !last.isComplete(); ++attempt) {
        if (!goOn())
            co_return last;
        const std::chrono::milliseconds delay = retryDelays.isEmpty()
            ? std::chrono::milliseconds(30'000)
            : retryDelays.at(std::min(attempt, retryDelays.size() - 1));
        try {
            co_await sleeper.sleep(context, delay);
        } catch (const CancellationError &) {
            co_return last;
        }
        if (!goOn())
            co_return last;
        last = co_await flushProvider(context, request);
    }
    co_return last;
}

} // namespace velmora::MeetingDeletionOutbox
