/*
 * Keeps one OAuth token in step between a mutex-guarded cache and its keychain row. In direct mode
 * load, save and clear reach the keychain while holding the lock; in deferred mode they touch the
 * cache, and the row changes later on the lane. A revision counter ties queued writes to the cache
 * state they came from, so a superseded write drops out. Retirement is final: once set, no path
 * here clears it. The static functions work on rows without a storage object, for reading ahead
 * and for bulk deletion.
 */
#include "MCPKeychainTokenStorage.h"

#include "Models/Coding/JsonCoding.h"
#include "Platform/Async/Continuation.h"

#include <QRegularExpression>
#include <QUuid>

#include <future>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Accepts "g12" for the letter g, but neither "g" alone, which has no digit, nor "g1a".
bool isLetterAndDigits(const QString &piece, QChar letter)
{
    if (piece.size() < 2 || piece.at(0) != letter)
        return false;
    for (qsizetype i = 1; i < piece.size(); ++i) {
        if (!piece.at(i).isDigit())
            return false;
    }
    return true;
}

// A missing row, a failed read and undecodable bytes all come back as none here; readToken keeps
// those cases apart.
std::optional<MCPOAuthToken> decodedRow(const KeychainReadResult &read)
{
    if (!read.isFound())
        return std::nullopt;
    return MCPOAuthToken::decode(read.data);
}

} // namespace

// The label is declared before the queue in the class, so it is complete when the queue is built
// from it.
MCPTokenPersistenceLane::MCPTokenPersistenceLane()
    : m_label(u"ai.kestrom.velmora.mcp-token."_s + json::uuidString(QUuid::createUuid()))
    , m_queue(m_label)
{ }

// Without a storage namespace m_account stays empty, and save, load, clear and retire then return
// at once.
MCPKeychainTokenStorage::MCPKeychainTokenStorage(const QString &serverID, const MCPTokenAccountScope &accountScope,
    quint64 generation, quint64 providerGeneration, std::shared_ptr<KeychainStore> store,
    std::optional<QByteArray> initialTokenData, bool defersStoreAccess,
    std::shared_ptr<MCPTokenPersistenceLane> persistenceLane, DeleteFailureHandler deleteFailureHandler)
    : m_account(accountKey(serverID, accountScope, generation, providerGeneration))
    , m_store(std::move(store))
    , m_defersStoreAccess(defersStoreAccess)
    , m_deleteFailureHandler(std::move(deleteFailureHandler))
    , m_lane(persistenceLane ? std::move(persistenceLane) : std::make_shared<MCPTokenPersistenceLane>())
{
    if (initialTokenData)
        m_cachedToken = MCPOAuthToken::decode(*initialTokenData);
    // Initial data that decodes counts as already stored, so the token is usable before any write
    // has run. Data that fails to decode leaves the cache empty.
    m_durableTokenKnown = m_cachedToken.has_value();
}

MCPKeychainTokenStorage::~MCPKeychainTokenStorage() = default;

// The closing dot matters when rows are listed by this prefix: "g1." does not match rows of
// generation 12.
QString MCPKeychainTokenStorage::accountPrefix(const QString &ns, quint64 generation)
{
    return u"mcp.token.v3."_s + ns + u".g"_s + QString::number(generation) + u'.';
}

std::optional<QString> MCPKeychainTokenStorage::accountKey(
    const QString &serverID, const MCPTokenAccountScope &accountScope, quint64 generation, quint64 providerGeneration)
{
    const std::optional<QString> ns = accountScope.storageNamespace();
    if (!ns)
        return std::nullopt;
    // With namespace "n", generation 2, provider generation 3 and server "s" this gives
    // "mcp.token.v3.n.g2.p3.s", the seven pieces that isCurrentGenerationAccount expects.
    return accountPrefix(*ns, generation) + u'p' + QString::number(providerGeneration) + u'.' + serverID;
}

