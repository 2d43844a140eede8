#include "ContextFolderScanner.h"

#include "Context/ContextFolderRetriever.h"
#include "Context/ContextImporter.h"
#include "Models/AI/OutboundRedactor.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Text/Collation.h"
#include "Platform/Text/UnicodeText.h"

#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

ContextFolderScanError::ContextFolderScanError(Kind kind, QString text)
    : Error(std::move(text))
    , m_kind(kind)
{ }

ContextFolderScanError::ContextFolderScanError(const QString &reason)
    : ContextFolderScanError(Kind::notReadable, u"Could not read the folder: "_s + reason)
{ }

ContextFolderScanError ContextFolderScanError::unresolvable()
{
    return ContextFolderScanError(
        Kind::unresolvable, u"That folder is no longer accessible — re-attach it to grant access again."_s);
}

namespace ContextFolderScanner {

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1)
        : m_descriptor(descriptor)
    { }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_descriptor; }
    int release() { return std::exchange(m_descriptor, -1); }
    void reset(int descriptor = -1)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }

private:
    int m_descriptor;
};

struct Candidate
{
    int depth = 0;
    // Shown to the user and to the model; a name that is not UTF-8 shows replacement characters.
    QString relativePath;
    qint64 byteCount = 0;
    // The file system's own bytes, by which the file is opened again after the walk.
    detail::FoundFile found;
};

bool isImportable(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return ContextImporter::supportedExtensionlessNames().contains(fileName.toLower());
    return ContextImporter::supportedExtensions().contains(fileName.mid(dot + 1).toLower());
}

// The visible names in a folder, at most `most` of them (the walk examines no more), in byte
// order so that a stopped walk stops at the same entry each time. Hidden names are left out
// here: they never count as examined entries.
std::optional<std::vector<QByteArray>> visibleNames(int folder, int most, const TaskContext &context)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    const auto closing = qScopeGuard([dir] { ::closedir(dir); });
    std::vector<QByteArray> names;
    for (int read = 0; int(names.size()) < most; ++read) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (read % 256 == 255)
            context.checkCancellation();
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Depth first, each entry examined with lstat: a symbolic link, to a file or a folder, is never
// followed, and folders are entered by descriptor so none is swapped for a link underneath.
class Walk
{
public:
    explicit Walk(const TaskContext &context)
        : m_context(context)
    { }

    QList<Candidate> candidates;

