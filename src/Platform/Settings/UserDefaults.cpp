#include "UserDefaults.h"

#include "UserDefaultsFile.h"
#include "UserDefaultsNotifier.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
// The platform layer sits below Log; the name keeps its lines in the app's general category.
Q_LOGGING_CATEGORY(lcDefaults, "ai.kestrom.velmora.general")

// Long enough for a slow disk, short enough that a wedged peer does not hang a setter for long.
// A lock left behind by a process that died is taken over at once (QLockFile checks its owner).
constexpr int lockTimeoutMs = 5000;
// How long a lock file that names no owner is taken for one being written.
constexpr int ownerlessLockMs = 250;
// Leaves room under the 255-byte file-name limit for ".json" and the suffixes of the lock file,
// the save file's temporary and a kept-aside copy.
constexpr qsizetype maxEncodedNameLength = 200;

// One-member objects tag the kinds that JSON alone cannot tell apart. Booleans, texts and text
// lists are plain JSON.
const QString integerTag = u"int"_s;
const QString floatingTag = u"double"_s;
const QString dataTag = u"data"_s;
const QString arrayTag = u"array"_s;
const QString dictionaryTag = u"dict"_s;

QVariant storable(const QVariant &value);

template<typename Map> QVariant storableEntries(const Map &map)
{
    QVariantMap entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant stored = storable(it.value());
        if (!stored.isValid())
            return {};
        entries.insert(it.key(), stored);
    }
    return QVariant(entries);
}

// Brings a value to the stored kind of its family, or an invalid QVariant when it has none.
QVariant storable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return QVariant(value.toLongLong());
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // Kept to what a settings file can hold.
        const double number = value.toDouble();
        return std::isfinite(number) ? QVariant(number) : QVariant();
    }
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QVariantList: {
        QVariantList items;
        for (const QVariant &item : value.toList()) {
            const QVariant stored = storable(item);
            if (!stored.isValid())
                return {};
            items.append(stored);
        }
        return QVariant(items);
    }
    case QMetaType::QVariantMap:
        return storableEntries(value.toMap());
    case QMetaType::QVariantHash:
        return storableEntries(value.value<QVariantHash>());
    default:
        return {};
    }
}

QJsonValue tagged(const QString &tag, const QJsonValue &value)
{
    return QJsonObject { { tag, value } };
}

// The file form of a stored value (one of the kinds storable() gives).
QJsonValue encodeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return tagged(integerTag, qint64(value.toLongLong()));
    case QMetaType::Double:
        return tagged(floatingTag, value.toDouble());
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QByteArray:
        return tagged(dataTag, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const QVariant &item : value.toList())
            items.append(encodeValue(item));
        return tagged(arrayTag, items);
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries.insert(it.key(), encodeValue(it.value()));
        return tagged(dictionaryTag, entries);
    }
    default:
        return {};
    }
}

// A plain number is what a hand-edited file holds: integral ones read as integers.
std::optional<QVariant> decodeNumber(const QJsonValue &value)
{
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number;
    if (std::isfinite(value.toDouble()))
        return QVariant(value.toDouble());
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QJsonValue &value);

