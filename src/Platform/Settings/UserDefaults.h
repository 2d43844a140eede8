#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace velmora {

class UserDefaultsNotifier;

// The user-defaults store: a typed key-value store whose values keep their kind (Boolean, integer,
// floating, text, text list, data, array, dictionary). A UserDefaults is a handle: copies, and every
// handle opened with the same suite name, see the same values. Safe to use from any thread.
//
// A suite is kept in one JSON file under $XDG_CONFIG_HOME/Brindove/ ("defaults.json" for the
// standard suite, "<suite name, percent-encoded>.json" for a named one); a test that points
// XDG_CONFIG_HOME or HOME elsewhere gets a fresh store. Reads come from memory: the file is read
// once, and again when another process replaces it (its folder is watched). Writes change memory
// at once and reach the file on the defaults' own thread, at most a tenth of a second after the
// change that starts a burst, so a burst of writes costs one file write; synchronize() and
// flushAll() (at quit) write at once. Every file write happens under a lock file: the file is read
// again, the changes go on top and the result replaces the file atomically, so two processes
// writing different keys never lose each other's, and a process killed before its write loses
// only the changes since its last write, never the file. A file that cannot be read is moved aside
// (".corrupt-<UTC time>"), never overwritten, and the suite starts empty. A write that cannot
// reach the file stays in memory and is retried with the next write or synchronize().
//
// Every change of a key, this process's or another's, is announced by notifier().
class UserDefaults final
{
public:
    // The app's own settings (the suite with the empty name).
    static UserDefaults &standard();
    // A named suite; the empty name is the standard store. A name that cannot name a file (the
    // reserved name "defaults", or one too long for a file name) gives a store kept only in memory.
    explicit UserDefaults(const QString &suiteName);
    // The named suite, or none when the name cannot be opened (see above); the empty name gives
    // the standard store.
    static std::optional<UserDefaults> open(const QString &suiteName);
    // A private store shared only by copies of the returned handle and never written anywhere.
    static UserDefaults inMemory();
    // A store kept in the given file, shared only by copies of the returned handle: two calls on
    // one path behave like two processes on that file.
    static UserDefaults fileBacked(const QString &filePath);

    UserDefaults(const UserDefaults &other);
    UserDefaults &operator=(const UserDefaults &other);
    // The last handle of a fileBacked() store writes what the store still holds before it returns.
    ~UserDefaults();

    QString suiteName() const;
    // The file the suite is kept in right now; empty for a store kept in memory.
    QString filePath() const;
    // "$XDG_CONFIG_HOME/Brindove" ($HOME/.config when the variable is unset or not absolute).
    static QString directory();

    // The stored value: bool, qint64, double, QString, QStringList, QByteArray, QVariantList or
    // QVariantMap; an invalid QVariant when the key holds nothing.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const;
    // Stores a value of a kind above (narrower integers and floats are widened; lists and
    // dictionaries must hold storable values). Refuses anything else, and non-finite numbers,
    // returning false and leaving the stored value as it was.
    bool setObject(const QString &key, const QVariant &value);
    void removeObject(const QString &key);
    QStringList keys() const;

    // Typed readers: the value only when it is stored with exactly that kind.
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> floating(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // A text list, or an array whose every element is a text.
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QVariantMap> dictionary(const QString &key) const;

    // The store's lenient Boolean reading: a Boolean as it is; a number is true when not zero; a
    // text is true when it reads "true" or "yes" (any case) or as a non-zero integer; anything
    // else, and nothing stored, is false.
    bool boolValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    // False for a non-finite number, which is not stored.
    bool setFloating(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setData(const QString &key, const QByteArray &value);
    bool setDictionary(const QString &key, const QVariantMap &value);

    // Writes what has not reached the file yet and reads the file again; true when every value
    // is durable in the file. An in-memory suite has nothing to write and always succeeds.
    bool synchronize();
    // Writes every suite's pending changes now (at quit).
    static void flushAll();

    // Announces each changed key of this suite; lives as long as the suite.
    UserDefaultsNotifier *notifier() const;
    // How many times this suite has replaced its file (diagnostics, benchmarks).
    quint64 fileWrites() const;

    struct Suite;

private:
    explicit UserDefaults(std::shared_ptr<Suite> suite);
    std::shared_ptr<Suite> m_suite;
};

} // namespace velmora
