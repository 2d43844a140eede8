#include "HistoryImportPlanner.h"

#include "Context/ChatJson.h"
#include "Context/ContextImporter.h"
#include "Context/ZipArchive.h"
#include "Models/HistoryImport/GranolaCSVExport.h"
#include "Models/HistoryImport/HistoryImportSessionBuilder.h"
#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/WorkerPool.h"
#include "Platform/Text/UnicodeText.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportPlanner {

bool Budget::admit(qint64 size)
{
    const bool fitsText = byteCount + size <= limits.maxBytes;
    if (fileCount < limits.maxFiles && !textLimitHit && fitsText) {
        ++fileCount;
        byteCount += size;
        return true;
    }
    textLimitHit = !fitsText;
    return false;
}

QString Budget::restReason() const
{
    if (textLimitHit)
        return u"stopped at "_s + QString::number(limits.maxBytes / 1'048'576)
            + u" MB of text in one run — import the rest separately"_s;
    return u"stopped at "_s + QString::number(limits.maxFiles) + u" files in one run — import the rest separately"_s;
}

namespace {

constexpr qint64 jsonCap = 419'430'400; // 400 MiB
constexpr qint64 textCap = 67'108'864; // 64 MiB
constexpr qint64 zipCap = 419'430'400;

const QSet<QString> transcriptExtensions { u"srt"_s, u"vtt"_s, u"txt"_s, u"md"_s, u"markdown"_s, u"docx"_s, u"doc"_s,
    u"rtf"_s, u"pdf"_s, u"html"_s, u"htm"_s, u"json"_s, u"csv"_s };
const QSet<QString> recordingExtensions { u"mp3"_s, u"m4a"_s, u"mp4"_s, u"wav"_s, u"mov"_s, u"aac"_s, u"webm"_s,
    u"ogg"_s };
const QSet<QString> chatExportSidecars { u"chat.html"_s, u"message_feedback.json"_s, u"model_comparisons.json"_s,
    u"user.json"_s, u"shared_conversations.json"_s, u"conversation_asset_file_names.json"_s, u"library_files.json"_s,
    u"projects.json"_s, u"users.json"_s, u"memories.json"_s, u"manifest.json"_s, u"export_manifest.json"_s,
    u"ads.json"_s, u"user_settings.json"_s };
const QSet<QString> extractedKinds { u"docx"_s, u"doc"_s, u"rtf"_s, u"pdf"_s, u"html"_s, u"htm"_s };

qint64 capFor(const QString &extension)
{
    return extension == u"json"_s ? jsonCap : textCap;
}

QString largerThan(const QString &extension)
{
    return u"larger than "_s + (extension == u"json"_s ? u"400"_s : u"64"_s) + u" MB"_s;
}

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Exactly `size` bytes from the start of an open file; none when it ends early or holds more.
std::optional<QByteArray> readExactly(int fd, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    // A file that grew since it was measured is not what was admitted.
    char extra = 0;
    ssize_t more = 0;
    do
        more = ::read(fd, &extra, 1);
    while (more < 0 && errno == EINTR);
    if (more != 0)
        return std::nullopt;
    return bytes;
}

// Where a run's walk hands its documents while it goes on, for reading beside it.
class DocumentSink
{
public:
    virtual ~DocumentSink() = default;
    // A document whose bytes are in memory.
    virtual void add(Document document) = 0;
    // A regular file opened and admitted with `size` bytes, still to be read through `file`;
    // `skippedBefore` is how many entries the walk had skipped when it came, which places its
    // "could not be read" among them.
    virtual void addUnread(QString name, QString extension, Descriptor file, qint64 size, qsizetype skippedBefore) = 0;
    // Whether the run was cancelled: the walk asks before each entry, and while it unpacks one.
    virtual bool cancelled() = 0;
};

// Thrown out of the walk of a cancelled run, also from inside an unpacking member.
struct WalkCancelled
{
};

class Collector
{
public:
    // Documents go to `sink` as they are collected, when one is given, instead of into the collection.
    Collector(const Limits &limits, DocumentSink *sink)
        : m_sink(sink)
    {
        m_collection.budget.limits = limits;
    }

    void walk(const QString &path)
    {
        const QString name = QFileInfo(path).fileName();
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            skip(name, u"the file is no longer there"_s);
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            Descriptor folder(
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder)
                walkFolder(std::move(folder));
            return;
        }
        collectFile(AT_FDCWD, QFile::encodeName(path), name);
    }

    Collection finish()
    {
        if (m_collection.budget.spent())
            skip(u"the rest"_s, m_collection.budget.restReason());
        return std::move(m_collection);
    }

    bool spent() const { return m_collection.budget.spent(); }