std::optional<QVariant> decodeTagged(const QJsonObject &object)
{
    if (object.size() != 1)
        return std::nullopt;
    const QString tag = object.begin().key();
    const QJsonValue inner = object.begin().value();
    if (tag == integerTag) {
        if (!inner.isDouble() || inner.toVariant().typeId() != QMetaType::LongLong)
            return std::nullopt;
        return QVariant(qint64(inner.toInteger()));
    }
    if (tag == floatingTag) {
        if (!inner.isDouble() || !std::isfinite(inner.toDouble()))
            return std::nullopt;
        return QVariant(inner.toDouble());
    }
    if (tag == dataTag) {
        if (!inner.isString())
            return std::nullopt;
        const auto decoded
            = QByteArray::fromBase64Encoding(inner.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (tag == arrayTag) {
        if (!inner.isArray())
            return std::nullopt;
        QVariantList items;
        for (const QJsonValue &item : inner.toArray()) {
            std::optional<QVariant> decoded = decodeValue(item);
            if (!decoded)
                return std::nullopt;
            items.append(*decoded);
        }
        return QVariant(items);
    }
    if (tag == dictionaryTag) {
        if (!inner.isObject())
            return std::nullopt;
        QVariantMap entries;
        const QJsonObject members = inner.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            std::optional<QVariant> decoded = decodeValue(it.value());
            if (!decoded)
                return std::nullopt;
            entries.insert(it.key(), *decoded);
        }
        return QVariant(entries);
    }
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QVariant(value.toBool());
    case QJsonValue::String:
        return QVariant(value.toString());
    case QJsonValue::Double:
        return decodeNumber(value);
    case QJsonValue::Array: {
        QStringList texts;
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString())
                return std::nullopt;
            texts.append(item.toString());
        }
        return QVariant(texts);
    }
    case QJsonValue::Object:
        return decodeTagged(value.toObject());
    default:
        return std::nullopt;
    }
}

// What identifies one version of the file: a save replaces the file, so its inode changes, and
// the times and size usually do too.
struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return { true, qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec, quint64(info.st_ino),
        quint64(info.st_dev) };
}

struct FileContents
{
    enum class State { missing, readable, corrupt, failed };
    State state = State::missing;
    QVariantMap values;
    // Entries this build cannot read, written back unchanged.
    QJsonObject unreadable;
};

FileContents readFile(const QString &path)
{
    FileContents contents;
    QFile file(path);
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.state = FileContents::State::failed;
        return contents;
    }
    std::optional<UserDefaultsFile::Contents> decoded = UserDefaultsFile::decode(file.readAll());
    if (!decoded) {
        contents.state = FileContents::State::corrupt;
        return contents;
    }
    contents.state = FileContents::State::readable;
    contents.values = std::move(decoded->values);
    contents.unreadable = std::move(decoded->unreadable);
    for (auto it = contents.unreadable.begin(); it != contents.unreadable.end(); ++it)
        qCWarning(lcDefaults).nospace() << "event=defaults_entry_unreadable file=" << QFileInfo(path).fileName()
                                        << " key=" << it.key();
    return contents;
}

// Threads of this process take this mutex before the lock file, which serialises processes.
std::shared_ptr<std::mutex> fileMutex(const QString &path)
{
    static std::mutex registryMutex;
    static QHash<QString, std::shared_ptr<std::mutex>> registry;
    const std::lock_guard lock(registryMutex);
    std::shared_ptr<std::mutex> &mutex = registry[path];
    if (!mutex)
        mutex = std::make_shared<std::mutex>();
    return mutex;
}

class FileLock final
{
public:
    explicit FileLock(const QString &path)
        : m_mutex(fileMutex(path))
        , m_guard(*m_mutex)
        , m_lockFile(path + u".lock"_s)
    {
        // QLockFile's own waiting doubles its sleep from 100 ms, so a busy peer could keep the lock
        // for the whole timeout; short polls get a turn between the peer's writes.
        QElapsedTimer waited;
        waited.start();
        QElapsedTimer unreadable;
        while (!(m_locked = m_lockFile.tryLock(0)) && waited.elapsed() < lockTimeoutMs
            && m_lockFile.error() == QLockFile::LockFailedError) {
            // A process killed between creating the lock file and writing its owner leaves one
            // that names nobody, which QLockFile keeps for its 30 s stale time. A live owner fills
            // it within microseconds and holds a native lock on it, so removal cannot take a lock
            // that is in use.
            qint64 owner = 0;
            QString host;
            QString application;
            if (m_lockFile.getLockInfo(&owner, &host, &application)) {
                unreadable.invalidate();
            } else if (!unreadable.isValid()) {
                unreadable.start();
            } else if (unreadable.elapsed() >= ownerlessLockMs && m_lockFile.removeStaleLockFile()) {
                qCWarning(lcDefaults).nospace()
                    << "event=defaults_lock_ownerless file=" << QFileInfo(path).fileName() << " action=removed";
                unreadable.invalidate();
            }
            QThread::msleep(2);
        }
        if (!m_locked)
            qCWarning(lcDefaults).nospace() << "event=defaults_lock_failed file=" << QFileInfo(path).fileName()
                                            << " error=" << int(m_lockFile.error());
    }
    Q_DISABLE_COPY_MOVE(FileLock)
    bool isLocked() const { return m_locked; }

private:
    std::shared_ptr<std::mutex> m_mutex;
    std::lock_guard<std::mutex> m_guard;
    QLockFile m_lockFile;
    bool m_locked = false;
};

