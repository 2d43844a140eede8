#pragma once

#include "MCP/MCPGenerationLedgers.h"
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Net/OAuth/OAuthTokenStorage.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Keychain/KeychainStore.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// The serial lane on which deferred keychain writes and deletes of one token row run, shared by
// every storage of that row so they keep their order.
class MCPTokenPersistenceLane final
{
public:
    MCPTokenPersistenceLane();
    Q_DISABLE_COPY_MOVE(MCPTokenPersistenceLane)
    SerialExecutor &queue() { return m_queue; }
    const QString &label() const { return m_label; }

private:
    QString m_label;
    SerialExecutor m_queue;
};

// A token row read in advance.
struct MCPStoredTokenReadResult
{
    enum class Kind { token, notFound, corrupt, unavailable };
    Kind kind = Kind::unavailable;
    // The row's bytes for `token`.
    QByteArray data;
    bool operator==(const MCPStoredTokenReadResult &) const = default;
};

// One connection's token in its keychain row "mcp.token.v3.<namespace>.g<account generation>.
// p<connector generation>.<storage id>". In deferred mode it never touches the keychain on the
// caller's thread: it starts from data read in advance and queues its writes and deletes on the
// row's lane. A retired storage (withdrawn, or after a failed delete) ignores every later call.
// Thread-safe; create it with std::make_shared (queued work holds it weakly).
class MCPKeychainTokenStorage final : public OAuthTokenStorage,
                                      public std::enable_shared_from_this<MCPKeychainTokenStorage>
{
public:
    using DeleteFailureHandler = std::function<void(const QString &account)>;

    MCPKeychainTokenStorage(const QString &serverID, const MCPTokenAccountScope &accountScope, quint64 generation,
        quint64 providerGeneration, std::shared_ptr<KeychainStore> store,
        std::optional<QByteArray> initialTokenData = std::nullopt, bool defersStoreAccess = false,
        std::shared_ptr<MCPTokenPersistenceLane> persistenceLane = nullptr,
        DeleteFailureHandler deleteFailureHandler = {});
    ~MCPKeychainTokenStorage() override;
    Q_DISABLE_COPY_MOVE(MCPKeychainTokenStorage)

    const std::optional<QString> &account() const { return m_account; }

    void save(const MCPOAuthToken &token) override;
    std::optional<MCPOAuthToken> load() override;
    void clear() override;

    // Withdraws the credential: deletes the row and ignores every later call. With
    // `deleteFailureHandledExternally` a failed delete is not reported (the caller already
    // recorded the row as cleanup debt).
    void retire(bool deleteFailureHandledExternally);
    // Deferred mode: installs data read in advance while nothing has changed the cache since
    // creation. False in direct mode, for undecodable data, or once anything changed.
    bool installPreflightTokenDataIfUnmodified(const std::optional<QByteArray> &data);
    // Around a refresh without the user: a refreshed token without a refresh token keeps the
    // one remembered here.
    void noteNonInteractiveRefreshWillBegin();
    void noteNonInteractiveRefreshDidEnd();
    // Blocks until the lane's queued work has run (never on the main thread or the lane), then
    // tells whether the cached token may be used: false when retired, true without a token,
    // else whether it is known to be stored.
    bool waitForSafePreparedCredential();
    // The same answer without blocking the calling thread: the task waits for the lane while its
    // thread's event loop goes on, so a keyring that never answers stalls only this task. A
    // cancelled `context` ends the wait with CancellationError.
    QCoro::Task<bool> waitForSafePreparedCredential(TaskContext context);
    // The same answer as things stand, without waiting for the lane: a write still queued counts
    // as not stored.
    bool preparedCredentialIsSafe() const;

    static QString accountPrefix(const QString &ns, quint64 generation);
    static std::optional<QString> accountKey(const QString &serverID, const MCPTokenAccountScope &accountScope,
        quint64 generation, quint64 providerGeneration);
    // At least seven "."-separated pieces: "mcp", "token", "v3", any namespace, "g" + digits,
    // "p" + digits, then anything.
    static bool isCurrentGenerationAccount(const QString &account);

    // The connection manager's side: reading a row in advance, and deleting retired rows.
    static MCPStoredTokenReadResult readToken(const QString &serverID, const MCPTokenAccountScope &accountScope,
        quint64 generation, quint64 providerGeneration, KeychainStore &store);
    static bool clearGeneration(const MCPTokenGenerationLedger::RetiredGeneration &retired, KeychainStore &store);
    static bool clearPreGenerationTokens(KeychainStore &store);

private:
    // Under the lock: forgets the token and retires; the handler to call once the lock is
    // released, when this failure is the one to report.
    DeleteFailureHandler noteDeleteFailureLocked();
    void deleteRowLocked(std::unique_lock<std::mutex> &guard);
    void queueDelete();
    std::optional<MCPOAuthToken> currentTokenLocked() const;

    std::optional<QString> m_account;
    std::shared_ptr<KeychainStore> m_store;
    bool m_defersStoreAccess;
    DeleteFailureHandler m_deleteFailureHandler;
    mutable std::mutex m_lock;
    std::optional<MCPOAuthToken> m_cachedToken;
    std::optional<QString> m_refreshTokenCandidate;
    quint64 m_cacheMutationRevision = 0;
    bool m_durableTokenKnown = false;
    bool m_isRetired = false;
    bool m_deleteFailureHandledExternally = false;
    bool m_didReportDeleteFailure = false;
    std::shared_ptr<MCPTokenPersistenceLane> m_lane;
};

} // namespace velmora