    // Before each entry: a cancelled run walks no further than the entry it was on.
    void checkCancellation() const
    {
        if (m_sink && m_sink->cancelled())
            throw WalkCancelled {};
    }

private:
    void skip(const QString &name, const QString &reason)
    {
        m_collection.skipped.append({ QUuid::createUuid(), name, reason });
    }

    void deliver(QString name, QString extension, QByteArray data)
    {
        Document document { std::move(name), std::move(extension), std::move(data) };
        if (m_sink)
            m_sink->add(std::move(document));
        else
            m_collection.documents.append(std::move(document));
    }

    void walkFolder(Descriptor folder)
    {
        // fdopendir takes the descriptor over; a duplicate stays ours for the *at() calls.
        const int own = ::dup(folder.get());
        DIR *listing = own >= 0 ? ::fdopendir(own) : nullptr;
        if (!listing) {
            if (own >= 0)
                ::close(own);
            return;
        }
        const std::unique_ptr<DIR, int (*)(DIR *)> closer(listing, ::closedir);
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray entryName(entry->d_name);
            if (!entryName.startsWith('.')) // hidden, and "." and ".."
                names.append(entryName);
        }
        for (const QByteArray &entryName : names) {
            if (spent())
                return;
            checkCancellation();
            struct stat status
            {
            };
            if (::fstatat(folder.get(), entryName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(status.st_mode)) {
                Descriptor inner(
                    ::openat(folder.get(), entryName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner)
                    walkFolder(std::move(inner));
            } else if (S_ISREG(status.st_mode)) {
                collectFile(folder.get(), entryName, QFile::decodeName(entryName));
            }
        }
    }

    void collectFile(int folder, const QByteArray &path, const QString &name)
    {
        const QString extension = extensionOf(name);
        const bool zip = extension == u"zip"_s;
        if (!zip) {
            if (chatExportSidecars.contains(name.toLower()))
                return;
            if (recordingExtensions.contains(extension)) {
                skip(name, u"recordings are not imported — export the transcript, not the audio"_s);
                return;
            }
            if (!transcriptExtensions.contains(extension))
                return;
        }
        // Opened without following a link and without waiting on a pipe; only a regular file is read.
        Descriptor file(::openat(folder, path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status
        {
        };
        if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            skip(name, u"could not be read"_s);
            return;
        }
        const qint64 size = status.st_size;
        if (zip) {
            // The cap is checked before the archive is read into memory.
            if (size > zipCap) {
                skip(name, u"larger than 400 MB — unzip it and pick the files"_s);
                return;
            }
            if (const std::optional<QByteArray> bytes = readExactly(file.get(), size))
                collectZip(*bytes, name, 0);
            else
                skip(name, u"could not be read"_s);
            return;
        }
        if (size > capFor(extension)) {
            skip(name, largerThan(extension));
            return;
        }
        if (extractedKinds.contains(extension)) {
            extract(file.get(), name);
            return;
        }
        if (!m_collection.budget.admit(size))
            return;
        if (m_sink) {
            m_sink->addUnread(name, extension, std::move(file), size, m_collection.skipped.size());
            return;
        }
        if (std::optional<QByteArray> bytes = readExactly(file.get(), size))
            deliver(name, extension, std::move(*bytes));
        else
            skip(name, u"could not be read"_s);
    }

    // The text of a document file; an extractor's own error text is the reason when it fails.
    void extract(int fd, const QString &name)
    {
        QByteArray text;
        try {
            text = ContextImporter::extractText(fd, name).toUtf8();
        } catch (const Error &error) {
            skip(name, error.userMessage());
            return;
        }
        if (m_collection.budget.admit(text.size()))
            deliver(name, u"txt"_s, std::move(text));
    }

    void collectZip(const QByteArray &bytes, const QString &name, int depth)
    {
        if (bytes.size() > zipCap) {
            skip(name, u"larger than 400 MB — unzip it and pick the files"_s);
            return;
        }
        std::optional<ZipArchive> archive;
        try {
            archive.emplace(bytes);
        } catch (const ZipReadError &) {
            skip(name, u"not a zip we can open"_s);
            return;
        }
        // Records sharing a payload would deliver its bytes once for each of them.
        if (archive->hasOverlappingMembers()) {
            skip(name, u"not a zip we can open"_s);
            return;
        }
        Budget &budget = m_collection.budget;
        for (const ZipArchive::Entry &entry : archive->entries()) {
            if (budget.spent())
                return;
            checkCancellation();
            const QString fileName = entry.name.section(u'/', -1);
            if (fileName.isEmpty() || fileName.startsWith(u'.') || entry.name.startsWith(u"__MACOSX"_s))
                continue;
            if (chatExportSidecars.contains(fileName.toLower()))
                continue;
            const QString extension = extensionOf(fileName);
            if (extension == u"zip"_s) {
                if (depth > 0) {
                    skip(fileName, u"a zip inside a zip inside a zip is not opened — unzip it and pick the files"_s);
                    continue;
                }
                // An inner zip is unpacked into memory: its bytes count against the run's text,
                // or a small archive could unpack any number of large ones.
                QByteArray inner;
                try {
                    inner = archive->data(entry, std::min(zipCap, budget.room()), m_between);
                } catch (const ZipReadError &error) {
                    if (error.kind() == ZipReadError::Kind::entryTooLarge && budget.room() < zipCap) {
                        budget.textLimitHit = true;
                        return;
                    }
                    skip(fileName,
                        error.kind() == ZipReadError::Kind::entryTooLarge
                            ? u"larger than 400 MB — unzip it and pick the files"_s
                            : u"could not be unpacked"_s);
                    continue;
                }
                budget.byteCount += inner.size();
                collectZip(inner, fileName, 1);
                continue;
            }
            if (!transcriptExtensions.contains(extension))
                continue;
            if (entry.uncompressedSize > capFor(extension)) {
                skip(fileName, largerThan(extension));
                continue;
            }
            if (entry.uncompressedSize > budget.room()) {
                budget.textLimitHit = true;
                return;
            }
            // The declared size only says whether to try: what is charged is what the entry
            // delivers, never more than the room left.
            const qint64 limit = std::min(capFor(extension), budget.room());
            QByteArray data;
            try {
                data = archive->data(entry, limit, m_between);
            } catch (const ZipReadError &error) {
                if (error.kind() == ZipReadError::Kind::entryTooLarge && limit < capFor(extension)) {
                    budget.textLimitHit = true;
                    return;
                }
                ++budget.fileCount;
                skip(fileName,
                    error.kind() == ZipReadError::Kind::entryTooLarge ? largerThan(extension)
                                                                      : u"could not be unpacked"_s);
                continue;
            }
            ++budget.fileCount;
            if (extractedKinds.contains(extension)) {
                extractEntry(data, fileName);
                continue;
            }
            budget.byteCount += data.size();
            deliver(fileName, extension, std::move(data));
        }
    }

    // A document inside a zip is handed to the extractor in an anonymous memory file: nothing
    // named in the shared temporary folder that another user could swap or read.
    void extractEntry(const QByteArray &data, const QString &fileName)
    {
        Descriptor memory(::memfd_create("brindove-import", MFD_CLOEXEC));
        bool written = bool(memory);
        for (qint64 done = 0; written && done < data.size();) {
            const ssize_t wrote = ::write(memory.get(), data.constData() + done, size_t(data.size() - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            written = wrote > 0;
            done += std::max<ssize_t>(wrote, 0);
        }
        if (!written || ::lseek(memory.get(), 0, SEEK_SET) != 0) {
            skip(fileName, u"could not be read"_s);
            return;
        }
        QByteArray text;
        try {
            text = ContextImporter::extractText(memory.get(), fileName).toUtf8();
        } catch (const Error &) {
            skip(fileName, u"could not be read"_s);
            return;
        }
        Budget &budget = m_collection.budget;
        if (text.size() > budget.room()) {
            budget.textLimitHit = true;
            return;
        }
        budget.byteCount += text.size();
        deliver(fileName, u"txt"_s, std::move(text));
    }

    Collection m_collection;
    DocumentSink *m_sink = nullptr;
    // Run between the slices of a large member.
    const std::function<void()> m_between = [this] { checkCancellation(); };
};

Collection walkAll(const QStringList &paths, const Limits &limits, DocumentSink *sink)
{
    Collector collector(limits, sink);
    try {
        for (const QString &path : paths) {
            collector.checkCancellation();
            collector.walk(path);
            if (collector.spent())
                break;
        }
    } catch (const WalkCancelled &) {
        // What was walked stays: the reading keeps the documents before the cancellation.
    }
    return collector.finish();
}

} // namespace

Collection collect(const QStringList &paths, const Limits &limits)
{
    return walkAll(paths, limits, nullptr);
}

namespace {

QString conversationCount(qsizetype count)
{
    return QString::number(count) + u" conversation"_s + (count == 1 ? u""_s : u"s"_s);
}

HistoryImportCandidate candidateFrom(ImportedTranscript transcript, const Document &document, const QString &tool)
{
    const qsizetype dot = document.name.lastIndexOf(u'.');
    const QString base = dot < 0 ? document.name : document.name.left(dot);
    HistoryImportCandidate candidate;
    candidate.id = QUuid::createUuid();
    candidate.tool = tool;
    candidate.title = transcript.titleHint ? *transcript.titleHint : titleFromFileName(base);
    if (transcript.dateHint) {
        candidate.startedAt = transcript.dateHint;
        candidate.startedAtIsDayOnly = true;
    } else if (const std::optional<std::pair<QDateTime, bool>> named = dateFromFileName(base)) {
        candidate.startedAt = named->first;
        candidate.startedAtIsDayOnly = named->second;
    }
    candidate.durationSeconds = transcript.durationHint;
    candidate.sourceFileName = document.name;
    candidate.transcript = std::move(transcript);
    return candidate;
}

class Reader
{
public:
    // `stopped` is asked while a long transcript is parsed; a "yes" leaves its findings out.
    Reader(Plan &plan, const HistoryImportSource &tool, const std::function<bool()> &stopped)
        : m_plan(plan)
        , m_tool(tool)
        , m_stopped(stopped)
    { }

    // The document's bytes are let go once they are decoded: a long transcript is parsed
    // without them beside its text.
    void read(Document &document)
    {
        // An export is read from its bytes: its text decoded into a string first would take twice
        // their size, and the reader's UTF-8 as much again.
        if (document.fileExtension == u"json"_s
            && takeConversations(AIDialogImport::scanBytes(document.data), document))
            return;
        QString text;
        try {
            text = ContextImporter::decodeText(document.data);
        } catch (const Error &) {
            skip(document, u"not a text file"_s);
            return;
        }
        document.data = QByteArray();
        if (text::isBlank(text)) {
            skip(document, u"empty"_s);
            return;
        }
        // The text is this reader's own: a file is not copied to lose its last line break.
        text = TranscriptFileParsers::trimmedOwn(text);
        if (document.fileExtension == u"json"_s)
            readJson(text, document);
        else if (document.fileExtension == u"csv"_s)
            readCsv(text, document);
        else
            readTranscript(std::move(text), document);
    }

private:
    void skip(const Document &document, const QString &reason)
    {
        m_plan.skipped.append({ QUuid::createUuid(), document.name, reason });
    }

    // Whether the scan found an export's conversations, with or without their text; they are
    // then the plan's.
    bool takeConversations(AIDialogImport::ExportScan scan, const Document &document)
    {
        qsizetype kept = 0;
        for (AIDialogImport::Conversation &conversation : scan.conversations)
            if (conversation.source != AIDialogImport::Source::pasted) {
                m_plan.conversations.append(std::move(conversation));
                ++kept;
            }
        if (scan.textlessCount >= 1)
            m_plan.skipped.append(
                { QUuid::createUuid(), conversationCount(scan.textlessCount) + u" in "_s + document.name,
                    u"the export carries no message text for them"_s });
        return kept > 0 || scan.textlessCount > 0;
    }

    void readJson(const QString &text, const Document &document)
    {
        if (takeConversations(AIDialogImport::scan(text), document) || AIDialogImport::looksLikeProjectFile(text))
            return;
        // A meeting JSON: its utterances, when they carry speakers or times that make them a talk.
        QList<FirefliesPastCalls::Utterance> utterances = FirefliesPastCalls::parseUtterances(text);
        const bool spoken = std::any_of(utterances.cbegin(), utterances.cend(),
            [](const FirefliesPastCalls::Utterance &said) { return said.speaker || said.offsetSeconds > 0; });
        if (utterances.size() >= 2 && spoken) {
            ImportedTranscript transcript;
            transcript.durationHint = utterances.last().offsetSeconds;
            transcript.utterances = std::move(utterances);
            transcript.format = TranscriptFileFormat::speakerLines;
            m_plan.candidates.append(candidateFrom(std::move(transcript), document, m_tool.id));
            return;
        }
        skip(document,
            u"not a transcript or chat export we recognise (conversations.json is the one that holds chats)"_s);
    }

    void readCsv(const QString &text, const Document &document)
    {
        if (!GranolaCSVExport::looksLikeExport(text)) {
            skip(document, u"a CSV without a title and transcript or summary column"_s);
            return;
        }
        QList<HistoryImportCandidate> found = GranolaCSVExport::candidates(text, document.name);
        if (found.isEmpty()) {
            skip(document, u"no rows with a title, summary or transcript"_s);
            return;
        }
        // A chat source has no meetings of its own: the export is the notes service's.
        const QString tool = m_tool.kind == HistoryImportSource::Kind::chats ? u"granola"_s : m_tool.id;
        for (HistoryImportCandidate &candidate : found) {
            candidate.tool = tool;
            m_plan.candidates.append(std::move(candidate));
        }
    }

    void readTranscript(QString text, const Document &document)
    {
        ImportedTranscript transcript;
        try {
            transcript = TranscriptFileParsers::parse(std::move(text), document.fileExtension, m_stopped);
        } catch (const TranscriptFileParsers::ParseStopped &) {
            return;
        }
        if (transcript.isEmpty()) {
            skip(document, u"nothing readable inside"_s);
            return;
        }
        m_plan.candidates.append(candidateFrom(std::move(transcript), document, m_tool.id));
    }

    Plan &m_plan;
    const HistoryImportSource &m_tool;
    const std::function<bool()> &m_stopped;
};

// Phase 2 spread over the reading pool, and the reading of the walk's files with it: documents
// are handed in in walk order, their bytes read and their text parsed on any of the pool's
// threads in any order, and what they hold put together in order. Whether the run is cancelled
// is asked before each document in turn, under the lock that hands the documents out: the same
// questions in the same order as a reading one by one, and no document after a "yes" is parsed.
// The walk asks too, before each entry and while it unpacks one, and ends at the first "yes": the
// shared worker is free for the next run at once. A file handed in before it is still read, only
// to be counted; one that fails to read is a skipped entry of the walk's.
class Reading final : public DocumentSink
{
public:
    Reading(const HistoryImportSource &tool, const std::function<bool()> &cancelled)
        : m_tool(tool)
        , m_cancelled(cancelled)
    { }

    void add(Document document) override
    {
        const Measure measure = measureOf(document.fileExtension, document.data);
        std::lock_guard lock(m_mutex);
        Slot &slot = m_slots.emplace_back();
        slot.state = State::ready;
        slot.measure = measure;
        ++m_readAhead;
        if (!m_stopped)
            slot.document = std::move(document);
        m_waiting.push_back(&slot);
        m_changed.notify_one();
    }

    void addUnread(QString name, QString extension, Descriptor file, qint64 size, qsizetype skippedBefore) override
    {
        Slot *behind = nullptr;
        {
            std::lock_guard lock(m_mutex);
            Slot &slot = m_slots.emplace_back();
            slot.document.name = std::move(name);
            slot.document.fileExtension = std::move(extension);
            slot.file = std::move(file);
            slot.size = size;
            slot.skippedBefore = skippedBefore;
            m_waiting.push_back(&slot);
            m_unread.push_back(&slot);
            // Each waiting file holds a descriptor: past a few dozen the walk reads the oldest
            // itself rather than open more, and never waits for a thread that may be busy elsewhere.
            if (m_unread.size() > maxUnread)
                behind = takeUnread();
            else
                m_changed.notify_one();
        }
        if (behind)
            readBytes(*behind);
    }

    bool cancelled() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped && m_cancelled && m_cancelled())
            stop();
        return m_stopped;
    }

    // No more documents come; also when the walk failed.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    // One thread's share: files read and documents parsed until none is left for it.
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Reading first, as the walk waits on no thread to take its files, unless enough are
            // read ahead of the parsing: bytes read long before they are parsed are memory the
            // plan faults in afresh, and cold when they are decoded.
            const bool parseFirst = !m_stopped && m_readAhead >= maxReadAhead && !m_waiting.empty()
                && m_waiting.front()->state == State::ready;
            if (Slot *slot = m_unread.empty() || parseFirst ? nullptr : takeUnread()) {
                lock.unlock();
                readBytes(*slot);
                lock.lock();
                continue;
            }
            // A file that could not be read is no document: nothing is asked for it.
            while (!m_waiting.empty() && m_waiting.front()->state == State::unreadable)
                m_waiting.pop_front();
            if (!m_stopped && !m_waiting.empty() && m_waiting.front()->state == State::ready) {
                if (m_cancelled && m_cancelled()) {
                    stop();
                    continue;
                }
                Slot *slot = m_waiting.front();
                m_waiting.pop_front();
                --m_readAhead;
                // Charged in walk order, as the documents are handed out: the same files are
                // refused whichever thread takes them.
                if (const std::optional<QString> refusal = charge(slot->measure)) {
                    slot->read.skipped.append({ QUuid::createUuid(), slot->document.name, *refusal });
                    slot->document.data = QByteArray();
                    continue;
                }
                lock.unlock();
                Reader(slot->read, m_tool, m_ask).read(slot->document);
                slot->document.data = QByteArray();
                lock.lock();
                continue;
            }
            if (m_closed && m_unread.empty() && (m_stopped || m_waiting.empty()))
                return;
            m_changed.wait(lock);
        }
    }

