// Owner-keyed state follows an account that gained its stable identity: saved calls, meeting
// sync state and declined context suggestions move from every owner the outbox recorded as moved.

#include "AccountSession.h"

#include "Integrations/MeetingSync.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

std::optional<QString> rejectedContextSuggestionsKey(const QString &ownerID)
{
    const bool accountOwner = ownerID.startsWith(u"account:"_s) && ownerID.size() > 8;
    if (!accountOwner && ownerID != u"local-device"_s && ownerID != u"unresolved-account-scope"_s)
        return std::nullopt;
    return u"context.suggestions.rejected.owner."_s
        + QString::fromLatin1(ownerID.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

namespace {

void moveSyncState(const QString &from, const QString &to, UserDefaults &defaults)
{
    for (const QString &id : MeetingSync::syncedSessionIds(from, defaults)) {
        const QUuid session = QUuid::fromString(id);
        if (!session.isNull())
            MeetingSync::markSynced(session, to, defaults);
    }
    if (MeetingSync::isEnabled(from, defaults)) {
        MeetingSync::setEnabled(true, to, defaults);
        MeetingSync::setEnabled(false, from, defaults);
    }
}

void moveDeclinedSuggestions(const QString &from, const QString &to, UserDefaults &defaults)
{
    const std::optional<QString> source = rejectedContextSuggestionsKey(from);
    const std::optional<QString> target = rejectedContextSuggestionsKey(to);
    if (!source || !target || !defaults.contains(*source))
        return;
    const std::optional<QStringList> moved = defaults.stringList(*source);
    if (moved) {
        QStringList merged = defaults.stringList(*target).value_or(QStringList());
        for (const QString &item : *moved)
            if (!merged.contains(item))
                merged.append(item);
        defaults.setStringList(*target, merged);
    } else if (!defaults.contains(*target)) {
        defaults.setObject(*target, defaults.object(*source));
    }
    defaults.removeObject(*source);
}

} // namespace

bool AccountSession::recoverVerifiedOwnerMigrations(const QString &target)
{
    AccountSessionContext &store = m_context;
    const QStringList predecessors = MeetingDeletionOutbox::predecessorOwnerIDs(target, store.defaults);
    for (const QString &from : predecessors) {
        if (store.migrateAccountDeletionOwner && !store.migrateAccountDeletionOwner(from, target)) {
            publish(store.lastError,
                u"Account-deletion recovery could not finish moving to your stable account identity. Recording "
                u"remains blocked for the affected account."_s);
            return false;
        }
        if (const std::optional<QString> failure
            = store.moveSavedCalls ? store.moveSavedCalls(from, target) : std::nullopt) {
            publish(store.lastError,
                u"Some saved calls could not finish moving to your stable account identity: "_s + *failure);
            return false;
        }
        moveSyncState(from, target, store.defaults);
        moveDeclinedSuggestions(from, target, store.defaults);
    }
    if (store.reconcilePendingLocalDeletions) {
        if (const std::optional<QString> message = store.reconcilePendingLocalDeletions())
            publish(store.lastError, *message);
    }
    return true;
}

} // namespace velmora::appstate
