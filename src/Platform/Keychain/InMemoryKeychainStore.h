#pragma once

#include "KeychainStore.h"

#include <QMap>

#include <memory>

namespace velmora {

// A keychain store kept in process memory, private to the instance and its copies, for tests and
// previews (the app itself never makes one). Rows are named by the caller's key. Keys by prefix come
// back sorted ascending. Failures can be injected per operation, for every key or for one key, so
// tests can show what a failed read, write, delete or listing does. Safe from any thread.
class InMemoryKeychainStore final : public KeychainStore
{
public:
    enum class Operation { read, set, remove, accounts };

    InMemoryKeychainStore();
    // Copies share the same rows and injected failures.
    InMemoryKeychainStore(const InMemoryKeychainStore &) = default;
    InMemoryKeychainStore &operator=(const InMemoryKeychainStore &) = default;
    ~InMemoryKeychainStore() override;

    KeychainReadResult read(const QString &key) const override;
    bool set(const QByteArray &data, const QString &key) override;
    bool remove(const QString &key) override;
    std::int32_t setReportingStatus(const QByteArray &data, const QString &key) override;
    std::int32_t removeReportingStatus(const QString &key) override;
    std::optional<QStringList> accounts(const QString &withPrefix) const override;

    // Every later call of the operation fails with the status (a read gives `failed` with it, a
    // write or delete false, a listing absent) and changes nothing.
    void failOperation(Operation operation, std::int32_t status = KeychainStatus::ioFailure);
    // Only calls of the operation on this key fail (keys by prefix: on this prefix).
    void failOperation(Operation operation, const QString &key, std::int32_t status = KeychainStatus::ioFailure);
    void clearFailures();

    // For assertions: the stored rows, bypassing injected failures.
    QMap<QString, QByteArray> rows() const;
    std::optional<QByteArray> row(const QString &key) const;
    // Successful writes so far (set calls that stored).
    int writeCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velmora