    // Once every thread's share is done: the walk's entries with the files that could not be
    // read among them, then the documents' findings in walk order, and the run finished.
    Plan finish(QList<SkippedFile> walked, const QSet<QString> &existingConversationIDs)
    {
        Plan plan;
        qsizetype walkedAt = 0;
        for (Slot &slot : m_slots) {
            if (slot.state == State::unreadable) {
                for (; walkedAt < slot.skippedBefore && walkedAt < walked.size(); ++walkedAt)
                    plan.skipped.append(std::move(walked[walkedAt]));
                plan.skipped.append({ QUuid::createUuid(), slot.document.name, u"could not be read"_s });
            } else {
                ++plan.scannedFileCount;
            }
        }
        for (; walkedAt < walked.size(); ++walkedAt)
            plan.skipped.append(std::move(walked[walkedAt]));
        // Sized first: a folder's thousands of candidates are moved into place once each.
        qsizetype candidates = 0;
        qsizetype skipped = plan.skipped.size();
        for (const Slot &slot : m_slots) {
            candidates += slot.read.candidates.size();
            skipped += slot.read.skipped.size();
        }
        plan.candidates.reserve(candidates);
        plan.skipped.reserve(skipped);
        for (Slot &slot : m_slots) {
            plan.candidates.append(std::move(slot.read.candidates));
            plan.conversations.append(std::move(slot.read.conversations));
            plan.skipped.append(std::move(slot.read.skipped));
        }
        m_slots.clear();
        finishPlan(plan, existingConversationIDs);
        return plan;
    }

private:
    static constexpr qsizetype maxUnread = 32;
    // Lines of the text files (transcripts and CSV exports): each becomes a parsed utterance or
    // row, which costs far more memory than its bytes, so a small file of short lines is bounded
    // by its lines as a large one is by its bytes.
    static constexpr qint64 maxLinesPerFile = 1'000'000;
    static constexpr qint64 maxLinesPerRun = 4'000'000;
    // The same for the messages of chat exports, each of which keeps its text and the dozens of
    // values around it in memory while the export is read; and the values of one JSON file, which
    // its reading keeps a node of each of (24 bytes) whatever they are.
    static constexpr qint64 maxMessagesPerFile = 250'000;
    static constexpr qint64 maxMessagesPerRun = 1'000'000;
    static constexpr qint64 maxJsonValuesPerFile = 12'000'000;
    static constexpr qsizetype maxReadAhead = 16;

