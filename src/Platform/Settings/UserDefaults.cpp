#include "UserDefaults.h"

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
#include <QThread>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
// The platform layer sits below Log; the name keeps its lines in the app's general category.
Q_LOGGING_CATEGORY(lcDefaults, "ai.kestrom.velmora.general")

// Long enough for a slow disk, short enough that a wedged peer does not hang a setter for long.
// A lock left behind by a process that died is taken over at once (QLockFile checks its owner).
constexpr int lockTimeoutMs = 5000;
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
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        contents.state = FileContents::State::corrupt;
        return contents;
    }
    contents.state = FileContents::State::readable;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (std::optional<QVariant> value = decodeValue(it.value())) {
            contents.values.insert(it.key(), *value);
        } else {
            qCWarning(lcDefaults).nospace()
                << "event=defaults_entry_unreadable file=" << QFileInfo(path).fileName() << " key=" << it.key();
            contents.unreadable.insert(it.key(), it.value());
        }
    }
    return contents;
}

QByteArray serialize(const QVariantMap &values, const QJsonObject &unreadable)
{
    QJsonObject root = unreadable;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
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
        while (!(m_locked = m_lockFile.tryLock(0)) && waited.elapsed() < lockTimeoutMs
            && m_lockFile.error() == QLockFile::LockFailedError)
            QThread::msleep(2);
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

} // namespace

struct UserDefaults::Suite
{
    enum class Kind { memory, standard, named, file };
    Kind kind = Kind::memory;
    QString name;
    QString fileName; // named suites
    QString fixedPath; // file-backed stores

    // Guards everything below. Taken before a file's mutex and lock file, never after.
    std::mutex mutex;
    QString loadedPath;
    FileStamp loadedStamp;
    bool loaded = false;
    // The file's values as last read or written.
    QVariantMap disk;
    QJsonObject unreadable;
    // Local changes not yet in the file (a value, or none for a removal).
    QHash<QString, std::optional<QVariant>> pending;
    // What readers see: disk with pending applied.
    QVariantMap values;

    QString currentPath() const
    {
        switch (kind) {
        case Kind::standard:
            return directory() + u"/defaults.json"_s;
        case Kind::named:
            return directory() + u'/' + fileName;
        case Kind::file:
            return fixedPath;
        case Kind::memory:
            break;
        }
        return {};
    }

