#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Self-contained on purpose: the system keychain (src/Platform) implements this interface, and the
// platform layer must not link the services layer, so nothing here lives in a .cpp file.

namespace velmora {

// Keychain statuses are 32-bit codes with the values of the platform keychain's result codes, so
// that every caller and test reads the same numbers whatever keeps the rows.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t authFailed = -25293;
// No keyring can be reached (no D-Bus session, no Secret Service, no default collection).
inline constexpr std::int32_t notAvailable = -25291;
// Answering would need user interaction. With the Secret Service: the keyring is locked (unlocking
// would prompt) or the service asked for a prompt, which the store never shows.
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t invalidOwnerEdit = -25244;
// A row exists but its value could not be taken as bytes.
inline constexpr std::int32_t decode = -26275;
// Any other failure of the keyring or of the connection to it.
inline constexpr std::int32_t ioFailure = -36;

// What a status means, for log lines (names nothing stored).
inline const char *meaning(std::int32_t status)
{
    switch (status) {
    case success:
        return "success";
    case itemNotFound:
        return "no such item";
    case duplicateItem:
        return "the item already exists";
    case authFailed:
        return "access denied";
    case notAvailable:
        return "no Secret Service is reachable";
    case interactionNotAllowed:
        return "the keyring is locked";
    case invalidOwnerEdit:
        return "the item belongs to another application";
    case decode:
        return "the item's data could not be read";
    default:
        return "the keyring failed";
    }
}
} // namespace KeychainStatus

// Item naming shared by every store: one service, account names "v1." + application id + "." + key.
namespace KeychainNaming {
// The service of every credential row.
inline QString service()
{
    return QStringLiteral("com.brindove.credentials");
}
// The application identifier of the Linux app (in place of a bundle identifier).
inline QString applicationIdentifier()
{
    return QStringLiteral("com.brindove.app");
}
// The identifier used when none is given.
inline QString fallbackBundleIdentifier()
{
    return QStringLiteral("com.velmora.macapp");
}
// "v1." followed by the identifier, or by the fallback when the identifier is empty.
inline QString accountNamespace(const QString &bundleIdentifier)
{
    return QStringLiteral("v1.") + (bundleIdentifier.isEmpty() ? fallbackBundleIdentifier() : bundleIdentifier);
}
// The full account name of a caller's key: namespace, ".", key.
inline QString fullAccountName(const QString &accountNamespace, const QString &key)
{
    return accountNamespace + QLatin1Char('.') + key;
}
} // namespace KeychainNaming

// The result of a keychain read: `found` with the row's data, `notFound`, or `failed` with the status.
struct KeychainReadResult
{
    enum Kind { found, notFound, failed };

    Kind kind = notFound;
    QByteArray data; // the row's bytes when found; empty otherwise
    std::int32_t status = 0; // the keychain status when failed; 0 otherwise

    static KeychainReadResult makeFound(const QByteArray &bytes) { return { found, bytes, 0 }; }
    static KeychainReadResult makeNotFound() { return { notFound, {}, 0 }; }
    static KeychainReadResult makeFailed(std::int32_t failure) { return { failed, {}, failure }; }

    bool isFound() const { return kind == found; }
    bool isNotFound() const { return kind == notFound; }
    bool isFailed() const { return kind == failed; }

    friend bool operator==(const KeychainReadResult &, const KeychainReadResult &) = default;
};

// The credential store every service receives. Rows are named by the caller's key; values are
// opaque bytes. Every operation is synchronous, never prompts and is safe from any thread.
// Implementations backed by the system keyring block on D-Bus: never call them on the main thread.
class KeychainStore
{
public:
    virtual ~KeychainStore() = default;

    // read(_:)
    virtual KeychainReadResult read(const QString &key) const = 0;
    // set(_:for:): true when the bytes are stored; an existing row keeps its item.
    virtual bool set(const QByteArray &data, const QString &key) = 0;
    // delete(_:): true when the row is gone (a missing row counts as gone).
    virtual bool remove(const QString &key) = 0;
    // set() and remove() with the status of a failure (KeychainStatus::success when done), for
    // callers that must tell a locked keyring from a missing one.
    virtual std::int32_t setReportingStatus(const QByteArray &data, const QString &key)
    {
        return set(data, key) ? KeychainStatus::success : KeychainStatus::ioFailure;
    }
    virtual std::int32_t removeReportingStatus(const QString &key)
    {
        return remove(key) ? KeychainStatus::success : KeychainStatus::ioFailure;
    }
    // accounts(withPrefix:): the caller's keys that begin with the prefix; absent when the store
    // could not be listed (an empty list means there is none).
    virtual std::optional<QStringList> accounts(const QString &withPrefix) const = 0;
    // Whether the rows live in the system keyring, shared by the whole app (the one store whose
    // generation ledgers are kept in the standard user-defaults store). Test stores answer false.
    virtual bool isSystemKeychain() const { return false; }

protected:
    KeychainStore() = default;
    KeychainStore(const KeychainStore &) = default;
    KeychainStore &operator=(const KeychainStore &) = default;
};

} // namespace velmora