bool MCPKeychainTokenStorage::isCurrentGenerationAccount(const QString &account)
{
    const QStringList pieces = account.split(u'.', Qt::KeepEmptyParts);
    return pieces.size() >= 7 && pieces.at(0) == u"mcp"_s && pieces.at(1) == u"token"_s && pieces.at(2) == u"v3"_s
        && isLetterAndDigits(pieces.at(4), u'g') && isLetterAndDigits(pieces.at(5), u'p');
}

// The caller holds m_lock. Direct mode goes to the keychain on each call and ignores
// m_cachedToken, so load sees what the row holds now.
std::optional<MCPOAuthToken> MCPKeychainTokenStorage::currentTokenLocked() const
{
    if (m_defersStoreAccess)
        return m_cachedToken;
    if (!m_account)
        return std::nullopt;
    return decodedRow(m_store->read(*m_account));
}

void MCPKeychainTokenStorage::save(const MCPOAuthToken &token)
{
    if (!m_account)
        return;
    std::unique_lock guard(m_lock);
    if (m_isRetired)
        return;
    MCPOAuthToken stored = token;
    // A refresh response may omit the refresh token; storing it as it came would lose the one
    // remembered by clear or by noteNonInteractiveRefreshWillBegin.
    if (!stored.refreshToken && m_refreshTokenCandidate)
        stored.refreshToken = m_refreshTokenCandidate;
    // The candidate serves one save only, so it cannot leak into a later, unrelated token.
    m_refreshTokenCandidate.reset();
    const std::optional<QByteArray> data = stored.encoded();
    if (!data)
        return;
    m_cachedToken = stored;
    if (!m_defersStoreAccess) {
        m_durableTokenKnown = m_store->set(*data, *m_account);
        return;
    }
    // Two quick saves take revisions 1 and 2. When the first job runs it finds 2 instead of 1 and
    // skips its write, leaving the second to store the newer token.
    const quint64 revision = ++m_cacheMutationRevision;
    m_durableTokenKnown = false;
    guard.unlock();
    // A weak reference lets the storage be destroyed while a write is queued; that write is then
    // dropped.
    const std::weak_ptr<MCPKeychainTokenStorage> weak = weak_from_this();
    m_lane->queue().post([weak, revision, data = *data] {
        const std::shared_ptr<MCPKeychainTokenStorage> storage = weak.lock();
        if (!storage)
            return;
        {
            const std::lock_guard check(storage->m_lock);
            // A later save, clear or retirement superseded this write.
            if (storage->m_isRetired || storage->m_cacheMutationRevision != revision)
                return;
        }
        // The keychain call runs without the lock, so a slow keychain does not hold up load or
        // save on other threads.
        const bool written = storage->m_store->set(data, *storage->m_account);
        const std::lock_guard record(storage->m_lock);
        // Checked again because a save, clear or retirement may have come in during the write; its
        // own state must not be marked as stored on account of this older one.
        if (!storage->m_isRetired && storage->m_cacheMutationRevision == revision)
            storage->m_durableTokenKnown = written;
    });
}

std::optional<MCPOAuthToken> MCPKeychainTokenStorage::load()
{
    if (!m_account)
        return std::nullopt;
    const std::lock_guard guard(m_lock);
    if (m_isRetired)
        return std::nullopt;
    return currentTokenLocked();
}

void MCPKeychainTokenStorage::clear()
{
    if (!m_account)
        return;
    std::unique_lock guard(m_lock);
    if (m_isRetired)
        return;
    const std::optional<MCPOAuthToken> previous = currentTokenLocked();
    // Remembered before the token is dropped, so a save after this clear can still supply a
    // missing refresh token.
    m_refreshTokenCandidate = previous ? previous->refreshToken : std::nullopt;
    if (!m_defersStoreAccess) {
        deleteRowLocked(guard);
        return;
    }
    m_cachedToken.reset();
    // Makes writes still queued from earlier saves skip themselves. One already running finishes
    // first, and the delete queued behind it on the lane removes its row.
    ++m_cacheMutationRevision;
    m_durableTokenKnown = false;
    guard.unlock();
    queueDelete();
}

