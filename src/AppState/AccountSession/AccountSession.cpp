#include "AccountSession.h"

#include "AppState/GlossaryGrowth/SignInDomainGlossary.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/MeetingSync.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/PlatformWording.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

QString trimmedUserID(const KestromSession &session)
{
    return text::trimmed(session.userID.value_or(QString()));
}

QString normalizedEmail(const QString &email)
{
    return text::lowercased(text::trimmed(email));
}

bool sameTokens(const KestromSession &a, const KestromSession &b)
{
    return a.accessToken == b.accessToken && a.refreshToken == b.refreshToken;
}

QString ownerOf(const std::optional<KestromSession> &session)
{
    return LiveHistoryContextService::activeOwnerID(
        session ? session->accountScopeID() : std::nullopt, session.has_value());
}

} // namespace

QString AccountSession::switchingRefusal()
{
    return u"Stop the current call before switching accounts. Its transcript stays with the account that started it."_s;
}

AccountSession::AccountSession(AccountSessionContext context)
    : m_context(std::move(context))
{ }

AccountSession::~AccountSession() = default;

bool AccountSession::sameAccount(const KestromSession &a, const KestromSession &b)
{
    const QString first = trimmedUserID(a);
    const QString second = trimmedUserID(b);
    if (!first.isEmpty() && !second.isEmpty())
        return first == second;
    const QString email = normalizedEmail(a.email);
    return !email.isEmpty() && email == normalizedEmail(b.email);
}

bool AccountSession::isFirstAccountAdoption(const std::optional<KestromSession> &previous, const KestromSession &)
{
    return !previous.has_value();
}

QString emailOwnerID(const KestromSession &session)
{
    const QString email = normalizedEmail(session.email);
    return email.isEmpty() ? u"local-device"_s : u"account:email:"_s + email;
}

bool AccountSession::callInProgress() const
{
    switch (m_context.status.value().kind) {
    case RecordingStatus::starting:
    case RecordingStatus::recording:
    case RecordingStatus::paused:
    case RecordingStatus::stopping:
        return true;
    case RecordingStatus::idle:
    case RecordingStatus::error:
        return false;
    }
    return false;
}

void AccountSession::setOwnerAndMigrateContext(const QString &from, const QString &to)
{
    if (m_context.currentSessionOwnerAccountID == from)
        m_context.currentSessionOwnerAccountID = to;
    const QList<ImportedContextFile> files
        = LiveHistoryContextService::migratingOwner(from, to, m_context.contextFiles.value());
    if (files != m_context.contextFiles.value())
        publish(m_context.contextFiles, files);
}

