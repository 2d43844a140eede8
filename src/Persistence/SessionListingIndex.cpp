/*
 * Keeps the rows of a saved-calls folder's listing in memory, turns them into a JSON document and
 * back, and paces how often that document is written. A listing runs read(), then reconcile() with
 * the folder's current files, then put() for each file that had to be decoded, and later write().
 * Rows are matched to files by name and stamp, so both must come from the same look at the file.
 * Parsing fails as a whole: one bad row throws, and read() turns that into an empty index. The
 * coalescer at the end holds no index and does no writing; it only answers whether a write is due.
 */
#include "Persistence/SessionListingIndex.h"

#include "Config/Log.h"
#include "Models/Persistence/PastCallPreview.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Rows are reused on their stamp alone, so a change in what a row holds reaches existing indexes
// only when this number changes: decoded() then throws and read() starts from an empty index.
constexpr qint64 formatVersion = 1;
const CodingOptions fileOptions { DateStrategy::Iso8601 };

template<typename T> QJsonValue decimal(T value)
{
    return QString::number(value);
}

// Decimal digits, with a minus sign for a signed type, and in the type's range; nothing else.
template<typename T> T decimalOf(const json::Reader &reader, const QString &key)
{
    const QString text = reader.string(key);
    const bool negative = std::is_signed_v<T> && text.startsWith(u'-');
    // For an unsigned type the minus stays among the digits, so "-5" fails the check below.
    const QStringView digits = QStringView(text).mid(negative ? 1 : 0);
    // Qt's conversions also take surrounding spaces, so the characters are checked first. Twenty
    // digits are enough for the largest unsigned 64-bit value, 18446744073709551615.
    const bool allDigits = !digits.isEmpty() && digits.size() <= 20
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    T value {};
    if (allDigits) {
        if constexpr (std::is_signed_v<T>) {
            const qlonglong parsed = text.toLongLong(&ok);
            // Compared at full width before the cast: in a 32-bit T, 4294967296 would otherwise be
            // cut to 0 and pass.
            ok = ok && parsed >= qlonglong(std::numeric_limits<T>::min())
                && parsed <= qlonglong(std::numeric_limits<T>::max());
            value = T(parsed);
        } else {
            const qulonglong parsed = text.toULongLong(&ok);
            ok = ok && parsed <= qulonglong(std::numeric_limits<T>::max());
            value = T(parsed);
        }
    }
    if (!ok)
        throw reader.corrupted(key, u"not a decimal number in range"_s);
    return value;
}

QJsonObject outlineJson(const TranscriptOutline &outline)
{
    // An absent duration or first line gets no key at all, which keeps it distinct from zero or an
    // empty text.
    QJsonObject object { { u"lineCount"_s, qint64(outline.lineCount) } };
    if (outline.duration)
        object.insert(u"duration"_s, *outline.duration);
    if (outline.firstSubstantiveLine)
        object.insert(u"firstSubstantiveLine"_s, *outline.firstSubstantiveLine);
    return object;
}

TranscriptOutline outlineOf(const QJsonValue &value, const QString &path)
{
    const json::Reader reader(value, fileOptions, path);
    TranscriptOutline outline;
    const qint64 lines = reader.integer(u"lineCount"_s);
    if (lines < 0)
        throw reader.corrupted(u"lineCount"_s, u"negative"_s);
    outline.lineCount = qsizetype(lines);
    outline.duration = reader.optionalNumber(u"duration"_s);
    outline.firstSubstantiveLine = reader.optionalString(u"firstSubstantiveLine"_s);
    return outline;
}

std::pair<QString, SessionListingIndex::Row> rowOf(const QJsonValue &value, const QString &path)
{
    const json::Reader reader(value, fileOptions, path);
    const QString name = reader.string(u"file"_s);
    if (name.isEmpty() || name.contains(u'/'))
        throw reader.corrupted(u"file"_s, u"not a file name"_s);
    SessionListingIndex::Row row;
    row.stamp.device = decimalOf<dev_t>(reader, u"device"_s);
    row.stamp.inode = decimalOf<ino_t>(reader, u"inode"_s);
    row.stamp.size = decimalOf<off_t>(reader, u"size"_s);
    row.stamp.modifiedNs = decimalOf<qint64>(reader, u"modifiedNs"_s);
    row.stamp.changedNs = decimalOf<qint64>(reader, u"changedNs"_s);
    // A call and its outline together, or neither: the file did not decode.
    if (reader.has(u"call"_s) != reader.has(u"outline"_s))
        throw reader.corrupted(u"call"_s, u"a call without its outline"_s);
    if (reader.has(u"call"_s)) {
        SavedSessionSummary summary;
        summary.session = reader.value(u"call"_s, &SavedSession::fromJson);
        // listed() copies no entries, so a row that has some was not written by encoded().
        if (!summary.session.entries.isEmpty())
            throw reader.corrupted(u"call"_s, u"a row holds no lines"_s);
        summary.transcript = outlineOf(reader.object().value(u"outline"_s), reader.pathOf(u"outline"_s));
        // Passed through listed() again, so that a row read from disk has the same shape as one
        // stored by put().
        row.summary = SessionListingIndex::listed(summary);
    }
    return { name, std::move(row) };
}

} // namespace