void MCPKeychainTokenStorage::retire(bool deleteFailureHandledExternally)
{
    if (!m_account)
        return;
    std::unique_lock guard(m_lock);
    if (m_isRetired)
        return;
    m_isRetired = true;
    // Set before the delete is started, because noteDeleteFailureLocked reads it to decide whether
    // to report.
    m_deleteFailureHandledExternally = deleteFailureHandledExternally;
    m_cachedToken.reset();
    m_refreshTokenCandidate.reset();
    ++m_cacheMutationRevision;
    m_durableTokenKnown = false;
    if (!m_defersStoreAccess) {
        deleteRowLocked(guard);
        return;
    }
    guard.unlock();
    queueDelete();
}

// Expects the guard to be locked. After a successful delete it is still locked; after a failure it
// is released before the handler runs, so the handler may call back into this storage without
// deadlocking on the non-recursive mutex.
void MCPKeychainTokenStorage::deleteRowLocked(std::unique_lock<std::mutex> &guard)
{
    const bool deleted = m_store->remove(*m_account);
    m_cachedToken.reset();
    m_durableTokenKnown = false;
    if (deleted)
        return;
    const DeleteFailureHandler handler = noteDeleteFailureLocked();
    guard.unlock();
    if (handler)
        handler(*m_account);
}

// Must be called without m_lock held by convention of its callers. Unlike a queued write, the
// delete checks no revision and always runs; a save made after clear is queued behind it, so the
// new row survives.
void MCPKeychainTokenStorage::queueDelete()
{
    // The delete keeps the storage alive until it has run.
    m_lane->queue().post([storage = shared_from_this()] {
        if (storage->m_store->remove(*storage->m_account))
            return;
        DeleteFailureHandler handler;
        {
            const std::lock_guard guard(storage->m_lock);
            handler = storage->noteDeleteFailureLocked();
        }
        if (handler)
            handler(*storage->m_account);
    });
}

MCPKeychainTokenStorage::DeleteFailureHandler MCPKeychainTokenStorage::noteDeleteFailureLocked()
{
    // The token may still be in the keychain: never use it through this storage again.
    m_cachedToken.reset();
    ++m_cacheMutationRevision;
    m_durableTokenKnown = false;
    m_isRetired = true;
    // An empty handler tells the caller to stay silent: the failure is either dealt with elsewhere
    // or was reported before.
    if (m_deleteFailureHandledExternally || m_didReportDeleteFailure)
        return {};
    m_didReportDeleteFailure = true;
    return m_deleteFailureHandler;
}

// Absent data is a valid answer meaning there is no row: it installs an empty cache and returns
// true. Undecodable data is refused before any state changes.
bool MCPKeychainTokenStorage::installPreflightTokenDataIfUnmodified(const std::optional<QByteArray> &data)
{
    if (!m_defersStoreAccess)
        return false;
    std::optional<MCPOAuthToken> token;
    if (data) {
        token = MCPOAuthToken::decode(*data);
        if (!token)
            return false;
    }
    const std::lock_guard guard(m_lock);
    // Revision 0 means no deferred save or clear has happened yet. Data read earlier must not
    // overwrite the result of either.
    if (m_isRetired || m_cacheMutationRevision != 0)
        return false;
    m_cachedToken = token;
    m_refreshTokenCandidate.reset();
    m_durableTokenKnown = token.has_value();
    return true;
}

void MCPKeychainTokenStorage::noteNonInteractiveRefreshWillBegin()
{
    const std::lock_guard guard(m_lock);
    if (m_isRetired)
        return;
    const std::optional<MCPOAuthToken> current = currentTokenLocked();
    // With no current token this also wipes an older candidate.
    m_refreshTokenCandidate = current ? current->refreshToken : std::nullopt;
}

void MCPKeychainTokenStorage::noteNonInteractiveRefreshDidEnd()
{
    const std::lock_guard guard(m_lock);
    m_refreshTokenCandidate.reset();
}