    void rebuildValuesLocked()
    {
        values = disk;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            if (it.value())
                values.insert(it.key(), *it.value());
            else
                values.remove(it.key());
        }
    }

    void adoptLocked(const FileContents &contents, const FileStamp &stamp)
    {
        disk = contents.values;
        unreadable = contents.unreadable;
        loadedStamp = stamp;
        loaded = true;
        rebuildValuesLocked();
    }

    // Brings the values up to the file: at once when `force`, else only when it changed.
    void refreshLocked(bool force)
    {
        if (kind == Kind::memory)
            return;
        const QString path = currentPath();
        if (path != loadedPath) {
            // Another home (tests): the changes of the old file do not belong to this one.
            loadedPath = path;
            loaded = false;
            pending.clear();
        }
        const FileStamp stamp = stampOf(path);
        if (!force && loaded && stamp == loadedStamp)
            return;
        FileContents contents = readFile(path);
        switch (contents.state) {
        case FileContents::State::missing:
        case FileContents::State::readable:
            adoptLocked(contents, stamp);
            return;
        case FileContents::State::failed:
            qCWarning(lcDefaults).nospace() << "event=defaults_file_unreadable file=" << QFileInfo(path).fileName();
            adoptLocked(FileContents {}, stamp);
            return;
        case FileContents::State::corrupt:
            break;
        }
        const FileLock lock(path);
        if (!lock.isLocked()) {
            adoptLocked(FileContents {}, stamp);
            return;
        }
        contents = readFileLocked(path);
        adoptLocked(contents.state == FileContents::State::failed ? FileContents {} : contents, stampOf(path));
    }

    // Writes the pending changes on top of the file as it is now; false when they stay pending.
    bool flushLocked()
    {
        if (kind == Kind::memory || pending.isEmpty())
            return true;
        const QString path = currentPath();
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(folder)) {
            if (!QDir().mkpath(folder)) {
                qCWarning(lcDefaults).nospace() << "event=defaults_folder_failed";
                return false;
            }
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const FileLock lock(path);
        if (!lock.isLocked())
            return false;
        const FileContents contents = readFileLocked(path);
        if (contents.state == FileContents::State::failed) {
            qCWarning(lcDefaults).nospace()
                << "event=defaults_write_refused file=" << QFileInfo(path).fileName() << " reason=file_unreadable";
            return false;
        }
        // What another process wrote since the last read stands; this suite's changes go on top.
        adoptLocked(contents, stampOf(path));
        QVariantMap next = disk;
        QJsonObject nextUnreadable = unreadable;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            nextUnreadable.remove(it.key());
            if (it.value())
                next.insert(it.key(), *it.value());
            else
                next.remove(it.key());
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcDefaults).nospace()
                << "event=defaults_write_failed file=" << QFileInfo(path).fileName() << " error=" << file.errorString();
            return false;
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(serialize(next, nextUnreadable));
        if (!file.commit()) {
            qCWarning(lcDefaults).nospace()
                << "event=defaults_write_failed file=" << QFileInfo(path).fileName() << " error=" << file.errorString();
            return false;
        }
        pending.clear();
        FileContents written;
        written.values = next;
        written.unreadable = nextUnreadable;
        adoptLocked(written, stampOf(path));
        return true;
    }

    void writeLocked(const QString &key, std::optional<QVariant> value)
    {
        if (kind == Kind::memory) {
            if (value)
                values.insert(key, *value);
            else
                values.remove(key);
            return;
        }
        refreshLocked(false);
        pending.insert(key, value);
        rebuildValuesLocked();
        flushLocked();
    }
};

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults { QString() };
    return defaults;
}

UserDefaults::UserDefaults(const QString &suiteName)
{
    // Named suites live for the whole process, as their files do.
    static std::mutex registryMutex;
    static QHash<QString, std::shared_ptr<Suite>> registry;
    const std::lock_guard lock(registryMutex);
    auto &suite = registry[suiteName];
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
}

UserDefaults::UserDefaults(std::shared_ptr<Suite> suite)
    : m_suite(std::move(suite))
{ }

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

UserDefaults::~UserDefaults() = default;

QString UserDefaults::suiteName() const
{
    return m_suite->name;
}

QString UserDefaults::filePath() const
{
    return m_suite->currentPath();
}

QString UserDefaults::directory()
{
    return configHome() + u"/Brindove"_s;
}

QVariant UserDefaults::object(const QString &key) const
{
    const std::lock_guard lock(m_suite->mutex);
    m_suite->refreshLocked(false);
    return m_suite->values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    const std::lock_guard lock(m_suite->mutex);
    m_suite->refreshLocked(false);
    return m_suite->values.contains(key);
}

bool UserDefaults::setObject(const QString &key, const QVariant &value)
{
    const QVariant stored = storable(value);
    if (!stored.isValid())
        return false;
    const std::lock_guard lock(m_suite->mutex);
    m_suite->writeLocked(key, stored);
    return true;
}

void UserDefaults::removeObject(const QString &key)
{
    const std::lock_guard lock(m_suite->mutex);
    m_suite->writeLocked(key, std::nullopt);
}

QStringList UserDefaults::keys() const
{
    const std::lock_guard lock(m_suite->mutex);
    m_suite->refreshLocked(false);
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
    const std::lock_guard lock(m_suite->mutex);
    if (m_suite->kind == Suite::Kind::memory)
        return true;
    m_suite->refreshLocked(true);
    return m_suite->flushLocked();
}

} // namespace velmora