bool AccountSession::applySession(const KestromSession &session, bool alreadyPersisted)
{
    AccountSessionContext &store = m_context;
    const std::optional<KestromSession> previous = Config::kestromSessionSnapshot().session;
    const bool switchedAccount = previous && !sameAccount(*previous, session);
    const QString previousOwner = ownerOf(previous);
    const QString nextOwner = LiveHistoryContextService::activeOwnerID(session.accountScopeID(), true);
    const QString emailOwner = emailOwnerID(session);
    const std::optional<QString> &callOwner = store.currentSessionOwnerAccountID;

    // Whose deletion and outbox state moves to the next owner: only the same account gaining
    // its stable identity.
    std::optional<QString> migrationSource;
    if (previous && !switchedAccount) {
        const bool stableUpgrade
            = previousOwner != nextOwner && trimmedUserID(*previous).isEmpty() && !trimmedUserID(session).isEmpty();
        const QString email = normalizedEmail(session.email);
        if (store.kestromConnected.value() && !email.isEmpty()
            && normalizedEmail(store.kestromEmail.value().value_or(QString())) == email && callOwner == emailOwner
            && nextOwner != emailOwner) {
            if (stableUpgrade)
                migrationSource = previousOwner;
            else if (!trimmedUserID(session).isEmpty())
                migrationSource = emailOwner;
        } else if (stableUpgrade) {
            migrationSource = previousOwner;
        }
    }

    const bool needsEviction = previousOwner != nextOwner || (callOwner && *callOwner != nextOwner)
        || (!callOwner && store.isViewingRestoredSession && store.isViewingRestoredSession());
    const bool alreadyAdopted = previous && sameTokens(*previous, session);

    // A running call keeps the account that started it.
    bool preserveOwnInCallWork = false;
    bool firstAdoptionDuringCall = false;
    if (callInProgress()) {
        const bool firstAdoption
            = isFirstAccountAdoption(previous, session) && (!callOwner || *callOwner == previousOwner);
        const bool mayContinue = callOwner == nextOwner || migrationSource || firstAdoption;
        if (!mayContinue) {
            const RecordingStatus::Kind kind = store.status.value().kind;
            if (kind == RecordingStatus::starting && alreadyAdopted)
                cancelStartForAlreadyAdoptedAccount(session, nextOwner);
            else if (kind != RecordingStatus::starting && alreadyAdopted)
                forceStopForAlreadyAdoptedAccount(session, nextOwner);
            else
                publish(store.lastError, switchingRefusal());
            return false;
        }
        preserveOwnInCallWork = firstAdoption;
        firstAdoptionDuringCall = firstAdoption;
    }

    if (!migrationSource && needsEviction) {
        if (store.evictWorkspaceIfUnauthorized)
            store.evictWorkspaceIfUnauthorized(nextOwner);
        if (store.clearFirefliesMeetings)
            store.clearFirefliesMeetings();
    }

    if (migrationSource) {
        const bool recordMoved
            = !store.migrateAccountDeletionOwner || store.migrateAccountDeletionOwner(*migrationSource, nextOwner);
        if (!recordMoved || !MeetingDeletionOutbox::migrateOwnerState(*migrationSource, nextOwner, store.defaults)) {
            publish(store.lastError,
                u"Couldn't safely move deletion recovery to your stable account identity. Nothing was exposed, "
                u"synced, or deleted; check "_s
                    + PlatformWording::keyring() + u" and disk access and try again."_s);
            return false;
        }
    }

    if (!alreadyPersisted) {
        KeychainStore *keychain = store.credentialStore ? store.credentialStore() : nullptr;
        const bool stored = keychain
            && Config::setKestromSession(
                session, *keychain, store.sessionPersistence ? store.sessionPersistence() : nullptr);
        if (!stored) {
            publish(store.lastError, LaunchRestore::credentialsUnavailableText());
            return false;
        }
    }

    if (migrationSource) {
        if (!recoverVerifiedOwnerMigrations(nextOwner))
            return false;
        setOwnerAndMigrateContext(*migrationSource, nextOwner);
    } else if (needsEviction) {
        publish(store.contextFiles, LiveHistoryContextService::removingAll(store.contextFiles.value()));
    }

    if (firstAdoptionDuringCall)
        store.currentSessionOwnerAccountID = nextOwner;

    return applyInstalledSession(session, switchedAccount, migrationSource.has_value(), preserveOwnInCallWork);
}

bool AccountSession::applyInstalledSession(
    const KestromSession &session, bool switchedAccount, bool preserveHistoryContext, bool preserveOwnInCallWork)
{
    AccountSessionContext &store = m_context;
    const std::optional<QString> scope = session.accountScopeID();
    if (!(store.kestromConnected.value() && store.appliedAccountOwnerID == scope)) {
        supersedeAccountBoundWork(preserveOwnInCallWork);
        if (!preserveHistoryContext)
            publish(store.contextFiles, LiveHistoryContextService::removingAll(store.contextFiles.value()));
    }
    store.appliedAccountOwnerID = scope;
    enforceContextOwnership(true, false);
    store.kestromConnectionMutatedSinceLaunch = true;
    publish(store.kestromConnected, true);
    const std::optional<QString> accountOwner = LiveHistoryContextService::accountOwnerID(session);
    if (store.reconcileMemoryServerOwner)
        store.reconcileMemoryServerOwner(accountOwner);
    if (store.reconcilePublishedTranscriptionSelection)
        store.reconcilePublishedTranscriptionSelection();
    publish(store.sessionEpoch, store.sessionEpoch.value() + 1);
    if (!session.email.isEmpty())
        Config::setLastSignedInEmail(session.email, store.defaults);
    Config::setKnownAccountEmail(session.email, store.defaults);
    if (store.setSignedOutNotice)
        store.setSignedOutNotice(std::nullopt);
    if (store.reloadEventBindings)
        store.reloadEventBindings();
    if (!session.email.isEmpty()) {
        publish(store.kestromEmail, session.email);
        applySignInDomainToGlossary(store.defaults, session.email, store.connectedGlossaryRejectedKeys);
    }
    publish(store.pendingAuthEmail, std::nullopt);
    publish(store.lastError, std::nullopt);
    if (switchedAccount) {
        if (store.clearGoogleWorkspaceGrant)
            store.clearGoogleWorkspaceGrant(true, false);
        if (store.clearMicrosoftGrant)
            store.clearMicrosoftGrant();
    } else {
        applyGoogleWorkspaceGrant(session);
    }
    if (accountOwner && store.scheduleMeetingDeletionFlush)
        store.scheduleMeetingDeletionFlush(*accountOwner);
    if (store.scheduleAccountDeletionCleanupRecovery)
        store.scheduleAccountDeletionCleanupRecovery();
    return true;
}