    enum class State { unread, reading, ready, unreadable };

    // What a document's bytes hold that its reading costs memory by; -1 where not counted.
    struct Measure
    {
        qint64 lines = -1;
        qint64 messages = -1;
        qint64 jsonValues = -1;
    };

    struct Slot
    {
        Document document;
        State state = State::unread;
        Descriptor file; // open until the bytes are read
        qint64 size = 0; // what the budget admitted
        qsizetype skippedBefore = 0;
        Plan read; // what parsing the document found
        Measure measure;
    };

    // What a document's bytes hold, counted before they are decoded: the lines of a text file (line
    // feeds, or lone carriage returns where those end the lines, and a last line without either),
    // the values and messages of a JSON file. None counted for an empty document.
    static Measure measureOf(const QString &extension, const QByteArray &bytes)
    {
        Measure measure;
        if (bytes.isEmpty())
            return measure;
        if (extension == u"json"_s) {
            const chatjson::Census census = chatjson::census(bytes);
            measure.jsonValues = census.values;
            measure.messages = census.messages;
            return measure;
        }
        const qint64 feeds = bytes.count('\n');
        const qint64 returns = bytes.contains('\r') ? bytes.count('\r') : 0;
        const char last = bytes.back();
        measure.lines = std::max(feeds, returns) + (last == '\n' || last == '\r' ? 0 : 1);
        return measure;
    }

