#include "Persistence/SessionStore.h"

#include "Config/Log.h"
#include "Persistence/PrivateFiles.h"

#include <QDir>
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
// On the raw name: any bytes before the extension decode to at least one character.
bool hasJsonExtension(QByteArrayView name)
{
    return name.size() > 5 && name.endsWith(".json");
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

namespace {

const SavedSession &sessionOf(const SavedSession &session)
{
    return session;
}

const SavedSession &sessionOf(const SavedSessionSummary &summary)
{
    return summary.session;
}

// Newest start first, stable over the folder's order.
template<typename Record> void sortNewestFirst(QList<Record> &records)
{
    std::stable_sort(records.begin(), records.end(),
        [](const Record &a, const Record &b) { return sessionOf(a).startedAt > sessionOf(b).startedAt; });
}

} // namespace

struct SessionStore::Listing
{
    template<typename Record> struct Entry
    {
        FileStamp stamp;
        std::optional<Record> record; // none: the file did not read or decode
    };
    template<typename Record> using Entries = QHash<QString, Entry<Record>>;

    std::mutex mutex;
    // One memory per kind of listing: a whole call is never taken for its summary.
    Entries<SavedSession> sessions;
    Entries<SavedSessionSummary> summaries;
    quint64 decoded = 0;

    // The readable records among `files` (SessionStore::callFiles()), and (in `unreadable`) how
    // many of them did not read or decode.
    template<typename Record>
    QList<Record> list(const QString &root, const QList<SessionListingIndex::FolderFile> &files, Entries<Record> &known,
        int *unreadable = nullptr)
    {
        QList<Record> records;
        Entries<Record> seen;
        for (const auto &[name, stamp] : files) {
            const QString path = root + u'/' + name;
            {
                const std::lock_guard lock(mutex);
                const auto cached = known.constFind(name);
                if (cached != known.cend() && cached->stamp == stamp) {
                    if (cached->record)
                        records.append(*cached->record);
                    seen.insert(name, *cached);
                    continue;
                }
            }
            Entry<Record> entry { stamp, std::nullopt };
            // Stamped before the read: a replace during the read is seen as a change next time.
            if (const auto bytes = readFile(path)) {
                try {
                    entry.record = Record::decoded(*bytes);
                } catch (const Error &error) {
                    // Left on disk as it is: a damaged call is never taken for a missing one.
                    qCWarning(Log::general).nospace()
                        << "event=saved_call_unreadable file=" << name << " error=" << error.message();
                }
            } else {
                qCWarning(Log::general).nospace() << "event=saved_call_unreadable file=" << name;
            }
            {
                const std::lock_guard lock(mutex);
                ++decoded;
            }
            if (entry.record)
                records.append(*entry.record);
            seen.insert(name, std::move(entry));
        }
        if (unreadable)
            *unreadable = int(
                std::count_if(seen.cbegin(), seen.cend(), [](const Entry<Record> &entry) { return !entry.record; }));
        {
            // Files gone from the folder are forgotten with it.
            const std::lock_guard lock(mutex);
            known = std::move(seen);
        }
        sortNewestFirst(records);
        return records;
    }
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
    return m_listing->list(m_root, callFiles(), m_listing->sessions);
}

SessionStore::Contents SessionStore::contents() const
{
    Contents contents;
    contents.sessions = m_listing->list(m_root, callFiles(), m_listing->sessions, &contents.unreadable);
    return contents;
}

QList<SavedSessionSummary> SessionStore::listSummaries() const
{
    return m_listing->list(m_root, callFiles(), m_listing->summaries);
}

SavedSession SessionStore::open(const SavedSessionSummary &listed) const
{
    std::optional<SessionStoreError> failure;
    const auto bytes = readFile(fileOf(listed.session.id), &failure);
    if (!bytes)
        throw *failure;
    SavedSession session = SavedSession::decoded(*bytes);
    // Replaced since the listing by another call's document, or moved to another owner: its
    // lines are not the listed call's.
    if (session.id != listed.session.id || session.ownerAccountID != listed.session.ownerAccountID)
        throw SessionStoreError(u"SessionStore"_s, 2, u"The saved meeting file no longer holds this meeting."_s);
    return session;
}

int SessionStore::recoverTemporaries(const QDateTime &writtenBefore) const
{
    const qint64 cutoffNs = writtenBefore.toMSecsSinceEpoch() * 1'000'000;
    int adopted = 0;
    // Oldest first: of two whole temporaries for one call, the newer one ends in place.
    for (const PrivateFiles::Temporary &temporary : PrivateFiles::temporariesIn(m_root)) {
        if (temporary.stamp.modifiedNs >= cutoffNs)
            continue;
        bool whole = false;
        if (const auto bytes = PrivateFiles::readWhole(temporary.path)) {
            try {
                whole = fileOf(SavedSession::decoded(*bytes).id) == temporary.target;
            } catch (const Error &) { }
        }
        const std::optional<FileStamp> current = stampOf(temporary.target);
        if (whole && (!current || current->modifiedNs < temporary.stamp.modifiedNs)) {
            PrivateFiles::WriteFailure failure;
            if (PrivateFiles::adoptTemporary(temporary, &failure)) {
                qCInfo(Log::general).nospace()
                    << "event=saved_call_temporary_adopted file=" << QFileInfo(temporary.target).fileName();
                ++adopted;
            } else {
                // Kept for the next launch: it may be the newest copy of the call.
                qCWarning(Log::general).nospace()
                    << "event=saved_call_temporary_not_adopted error=" << failure.description;
            }
            continue;
        }
        // Torn, superseded, or for no call of this folder: what the file holds now stays.
        QFile::remove(temporary.path);
    }
    return adopted;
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

QString SessionStore::listingIndexPath() const
{
    return QDir::cleanPath(QDir(m_root).absolutePath()) + u".index"_s;
}

QList<SessionListingIndex::FolderFile> SessionStore::callFiles() const
{
    // Hidden files are listed; folders, broken links, devices, sockets and pipes are not: none can
    // hold a saved call, and opening a pipe would block the caller until something writes to it.
    return PrivateFiles::regularFilesIn(m_root, &hasJsonExtension);
}

SessionListingIndex::Row SessionStore::decodeListed(const SessionListingIndex::FolderFile &file) const
{
    SessionListingIndex::Row row { file.stamp, std::nullopt };
    FileStamp read;
    if (const auto bytes = PrivateFiles::readWhole(m_root + u'/' + file.name, &read)) {
        // The identity of what was read: a replace since the folder was listed is this version.
        row.stamp = read;
        try {
            row.summary = SessionListingIndex::listed(SavedSessionSummary::decoded(*bytes));
        } catch (const Error &error) {
            qCWarning(Log::general).nospace()
                << "event=saved_call_unreadable file=" << file.name << " error=" << error.message();
        }
    } else {
        qCWarning(Log::general).nospace() << "event=saved_call_unreadable file=" << file.name;
    }
    const std::lock_guard lock(m_listing->mutex);
    ++m_listing->decoded;
    return row;
}

QList<SavedSessionSummary> SessionStore::listIndexed(SessionListingIndex &index) const
{
    SessionListingIndex::Reconciliation listing = index.reconcile(callFiles());
    for (const SessionListingIndex::FolderFile &file : listing.toDecode) {
        SessionListingIndex::Row row = decodeListed(file);
        if (row.summary)
            listing.unchanged.append(*row.summary);
        index.put(file.name, std::move(row));
    }
    sortNewestFirst(listing.unchanged);
    return listing.unchanged;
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