// An empty folder stays empty, since QDir would turn it into the working directory. Otherwise the
// path gets one spelling, "/a/b/../c/" becoming "/a/c", because read() compares folders as plain
// text.
SessionListingIndex::SessionListingIndex(const QString &folder)
    : m_folder(folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath()))
{ }

SessionListingIndex::SessionListingIndex(const SessionListingIndex &other)
    : m_folder(other.m_folder)
    , m_rows(other.m_rows)
{
    // Copying a QHash only shares its data; detaching makes the real copy here, on the copying
    // thread, at a cost that grows with the number of rows.
    m_rows.detach();
}

SessionListingIndex &SessionListingIndex::operator=(const SessionListingIndex &other)
{
    if (this != &other) {
        m_folder = other.m_folder;
        m_rows = other.m_rows;
        m_rows.detach();
    }
    return *this;
}

SessionListingIndex::Reconciliation SessionListingIndex::reconcile(const QList<FolderFile> &files)
{
    Reconciliation result;
    // Only matched rows move over, so files in toDecode have no row until put() is called for
    // them. With a.json unchanged, b.json changed and c.json unchanged but undecodable, a is
    // listed, b is to be decoded, and c keeps its row while appearing in neither list.
    QHash<QString, Row> kept;
    kept.reserve(files.size());
    for (const FolderFile &file : files) {
        const auto row = m_rows.constFind(file.name);
        if (row == m_rows.cend() || row->stamp != file.stamp) {
            result.toDecode.append(file);
            continue;
        }
        if (row->summary)
            result.unchanged.append(*row->summary);
        kept.insert(file.name, *row);
    }
    m_rows = std::move(kept);
    return result;
}

void SessionListingIndex::put(const QString &name, Row row)
{
    if (row.summary)
        row.summary = listed(*row.summary);
    m_rows.insert(name, std::move(row));
}