bool MCPKeychainTokenStorage::waitForSafePreparedCredential()
{
    // Waiting on the lane from the lane itself would never end.
    if (!m_lane->queue().isCurrent()) {
        std::promise<void> drained;
        std::future<void> done = drained.get_future();
        // The lane is serial, so this marker runs after all work queued before it. Capturing the
        // local promise by reference holds because the wait keeps this frame alive; if the post is
        // refused there is no wait.
        if (m_lane->queue().post([&drained] { drained.set_value(); }))
            done.wait();
    }
    return preparedCredentialIsSafe();
}

QCoro::Task<bool> MCPKeychainTokenStorage::waitForSafePreparedCredential(TaskContext context)
{
    if (!m_lane->queue().isCurrent()) {
        // The shared copy keeps the lane alive across the suspension. The storage itself is used
        // again after it, so the caller must keep it alive until the task ends.
        const std::shared_ptr<MCPTokenPersistenceLane> lane = m_lane;
        co_await withCheckedContinuation<void>(
            [lane](CheckedContinuation<void> drained) {
                // A lane that has ended has nothing left to run.
                if (!lane->queue().post([drained] { drained.resume(); }))
                    drained.resume();
            },
            { .name = "MCPKeychainTokenStorage.waitForSafePreparedCredential", .context = context });
    }
    co_return preparedCredentialIsSafe();
}

bool MCPKeychainTokenStorage::preparedCredentialIsSafe() const
{
    const std::lock_guard guard(m_lock);
    if (m_isRetired)
        return false;
    // Having no token is an acceptable state, so it is answered before the stored flag, which is
    // false in that case.
    if (!m_cachedToken)
        return true;
    return m_durableTokenKnown;
}

// Hands back the raw bytes after a trial decode, in the form the constructor and
// installPreflightTokenDataIfUnmodified take. A failed read is kept distinct from a missing row,
// so it is not mistaken for being signed out.
MCPStoredTokenReadResult MCPKeychainTokenStorage::readToken(const QString &serverID,
    const MCPTokenAccountScope &accountScope, quint64 generation, quint64 providerGeneration, KeychainStore &store)
{
    using Kind = MCPStoredTokenReadResult::Kind;
    const std::optional<QString> account = accountKey(serverID, accountScope, generation, providerGeneration);
    if (!account)
        return { Kind::unavailable, {} };
    const KeychainReadResult read = store.read(*account);
    if (read.isFailed())
        return { Kind::unavailable, {} };
    if (read.isNotFound())
        return { Kind::notFound, {} };
    if (!MCPOAuthToken::decode(read.data))
        return { Kind::corrupt, {} };
    return { Kind::token, read.data };
}

bool MCPKeychainTokenStorage::clearGeneration(
    const MCPTokenGenerationLedger::RetiredGeneration &retired, KeychainStore &store)
{
    const std::optional<QStringList> rows = store.accounts(accountPrefix(retired.ns, retired.value));
    // No list means the rows could not be listed, which counts as failure; an empty list succeeds.
    if (!rows)
        return false;
    bool everyDeleted = true;
    // The removal stands left of && so that it runs for each row. If the second of three fails,
    // the third is still removed and the result stays false.
    for (const QString &row : *rows)
        everyDeleted = store.remove(row) && everyDeleted;
    return everyDeleted;
}

bool MCPKeychainTokenStorage::clearPreGenerationTokens(KeychainStore &store)
{
    const std::optional<QStringList> rows = store.accounts(u"mcp.token."_s);
    if (!rows)
        return false;
    bool everyDeleted = true;
    for (const QString &row : *rows) {
        // The prefix also matches rows in the current format, which must survive. "mcp.token.x"
        // has only three pieces and is removed.
        if (!isCurrentGenerationAccount(row))
            everyDeleted = store.remove(row) && everyDeleted;
    }
    return everyDeleted;
}

} // namespace velmora