// Moves an unreadable file aside under a name no other copy has; the caller holds the lock.
void keepCorruptFileAside(const QString &path)
{
    const QString base = path + u".corrupt-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n)
        target = base + u"-%1"_s.arg(n);
    if (QFile::rename(path, target)) {
        qCWarning(lcDefaults).nospace() << "event=defaults_file_corrupt file=" << QFileInfo(path).fileName()
                                        << " kept=" << QFileInfo(target).fileName() << " action=start_empty";
    } else {
        qCWarning(lcDefaults).nospace() << "event=defaults_file_corrupt file=" << QFileInfo(path).fileName()
                                        << " action=keep_in_place";
    }
}

// Reads the file while holding its lock: a corrupt file is moved aside and reads as missing.
FileContents readFileLocked(const QString &path)
{
    FileContents contents = readFile(path);
    if (contents.state == FileContents::State::corrupt) {
        keepCorruptFileAside(path);
        // Still in place when the rename failed: reads as empty, and no write replaces it.
        if (QFileInfo::exists(path))
            contents.state = FileContents::State::failed;
        else
            contents = FileContents {};
    }
    return contents;
}

QString configHome()
{
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // XDG base directories must be absolute; a relative value is ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + u"/.config"_s;
}

// "<name>.json" with every byte outside [A-Za-z0-9._-] percent-encoded, so a name never leaves
// the folder; none for the reserved name of the standard file and for names too long.
std::optional<QString> fileNameOfSuite(const QString &name)
{
    const QByteArray encoded = QUrl::toPercentEncoding(name, QByteArray(), QByteArray("~"));
    if (encoded == "defaults" || encoded.size() > maxEncodedNameLength)
        return std::nullopt;
    return QString::fromLatin1(encoded) + u".json"_s;
}

// How long a change waits for the ones that follow it before the file is written: a burst of
// writes costs one file write, and no change waits longer than this.
constexpr auto flushDelay = std::chrono::milliseconds(100);

// The writer's life: a store used after it is gone at exit writes its file itself, at once.
enum class WriterState { notStarted, running, gone };
std::atomic<WriterState> writerState { WriterState::notStarted };

using SteadyClock = std::chrono::steady_clock;

// QVariant's own comparison converts (1 equals "1"); a change of kind is a change here.
bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

// The keys whose values differ between two versions of a store.
QStringList changedKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto found = after.constFind(it.key());
        if (found == after.cend() || !sameValue(found.value(), it.value()))
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

// Reads a file for a suite that has not seen it yet: a corrupt file is moved aside under the
// file's lock and reads as missing; a file that cannot be read at all reads as empty.
FileContents loadFile(const QString &path)
{
    FileContents contents = readFile(path);
    switch (contents.state) {
    case FileContents::State::missing:
    case FileContents::State::readable:
        return contents;
    case FileContents::State::failed:
        qCWarning(lcDefaults).nospace() << "event=defaults_file_unreadable file=" << QFileInfo(path).fileName();
        return FileContents {};
    case FileContents::State::corrupt:
        break;
    }
    const FileLock lock(path);
    if (!lock.isLocked())
        return FileContents {};
    contents = readFileLocked(path);
    return contents.state == FileContents::State::failed ? FileContents {} : contents;
}

} // namespace