    static QString number(qint64 value) { return QLocale(QLocale::English).toString(value); }

    // Under the lock: why a document of that measure is refused, or nothing when the run's bounds
    // take it; once a run's bound refused one, every later one it counts is refused for it too.
    std::optional<QString> charge(const Measure &measure)
    {
        if (measure.jsonValues > maxJsonValuesPerFile)
            return u"more than "_s + number(maxJsonValuesPerFile) + u" JSON values — too large to read at once"_s;
        if (measure.messages > maxMessagesPerFile)
            return u"more than "_s + number(maxMessagesPerFile)
                + u" messages — too many for one import; import the conversations in parts"_s;
        if (measure.messages > 0) {
            if (m_messagesRefused || m_messageCount + measure.messages > maxMessagesPerRun) {
                m_messagesRefused = true;
                return u"stopped at "_s + number(maxMessagesPerRun)
                    + u" messages in one run — import the rest separately"_s;
            }
            m_messageCount += measure.messages;
        }
        const qint64 lines = measure.lines;
        if (lines < 0)
            return std::nullopt;
        if (lines > maxLinesPerFile)
            return u"more than "_s + QLocale(QLocale::English).toString(maxLinesPerFile)
                + u" lines — split it and import the parts"_s;
        if (m_linesRefused || m_lineCount + lines > maxLinesPerRun) {
            m_linesRefused = true;
            return u"stopped at "_s + QLocale(QLocale::English).toString(maxLinesPerRun)
                + u" lines in one run — import the rest separately"_s;
        }
        m_lineCount += lines;
        return std::nullopt;
    }

