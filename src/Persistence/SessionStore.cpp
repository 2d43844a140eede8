#include "Persistence/SessionStore.h"

#include "Config/Log.h"
#include "Persistence/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString fileDomain = u"file"_s;

SessionStoreError fileError(const QFileDevice &file)
{
    return SessionStoreError(fileDomain, int(file.error()), file.errorString());
}

void removeThroughFileSystem(const QString &path)
{
    QFile file(path);
    if (!file.remove())
        throw fileError(file);
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readFile(const QString &path, std::optional<SessionStoreError> *failure = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            failure->emplace(fileError(file));
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (failure)
            failure->emplace(fileError(file));
        return std::nullopt;
    }
    return bytes;
}

// The extension after the name's last dot, exactly "json"; a name that is only ".json" has none.
bool hasJsonExtension(const QString &name)
{
    return name.size() > 5 && name.endsWith(u".json"_s, Qt::CaseSensitive);
}

bool existsAt(const QString &path)
{
    // A dangling link is still an entry in the folder.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

using PrivateFiles::FileStamp;
using PrivateFiles::stampOf;

} // namespace

struct SessionStore::Listing
{
    struct Entry
    {
        FileStamp stamp;
        std::optional<SavedSession> session; // none: the file did not read or decode
    };
    std::mutex mutex;
    QHash<QString, Entry> entries;
    quint64 decoded = 0;
};

SessionStoreError::SessionStoreError(QString domain, int code, QString description)
    : Error(std::move(description))
    , m_domain(std::move(domain))
    , m_code(code)
{ }

QString SessionStoreError::userMessage() const
{
    return message();
}

SessionStore::SessionStore(QString root, RemoveItem removeItemAtURL)
    : m_root(std::move(root))
    , m_removeItemAtURL(removeItemAtURL ? std::move(removeItemAtURL) : RemoveItem(&removeThroughFileSystem))
    , m_listing(std::make_shared<Listing>())
{ }

QString SessionStore::dataDirectory()
{
    const QString xdg = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // XDG base directories must be absolute; a relative value is ignored.
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + u"/.local/share"_s;
    return base + u"/Brindove"_s;
}

const SessionStore &SessionStore::shared()
{
    static const SessionStore store(dataDirectory() + u"/Sessions"_s);
    return store;
}

const SessionStore &SessionStore::recovery()
{
    static const SessionStore store(dataDirectory() + u"/Recovery"_s);
    return store;
}

QString SessionStore::fileOf(const QUuid &id) const
{
    return m_root + u'/' + json::uuidString(id) + u".json"_s;
}

void SessionStore::save(const SavedSession &session) const
{
    writeEncoded(session.id, session.encoded());
}

void SessionStore::writeEncoded(const QUuid &id, const QByteArray &bytes) const
{
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::makePrivateFolder(m_root, &failure)
        || !PrivateFiles::writeAtomically(fileOf(id), bytes, &failure))
        throw SessionStoreError(fileDomain, failure.code, failure.description);
}

std::optional<SavedSession> SessionStore::load(const QUuid &id, const QString &ownerID) const
{
    const auto bytes = readFile(fileOf(id));
    if (!bytes)
        return std::nullopt;
    try {
        SavedSession session = SavedSession::decoded(*bytes);
        if (session.ownerAccountID && *session.ownerAccountID == ownerID)
            return session;
    } catch (const Error &) { }
    return std::nullopt;
}

QList<SavedSession> SessionStore::list() const
{
    QList<SavedSession> sessions;
    QHash<QString, Listing::Entry> seen;
    // Hidden files are listed; folders, broken links, devices, sockets and pipes are not: none can
    // hold a saved call, and opening a pipe would block the caller until something writes to it.
    QDirIterator entries(m_root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = entries.fileName();
        if (!hasJsonExtension(name))
            continue;
        const std::optional<FileStamp> stamp = stampOf(path);
        if (!stamp)
            continue;
        {
            const std::lock_guard lock(m_listing->mutex);
            const auto known = m_listing->entries.constFind(name);
            if (known != m_listing->entries.cend() && known->stamp == *stamp) {
                if (known->session)
                    sessions.append(*known->session);
                seen.insert(name, *known);
                continue;
            }
        }
        Listing::Entry entry { *stamp, std::nullopt };
        // Stamped before the read: a replace during the read is seen as a change next time.
        if (const auto bytes = readFile(path)) {
            try {
                entry.session = SavedSession::decoded(*bytes);
            } catch (const Error &error) {
                // Left on disk as it is: a damaged call is never taken for a missing one.
                qCWarning(Log::general).nospace()
                    << "event=saved_call_unreadable file=" << name << " error=" << error.message();
            }
        } else {
            qCWarning(Log::general).nospace() << "event=saved_call_unreadable file=" << name;
        }
        {
            const std::lock_guard lock(m_listing->mutex);
            ++m_listing->decoded;
        }
        if (entry.session)
            sessions.append(*entry.session);
        seen.insert(name, std::move(entry));
    }
    {
        // Files gone from the folder are forgotten with it.
        const std::lock_guard lock(m_listing->mutex);
        m_listing->entries = std::move(seen);
    }
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const SavedSession &a, const SavedSession &b) { return a.startedAt > b.startedAt; });
    return sessions;
}

quint64 SessionStore::filesDecoded() const
{
    const std::lock_guard lock(m_listing->mutex);
    return m_listing->decoded;
}

SessionStore::DeletionInspection SessionStore::inspectForDeletion(const QUuid &id, const QString &ownerID) const
{
    const QString path = fileOf(id);
    if (!existsAt(path))
        return DeletionInspection::missing;
    std::optional<SessionStoreError> failure;
    const auto bytes = readFile(path, &failure);
    if (!bytes)
        throw *failure;
    const SavedSession session = SavedSession::decoded(*bytes);
    if (session.ownerAccountID && *session.ownerAccountID == ownerID)
        return DeletionInspection::owned;
    return DeletionInspection::notOwned;
}

bool SessionStore::deleteVerified(const QUuid &id, const QString &ownerID) const
{
    if (inspectForDeletion(id, ownerID) != DeletionInspection::owned)
        return false;
    const QString path = fileOf(id);
    m_removeItemAtURL(path);
    if (existsAt(path))
        throw SessionStoreError(u"SessionStore"_s, 1, u"The saved meeting file still exists after deletion."_s);
    return true;
}

} // namespace velmora
