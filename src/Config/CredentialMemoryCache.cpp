/*
 * Holds two independent credential halves behind one lock and guards most writes by comparing
 * revision counters. A caller takes a snapshot or revisions(), works without the lock, then hands
 * the counter back, and the write goes ahead only if that counter has not moved. Replacing or
 * clearing goes through storeGoogle() or storeKestrom(), which move both counters of their half,
 * whereas the accept methods move just the plain one, so work tied to a lifecycle counter outlives
 * a token refresh. Each check and its write share one withLock() body, because a change slipping
 * in between would defeat the comparison.
 */
#include "CredentialMemoryCache.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// An absent id counts as empty.
QString trimmedUserID(const KestromSession &session)
{
    return session.userID ? text::trimmed(*session.userID) : QString();
}

// Case and surrounding blanks do not make two different accounts.
QString normalizedEmail(const KestromSession &session)
{
    return text::lowercased(text::trimmed(session.email));
}

// The one identity change a refresh may carry: an account known by e-mail alone gains its
// backend user id, for the same e-mail.
bool isVerifiedOwnerMigration(const KestromSession &previous, const KestromSession &refreshed)
{
    // A session that already has a user id cannot migrate, so this path never swaps one id for
    // another.
    if (!trimmedUserID(previous).isEmpty())
        return false;
    const QString refreshedUserID = trimmedUserID(refreshed);
    if (refreshedUserID.isEmpty())
        return false;
    const QString email = normalizedEmail(previous);
    // Two sessions without an e-mail would otherwise compare equal and count as the same account.
    if (email.isEmpty() || email != normalizedEmail(refreshed))
        return false;
    // The scope ids must agree with the fields checked above: first "email:" plus the normalized
    // e-mail, then the bare trimmed user id. An absent scope equals neither and is refused.
    return previous.accountScopeID() == std::optional(u"email:"_s + email)
        && refreshed.accountScopeID() == std::optional(refreshedUserID);
}

void storeGoogle(
    CredentialMemoryCache::State &state, const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner)
{
    state.google = tokens;
    // An owner passed without tokens is dropped, which keeps the owner absent whenever the grant
    // is.
    state.googleOwner = tokens ? owner : std::nullopt;
    // Both counters move even if the same tokens are stored again, so a conditional write based on
    // an earlier snapshot is refused.
    ++state.googleRevision;
    ++state.googleLifecycleRevision;
}

void storeKestrom(CredentialMemoryCache::State &state, const std::optional<KestromSession> &session)
{
    state.kestrom = session;
    ++state.kestromRevision;
    ++state.kestromLifecycleRevision;
}

} // namespace

bool CredentialMemoryCache::State::canAcceptKestromSessionRefreshLocked(
    const KestromSession &refreshed, const KestromSession &previous, quint64 revision) const
{
    if (kestromRevision != revision || !kestrom)
        return false;
    // The revision shows that nothing changed since the caller read it; the tokens show that
    // `previous` really is the session held, and not one from elsewhere.
    if (kestrom->accessToken != previous.accessToken || kestrom->refreshToken != previous.refreshToken)
        return false;
    const std::optional<QString> previousScope = previous.accountScopeID();
    if (kestrom->accountScopeID() != previousScope)
        return false;
    return refreshed.accountScopeID() == previousScope || isVerifiedOwnerMigration(previous, refreshed);
}

bool CredentialMemoryCache::State::canClearKestromSessionLocked(const KestromSession &named, quint64 revision) const
{
    // Compares the whole session, so a matching revision alone does not let a caller clear a
    // session it did not name.
    return kestromRevision == revision && kestrom && sameKestromSession(*kestrom, named);
}

CredentialMemoryCache::Revisions CredentialMemoryCache::revisions() const
{
    return m_state.withLock([](const State &state) {
        return Revisions { state.googleRevision, state.googleLifecycleRevision, state.kestromRevision,
            state.kestromLifecycleRevision };
    });
}

std::optional<Config::GoogleGrantSnapshot> CredentialMemoryCache::googleGrantSnapshot() const
{
    return m_state.withLock([](const State &state) -> std::optional<Config::GoogleGrantSnapshot> {
        if (!state.google)
            return std::nullopt;
        // The counter is copied under the same lock as the tokens, so the two belong together and
        // the revision can be passed to a later conditional write.
        return Config::GoogleGrantSnapshot { *state.google, state.googleOwner, state.googleRevision };
    });
}

void CredentialMemoryCache::setGoogleGrant(
    const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner)
{
    m_state.withLock([&](State &state) { storeGoogle(state, tokens, owner); });
}

bool CredentialMemoryCache::installGoogleGrant(
    const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner, quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (state.googleRevision != revision)
            return false;
        storeGoogle(state, tokens, owner);
        return true;
    });
}