    // Under the lock.
    Slot *takeUnread()
    {
        Slot *slot = m_unread.front();
        m_unread.pop_front();
        slot->state = State::reading;
        return slot;
    }

    // Outside the lock: the file's bytes, exactly as admitted, and the slot made ready or unreadable.
    void readBytes(Slot &slot)
    {
        std::optional<QByteArray> bytes = readExactly(slot.file.get(), slot.size);
        slot.file = Descriptor();
        const Measure measure = bytes ? measureOf(slot.document.fileExtension, *bytes) : Measure {};
        std::lock_guard lock(m_mutex);
        slot.measure = measure;
        slot.state = bytes ? State::ready : State::unreadable;
        if (bytes)
            ++m_readAhead;
        // After the "yes" a file is read only to count it.
        if (bytes && !m_stopped)
            slot.document.data = std::move(*bytes);
        m_changed.notify_all();
    }

    // Under the lock: nothing more is parsed, and the bytes waiting for it are let go.
    void stop()
    {
        m_stopped = true;
        for (Slot *slot : m_waiting)
            slot->document.data = QByteArray();
        m_changed.notify_all();
    }

    // A line timed past the last instant a saved call can hold, counted from its call's start, is
    // left out with a row of its own: kept, it would make the whole call fail to save. A call
    // without a start starts when it is imported; a year's margin covers an import made long
    // after its plan.
    static void withoutTimesPastTheCalendar(Plan &plan, const QDateTime &now)
    {
        static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        QList<HistoryImportCandidate> kept;
        kept.reserve(plan.candidates.size());
        for (HistoryImportCandidate &candidate : plan.candidates) {
            const double room = double(candidate.startedAt.value_or(now.addYears(1)).secsTo(latest));
            QList<FirefliesPastCalls::Utterance> &said = candidate.transcript.utterances;
            const qsizetype dropped = said.removeIf(
                [room](const FirefliesPastCalls::Utterance &utterance) { return !(utterance.offsetSeconds <= room); });
            if (candidate.durationSeconds && !(*candidate.durationSeconds <= room))
                candidate.durationSeconds.reset();
            if (dropped > 0)
                plan.skipped.append({ QUuid::createUuid(),
                    QString::number(dropped) + (dropped == 1 ? u" line of "_s : u" lines of "_s)
                        + candidate.sourceFileName.value_or(candidate.title),
                    u"timed past the year 9999 from the call's start"_s });
            if (dropped == 0 || !candidate.transcript.isEmpty())
                kept.append(std::move(candidate));
        }
        plan.candidates = std::move(kept);
    }

