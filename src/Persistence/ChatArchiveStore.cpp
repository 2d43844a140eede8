/*
 * Keeps each archived conversation in a JSON file of its own, beside an index of summary rows. The
 * conversation files are the source: a missing or undecodable index is rebuilt from them, and
 * add() writes them before it saves the index. Listing and filtering work on the rows alone. A
 * search tries the rows first and opens conversations only when more matches are wanted, through
 * foldedTurns and its mutex-guarded cache, whose entries count only while the file's stamp is
 * unchanged.
 */
#include "Persistence/ChatArchiveStore.h"

#include "Config/Log.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"
#include "Platform/Text/UnicodeText.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString indexName = u"index.json"_s;

std::optional<ChatArchiveEntry> decodeEntry(const QByteArray &bytes)
{
    try {
        return ChatArchiveEntry::fromJson(json::parse(bytes));
    } catch (const Error &) {
        return std::nullopt;
    }
}

// Gives text the form searches compare in. Needle and text must both pass through it: "É" written
// as E plus a combining accent then matches a single "é".
QString folded(const QString &text)
{
    // ASCII has one lower-case mapping and one normal form: skip the Unicode tables for it.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toLower();
    return text::lowercased(text).normalized(QString::NormalizationForm_C);
}

// An all-ASCII file's bytes in lower case; none when the file is not all ASCII, where bytes and
// text can differ in case mapping.
std::optional<QByteArray> asciiLowered(const QByteArray &bytes)
{
    QByteArray lowered(bytes.size(), Qt::Uninitialized);
    const uchar *from = reinterpret_cast<const uchar *>(bytes.constData());
    uchar *to = reinterpret_cast<uchar *>(lowered.data());
    // Collects the bits of every byte; its top bit ends up set if even one byte is 0x80 or above.
    uchar high = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Branch-free, so that the loop is vectorised: it runs over every byte of a first search.
        const uchar c = from[i];
        high |= c;
        // Adds 32 to capitals only. 'G' (71) gives 6, which is below 26, and becomes 103, 'g'; '['
        // (91) gives 26 and stays; '0' (48) wraps round to 239 and stays.
        to[i] = uchar(c + (uchar(uchar(c - 'A') < 26) << 5));
    }
    if (high & 0x80)
        return std::nullopt;
    return lowered;
}

// memmem, where QByteArray::contains sets up a search per call, and a search makes thousands.
bool holds(const QByteArray &haystack, const QByteArray &needle)
{
    return ::memmem(haystack.constData(), size_t(haystack.size()), needle.constData(), size_t(needle.size()))
        != nullptr;
}

// Tells whether a needle may be looked for in the raw file. JSON writes quotes, backslashes and
// control characters as escapes, so for those the bytes differ from the text and a match could be
// missed.
bool asciiSearchable(const QString &needle)
{
    return std::all_of(needle.cbegin(), needle.cend(),
        [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\'; });
}

} // namespace

struct ChatArchiveStore::TextCache
{
    // One conversation file as last read: an all-ASCII one as its lower-cased bytes (enough to
    // rule it out for most needles), any other as its folded turn texts.
    struct Entry
    {
        PrivateFiles::FileStamp stamp;
        QString ownerID;
        // Unset marks an entry held as bytes. Its ownerID is then empty, so the owner can be
        // checked only after decoding the file.
        std::optional<QStringList> turns;
        QByteArray asciiLowered;
    };
    std::mutex mutex;
    QHash<QString, Entry> files;
};

ChatArchiveStore::ChatArchiveStore(QString root)
    : m_root(std::move(root))
    , m_textCache(std::make_shared<TextCache>())
{ }

const ChatArchiveStore &ChatArchiveStore::shared()
{
    static const ChatArchiveStore store(SessionStore::dataDirectory() + u"/ChatArchive"_s);
    return store;
}

QString ChatArchiveStore::fileOf(const QString &id, const QString &ownerID) const
{
    // Lengths first, so that no two (owner, id) pairs hash the same text.
    const QByteArray key = QByteArray::number(ownerID.size()) + ':' + ownerID.toUtf8() + ':' + id.toUtf8();
    // Owner "ab" with id "c" hashes "2:ab:c". The name is 64 hex digits plus the suffix, so
    // characters of the ids never reach the path.
    return m_root + u'/' + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())
        + u".json"_s;
}

QString ChatArchiveStore::indexFile() const
{
    return m_root + u'/' + indexName;
}

QList<ChatArchiveSummary> ChatArchiveStore::loadIndex() const
{
    // An index that cannot be read goes straight to the rebuild; one that fails to decode is
    // logged first.
    if (const auto bytes = PrivateFiles::readWhole(indexFile())) {
        try {
            return json::toList(json::Reader::decodeArray(
                json::parse(*bytes), CodingOptions {}, u"index"_s, &ChatArchiveSummary::fromJson));
        } catch (const Error &error) {
            qCWarning(Log::general).nospace() << "event=chat_archive_index_rebuilt error=" << error.message();
        }
    }
    return rebuiltIndex();
}

