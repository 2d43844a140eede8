#include "SystemKeychain.h"

#include <QLoggingCategory>
#include <QScopeGuard>

// The search-by-path calls (secret-paths.h) give each row's locked state from the search itself
// and let a row deleted meanwhile be skipped; libsecret marks them as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The "keychain" category of Log, defined again here because the platform layer cannot link the
// services layer; one name, so the same logging rules apply to both.
Q_LOGGING_CATEGORY(lcKeychain, "ai.kestrom.velmora.keychain", QtInfoMsg)

// Log lines say what failed: the Secret Service's own error message when there is one, else what
// the status means. Never a key, an account name or a row's data (the service's messages name
// object paths at most, never secrets).
void logStatus(const QString &message, std::int32_t status, const GError *error = nullptr)
{
    if (error && error->message && *error->message) {
        qCWarning(lcKeychain, "%s: %s (%s)", qUtf8Printable(message), error->message, KeychainStatus::meaning(status));
    } else {
        qCWarning(lcKeychain, "%s: %s", qUtf8Printable(message), KeychainStatus::meaning(status));
    }
}

const QString readFailed = u"Keychain read failed"_s;
const QString writeFailed = u"Keychain write failed"_s;
const QString deleteFailed = u"Keychain delete failed"_s;
const QString enumerationFailed = u"Keychain account enumeration failed"_s;

// ---- GLib ownership -------------------------------------------------------------------------

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError **out() { return &error; }
};

struct SecretValueUnref
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// ---- Statuses -------------------------------------------------------------------------------

GQuark promptRefusedQuark()
{
    return g_quark_from_static_string("velmora-keychain-prompt-refused");
}

// The keychain status of a libsecret or D-Bus failure.
std::int32_t statusFor(const GError *error)
{
    if (!error)
        return KeychainStatus::ioFailure;
    if (error->domain == promptRefusedQuark())
        return KeychainStatus::interactionNotAllowed;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return KeychainStatus::duplicateItem;
        default:
            return KeychainStatus::ioFailure;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
            return KeychainStatus::notAvailable;
        case G_DBUS_ERROR_UNKNOWN_OBJECT: // the item went away since the search
            return KeychainStatus::itemNotFound;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return KeychainStatus::authFailed;
        default:
            return KeychainStatus::ioFailure;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_NOT_FOUND: // no session bus address
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
            return KeychainStatus::notAvailable;
        default:
            return KeychainStatus::ioFailure;
        }
    }
    return KeychainStatus::ioFailure;
}

bool isConnectionLoss(std::int32_t status)
{
    return status == KeychainStatus::notAvailable;
}

// A row's object went away between the search and the call on it (another thread or process
// deleted it): the keyring answers for an unknown object path.
bool isVanished(const GError *error)
{
    return error
        && ((error->domain == G_DBUS_ERROR
                && (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT))
            || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT));
}

// Operations retry a few times when rows vanish under them.
constexpr int attempts = 3;

// ---- A Secret Service that never prompts ----------------------------------------------------