    static void finishPlan(Plan &plan, const QSet<QString> &existingConversationIDs)
    {
        withoutTimesPastTheCalendar(plan, QDateTime::currentDateTimeUtc());
        QSet<QString> seen;
        qsizetype archived = 0;
        QList<AIDialogImport::Conversation> conversations;
        for (AIDialogImport::Conversation &conversation : plan.conversations) {
            if (seen.contains(conversation.id))
                continue;
            seen.insert(conversation.id);
            if (existingConversationIDs.contains(conversation.id)) {
                ++archived;
                continue;
            }
            conversations.append(std::move(conversation));
        }
        // Newest first; an undated conversation counts as the oldest, and ties keep their order.
        std::stable_sort(conversations.begin(), conversations.end(),
            [](const auto &a, const auto &b) { return a.updated && (!b.updated || *a.updated > *b.updated); });
        plan.conversations = std::move(conversations);
        plan.candidates = HistoryImportSessionBuilder::deduplicated(std::move(plan.candidates));
        if (archived >= 1)
            plan.skipped.append(
                { QUuid::createUuid(), conversationCount(archived), u"already in your chat archive"_s });
    }

    const HistoryImportSource &m_tool;
    const std::function<bool()> &m_cancelled;
    // What a parse under way asks: the run's cancellation, one question at a time.
    const std::function<bool()> m_ask = [this] { return cancelled(); };
    qint64 m_lineCount = 0; // of the documents handed out
    bool m_linesRefused = false;
    qint64 m_messageCount = 0;
    bool m_messagesRefused = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Slots never move once added: a thread reads a file or parses a document outside the lock.
    std::deque<Slot> m_slots;
    std::deque<Slot *> m_waiting; // not yet parsed, in walk order
    std::deque<Slot *> m_unread; // bytes not yet read, in walk order
    qsizetype m_readAhead = 0; // documents in memory waiting to be parsed
    bool m_closed = false;
    bool m_stopped = false;
};

// The threads that read the documents of a run, beside the one that walks the dropped items. Kept
// for the process, like the planner's own worker.
const WorkerPool &readingPool()
{
    static const auto *const pool = new WorkerPool(u"velmora.import-read"_s, WorkerPool::coresUpTo(8));
    return *pool;
}

} // namespace