QList<ChatArchiveSummary> ChatArchiveStore::rebuiltIndex() const
{
    QList<ChatArchiveSummary> rows;
    // Without a folder there is nothing to index, and returning here keeps a mere read from
    // creating one.
    if (!QFileInfo(m_root).isDir())
        return rows;
    QDirIterator files(m_root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString name = files.fileName();
        // Skips the index itself and a file named just ".json", which is five characters long.
        if (name == indexName || name.size() <= 5 || !name.endsWith(u".json"_s))
            continue;
        const auto bytes = PrivateFiles::readWhole(path);
        const std::optional<ChatArchiveEntry> entry = bytes ? decodeEntry(*bytes) : std::nullopt;
        // A file not at its own name (copied in, or from an older layout) is not indexed: its
        // row would point at another file.
        if (entry && fileOf(entry->id, entry->ownerAccountID) == path)
            rows.append(ChatArchiveSummary::of(*entry));
    }
    try {
        saveIndex(rows);
    } catch (const Error &) {
        // Rebuilt again by the next read.
    }
    return rows;
}

void ChatArchiveStore::saveIndex(const QList<ChatArchiveSummary> &rows) const
{
    QJsonArray array;
    for (const ChatArchiveSummary &row : rows)
        array.append(row.toJson());
    PrivateFiles::WriteFailure failure;
    // The folder comes first, since the write needs it; `failure` describes whichever step failed.
    if (!PrivateFiles::makePrivateFolder(m_root, &failure)
        || !PrivateFiles::writeAtomically(indexFile(), json::serialize(array), &failure))
        throw PrivateFiles::WriteError(failure);
}

QStringList ChatArchiveStore::add(const QList<ChatArchiveEntry> &entries) const
{
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::makePrivateFolder(m_root, &failure))
        throw PrivateFiles::WriteError(failure);
    // Loaded before the new files are written, so a rebuild here sees just the earlier
    // conversations. The rows are saved once, after the last file; a failed write throws before
    // that.
    QList<ChatArchiveSummary> rows = loadIndex();
    QStringList ids;
    for (const ChatArchiveEntry &entry : entries) {
        if (!PrivateFiles::writeAtomically(
                fileOf(entry.id, entry.ownerAccountID), json::serialize(entry.toJson()), &failure))
            throw PrivateFiles::WriteError(failure);
        // Adding a conversation again replaces its row, as the write above replaced its file. If
        // an id comes twice in one call, the later entry wins.
        rows.removeIf([&](const ChatArchiveSummary &row) {
            return row.id == entry.id && row.ownerAccountID == entry.ownerAccountID;
        });
        rows.append(ChatArchiveSummary::of(entry));
        ids.append(entry.id);
    }
    saveIndex(rows);
    return ids;
}

QList<ChatArchiveSummary> ChatArchiveStore::list(const QString &ownerID) const
{
    QList<ChatArchiveSummary> owned;
    for (const ChatArchiveSummary &row : loadIndex())
        if (row.ownerAccountID == ownerID)
            owned.append(row);
    std::stable_sort(owned.begin(), owned.end(), [](const ChatArchiveSummary &a, const ChatArchiveSummary &b) {
        // Newest first, with undated rows last: 10:00, none, 12:00 becomes 12:00, 10:00, none. Two
        // undated rows compare as equal, and the stable sort leaves them in index order.
        if (!a.updated || !b.updated)
            return a.updated.has_value() && !b.updated.has_value();
        return *a.updated > *b.updated;
    });
    return owned;
}

// The needle must already be folded. It has to lie within one turn; a phrase split over two turns
// does not match.
bool ChatArchiveStore::conversationContains(const QString &id, const QString &ownerID, const QString &needle) const
{
    const std::optional<QStringList> turns = foldedTurns(id, ownerID, needle);
    return turns
        && std::any_of(turns->cbegin(), turns->cend(), [&](const QString &turn) { return turn.contains(needle); });
}