std::optional<UserDefaultsFile::Contents> UserDefaultsFile::decode(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    Contents contents;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (std::optional<QVariant> value = decodeValue(it.value()))
            contents.values.insert(it.key(), *value);
        else
            contents.unreadable.insert(it.key(), it.value());
    }
    return contents;
}

QByteArray UserDefaultsFile::encode(const Contents &contents)
{
    QJsonObject root = contents.unreadable;
    for (auto it = contents.values.cbegin(); it != contents.values.cend(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

struct UserDefaults::Suite : std::enable_shared_from_this<UserDefaults::Suite>
{
    enum class Kind { memory, standard, named, file };
    Kind kind = Kind::memory;
    QString name;
    QString fileName; // named suites
    QString fixedPath; // file-backed stores

    // One file write or reload at a time. Taken before `mutex`; file work never holds `mutex`.
    std::mutex fileWork;
    // Guards everything below; held for memory work only, so readers never wait on the disk.
    std::mutex mutex;
    // The environment the path was resolved from: tests point HOME and XDG_CONFIG_HOME elsewhere.
    QByteArray seenConfigHome;
    QByteArray seenHome;
    bool located = false;
    QString path;
    bool loaded = false;
    FileStamp loadedStamp;
    // The file's values as last read or written, and its entries this build cannot read.
    QVariantMap disk;
    QJsonObject unreadable;
    // Local changes not yet in the file (a value, or none for a removal), numbered so that a
    // write finishing after a newer change to the same key leaves that change pending.
    struct Change
    {
        std::optional<QVariant> value;
        quint64 sequence = 0;
    };
    QHash<QString, Change> pending;
    quint64 sequence = 0;
    bool flushScheduled = false;
    bool knownToWriter = false;
    // Handles (UserDefaults objects) on this suite; the writer's own references don't count.
    std::atomic<int> handles { 0 };
    // What readers see: disk with pending applied.
    QVariantMap values;
    quint64 fileWrites = 0;

    UserDefaultsNotifier notifier;

    ~Suite();

    QString directoryPathLocked()
    {
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        const QByteArray home = qgetenv("HOME");
        if (!located || configHome != seenConfigHome || home != seenHome) {
            const QString next = directory() + u'/' + (kind == Kind::standard ? u"defaults.json"_s : fileName);
            if (located && next != path) {
                // Another home (tests): the changes of the old file do not belong to this one.
                loaded = false;
                pending.clear();
                values.clear();
                disk.clear();
                unreadable = {};
            }
            seenConfigHome = configHome;
            seenHome = home;
            path = next;
            located = true;
        }
        return path;
    }

    // The file the suite is kept in now; empty in memory.
    QString locateLocked()
    {
        switch (kind) {
        case Kind::memory:
            return {};
        case Kind::file:
            if (!located) {
                path = fixedPath;
                located = true;
            }
            return path;
        case Kind::standard:
        case Kind::named:
            return directoryPathLocked();
        }
        return {};
    }

    void rebuildValuesLocked()
    {
        values = disk;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            if (it.value().value)
                values.insert(it.key(), *it.value().value);
            else
                values.remove(it.key());
        }
    }

    // Takes what the file holds; returns the keys whose visible values changed.
    QStringList adoptLocked(const FileContents &contents, const FileStamp &stamp)
    {
        const QVariantMap before = values;
        disk = contents.values;
        unreadable = contents.unreadable;
        loadedStamp = stamp;
        loaded = true;
        rebuildValuesLocked();
        return changedKeys(before, values);
    }

    QString currentPath()
    {
        const std::lock_guard lock(mutex);
        return path;
    }

    void announce(const QStringList &keys)
    {
        for (const QString &key : keys)
            Q_EMIT notifier.changed(key);
    }

    // Holds `mutex` on return, with the values of the current file in memory.
    std::unique_lock<std::mutex> lockLoaded();
    void write(const QString &key, std::optional<QVariant> value);
    // Writes the pending changes on top of the file as it is now (and, with `reread`, reads the
    // file when nothing is pending); false when they stay pending.
    bool flush(bool reread);
    // After another process replaced the file.
    void reloadIfChanged();

private:
    bool flushLocked(bool reread, QStringList &keys, bool &wrote);
    QStringList reloadLocked();
};

namespace {

// The thread that writes changed suites after their delay and watches their folders for writes of
// other processes (inotify). One per process; it flushes what is left when the process ends.
class DefaultsWriter final
{
public:
    static DefaultsWriter &instance();
    DefaultsWriter();
    ~DefaultsWriter();
    Q_DISABLE_COPY_MOVE(DefaultsWriter)

    void schedule(const std::shared_ptr<UserDefaults::Suite> &suite);
    void watch(const std::shared_ptr<UserDefaults::Suite> &suite, const QString &path);
    void flushAll();

private:
    void run();
    void wake();
    void readEvents(QList<std::shared_ptr<UserDefaults::Suite>> &changed);

    std::mutex m_mutex;
    std::vector<std::pair<SteadyClock::time_point, std::weak_ptr<UserDefaults::Suite>>> m_due;
    std::vector<std::weak_ptr<UserDefaults::Suite>> m_known;
    QHash<int, QString> m_folderOfWatch;
    QHash<QString, int> m_watchOfFolder;
    int m_inotify = -1;
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_thread;
};

QHash<QString, std::shared_ptr<UserDefaults::Suite>> &suiteRegistry()
{
    static QHash<QString, std::shared_ptr<UserDefaults::Suite>> registry;
    return registry;
}

std::mutex &suiteRegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

DefaultsWriter &DefaultsWriter::instance()
{
    static DefaultsWriter writer;
    return writer;
}

DefaultsWriter::DefaultsWriter()
{
    // What the last flush at exit uses must outlive this object, so it is made first.
    suiteRegistry();
    suiteRegistryMutex();
    fileMutex(QString());
    lcDefaults();
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify < 0)
        qCWarning(lcDefaults) << "event=defaults_watch_unavailable";
    m_thread = std::thread([this] { run(); });
    writerState = WriterState::running;
}

DefaultsWriter::~DefaultsWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
    flushAll();
    writerState = WriterState::gone;
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
}

void DefaultsWriter::wake()
{
    if (m_wake >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    }
}

void DefaultsWriter::schedule(const std::shared_ptr<UserDefaults::Suite> &suite)
{
    {
        const std::lock_guard lock(m_mutex);
        m_due.emplace_back(SteadyClock::now() + flushDelay, suite);
    }
    wake();
}

void DefaultsWriter::watch(const std::shared_ptr<UserDefaults::Suite> &suite, const QString &path)
{
    const std::lock_guard lock(m_mutex);
    if (!suite->knownToWriter) {
        suite->knownToWriter = true;
        std::erase_if(m_known, [](const std::weak_ptr<UserDefaults::Suite> &known) { return known.expired(); });
        m_known.push_back(suite);
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (m_inotify < 0 || m_watchOfFolder.contains(folder))
        return;
    // A folder that does not exist yet is watched once a write of this process has made it.
    const int watch = ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    if (watch < 0)
        return;
    m_folderOfWatch.insert(watch, folder);
    m_watchOfFolder.insert(folder, watch);
}

void DefaultsWriter::flushAll()
{
    std::vector<std::shared_ptr<UserDefaults::Suite>> suites;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto &known : m_known) {
            if (auto suite = known.lock())
                suites.push_back(std::move(suite));
        }
    }
    for (const auto &suite : suites)
        suite->flush(false);
}

