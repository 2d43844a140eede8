/*
 * Talks to the desktop's Secret Service over the session bus, so that tests can check that it is
 * usable, lock and unlock its default collection and list stored items by their attributes. The
 * requests go through call, which blocks and gives null on failure, and each caller turns that
 * null into its own answer: empty, locked or false. Locking and unlocking report the state read
 * back afterwards, not what the request returned. A file lock, separate from the bus, keeps test
 * processes that share a keyring out of each other's way.
 */
#include "support/SecretServiceBus.h"

#include "support/RequiredPeers.h"

#include <QCryptographicHash>

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {
const char *const secretsName = "org.freedesktop.secrets";
const char *const secretsPath = "/org/freedesktop/secrets";
} // namespace

SecretServiceBus::SecretServiceBus()
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

SecretServiceBus::~SecretServiceBus()
{
    if (m_bus)
        g_object_unref(m_bus);
}

QString SecretServiceBus::unavailableReason()
{
    if (!m_bus)
        return u"no D-Bus session bus"_s;
    // The question goes to the bus daemon itself, which answers without starting the service. If
    // the call fails, hasOwner stays FALSE and the service counts as absent.
    GVariant *owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", secretsName));
    gboolean hasOwner = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &hasOwner);
        g_variant_unref(owned);
    }
    if (!hasOwner)
        return u"no Secret Service on the session bus"_s;
    if (defaultCollection().isEmpty())
        return u"the Secret Service has no default collection"_s;
    if (collectionLocked())
        return u"the default collection is locked"_s;
    return {};
}

QByteArray SecretServiceBus::defaultCollection()
{
    GVariant *reply = call(
        secretsName, secretsPath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
    if (!reply)
        return {};
    // "&o" lends a pointer into reply, so the path is copied before reply is released. The service
    // answers "/" when the alias names no collection, which becomes an empty result here.
    const gchar *path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    const QByteArray result = qstrcmp(path, "/") == 0 ? QByteArray() : QByteArray(path);
    g_variant_unref(reply);
    return result;
}

bool SecretServiceBus::collectionLocked()
{
    const QByteArray collection = defaultCollection();
    GVariant *reply = call(secretsName, collection.constData(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    // A state that cannot be read counts as locked, so unavailableReason gives a reason and
    // unlockDefaultCollection reports false.
    if (!reply)
        return true;
    GVariant *boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool locked = g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return locked;
}

bool SecretServiceBus::lockDefaultCollection()
{
    const QByteArray collection = defaultCollection();
    // The "^ao" format takes a null-terminated array of path strings, hence the closing nullptr.
    const char *objects[] = { collection.constData(), nullptr };
    GVariant *reply
        = call(secretsName, secretsPath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects));
    if (reply)
        g_variant_unref(reply);
    return collectionLocked();
}

bool SecretServiceBus::unlockDefaultCollection(const QByteArray &password)
{
    // The "plain" algorithm sets up a session without encryption, so the password can be placed in
    // the secret as its bare bytes.
    GVariant *opened = call(secretsName, secretsPath, "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened)
        return false;
    GVariant *output = nullptr;
    const gchar *session = nullptr;
    // output is a reference of its own and is released below, while session points into opened,
    // which must therefore live until Close has been sent.
    g_variant_get(opened, "(v&o)", &output, &session);
    const QByteArray collection = defaultCollection();
    // The secret is a struct of session path, algorithm parameters, value and content type; the
    // parameters are an array of length 0. It is floating, and the call that embeds it takes it
    // over.
    GVariant *secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.constData(), password.size(), 1), "text/plain");
    // This interface belongs to GNOME Keyring and takes the password directly, where the standard
    // Unlock may answer with a prompt for the user.
    GVariant *reply = call(secretsName, secretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.constData(), secret));
    if (reply)
        g_variant_unref(reply);
    GVariant *closed = call(secretsName, session, "org.freedesktop.Secret.Session", "Close", nullptr);
    if (closed)
        g_variant_unref(closed);
    g_variant_unref(output);
    g_variant_unref(opened);
    return !collectionLocked();
}