QByteArray SessionListingIndex::encoded() const
{
    QStringList names = m_rows.keys();
    // QHash has no fixed order; sorting makes equal rows encode to equal bytes.
    std::sort(names.begin(), names.end());
    QJsonArray rows;
    for (const QString &name : names) {
        const Row &row = m_rows[name];
        QJsonObject object {
            { u"file"_s, name },
            { u"device"_s, decimal(row.stamp.device) },
            { u"inode"_s, decimal(row.stamp.inode) },
            { u"size"_s, decimal(row.stamp.size) },
            { u"modifiedNs"_s, decimal(row.stamp.modifiedNs) },
            { u"changedNs"_s, decimal(row.stamp.changedNs) },
        };
        if (row.summary) {
            object.insert(u"call"_s, row.summary->session.toJson(fileOptions));
            object.insert(u"outline"_s, outlineJson(row.summary->transcript));
        }
        rows.append(object);
    }
    const QJsonObject document {
        { u"version"_s, formatVersion },
        { u"folder"_s, m_folder },
        { u"rows"_s, rows },
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

SessionListingIndex SessionListingIndex::decoded(const QByteArray &bytes)
{
    const json::Reader reader(json::parse(bytes), fileOptions);
    if (reader.integer(u"version"_s) != formatVersion)
        throw reader.corrupted(u"version"_s, u"another format"_s);
    SessionListingIndex index;
    // Taken as written, not cleaned again: a folder spelled differently from the constructor's
    // form will not match in read().
    index.m_folder = reader.string(u"folder"_s);
    const QJsonValue rows = reader.object().value(u"rows"_s);
    if (!rows.isArray())
        throw reader.mismatch(u"rows"_s, u"an array"_s);
    const QJsonArray array = rows.toArray();
    index.m_rows.reserve(array.size());
    const QString path = reader.pathOf(u"rows"_s);
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto [name, row] = rowOf(array.at(i), path + u"[%1]"_s.arg(i));
        // Inserting would silently replace the earlier row, leaving the result to depend on order.
        if (index.m_rows.contains(name))
            throw reader.corrupted(u"rows"_s, u"a file listed twice"_s);
        index.m_rows.insert(name, std::move(row));
    }
    return index;
}

SessionListingIndex SessionListingIndex::read(const QString &path, const QString &folder)
{
    // Serves both as the fallback result and as the source of the cleaned folder path compared
    // below.
    SessionListingIndex empty(folder);
    const std::optional<QByteArray> bytes = PrivateFiles::readWhole(path);
    if (!bytes)
        return empty;
    try {
        SessionListingIndex index = decoded(*bytes);
        if (index.m_folder == empty.m_folder)
            return index;
        qCInfo(Log::general).nospace() << "event=listing_index_of_another_folder";
    } catch (const Error &error) {
        // Rebuilt from the folder; the damaged file is replaced by the next write.
        qCWarning(Log::general).nospace() << "event=listing_index_unreadable error=" << error.message();
    }
    return empty;
}

bool SessionListingIndex::write(const QString &path, PrivateFiles::WriteFailure *failure) const
{
    // The index of a folder that is gone lists nothing: none is made beside where it was.
    if (!m_folder.isEmpty() && !QFileInfo(m_folder).isDir()) {
        // Returns before anything is written, so a file already at the path stays as it is. An
        // index with an empty folder skips this check.
        if (failure)
            *failure = { ENOENT, u"the folder it lists is gone"_s };
        return false;
    }
    return PrivateFiles::writeAtomically(path, encoded(), failure);
}

SavedSessionSummary SessionListingIndex::listed(const SavedSessionSummary &summary)
{
    const SavedSession &call = summary.session;
    // Starts from a default record, so whatever is not copied below stays at its default, entries
    // included. A field the list newly shows must be added here.
    SavedSessionSummary row;
    row.session.id = call.id;
    row.session.title = call.title;
    row.session.startedAt = call.startedAt;
    row.session.savedAt = call.savedAt;
    row.session.goal = call.goal;
    row.session.ownerAccountID = call.ownerAccountID;
    row.session.digest = digestOpening(call.digest);
    row.session.importOrigin = call.importOrigin;
    row.session.pendingTranscript = call.pendingTranscript;
    row.transcript = summary.transcript;
    return row;
}

QString SessionListingIndex::digestOpening(const QString &digest)
{
    // sentences() splits at each terminator, so a cut just after one keeps every sentence before
    // it as it is; the list shows at most the first two.
    constexpr int shown = 2;
    int found = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < digest.size(); ++i) {
        const QChar c = digest.at(i);
        if (c != u'.' && c != u'!' && c != u'?')
            continue;
        // Only stretches that yield a sentence count. In "Hi. Ok! More." the stops at 2 and 6
        // close "Hi" and " Ok", so the first 7 characters are returned: "Hi. Ok!".
        if (!PastCallPreview::sentences(digest.mid(start, i - start)).isEmpty() && ++found == shown)
            return digest.left(i + 1);
        start = i + 1;
    }
    // Fewer than two closed sentences: nothing can be cut.
    return digest;
}

SessionListingIndexCoalescer::SessionListingIndexCoalescer(Clock::duration interval)
    : m_interval(interval)
{ }

bool SessionListingIndexCoalescer::takeDue(Clock::time_point now)
{
    // The first change is due at once, as there is no earlier write. With a 2 s interval and a
    // write at 10 s, a change at 11 s is held back until exactly 12 s.
    if (!m_pending || (m_lastWrite && now - *m_lastWrite < m_interval))
        return false;
    // Cleared before the caller writes, so a change during the write is pending again. A write
    // that fails is not retried unless changed() is called.
    m_pending = false;
    m_lastWrite = now;
    return true;
}

std::optional<SessionListingIndexCoalescer::Clock::time_point> SessionListingIndexCoalescer::dueAt() const
{
    if (!m_pending)
        return std::nullopt;
    // The minimum means already due. Compare it with the current time; subtracting it would
    // overflow.
    return m_lastWrite ? *m_lastWrite + m_interval : Clock::time_point::min();
}

// Ignores the interval, and returns false on a second call unless something changed in between.
bool SessionListingIndexCoalescer::takeAtQuit()
{
    if (!m_pending)
        return false;
    m_pending = false;
    m_lastWrite = Clock::now();
    return true;
}

} // namespace velmora