void DefaultsWriter::readEvents(QList<std::shared_ptr<UserDefaults::Suite>> &changed)
{
    alignas(inotify_event) char buffer[16 * 1024];
    QSet<QString> paths;
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        const std::lock_guard lock(m_mutex);
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                // The folder is gone; a later write of this process watches it again.
                m_watchOfFolder.remove(m_folderOfWatch.take(event->wd));
                continue;
            }
            if (event->len == 0)
                continue;
            paths.insert(m_folderOfWatch.value(event->wd) + u'/' + QFile::decodeName(event->name));
        }
    }
    if (paths.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    for (const auto &known : m_known) {
        std::shared_ptr<UserDefaults::Suite> suite = known.lock();
        if (!suite)
            continue;
        const std::lock_guard suiteLock(suite->mutex);
        if (suite->loaded && paths.contains(suite->path))
            changed.append(std::move(suite));
    }
}

void DefaultsWriter::run()
{
    for (;;) {
        int timeout = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (!m_due.empty()) {
                auto earliest = m_due.front().first;
                for (const auto &due : m_due)
                    earliest = std::min(earliest, due.first);
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - SteadyClock::now());
                timeout = int(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
        }
        pollfd descriptors[2] = { { m_wake, POLLIN, 0 }, { m_inotify, POLLIN, 0 } };
        ::poll(descriptors, m_inotify >= 0 ? 2 : 1, timeout);
        if (descriptors[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
        }
        QList<std::shared_ptr<UserDefaults::Suite>> changed;
        if (m_inotify >= 0 && (descriptors[1].revents & POLLIN))
            readEvents(changed);
        std::vector<std::shared_ptr<UserDefaults::Suite>> ready;
        {
            const std::lock_guard lock(m_mutex);
            const auto now = SteadyClock::now();
            std::erase_if(m_due, [&](const auto &due) {
                if (due.first > now)
                    return false;
                if (auto suite = due.second.lock())
                    ready.push_back(std::move(suite));
                return true;
            });
        }
        for (const auto &suite : changed)
            suite->reloadIfChanged();
        for (const auto &suite : ready)
            suite->flush(false);
    }
}

} // namespace