QList<SecretServiceBus::Item> SecretServiceBus::items(const QMap<QString, QString> &match)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (auto it = match.cbegin(); it != match.cend(); ++it)
        g_variant_builder_add(&builder, "{ss}", it.key().toUtf8().constData(), it.value().toUtf8().constData());
    // Building the "(a{ss})" value ends the builder and frees what it holds, so it needs no
    // clearing.
    GVariant *reply = call(
        secretsName, secretsPath, "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &builder));
    QList<Item> result;
    if (!reply)
        return result;
    // The service returns two path lists, unlocked items first, then locked ones; the list a path
    // came in is what sets its flag.
    GVariantIter *unlocked = nullptr;
    GVariantIter *locked = nullptr;
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    const auto collect = [&](GVariantIter *paths, bool isLocked) {
        const gchar *path = nullptr;
        // The paths are borrowed from reply, so reply is released after both lists have been
        // walked.
        while (g_variant_iter_next(paths, "&o", &path))
            result.append({ isLocked, attributesOf(path) });
        g_variant_iter_free(paths);
    };
    collect(unlocked, false);
    collect(locked, true);
    g_variant_unref(reply);
    return result;
}

QMap<QString, QString> SecretServiceBus::attributesOf(const char *path)
{
    QMap<QString, QString> attributes;
    GVariant *reply = call(secretsName, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"));
    // An item whose attributes cannot be read still appears in the result of items, with an empty
    // map.
    if (!reply)
        return attributes;
    GVariant *boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    GVariantIter iter;
    g_variant_iter_init(&iter, boxed);
    const gchar *key = nullptr;
    const gchar *value = nullptr;
    // Both strings point into boxed; fromUtf8 copies them, so the map outlives the releases below.
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &value))
        attributes.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return attributes;
}

// Takes over a floating args and returns a reply that the caller must unref, or null on an error,
// whose details are dropped.
GVariant *SecretServiceBus::call(
    const char *name, const char *path, const char *interface, const char *method, GVariant *args)
{
    if (!m_bus) {
        // Callers build args before knowing whether there is a bus, so the floating value is sunk
        // and freed here, as a sent call would have done.
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    // NO_AUTO_START keeps a request from launching a service that is not running; a reply is
    // awaited for at most 10000 ms.
    return g_dbus_connection_call_sync(
        m_bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
}

bool secretServiceRequired()
{
    return !qEnvironmentVariableIsEmpty("VELMORA_REQUIRE_SECRET_SERVICE") || peersRequired();
}

KeyringTestLock::KeyringTestLock(bool exclusive)
{
    // Named after the bus that reaches the daemon, not after the runtime folder: a test's
    // temporary home replaces that folder, and its lock would then exclude no one. In the folder
    // the test command keeps for the locks of its run (and removes after it), else in /tmp: not in
    // the temporary folder, which is each test process's own.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray folder
        = qEnvironmentVariableIsEmpty("VELMORA_TEST_LOCKS") ? QByteArray("/tmp") : qgetenv("VELMORA_TEST_LOCKS");
    // The first 16 hex digits are 8 bytes of the digest: the same bus address gives the same file
    // name, and the address's own slashes stay out of the path.
    const QByteArray path = folder + QByteArray("/velmora-keychain-tests-")
        + QCryptographicHash::hash(bus, QCryptographicHash::Sha256).toHex().left(16) + QByteArray(".lock");
    // O_CLOEXEC keeps a program the test starts from inheriting the descriptor and with it holding
    // the lock after the test has ended.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until the lock is granted: shared holders run side by side, an exclusive one waits
    // for them all to finish.
    if (m_fd >= 0)
        ::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH);
}

KeyringTestLock::~KeyringTestLock()
{
    // Closing the descriptor gives up the lock; the file stays for the next process to open.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace velmora::test
