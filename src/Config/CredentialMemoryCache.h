#pragma once

#include "Config/ConfigCredentials.h"
#include "Platform/Async/LockGuarded.h"

#include <QtGlobal>

namespace velmora {

// The in-memory copy of the workspace grant and the account session. Every change moves its
// half's revision by exactly 1, and its lifecycle revision too unless it only accepts refreshed
// tokens or a refreshed session. Conditional writes name the counter they read and are refused,
// changing nothing, when it moved. The lock is held only for in-memory work. Safe from any thread.
class CredentialMemoryCache final
{
public:
    // The guarded fields; reach them only through withLock().
    struct State
    {
        std::optional<GoogleTokens> google;
        // Absent whenever `google` is absent.
        std::optional<QString> googleOwner;
        std::optional<KestromSession> kestrom;
        quint64 googleRevision = 0;
        quint64 googleLifecycleRevision = 0;
        quint64 kestromRevision = 0;
        quint64 kestromLifecycleRevision = 0;

        // The refresh rule: the session held at `revision` is `previous`, and `refreshed` keeps its
        // account or only adds a verified user id to an account known by e-mail alone.
        bool canAcceptKestromSessionRefreshLocked(
            const KestromSession &refreshed, const KestromSession &previous, quint64 revision) const;
        // The clear rule: the session held at `revision` equals `named` in all six fields.
        bool canClearKestromSessionLocked(const KestromSession &named, quint64 revision) const;
    };

    // All four counters, read together.
    struct Revisions
    {
        quint64 googleRevision = 0;
        quint64 googleLifecycleRevision = 0;
        quint64 kestromRevision = 0;
        quint64 kestromLifecycleRevision = 0;
        friend bool operator==(const Revisions &, const Revisions &) = default;
    };

    // The result of accepting refreshed tokens.
    struct GoogleTokenRefreshAcceptance
    {
        std::optional<QString> ownerAccountID;
        quint64 revision = 0; // after the call
        bool changed = false;
    };

    CredentialMemoryCache() = default;
    Q_DISABLE_COPY_MOVE(CredentialMemoryCache)

    // Runs `body(const State &)` under the lock: for the *Locked checks. Do no I/O inside.
    template<typename F> decltype(auto) withLock(F &&body) const { return m_state.withLock(std::forward<F>(body)); }
    Revisions revisions() const;

    // Workspace-grant half.
    std::optional<Config::GoogleGrantSnapshot> googleGrantSnapshot() const;
    void setGoogleGrant(const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner);
    bool installGoogleGrant(
        const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner, quint64 revision);
    bool installFreshGoogleGrant(
        const std::optional<GoogleTokens> &tokens, const std::optional<QString> &owner, quint64 lifecycleRevision);
    bool clearGoogleGrant(quint64 revision);
    std::optional<GoogleTokenRefreshAcceptance> acceptGoogleTokenRefresh(
        const GoogleTokens &refreshed, quint64 revision);
    bool migrateGoogleGrantOwner(const QString &oldOwner, const QString &newOwner, quint64 revision);

    // Account-session half.
    Config::KestromSessionSnapshot kestromSessionSnapshot() const;
    void setKestromSession(const std::optional<KestromSession> &session);
    bool installKestromSession(const std::optional<KestromSession> &session, quint64 revision);
    bool acceptKestromSessionRefresh(const KestromSession &refreshed, const KestromSession &previous, quint64 revision);
    bool clearKestromSession(const KestromSession &named, quint64 revision);
    bool isCurrentKestromSession(
        quint64 revision, const QString &accountID, const std::optional<QString> &accessToken) const;
    std::optional<QString> kestromAccountID(quint64 lifecycleRevision) const;

private:
    LockGuarded<State> m_state;
};

} // namespace velmora