UserDefaults::Suite::~Suite()
{
    // The last handle of a store of its own: what it changed must reach its file now, as a
    // process's changes reach it when the process ends.
    if (!pending.isEmpty())
        flush(false);
}

std::unique_lock<std::mutex> UserDefaults::Suite::lockLoaded()
{
    std::unique_lock lock(mutex);
    for (;;) {
        const QString current = locateLocked();
        if (kind == Kind::memory || loaded)
            return lock;
        // The first read of a file happens outside the lock, so that no reader waits on it and
        // the lock order (file work, then memory) holds.
        lock.unlock();
        FileContents contents;
        FileStamp stamp;
        {
            const std::lock_guard work(fileWork);
            stamp = stampOf(current);
            contents = loadFile(current);
        }
        lock.lock();
        if (!loaded && path == current) {
            adoptLocked(contents, stamp);
            if (writerState != WriterState::gone) {
                lock.unlock();
                DefaultsWriter::instance().watch(shared_from_this(), current);
                lock.lock();
            }
        }
    }
}

void UserDefaults::Suite::write(const QString &key, std::optional<QVariant> value)
{
    bool schedule = false;
    bool changed = false;
    {
        std::unique_lock lock = lockLoaded();
        const auto before = values.constFind(key);
        changed = value ? before == values.cend() || !sameValue(before.value(), *value) : before != values.cend();
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
        if (kind != Kind::memory) {
            pending.insert(key, Change { std::move(value), ++sequence });
            schedule = !std::exchange(flushScheduled, true);
        }
    }
    if (schedule) {
        if (writerState == WriterState::gone)
            flush(false);
        else
            DefaultsWriter::instance().schedule(shared_from_this());
    }
    if (changed)
        Q_EMIT notifier.changed(key);
}

bool UserDefaults::Suite::flush(bool reread)
{
    if (kind == Kind::memory)
        return true;
    QStringList keys;
    bool wrote = false;
    bool durable = false;
    {
        const std::lock_guard work(fileWork);
        durable = flushLocked(reread, keys, wrote);
    }
    // Not from the destructor: nothing can watch for a store that is going away.
    if (wrote && writerState != WriterState::gone) {
        if (const std::shared_ptr<Suite> self = weak_from_this().lock())
            DefaultsWriter::instance().watch(self, self->currentPath());
    }
    // Outside the file work, so that a slot may write or synchronize again.
    announce(keys);
    return durable;
}