// Returns none when the file cannot be read or decoded or belongs to another owner. An empty list
// may mean only that this needle was ruled out by the bytes, so it says nothing about the
// conversation's length.
std::optional<QStringList> ChatArchiveStore::foldedTurns(
    const QString &id, const QString &ownerID, const QString &needle) const
{
    const QString path = fileOf(id, ownerID);
    const bool byBytes = asciiSearchable(needle);
    // Copied out so that the file access below runs without the lock.
    std::optional<TextCache::Entry> known;
    {
        const std::lock_guard lock(m_textCache->mutex);
        const auto found = m_textCache->files.constFind(path);
        if (found != m_textCache->files.cend())
            known = *found;
    }
    if (known && PrivateFiles::stampOf(path) == known->stamp) {
        if (known->turns)
            return known->ownerID == ownerID ? known->turns : std::nullopt;
        // An ASCII file holds an ASCII needle (without quotes or escapes) only where its bytes
        // do; most files of a search do not, and need no decoding.
        if (byBytes && !holds(known->asciiLowered, needle.toLatin1()))
            return QStringList();
    }
    PrivateFiles::FileStamp stamp;
    const auto bytes = PrivateFiles::readWhole(path, &stamp);
    if (!bytes)
        return std::nullopt;
    if (byBytes) {
        if (std::optional<QByteArray> lowered = asciiLowered(*bytes)) {
            // Tested before the bytes are moved into the cache, which leaves `lowered` without its
            // contents.
            const bool candidate = holds(*lowered, needle.toLatin1());
            const std::lock_guard lock(m_textCache->mutex);
            m_textCache->files.insert(path, TextCache::Entry { stamp, QString(), std::nullopt, std::move(*lowered) });
            if (!candidate)
                return QStringList();
        }
    }
    // A byte hit may lie in a field other than a turn's text, so the decoded turns have to decide.
    const std::optional<ChatArchiveEntry> entry = decodeEntry(*bytes);
    if (!entry)
        return std::nullopt;
    QStringList turns;
    turns.reserve(entry->turns.size());
    for (const ChatArchiveEntry::Turn &turn : entry->turns)
        turns.append(folded(turn.text));
    // For a byte-searchable needle an ASCII file was cached as bytes above. Other needles store
    // the folded turns, even for an ASCII file, and later searches use those.
    if (!byBytes || !asciiLowered(*bytes)) {
        const std::lock_guard lock(m_textCache->mutex);
        m_textCache->files.insert(path, TextCache::Entry { stamp, entry->ownerAccountID, turns, QByteArray() });
    }
    // Checked after caching, under the owner named in the file, so the cached entry gives the same
    // answer next time.
    if (entry->ownerAccountID != ownerID)
        return std::nullopt;
    return turns;
}

QList<ChatArchiveSummary> ChatArchiveStore::search(const QString &query, const QString &ownerID, int limit) const
{
    // A negative limit counts as 0 and gives no rows.
    const qsizetype wanted = std::max(0, limit);
    const QString needle = folded(text::trimmed(query));
    const QList<ChatArchiveSummary> candidates = list(ownerID);
    if (needle.isEmpty())
        return candidates.mid(0, wanted);
    QList<ChatArchiveSummary> matches;
    QSet<QString> matched;
    // Hits in a title or preview come first and hits in the text after them, each group newest
    // first.
    for (const ChatArchiveSummary &row : candidates) {
        if (matches.size() >= wanted)
            break;
        if (folded(row.title).contains(needle) || folded(row.preview).contains(needle)) {
            matches.append(row);
            matched.insert(row.id);
        }
    }
    // Conversations are opened only for needles of three characters or more; "ab" is looked for in
    // titles and previews alone.
    if (matches.size() < wanted && text::characterCount(needle) >= 3) {
        for (const ChatArchiveSummary &row : candidates) {
            if (matches.size() >= wanted)
                break;
            if (matched.contains(row.id))
                continue;
            if (conversationContains(row.id, ownerID, needle))
                matches.append(row);
        }
    }
    return matches;
}

QSet<QString> ChatArchiveStore::existingIDs(const QString &ownerID, const QString &source) const
{
    QSet<QString> ids;
    for (const ChatArchiveSummary &row : loadIndex())
        if (row.ownerAccountID == ownerID && row.source == source)
            ids.insert(row.id);
    return ids;
}

std::optional<ChatArchiveEntry> ChatArchiveStore::load(const QString &id, const QString &ownerID) const
{
    const auto bytes = PrivateFiles::readWhole(fileOf(id, ownerID));
    std::optional<ChatArchiveEntry> entry = bytes ? decodeEntry(*bytes) : std::nullopt;
    // The owner is checked against the content too, since the name alone does not prove what a
    // file holds.
    if (!entry || entry->ownerAccountID != ownerID)
        return std::nullopt;
    return entry;
}

int ChatArchiveStore::remove(const QStringList &ids, const QString &ownerID) const
{
    QList<ChatArchiveSummary> rows = loadIndex();
    int removed = 0;
    for (const QString &id : ids) {
        const auto owned = [&](const ChatArchiveSummary &row) { return row.id == id && row.ownerAccountID == ownerID; };
        // Skips ids without a row for this owner. An id given twice counts once, as its row is
        // gone by the second time.
        if (std::none_of(rows.cbegin(), rows.cend(), owned))
            continue;
        QFile::remove(fileOf(id, ownerID));
        rows.removeIf(owned);
        ++removed;
    }
    try {
        saveIndex(rows);
    } catch (const Error &) {
        // The rows come back from the files that are left at the next rebuild.
    }
    return removed;
}

} // namespace velmora
