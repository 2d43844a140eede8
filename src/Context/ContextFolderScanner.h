#pragma once

#include "Models/ImportedContextFile.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velmora {

// Why an attached folder could not be read.
class ContextFolderScanError final : public Error
{
public:
    enum class Kind { notReadable, unresolvable };

    // "Could not read the folder: " and the reason.
    explicit ContextFolderScanError(const QString &reason);
    // The folder the bookmark named is gone, moved or replaced.
    static ContextFolderScanError unresolvable();

    Kind kind() const { return m_kind; }
    QString userMessage() const override { return message(); }

private:
    ContextFolderScanError(Kind kind, QString text);
    Kind m_kind;
};

// Turns an attached folder into a bounded list of context files: a walk that skips hidden
// entries, symbolic links and build or tool folders, takes the files the context importer reads,
// nearest the top first, and reads them one at a time within fixed file, byte and character
// budgets, dropping files whose text repeats an earlier one. The text goes to outside language
// models, so files named like secret stores are left out and secrets found in the rest are
// masked. Keeps nothing between scans.
namespace ContextFolderScanner {

struct Result
{
    // Named with their paths below the folder ("docs/plan.md"), in scan order.
    QList<ImportedContextFile> files;
    // Paths below the folder of the readable files left out (budgets, failures, repeats, secret
    // stores), in scan order.
    QStringList skipped;
};

inline constexpr int kMaximumEntries = 2'000;
inline constexpr int kMaximumCandidates = 400;
inline constexpr int kMaximumFiles = 40;
inline constexpr qint64 kMaximumFileBytes = 2'097'152;
inline constexpr qint64 kMaximumFolderBytes = 8'388'608;
inline constexpr qsizetype kMaximumFolderCharacters = 240'000;
inline constexpr qsizetype kMaximumFileCharacters = 40'000;

// Folder names the walk never enters, matched exactly.
const QSet<QString> &ignoredDirectories();

// Whether a file's name marks it as holding secrets ("credentials.json", "secrets.yaml",
// "service-account-prod.json"; letter case ignored).
bool isSecretStoreName(const QString &fileName);

// The first characters of `text` that fit `limit` with the truncation marker at their end;
// counts user-perceived characters.
QString truncated(const QString &text, qsizetype limit);

// Scans the folder the bookmark names (FolderBookmark) on a worker thread and comes back to the
// caller's. Throws ContextFolderScanError when the folder cannot be reached or read,
// CancellationError when cancelled.
QCoro::Task<Result> scan(TaskContext context, QByteArray bookmark);

namespace detail {

// A file as the walk found it: the bytes of its path below the folder and its identity.
struct FoundFile
{
    QByteArray relativeBytes;
    quint64 device = 0;
    quint64 inode = 0;
};

// Opens a found file below the folder open as `root`, by the bytes it was found under, with no
// link followed anywhere in its path, and only while it is the same regular file no larger than
// `allowance` bytes: the walk and the read are apart in time. A descriptor to close, or -1.
int openFound(int root, const FoundFile &file, qint64 allowance);

} // namespace detail

} // namespace ContextFolderScanner

} // namespace velmora
