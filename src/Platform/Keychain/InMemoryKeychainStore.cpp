/*
 * Keeps rows in a sorted map beside the injected failures and a write count, all in one state
 * object that copies reach through a shared pointer. A read, write, delete or listing takes the
 * state's mutex, asks for an injected failure, and touches the rows only if there is none. The
 * inspection calls take the same mutex but skip the failure question.
 */
#include "InMemoryKeychainStore.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

struct InMemoryKeychainStore::State
{
    mutable QMutex lock;
    QMap<QString, QByteArray> values;
    QHash<int, std::int32_t> failEvery; // operation → status
    QHash<int, QHash<QString, std::int32_t>> failKey; // operation → key → status
    int writes = 0;

    // The injected status of this call, if any; called under the lock.
    std::optional<std::int32_t> failure(Operation operation, const QString &key) const
    {
        const int op = static_cast<int>(operation);
        // An operation-wide failure wins over one set for a key: with -36 for every read and
        // -25300 for reads of "a", reading "a" gives -36.
        if (const auto every = failEvery.constFind(op); every != failEvery.cend())
            return *every;
        if (const auto perKey = failKey.constFind(op); perKey != failKey.cend()) {
            if (const auto status = perKey->constFind(key); status != perKey->cend())
                return *status;
        }
        return std::nullopt;
    }
};

InMemoryKeychainStore::InMemoryKeychainStore()
    : m_state(std::make_shared<State>())
{ }

InMemoryKeychainStore::~InMemoryKeychainStore() = default;

KeychainReadResult InMemoryKeychainStore::read(const QString &key) const
{
    QMutexLocker locker(&m_state->lock);
    if (const auto status = m_state->failure(Operation::read, key))
        return KeychainReadResult::makeFailed(*status);
    const auto it = m_state->values.constFind(key);
    // The result is built before the locker lets go of the mutex, so the iterator is never used
    // while another thread can write.
    return it == m_state->values.cend() ? KeychainReadResult::makeNotFound() : KeychainReadResult::makeFound(*it);
}

bool InMemoryKeychainStore::set(const QByteArray &data, const QString &key)
{
    // Takes no lock itself: the mutex is not recursive, so holding it across this call would
    // deadlock.
    return setReportingStatus(data, key) == KeychainStatus::success;
}

std::int32_t InMemoryKeychainStore::setReportingStatus(const QByteArray &data, const QString &key)
{
    QMutexLocker locker(&m_state->lock);
    if (const auto status = m_state->failure(Operation::set, key))
        return *status;
    // An existing key has its value replaced, so two sets of one key leave one row but count as
    // two writes.
    m_state->values.insert(key, data);
    ++m_state->writes;
    return KeychainStatus::success;
}

bool InMemoryKeychainStore::remove(const QString &key)
{
    return removeReportingStatus(key) == KeychainStatus::success;
}

std::int32_t InMemoryKeychainStore::removeReportingStatus(const QString &key)
{
    QMutexLocker locker(&m_state->lock);
    if (const auto status = m_state->failure(Operation::remove, key))
        return *status;
    // A missing key is no error, and deletes leave the write count alone.
    m_state->values.remove(key);
    return KeychainStatus::success;
}

std::optional<QStringList> InMemoryKeychainStore::accounts(const QString &withPrefix) const
{
    QMutexLocker locker(&m_state->lock);
    // The prefix is matched exactly against the injected key: a failure set for "a" does not
    // affect a listing of "a.b". The status itself is dropped.
    if (m_state->failure(Operation::accounts, withPrefix))
        return std::nullopt;
    QStringList keys;
    // QMap iterates in ascending key order, which is the order this store promises.
    for (auto it = m_state->values.cbegin(); it != m_state->values.cend(); ++it) {
        if (it.key().startsWith(withPrefix))
            keys.append(it.key());
    }
    return keys;
}

void InMemoryKeychainStore::failOperation(Operation operation, std::int32_t status)
{
    QMutexLocker locker(&m_state->lock);
    // A later call for the same operation replaces the earlier status.
    m_state->failEvery.insert(static_cast<int>(operation), status);
}

void InMemoryKeychainStore::failOperation(Operation operation, const QString &key, std::int32_t status)
{
    QMutexLocker locker(&m_state->lock);
    m_state->failKey[static_cast<int>(operation)].insert(key, status);
}

void InMemoryKeychainStore::clearFailures()
{
    QMutexLocker locker(&m_state->lock);
    // Rows and the write count stay as they are.
    m_state->failEvery.clear();
    m_state->failKey.clear();
}

QMap<QString, QByteArray> InMemoryKeychainStore::rows() const
{
    QMutexLocker locker(&m_state->lock);
    // A copy of its own: a shared one would let a later write on another thread change the rows in
    // place while the caller still reads them (a map tells it is shared by an unordered load).
    return QMap<QString, QByteArray>(m_state->values.toStdMap());
}

std::optional<QByteArray> InMemoryKeychainStore::row(const QString &key) const
{
    QMutexLocker locker(&m_state->lock);
    const auto it = m_state->values.constFind(key);
    // A row holding empty bytes still gives a value; only a missing key gives nullopt.
    return it == m_state->values.cend() ? std::nullopt : std::optional<QByteArray>(*it);
}

int InMemoryKeychainStore::writeCount() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->writes;
}

} // namespace velmora