void AccountSession::applyGoogleWorkspaceGrant(const KestromSession &session)
{
    struct Grant
    {
        bool present = false;
        QString owner;
    };
    const Grant grant = Config::credentialCache().withLock([](const CredentialMemoryCache::State &state) {
        return Grant { state.google.has_value(), state.googleOwner.value_or(QString()) };
    });
    if (!grant.present)
        return;
    const QString owner = text::trimmed(grant.owner);
    const QString account = text::trimmed(session.accountScopeID().value_or(QString()));
    if (!owner.isEmpty() && owner == account)
        return;
    if (m_context.clearGoogleWorkspaceGrant)
        m_context.clearGoogleWorkspaceGrant(true, false);
}

void AccountSession::handleVerifiedSessionRefresh(const KestromSession &previous, const KestromSession &refreshed)
{
    AccountSessionContext &store = m_context;
    const std::optional<KestromSession> current = Config::kestromSessionSnapshot().session;
    if (!current || !sameTokens(*current, refreshed))
        return;
    const QString previousOwner = LiveHistoryContextService::activeOwnerID(previous.accountScopeID(), true);
    const QString refreshedOwner = LiveHistoryContextService::activeOwnerID(refreshed.accountScopeID(), true);
    if (previousOwner == refreshedOwner) {
        publish(store.kestromConnected, true);
        if (!refreshed.email.isEmpty())
            publish(store.kestromEmail, refreshed.email);
        return;
    }
    if (!GoogleWorkspaceGrantLifecycle::migratedOwnerAfterVerifiedRefresh(
            previous.accountScopeID(), previous, refreshed)) {
        applySession(refreshed, true);
        return;
    }
    const bool moved
        = (!store.migrateAccountDeletionOwner || store.migrateAccountDeletionOwner(previousOwner, refreshedOwner))
        && MeetingDeletionOutbox::migrateOwnerState(previousOwner, refreshedOwner, store.defaults)
        && recoverVerifiedOwnerMigrations(refreshedOwner);
    if (!moved) {
        if (!store.lastError.value())
            publish(store.lastError,
                u"Couldn't safely finish moving saved-call deletion state to your stable account identity. Meeting "
                u"sync remains stopped."_s);
        ::velmora::MeetingSync::setEnabled(false, refreshedOwner, store.defaults);
        return;
    }
    setOwnerAndMigrateContext(previousOwner, refreshedOwner);
    publish(store.kestromConnected, true);
    if (!refreshed.email.isEmpty())
        publish(store.kestromEmail, refreshed.email);
    if (store.scheduleMeetingDeletionFlush)
        store.scheduleMeetingDeletionFlush(refreshedOwner);
    if (store.scheduleAccountDeletionCleanupRecovery)
        store.scheduleAccountDeletionCleanupRecovery();
}

QCoro::Task<std::optional<QString>> AccountSession::kestromAccessToken(TaskContext context, bool forceRefresh)
{
    std::optional<QString> token;
    if (m_context.validAccessToken)
        token = co_await m_context.validAccessToken(context, forceRefresh);
    const std::optional<KestromSession> session = Config::kestromSessionSnapshot().session;
    if (session && !session->email.isEmpty())
        publish(m_context.kestromEmail, session->email);
    // The session vanished while the store still showed it: a refused refresh.
    if (!session && m_context.kestromConnected.value())
        handleSessionExpired();
    co_return token;
}

void AccountSession::noteSignedOut(SignedOutReason reason)
{
    if (!m_context.signedOutNotice || !m_context.setSignedOutNotice || m_context.signedOutNotice())
        return;
    const std::optional<QString> email = m_context.defaults.string(u"account.lastSignedInEmail"_s);
    if (!email)
        return;
    m_context.setSignedOutNotice(SignedOutNotice { reason, email });
    qCInfo(Log::general, "signed out unexpectedly — %s",
        reason == SignedOutReason::expired ? "expired" : "sessionMissingAtLaunch");
}

} // namespace velmora::appstate