bool UserDefaults::Suite::flushLocked(bool reread, QStringList &keys, bool &wrote)
{
    QHash<QString, Change> changes;
    QString target;
    {
        const std::lock_guard lock(mutex);
        flushScheduled = false;
        if (!loaded)
            return true;
        // A copy of its own: an implicitly shared hash would let the next write on another thread
        // skip its detach (Qt checks the count without ordering) and change what is being written.
        changes = pending;
        changes.detach();
        target = path;
    }
    if (changes.isEmpty()) {
        if (!reread)
            return true;
        const FileStamp stamp = stampOf(target);
        const FileContents contents = loadFile(target);
        const std::lock_guard lock(mutex);
        if (path == target)
            keys = adoptLocked(contents, stamp);
        return true;
    }

    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            qCWarning(lcDefaults).nospace() << "event=defaults_folder_failed";
            return false;
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        const FileLock lock(target);
        if (!lock.isLocked())
            return false;
        const FileContents contents = readFileLocked(target);
        if (contents.state == FileContents::State::failed) {
            qCWarning(lcDefaults).nospace()
                << "event=defaults_write_refused file=" << QFileInfo(target).fileName() << " reason=file_unreadable";
            return false;
        }
        // What another process wrote since the last read stands; this suite's changes go on top.
        FileContents next = contents;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            next.unreadable.remove(it.key());
            if (it.value().value)
                next.values.insert(it.key(), *it.value().value);
            else
                next.values.remove(it.key());
        }
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcDefaults).nospace() << "event=defaults_write_failed file=" << QFileInfo(target).fileName()
                                            << " error=" << file.errorString();
            return false;
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(UserDefaultsFile::encode({ next.values, next.unreadable }));
        if (!file.commit()) {
            qCWarning(lcDefaults).nospace() << "event=defaults_write_failed file=" << QFileInfo(target).fileName()
                                            << " error=" << file.errorString();
            return false;
        }
        const FileStamp stamp = stampOf(target);
        const std::lock_guard memory(mutex);
        if (path == target) {
            ++fileWrites;
            for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                const auto current = pending.constFind(it.key());
                if (current != pending.cend() && current.value().sequence == it.value().sequence)
                    pending.erase(current);
            }
            keys = adoptLocked(next, stamp);
        }
    }
    wrote = true;
    return true;
}

void UserDefaults::Suite::reloadIfChanged()
{
    QStringList keys;
    {
        const std::lock_guard work(fileWork);
        keys = reloadLocked();
    }
    announce(keys);
}

QStringList UserDefaults::Suite::reloadLocked()
{
    QString target;
    FileStamp known;
    {
        const std::lock_guard lock(mutex);
        if (!loaded)
            return {};
        target = path;
        known = loadedStamp;
    }
    const FileStamp stamp = stampOf(target);
    if (stamp == known)
        return {};
    const FileContents contents = loadFile(target);
    const std::lock_guard lock(mutex);
    return path == target ? adoptLocked(contents, stamp) : QStringList();
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults { QString() };
    return defaults;
}

UserDefaults::UserDefaults(const QString &suiteName)
{
    // Named suites live for the whole process, as their files do.
    const std::lock_guard lock(suiteRegistryMutex());
    auto &suite = suiteRegistry()[suiteName];
    if (!suite) {
        suite = std::make_shared<Suite>();
        suite->name = suiteName;
        if (suiteName.isEmpty()) {
            suite->kind = Suite::Kind::standard;
        } else if (const std::optional<QString> fileName = fileNameOfSuite(suiteName)) {
            suite->kind = Suite::Kind::named;
            suite->fileName = *fileName;
        } else {
            qCWarning(lcDefaults) << "event=defaults_suite_in_memory reason=name_cannot_name_a_file";
        }
    }
    m_suite = suite;
    ++m_suite->handles;
}

