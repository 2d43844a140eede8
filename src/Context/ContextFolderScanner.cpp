#include "ContextFolderScanner.h"

#include "Context/ContextImporter.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

ContextFolderScanError::ContextFolderScanError(const QString &reason)
    : Error(u"Could not read the folder: "_s + reason)
{ }

namespace ContextFolderScanner {

namespace {

struct Candidate
{
    int depth = 0;
    QString relativePath;
    qint64 byteCount = 0;
    QString path;
};

bool isReadableKind(const QFileInfo &info)
{
    const QString extension = info.suffix().toLower();
    if (extension.isEmpty())
        return ContextImporter::supportedExtensionlessNames().contains(info.fileName().toLower());
    return ContextImporter::supportedExtensions().contains(extension);
}

// Stable across runs (FNV-1a over the UTF-8 bytes), unlike the per-process seeded hashes.
quint64 fingerprint(const QString &text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        hash ^= quint64(quint8(byte));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Files nearest the top first, then in the order a file manager lists them (case ignored,
// digit runs by value). Symbolic links are never followed.
QList<Candidate> collect(const TaskContext &context, const QString &root)
{
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    QList<Candidate> candidates;
    QList<QString> pending { root };
    int examined = 0;
    while (!pending.isEmpty()) {
        const QString folder = pending.takeFirst();
        QDir dir(folder);
        const QFileInfoList entries
            = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name | QDir::DirsLast);
        for (const QFileInfo &entry : entries) {
            context.checkCancellation();
            if (++examined > kMaximumEntries)
                return candidates;
            if (entry.isSymLink() || entry.fileName().startsWith(u'.'))
                continue;
            if (entry.isDir()) {
                if (!ignoredDirectories().contains(entry.fileName()))
                    pending.append(entry.absoluteFilePath());
                continue;
            }
            if (!entry.isFile() || !entry.isReadable() || !isReadableKind(entry))
                continue;
            const QString resolved = entry.canonicalFilePath();
            if (!resolved.startsWith(prefix) || resolved.size() == prefix.size())
                continue;
            const QString relative = resolved.mid(prefix.size());
            candidates.append({ int(relative.count(u'/')) + 1, relative, std::max<qint64>(entry.size(), 0), resolved });
            if (candidates.size() >= kMaximumCandidates)
                return candidates;
        }
    }
    return candidates;
}

Result scanHere(const TaskContext &context, const QString &path)
{
    context.checkCancellation();
    const QFileInfo folder(path);
    if (!folder.isDir() || !folder.isReadable())
        throw ContextFolderScanError(u"could not enumerate contents"_s);
    const QString root = folder.canonicalFilePath();
    QList<Candidate> candidates = collect(context, root);

    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(candidates.begin(), candidates.end(), [&collator](const Candidate &a, const Candidate &b) {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return collator.compare(a.relativePath, b.relativePath) < 0;
    });

    Result result;
    qsizetype charactersLeft = kMaximumFolderCharacters;
    qint64 bytesLeft = kMaximumFolderBytes;
    QSet<quint64> seen;
    for (const Candidate &candidate : std::as_const(candidates)) {
        context.checkCancellation();
        if (result.files.size() >= kMaximumFiles || charactersLeft <= 0 || bytesLeft <= 0
            || candidate.byteCount > std::min(bytesLeft, kMaximumFileBytes)) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        bytesLeft -= candidate.byteCount;
        QString text;
        try {
            text = ContextImporter::extractText(candidate.path).trimmed();
        } catch (const Error &) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        if (text.isEmpty()) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        text = truncated(text, std::min(kMaximumFileCharacters, charactersLeft));
        if (seen.contains(fingerprint(text))) {
            result.skipped.append(candidate.relativePath);
            continue;
        }
        seen.insert(fingerprint(text));
        charactersLeft -= text.size();
        result.files.append(ImportedContextFile { .id = QUuid::createUuid(),
            .name = candidate.relativePath,
            .text = text,
            .origin = ImportedContextOrigin::local });
    }
    return result;
}

} // namespace

const QStringList &ignoredDirectories()
{
    static const QStringList names { u".git"_s, u".svn"_s, u"node_modules"_s, u".build"_s, u"build"_s, u"dist"_s,
        u"out"_s, u".next"_s, u".venv"_s, u"venv"_s, u"__pycache__"_s, u".idea"_s, u".vscode"_s, u"DerivedData"_s,
        u"Pods"_s, u"target"_s, u"vendor"_s, u".terraform"_s, u".cache"_s };
    return names;
}

QString truncated(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    static const QString marker = u"\n… (truncated)"_s;
    const qsizetype kept = std::max<qsizetype>(limit - marker.size(), 0);
    return text.left(kept) + marker.left(limit - kept);
}

QCoro::Task<Result> scan(TaskContext context, QString path)
{
    context.checkCancellation();
    auto executor = std::make_unique<SerialExecutor>(u"velmora.folder-scan"_s);
    co_return co_await async::runOn(
        *executor, context, [path](TaskContext worker) -> QCoro::Task<Result> { co_return scanHere(worker, path); });
}

} // namespace ContextFolderScanner

} // namespace velmora