// Compares the lifecycle counter, so a token refresh in the meantime does not block the install.
// From revision 4 and lifecycle 2, an accepted refresh gives 5 and 2; installing with lifecycle 2
// then succeeds and gives 6 and 3, while installGoogleGrant() with revision 4 is refused.
bool CredentialMemoryCache::installFreshGoogleGrant(
    const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner, quint64 lifecycleRevision)
{
    return m_state.withLock([&](State &state) {
        if (state.googleLifecycleRevision != lifecycleRevision)
            return false;
        storeGoogle(state, tokens, owner);
        return true;
    });
}

bool CredentialMemoryCache::clearGoogleGrant(quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (state.googleRevision != revision)
            return false;
        // Clearing a half that is already empty also succeeds and moves both counters.
        storeGoogle(state, std::nullopt, std::nullopt);
        return true;
    });
}

std::optional<CredentialMemoryCache::GoogleTokenRefreshAcceptance> CredentialMemoryCache::acceptGoogleTokenRefresh(
    const GoogleTokens &refreshed, quint64 revision)
{
    return m_state.withLock([&](State &state) -> std::optional<GoogleTokenRefreshAcceptance> {
        if (state.googleRevision != revision || !state.google)
            return std::nullopt;
        // Equal tokens still count as accepted, but the revision stays, so snapshots held by other
        // callers remain usable.
        if (state.google->tokenEquals(refreshed))
            return GoogleTokenRefreshAcceptance { state.googleOwner, state.googleRevision, false };
        // A refresh keeps the grant's identity: the lifecycle revision and the owner stay.
        state.google = refreshed;
        ++state.googleRevision;
        return GoogleTokenRefreshAcceptance { state.googleOwner, state.googleRevision, true };
    });
}

bool CredentialMemoryCache::migrateGoogleGrantOwner(const QString &oldOwner, const QString &newOwner, quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (state.googleRevision != revision || !state.google || !state.googleOwner)
            return false;
        if (*state.googleOwner != oldOwner || oldOwner.isEmpty() || newOwner.isEmpty() || newOwner == oldOwner)
            return false;
        state.googleOwner = newOwner;
        ++state.googleRevision;
        // The owner is part of the grant's identity, so work begun under the old owner must fail
        // its lifecycle check.
        ++state.googleLifecycleRevision;
        return true;
    });
}

Config::KestromSessionSnapshot CredentialMemoryCache::kestromSessionSnapshot() const
{
    return m_state.withLock([](const State &state) {
        return Config::KestromSessionSnapshot { state.kestrom, state.kestromRevision, state.kestromLifecycleRevision };
    });
}

void CredentialMemoryCache::setKestromSession(const std::optional<KestromSession> &session)
{
    m_state.withLock([&](State &state) { storeKestrom(state, session); });
}

bool CredentialMemoryCache::installKestromSession(const std::optional<KestromSession> &session, quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (state.kestromRevision != revision)
            return false;
        storeKestrom(state, session);
        return true;
    });
}

bool CredentialMemoryCache::acceptKestromSessionRefresh(
    const KestromSession &refreshed, const KestromSession &previous, quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (!state.canAcceptKestromSessionRefreshLocked(refreshed, previous, revision))
            return false;
        // The lifecycle counter stays, so kestromAccountID() goes on answering for the same
        // lifecycle; after a migration it returns the new scope.
        state.kestrom = refreshed;
        ++state.kestromRevision;
        return true;
    });
}

bool CredentialMemoryCache::clearKestromSession(const KestromSession &named, quint64 revision)
{
    return m_state.withLock([&](State &state) {
        if (!state.canClearKestromSessionLocked(named, revision))
            return false;
        storeKestrom(state, std::nullopt);
        return true;
    });
}

bool CredentialMemoryCache::isCurrentKestromSession(
    quint64 revision, const QString &accountID, const std::optional<QString> &accessToken) const
{
    return m_state.withLock([&](const State &state) {
        if (state.kestromRevision != revision || !state.kestrom)
            return false;
        const std::optional<QString> scope = state.kestrom->accountScopeID();
        if (!scope || *scope != accountID)
            return false;
        // Without an access token the account match is enough; a given one must equal the held
        // token exactly.
        return !accessToken || *accessToken == state.kestrom->accessToken;
    });
}

std::optional<QString> CredentialMemoryCache::kestromAccountID(quint64 lifecycleRevision) const
{
    return m_state.withLock([&](const State &state) -> std::optional<QString> {
        // Checked against the lifecycle counter, so the answer survives refreshes but ends as soon
        // as the session is replaced or cleared.
        if (state.kestromLifecycleRevision != lifecycleRevision || !state.kestrom)
            return std::nullopt;
        return state.kestrom->accountScopeID();
    });
}

} // namespace velmora