    // False when the folder cannot be listed.
    bool enter(int folder, const QByteArray &prefixBytes, const QString &prefix, int depth)
    {
        const std::optional<std::vector<QByteArray>> names
            = visibleNames(folder, kMaximumEntries - m_examined + 1, m_context);
        if (!names)
            return false;
        for (const QByteArray &name : *names) {
            m_context.checkCancellation();
            if (m_stopped || ++m_examined > kMaximumEntries) {
                m_stopped = true;
                return true;
            }
            struct stat info
            {
            };
            if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
                continue;
            const QString shown = QString::fromUtf8(name);
            if (S_ISDIR(info.st_mode)) {
                if (ignoredDirectories().contains(shown))
                    continue;
                Descriptor inner(
                    ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
                struct stat opened
                {
                };
                if (inner.get() < 0 || ::fstat(inner.get(), &opened) != 0 || opened.st_dev != info.st_dev
                    || opened.st_ino != info.st_ino)
                    continue;
                enter(inner.get(), prefixBytes + name + '/', prefix + shown + u'/', depth + 1);
                if (m_stopped)
                    return true;
                continue;
            }
            if (!S_ISREG(info.st_mode) || ::faccessat(folder, name.constData(), R_OK, AT_EACCESS) != 0
                || !isImportable(shown))
                continue;
            candidates.append({ .depth = depth,
                .relativePath = prefix + shown,
                .byteCount = std::max<qint64>(info.st_size, 0),
                .found = { prefixBytes + name, quint64(info.st_dev), quint64(info.st_ino) } });
            if (candidates.size() >= kMaximumCandidates) {
                m_stopped = true;
                return true;
            }
        }
        return true;
    }

private:
    const TaskContext &m_context;
    int m_examined = 0;
    bool m_stopped = false;
};

const QString &marker()
{
    static const QString text = u"\n… (truncated)"_s;
    return text;
}

// The first characters that fit `limit` with as much of the marker as fits after them.
QString cut(const QString &text, qsizetype limit)
{
    const qsizetype kept = std::max<qsizetype>(limit - text::characterCount(marker()), 0);
    return text::prefixCharacters(text, kept) + text::prefixCharacters(marker(), limit - kept);
}

// The text with its secrets masked, cut to `limit` characters. Only the head that can be kept is
// masked (a 2 MiB file is not scanned for keys it will not send), with some room so that a secret
// across the cut is still recognised; masking can lengthen a text, so the cut comes after it.
QString masked(const QString &text, qsizetype limit)
{
    constexpr qsizetype room = 1'024;
    const QString head = text::prefixCharacters(text, limit + room);
    const QString redacted = OutboundRedactor::redact(head, {}).text;
    return head.size() < text.size() || text::characterCount(redacted) > limit ? cut(redacted, limit) : redacted;
}

Result scanHere(const TaskContext &context, const QByteArray &bookmark)
{
    context.checkCancellation();
    const Descriptor root(FolderBookmark::open(bookmark));
    if (root.get() < 0)
        throw ContextFolderScanError::unresolvable();
    Walk walk(context);
    if (!walk.enter(root.get(), {}, {}, 1))
        throw ContextFolderScanError(u"could not enumerate contents"_s);
    // No link is followed, so every path names a file of its own: no repeats to drop.
    QList<Candidate> candidates = std::move(walk.candidates);
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return text::localizedStandardCompare(a.relativePath, b.relativePath) < 0;
    });

    Result result;
    qsizetype charactersLeft = kMaximumFolderCharacters;
    qint64 bytesLeft = kMaximumFolderBytes;
    QSet<quint64> seen;
    for (const Candidate &candidate : std::as_const(candidates)) {
        context.checkCancellation();
        // Key files and service credentials are not sent to a model, whatever their text.
        if (isSecretStoreName(candidate.relativePath.section(u'/', -1))) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        const qint64 allowance = std::min(bytesLeft, kMaximumFileBytes);
        if (result.files.size() >= kMaximumFiles || charactersLeft <= 0 || bytesLeft <= 0
            || candidate.byteCount > allowance) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        // Charged whatever becomes of the file.
        bytesLeft -= candidate.byteCount;
        QString text;
        try {
            const Descriptor file(detail::openFound(root.get(), candidate.found, allowance));
            if (file.get() < 0)
                throw ContextImportError::unreadable(u"changed since the folder was listed"_s);
            text = ContextImporter::extractText(file.get(), candidate.relativePath.section(u'/', -1), [&context] {
                return context.isCancelled();
            }).trimmed();
            if (text.isEmpty())
                throw ContextImportError::empty();
        } catch (const Error &) {
            context.checkCancellation();
            result.skipped.append(candidate.relativePath);
            continue;
        }
        text = masked(text, std::min(kMaximumFileCharacters, charactersLeft));
        const quint64 fingerprint = ContextFolderRetriever::stableFingerprint(text);
        if (seen.contains(fingerprint)) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        seen.insert(fingerprint);
        charactersLeft -= text::characterCount(text);
        result.files.append(ImportedContextFile { .id = QUuid::createUuid(),
            .name = candidate.relativePath,
            .text = text,
            .origin = ImportedContextOrigin::local });
    }
    return result;
}

} // namespace

const QSet<QString> &ignoredDirectories()
{
    static const QSet<QString> names { u".git"_s, u".svn"_s, u"node_modules"_s, u".build"_s, u"build"_s, u"dist"_s,
        u"out"_s, u".next"_s, u".venv"_s, u"venv"_s, u"__pycache__"_s, u".idea"_s, u".vscode"_s, u"DerivedData"_s,
        u"Pods"_s, u"target"_s, u"vendor"_s, u".terraform"_s, u".cache"_s };
    return names;
}

bool isSecretStoreName(const QString &fileName)
{
    const QString name = fileName.toLower();
    return name.startsWith(u"credentials"_s) || name.startsWith(u"secret"_s) || name.startsWith(u"service-account"_s);
}

QString truncated(const QString &text, qsizetype limit)
{
    return text::characterCount(text) <= limit ? text : cut(text, limit);
}

namespace detail {

int openFound(int root, const FoundFile &found, qint64 allowance)
{
    const QList<QByteArray> parts = found.relativeBytes.split('/');
    Descriptor folder;
    int current = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder.reset(
            ::openat(current, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        if (folder.get() < 0)
            return -1;
        current = folder.get();
    }
    // Non-blocking, so that a FIFO put in the file's place cannot hold the scan at the open.
    Descriptor file(
        ::openat(current, parts.last().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || quint64(info.st_dev) != found.device || quint64(info.st_ino) != found.inode || info.st_size > allowance)
        return -1;
    return file.release();
}

} // namespace detail

QCoro::Task<Result> scan(TaskContext context, QByteArray bookmark)
{
    context.checkCancellation();
    // A worker of its own per scan: scans are rare, and the thread ends with the call.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.folder-scan"_s);
    co_return co_await async::runOn(*executor, context,
        [bookmark](TaskContext worker) -> QCoro::Task<Result> { co_return scanHere(worker, bookmark); });
}

} // namespace ContextFolderScanner

} // namespace velmora