// The service asks for a prompt to unlock, or to confirm a change; dismissing it instead turns the
// operation into a failure the caller sees, and the keyring shows nothing.
void dismissPrompt(SecretPrompt *prompt)
{
    if (prompt) {
        g_dbus_proxy_call(
            G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
}

GVariant *refusePromptSync(SecretService *, SecretPrompt *prompt, GCancellable *, const GVariantType *, GError **error)
{
    dismissPrompt(prompt);
    g_set_error_literal(error, promptRefusedQuark(), 1, "prompt refused");
    return nullptr;
}

void refusePromptAsync(SecretService *self, SecretPrompt *prompt, const GVariantType *, GCancellable *cancellable,
    GAsyncReadyCallback callback, gpointer userData)
{
    dismissPrompt(prompt);
    GTask *task = g_task_new(self, cancellable, callback, userData);
    g_task_return_new_error(task, promptRefusedQuark(), 1, "%s", "prompt refused");
    g_object_unref(task);
}

GVariant *refusePromptFinish(SecretService *, GAsyncResult *result, GError **error)
{
    return static_cast<GVariant *>(g_task_propagate_pointer(G_TASK(result), error));
}

void noPromptClassInit(gpointer klass, gpointer)
{
    auto *serviceClass = static_cast<SecretServiceClass *>(klass);
    serviceClass->prompt_sync = refusePromptSync;
    serviceClass->prompt_async = refusePromptAsync;
    serviceClass->prompt_finish = refusePromptFinish;
}

GType noPromptServiceType()
{
    static const GType type = [] {
        GTypeQuery query;
        g_type_query(SECRET_TYPE_SERVICE, &query);
        return g_type_register_static_simple(SECRET_TYPE_SERVICE, "VelmoraNoPromptSecretService", query.class_size,
            noPromptClassInit, query.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// One connection to the service for the process, opened on first use and opened again after the
// service went away (a restarted keyring daemon).
class ServiceConnection
{
public:
    static ServiceConnection &instance()
    {
        // Never destroyed: worker threads may still use it while the process exits.
        static auto *connection = new ServiceConnection;
        return *connection;
    }

    // A reference to the open service, or nullptr with the status of the failure.
    GObjectPtr<SecretService> acquire(std::int32_t &status, ErrorHolder &error)
    {
        // The type is registered before the lock: GObject's own type locks are never taken
        // under ours.
        const GType serviceType = noPromptServiceType();
        if (GObjectPtr<SecretService> open = current()) {
            status = KeychainStatus::success;
            return open;
        }
        // Opened outside the lock: a bus that never answers holds this caller for its whole
        // time-out, and must not hold every other caller (nor a quit) behind it.
        GObjectPtr<SecretService> opened(
            secret_service_open_sync(serviceType, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        if (!opened) {
            status = error.error ? statusFor(error.error) : KeychainStatus::notAvailable;
            // Opening fails only when the service cannot be reached or spoken to.
            if (status == KeychainStatus::ioFailure)
                status = KeychainStatus::notAvailable;
            return nullptr;
        }
        std::lock_guard guard(m_lock);
        // Two callers that opened at once keep the first connection; the second one is dropped.
        if (!m_service)
            m_service = std::move(opened);
        status = KeychainStatus::success;
        return GObjectPtr<SecretService>(static_cast<SecretService *>(g_object_ref(m_service.get())));
    }

    // Forgets the service after a failure that means it is gone, so the next call reconnects.
    void reportStatus(SecretService *service, std::int32_t status)
    {
        if (!isConnectionLoss(status))
            return;
        std::lock_guard guard(m_lock);
        if (m_service.get() == service)
            m_service.reset();
    }

private:
    GObjectPtr<SecretService> current()
    {
        std::lock_guard guard(m_lock);
        if (!m_service)
            return nullptr;
        return GObjectPtr<SecretService>(static_cast<SecretService *>(g_object_ref(m_service.get())));
    }

    std::mutex m_lock;
    GObjectPtr<SecretService> m_service;
};

// ---- Items ----------------------------------------------------------------------------------

const SecretSchema *credentialSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = "com.brindove.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

// Attributes of a search or a new item; the table borrows the bytes it is given.
class Attributes
{
public:
    explicit Attributes(const QString &account = {})
        : m_service(KeychainNaming::service().toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        if (!account.isNull())
            g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

// The rows of the service (one account, or every account when `account` is null): the unlocked
// ones as items, the locked ones only counted. Rows deleted meanwhile are left out.
struct Rows
{
    std::vector<GObjectPtr<SecretItem>> unlocked;
    guint locked = 0;

    bool empty() const { return unlocked.empty() && locked == 0; }
    // The most recently changed unlocked row (duplicates from other tools are possible).
    SecretItem *newestUnlocked() const
    {
        SecretItem *newest = nullptr;
        for (const auto &item : unlocked) {
            if (!newest || secret_item_get_modified(item.get()) > secret_item_get_modified(newest))
                newest = item.get();
        }
        return newest;
    }
};

std::optional<Rows> findRows(SecretService *service, const QString &account, std::int32_t &status, ErrorHolder &error)
{
    const Attributes attributes(account);
    gchar **unlockedPaths = nullptr;
    gchar **lockedPaths = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(
            service, credentialSchema(), attributes.table(), nullptr, &unlockedPaths, &lockedPaths, error.out())) {
        status = statusFor(error.error);
        return std::nullopt;
    }
    const auto freePaths = qScopeGuard([&] {
        g_strfreev(unlockedPaths);
        g_strfreev(lockedPaths);
    });
    Rows rows;
    rows.locked = lockedPaths ? g_strv_length(lockedPaths) : 0;
    for (gchar **path = unlockedPaths; path && *path; ++path) {
        SecretItem *item = secret_item_new_for_dbus_path_sync(service, *path, SECRET_ITEM_NONE, nullptr, error.out());
        if (!item) {
            if (isVanished(error.error)) {
                g_clear_error(error.out());
                continue;
            }
            status = statusFor(error.error);
            return std::nullopt;
        }
        rows.unlocked.emplace_back(item);
    }
    status = KeychainStatus::success;
    return rows;
}

// The "account" attribute of every unlocked row the search finds, read with one Properties.Get
// per row, all in flight at once: building an item proxy per row costs a round trip of its own
// each, one after the other, which makes a listing of a dozen rows slower than a read.
std::optional<QStringList> accountNames(SecretService *service, std::int32_t &status, ErrorHolder &error)
{
    const Attributes attributes((QString()));
    gchar **unlockedPaths = nullptr;
    gchar **lockedPaths = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(
            service, credentialSchema(), attributes.table(), nullptr, &unlockedPaths, &lockedPaths, error.out())) {
        status = statusFor(error.error);
        return std::nullopt;
    }
    const auto freePaths = qScopeGuard([&] {
        g_strfreev(unlockedPaths);
        g_strfreev(lockedPaths);
    });
    if (lockedPaths && *lockedPaths) {
        status = KeychainStatus::interactionNotAllowed;
        return std::nullopt;
    }

    struct Reply
    {
        GVariant *value = nullptr;
        GError *error = nullptr;
        bool done = false;
    };
    const guint count = unlockedPaths ? g_strv_length(unlockedPaths) : 0;
    std::vector<Reply> replies(count);
    GDBusProxy *proxy = G_DBUS_PROXY(service);
    GDBusConnection *bus = g_dbus_proxy_get_connection(proxy);
    const char *serviceName = g_dbus_proxy_get_name(proxy);
    // A private context, so that the replies are taken here whatever thread this runs on.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const auto restoreContext = qScopeGuard([&] {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    auto finished = [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *reply = static_cast<Reply *>(data);
        reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &reply->error);
        reply->done = true;
    };
    for (guint i = 0; i < count; ++i) {
        g_dbus_connection_call(bus, serviceName, unlockedPaths[i], "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, finished, &replies[i]);
    }
    const auto freeReplies = qScopeGuard([&] {
        for (Reply &reply : replies) {
            if (reply.value)
                g_variant_unref(reply.value);
            g_clear_error(&reply.error);
        }
    });
    for (const Reply &reply : replies) {
        while (!reply.done)
            g_main_context_iteration(context, TRUE);
    }

    QStringList names;
    for (Reply &reply : replies) {
        if (reply.error) {
            if (isVanished(reply.error))
                continue;
            status = statusFor(reply.error);
            g_propagate_error(error.out(), reply.error);
            reply.error = nullptr;
            return std::nullopt;
        }
        GVariant *boxed = nullptr;
        g_variant_get(reply.value, "(v)", &boxed);
        if (!boxed || !g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) {
            if (boxed)
                g_variant_unref(boxed);
            status = KeychainStatus::decode;
            return std::nullopt;
        }
        const char *account = nullptr;
        if (g_variant_lookup(boxed, "account", "&s", &account))
            names.append(QString::fromUtf8(account));
        g_variant_unref(boxed);
    }
    status = KeychainStatus::success;
    return names;
}

SecretValuePtr secretValue(const QByteArray &data)
{
    return SecretValuePtr(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
}

} // namespace

// ---- SystemKeychain -------------------------------------------------------------------------

SystemKeychain::SystemKeychain(const QString &bundleIdentifier, bool usesEphemeralTestStorage)
    : m_bundleIdentifier(bundleIdentifier.isEmpty() ? KeychainNaming::fallbackBundleIdentifier() : bundleIdentifier)
    , m_accountNamespace(KeychainNaming::accountNamespace(m_bundleIdentifier))
    , m_usesEphemeralTestStorage(usesEphemeralTestStorage)
{ }

SystemKeychain &SystemKeychain::shared()
{
    // Never destroyed, as its connection is not: a call abandoned at quit (a bus that does not
    // answer holds it for its whole time-out) returns into it while the process exits.
    static SystemKeychain *const keychain = new SystemKeychain(KeychainNaming::applicationIdentifier());
    return *keychain;
}

SystemKeychain SystemKeychain::ephemeral(const QString &bundleIdentifier)
{
    return SystemKeychain(bundleIdentifier, true);
}

SystemKeychain::EphemeralTestStorage &SystemKeychain::ephemeralTestStorage()
{
    static EphemeralTestStorage storage;
    return storage;
}

QString SystemKeychain::itemLabel()
{
    return u"Brindove credential"_s;
}

QString SystemKeychain::schemaName()
{
    return QString::fromUtf8(credentialSchema()->name);
}

QString SystemKeychain::fullAccountName(const QString &key) const
{
    return KeychainNaming::fullAccountName(m_accountNamespace, key);
}

SystemKeychain::ServiceState SystemKeychain::serviceState()
{
    std::int32_t status = KeychainStatus::success;
    ErrorHolder error;
    auto &connection = ServiceConnection::instance();
    const auto service = connection.acquire(status, error);
    if (!service)
        return ServiceState::unavailable;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) {
        const std::int32_t failure = error.error ? statusFor(error.error) : KeychainStatus::notAvailable;
        connection.reportStatus(service.get(), failure);
        // No default collection at all: nothing can be kept until one is made, as if locked.
        return isConnectionLoss(failure) ? ServiceState::unavailable : ServiceState::locked;
    }
    return secret_collection_get_locked(collection.get()) ? ServiceState::locked : ServiceState::unlocked;
}

KeychainReadResult SystemKeychain::read(const QString &key) const
{
    const QString account = fullAccountName(key);
    if (m_usesEphemeralTestStorage)
        return ephemeralRead(account);

    std::int32_t status = KeychainStatus::success;
    ErrorHolder error;
    auto &connection = ServiceConnection::instance();
    const auto service = connection.acquire(status, error);
    if (!service) {
        logStatus(readFailed, status, error.error);
        return KeychainReadResult::makeFailed(status);
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        g_clear_error(error.out());
        const auto rows = findRows(service.get(), account, status, error);
        if (!rows) {
            connection.reportStatus(service.get(), status);
            logStatus(readFailed, status, error.error);
            return KeychainReadResult::makeFailed(status);
        }
        if (rows->empty())
            return KeychainReadResult::makeNotFound();
        SecretItem *item = rows->newestUnlocked();
        if (!item) {
            // The row is there but its keyring is locked. Unlocking would prompt, and the row is
            // still good: report it and leave it in place.
            logStatus(readFailed, KeychainStatus::interactionNotAllowed);
            return KeychainReadResult::makeFailed(KeychainStatus::interactionNotAllowed);
        }
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
            if (isVanished(error.error))
                continue;
            status = statusFor(error.error);
            connection.reportStatus(service.get(), status);
            logStatus(readFailed, status, error.error);
            return KeychainReadResult::makeFailed(status);
        }
        const SecretValuePtr value(secret_item_get_secret(item));
        if (!value) {
            qCWarning(lcKeychain, "Keychain read returned an unexpected value");
            return KeychainReadResult::makeFailed(KeychainStatus::decode);
        }
        gsize length = 0;
        const gchar *bytes = secret_value_get(value.get(), &length);
        return KeychainReadResult::makeFound(QByteArray(bytes, static_cast<qsizetype>(length)));
    }
    logStatus(readFailed, KeychainStatus::ioFailure);
    return KeychainReadResult::makeFailed(KeychainStatus::ioFailure);
}

bool SystemKeychain::set(const QByteArray &data, const QString &key)
{
    return setReportingStatus(data, key) == KeychainStatus::success;
}

std::int32_t SystemKeychain::setReportingStatus(const QByteArray &data, const QString &key)
{
    const QString account = fullAccountName(key);
    if (m_usesEphemeralTestStorage)
        return ephemeralSet(data, account) ? KeychainStatus::success : KeychainStatus::ioFailure;

    std::int32_t status = KeychainStatus::success;
    ErrorHolder error;
    auto &connection = ServiceConnection::instance();
    const auto service = connection.acquire(status, error);
    if (!service) {
        logStatus(writeFailed, status, error.error);
        return status;
    }
    const auto fail = [&](std::int32_t failure, const GError *cause) {
        connection.reportStatus(service.get(), failure);
        logStatus(writeFailed, failure, cause);
        return failure;
    };
    const SecretValuePtr value = secretValue(data);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        g_clear_error(error.out());
        const auto rows = findRows(service.get(), account, status, error);
        if (!rows)
            return fail(status, error.error);

        if (SecretItem *item = rows->newestUnlocked()) {
            // An existing row keeps its item; only its data changes.
            if (secret_item_set_secret_sync(item, value.get(), nullptr, error.out()))
                return KeychainStatus::success;
            if (isVanished(error.error))
                continue;
            return fail(statusFor(error.error), error.error);
        }
        // A locked row is not replaced by a second one beside it.
        if (rows->locked > 0)
            return fail(KeychainStatus::interactionNotAllowed, nullptr);

        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (!collection) {
            // No default collection: making one would prompt for its password.
            return fail(error.error ? statusFor(error.error) : KeychainStatus::notAvailable, error.error);
        }
        if (secret_collection_get_locked(collection.get()))
            return fail(KeychainStatus::interactionNotAllowed, nullptr);

        const Attributes attributes(account);
        // Replace: a row another thread added since the search is overwritten, not duplicated.
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), credentialSchema(), attributes.table(),
            qUtf8Printable(itemLabel()), value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
        if (!created)
            return fail(statusFor(error.error), error.error);
        return KeychainStatus::success;
    }
    return fail(KeychainStatus::ioFailure, nullptr);
}

bool SystemKeychain::remove(const QString &key)
{
    return removeReportingStatus(key) == KeychainStatus::success;
}

std::int32_t SystemKeychain::removeReportingStatus(const QString &key)
{
    const QString account = fullAccountName(key);
    if (m_usesEphemeralTestStorage)
        return ephemeralRemove(account) ? KeychainStatus::success : KeychainStatus::ioFailure;

    std::int32_t status = KeychainStatus::success;
    ErrorHolder error;
    auto &connection = ServiceConnection::instance();
    const auto service = connection.acquire(status, error);
    if (!service) {
        logStatus(deleteFailed, status, error.error);
        return status;
    }
    const auto rows = findRows(service.get(), account, status, error);
    if (!rows) {
        connection.reportStatus(service.get(), status);
        logStatus(deleteFailed, status, error.error);
        return status;
    }
    if (rows->locked > 0) {
        // A locked row cannot be deleted without unlocking; the caller learns it is still there.
        logStatus(deleteFailed, KeychainStatus::interactionNotAllowed);
        return KeychainStatus::interactionNotAllowed;
    }
    for (const auto &item : rows->unlocked) {
        if (secret_item_delete_sync(item.get(), nullptr, error.out()))
            continue;
        if (isVanished(error.error)) {
            g_clear_error(error.out());
            continue;
        }
        status = statusFor(error.error);
        connection.reportStatus(service.get(), status);
        logStatus(deleteFailed, status, error.error);
        return status;
    }
    return KeychainStatus::success;
}

std::optional<QStringList> SystemKeychain::accounts(const QString &withPrefix) const
{
    const QString accountPrefix = fullAccountName(withPrefix);
    if (m_usesEphemeralTestStorage)
        return ephemeralAccounts(accountPrefix);

    std::int32_t status = KeychainStatus::success;
    ErrorHolder error;
    auto &connection = ServiceConnection::instance();
    const auto service = connection.acquire(status, error);
    if (!service) {
        logStatus(enumerationFailed, status, error.error);
        return std::nullopt;
    }
    const auto names = accountNames(service.get(), status, error);
    if (!names) {
        // A partial list would tell callers that rows are gone when they are only locked away.
        connection.reportStatus(service.get(), status);
        logStatus(enumerationFailed, status, error.error);
        return std::nullopt;
    }
    const qsizetype namespaceLength = m_accountNamespace.size() + 1;
    QStringList keys;
    for (const QString &name : *names) {
        if (name.startsWith(accountPrefix))
            keys.append(name.mid(namespaceLength));
    }
    return keys;
}

// ---- In-memory mode -------------------------------------------------------------------------

KeychainReadResult SystemKeychain::ephemeralRead(const QString &account) const
{
    auto &storage = ephemeralTestStorage();
    std::lock_guard guard(storage.lock);
    const auto it = storage.values.constFind(account);
    return it == storage.values.cend() ? KeychainReadResult::makeNotFound() : KeychainReadResult::makeFound(*it);
}

bool SystemKeychain::ephemeralSet(const QByteArray &data, const QString &account)
{
    auto &storage = ephemeralTestStorage();
    std::lock_guard guard(storage.lock);
    storage.values.insert(account, data);
    return true;
}

bool SystemKeychain::ephemeralRemove(const QString &account)
{
    auto &storage = ephemeralTestStorage();
    std::lock_guard guard(storage.lock);
    storage.values.remove(account);
    return true;
}

QStringList SystemKeychain::ephemeralAccounts(const QString &accountPrefix) const
{
    auto &storage = ephemeralTestStorage();
    std::lock_guard guard(storage.lock);
    const qsizetype namespaceLength = m_accountNamespace.size() + 1;
    QStringList keys;
    // The map iterates in ascending order of the full names, which is the order of the keys.
    for (auto it = storage.values.cbegin(); it != storage.values.cend(); ++it) {
        if (it.key().startsWith(accountPrefix))
            keys.append(it.key().mid(namespaceLength));
    }
    return keys;
}

} // namespace velmora