UserDefaults::UserDefaults(std::shared_ptr<Suite> suite)
    : m_suite(std::move(suite))
{
    ++m_suite->handles;
}

UserDefaults::UserDefaults(const UserDefaults &other)
    : m_suite(other.m_suite)
{
    ++m_suite->handles;
}

UserDefaults &UserDefaults::operator=(const UserDefaults &other)
{
    if (m_suite != other.m_suite) {
        UserDefaults copy(other);
        std::swap(m_suite, copy.m_suite);
    }
    return *this;
}

std::optional<UserDefaults> UserDefaults::open(const QString &suiteName)
{
    if (suiteName.isEmpty())
        return standard();
    if (!fileNameOfSuite(suiteName))
        return std::nullopt;
    return UserDefaults(suiteName);
}

UserDefaults UserDefaults::inMemory()
{
    return UserDefaults(std::make_shared<Suite>());
}

UserDefaults UserDefaults::fileBacked(const QString &filePath)
{
    auto suite = std::make_shared<Suite>();
    suite->kind = Suite::Kind::file;
    suite->fixedPath = QFileInfo(filePath).absoluteFilePath();
    return UserDefaults(std::move(suite));
}

UserDefaults::~UserDefaults()
{
    // A store of its own file goes with its last handle, but the writer thread may hold it a
    // moment longer: what it still holds must be in the file when the handle is gone, as a
    // process's writes are when it ends. Named suites live for the process (and its writer).
    if (--m_suite->handles == 0 && m_suite->kind == Suite::Kind::file)
        m_suite->flush(false);
}

QString UserDefaults::suiteName() const
{
    return m_suite->name;
}

QString UserDefaults::filePath() const
{
    const std::lock_guard lock(m_suite->mutex);
    return m_suite->locateLocked();
}

QString UserDefaults::directory()
{
    return configHome() + u"/Brindove"_s;
}

UserDefaultsNotifier *UserDefaults::notifier() const
{
    return &m_suite->notifier;
}

quint64 UserDefaults::fileWrites() const
{
    const std::lock_guard lock(m_suite->mutex);
    return m_suite->fileWrites;
}

void UserDefaults::flushAll()
{
    DefaultsWriter::instance().flushAll();
}

QVariant UserDefaults::object(const QString &key) const
{
    const auto lock = m_suite->lockLoaded();
    return m_suite->values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    const auto lock = m_suite->lockLoaded();
    return m_suite->values.contains(key);
}

bool UserDefaults::setObject(const QString &key, const QVariant &value)
{
    const QVariant stored = storable(value);
    if (!stored.isValid())
        return false;
    m_suite->write(key, stored);
    return true;
}

void UserDefaults::removeObject(const QString &key)
{
    m_suite->write(key, std::nullopt);
}

QStringList UserDefaults::keys() const
{
    const auto lock = m_suite->lockLoaded();
    return m_suite->values.keys();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<double> UserDefaults::floating(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::Double)
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

bool UserDefaults::boolValue(const QString &key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0 || text.compare(u"yes"_s, Qt::CaseInsensitive) == 0)
            return true;
        bool isNumber = false;
        const qlonglong number = text.toLongLong(&isNumber);
        return isNumber && number != 0;
    }
    default:
        return false;
    }
}

void UserDefaults::setBool(const QString &key, bool value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    setObject(key, QVariant(value));
}

bool UserDefaults::setFloating(const QString &key, double value)
{
    return setObject(key, QVariant(value));
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    setObject(key, QVariant(value));
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    setObject(key, QVariant(value));
}

bool UserDefaults::setDictionary(const QString &key, const QVariantMap &value)
{
    return setObject(key, QVariant(value));
}

bool UserDefaults::synchronize()
{
    if (m_suite->kind == Suite::Kind::memory)
        return true;
    m_suite->lockLoaded();
    return m_suite->flush(true);
}

} // namespace velmora