Plan read(Collection collection, const HistoryImportSource &tool, const QSet<QString> &existingConversationIDs,
    const std::function<bool()> &cancelled)
{
    Reading reading(tool, cancelled);
    for (Document &document : collection.documents)
        reading.add(std::move(document));
    collection.documents.clear();
    reading.close();
    readingPool().share([&reading] { reading.work(); });
    return reading.finish(std::move(collection.skipped), existingConversationIDs);
}

Plan walkAndRead(const QStringList &paths, const HistoryImportSource &tool,
    const QSet<QString> &existingConversationIDs, const Limits &limits, const std::function<bool()> &cancelled)
{
    Reading reading(tool, cancelled);
    Collection walked;
    // The pool reads each document as soon as the walk hands it over; this thread joins in once
    // the walk is done. The reading is closed whatever the walk does, so that no thread waits on.
    readingPool().share([&reading] { reading.work(); },
        [&] {
            const std::unique_ptr<Reading, void (*)(Reading *)> closer(&reading, [](Reading *r) { r->close(); });
            walked = walkAll(paths, limits, &reading);
        });
    return reading.finish(std::move(walked.skipped), existingConversationIDs);
}

namespace {

// One worker for every run, kept for the process: a thread per run would have to be joined on the
// main thread when the run ends.
Executor &planWorker()
{
    static auto *const worker = new SerialExecutor(u"velmora.import-plan"_s);
    return *worker;
}

} // namespace

QCoro::Task<Plan> plan(TaskContext context, QList<QUrl> urls, HistoryImportSource tool,
    QSet<QString> existingConversationIDs, Limits limits)
{
    context.checkCancellation();
    co_return co_await async::runOn(planWorker(), context,
        [urls = std::move(urls), tool = std::move(tool), existing = std::move(existingConversationIDs), limits](
            TaskContext worker) -> QCoro::Task<Plan> {
            QStringList paths;
            for (const QUrl &url : urls)
                paths.append(url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::RemoveQuery));
            const std::function<bool()> cancelled = [&worker] { return worker.isCancelled(); };
            co_return walkAndRead(paths, tool, existing, limits, cancelled);
        });
}

std::optional<std::pair<QDateTime, bool>> dateFromFileName(const QString &name)
{
    namespace parsers = TranscriptFileParsers;
    if (const std::optional<QStringList> stamp = parsers::groups(uR"(GMT(\d{8})-(\d{6}))"_s, name);
        stamp && stamp->size() == 2) {
        const QDate date = QDate::fromString(stamp->at(0), u"yyyyMMdd"_s);
        const QTime time = QTime::fromString(stamp->at(1), u"HHmmss"_s);
        if (date.isValid() && time.isValid())
            return std::pair { QDateTime(date, time, Qt::UTC), false };
    }
    std::optional<QDateTime> day = parsers::dateInLine(name);
    if (!day)
        if (const std::optional<QStringList> parts = parsers::groups(uR"((\d{4})[_.](\d{2})[_.](\d{2}))"_s, name);
            parts && parts->size() == 3)
            day = parsers::dateInLine(parts->join(u'-'));
    if (!day)
        return std::nullopt;
    if (const std::optional<QStringList> time
        = parsers::groups(uR"(\d{4}[-/_.]\d{2}[-/_.]\d{2}[ _T-]+(\d{1,2})[.:h](\d{2})(?!\d))"_s, name);
        time && time->size() == 2) {
        bool hourRead = false;
        bool minuteRead = false;
        const int hour = time->at(0).toInt(&hourRead);
        const int minute = time->at(1).toInt(&minuteRead);
        if (hourRead && minuteRead && hour <= 23 && minute <= 59)
            if (const QDateTime at(day->date(), QTime(hour, minute), Qt::LocalTime); at.isValid())
                return std::pair { at, false };
    }
    return std::pair { *day, true };
}

QString titleFromFileName(const QString &name)
{
    QString title = name;
    for (const QString &pattern : { uR"(\d{4}[-_./]\d{2}[-_./]\d{2})"_s, uR"(\b\d{1,2}[.:]\d{2}(?:[.:]\d{2})?\b)"_s,
             uR"((?i)[\s_-]*(transcript|otter[\s_.]?ai|fireflies|granola|recording)[\s_-]*)"_s })
        if (const std::optional<QRegularExpression> expression = TranscriptFileParsers::compiled(pattern))
            title.replace(*expression, u" "_s);
    title.replace(u'_', u' ').replace(u"  "_s, u" "_s);
    const auto trimmedAway
        = [](QChar c) { return c == u' ' || c == u'-' || c == u'–' || c == u'—' || c == u'.' || c == u','; };
    qsizetype start = 0;
    qsizetype end = title.size();
    while (start < end && trimmedAway(title.at(start)))
        ++start;
    while (end > start && trimmedAway(title.at(end - 1)))
        --end;
    return start == end ? name : title.sliced(start, end - start);
}

} // namespace velmora::HistoryImportPlanner
