#pragma once

#include "Models/ImportedContextFile.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velmora {

// Why an attached folder could not be read.
class ContextFolderScanError final : public Error
{
public:
    explicit ContextFolderScanError(const QString &reason);
    QString userMessage() const override { return message(); }
};

// Turns an attached folder into a bounded list of context files: a walk that skips hidden
// entries, symbolic links and build or tool folders, takes the files the context importer reads,
// nearest the top first, and reads them one at a time within fixed file, byte and character
// budgets, dropping files whose text repeats an earlier one. Keeps nothing between scans.
namespace ContextFolderScanner {

struct Result
{
    // Named with their paths below the folder ("docs/plan.md"), in scan order.
    QList<ImportedContextFile> files;
    // Paths below the folder of the readable files left out (budgets, failures, repeats).
    QStringList skipped;
};

inline constexpr int kMaximumEntries = 2'000;
inline constexpr int kMaximumCandidates = 400;
inline constexpr int kMaximumFiles = 40;
inline constexpr qint64 kMaximumFileBytes = 2'097'152;
inline constexpr qint64 kMaximumFolderBytes = 8'388'608;
inline constexpr qsizetype kMaximumFolderCharacters = 240'000;
inline constexpr qsizetype kMaximumFileCharacters = 40'000;

// Folder names the walk never enters.
const QStringList &ignoredDirectories();

// The first characters of `text` that fit `limit` with the truncation marker at their end.
QString truncated(const QString &text, qsizetype limit);

// Scans the folder at `path` on a worker thread and comes back to the caller's. Throws
// ContextFolderScanError when the folder cannot be read, CancellationError when cancelled.
QCoro::Task<Result> scan(TaskContext context, QString path);

} // namespace ContextFolderScanner

} // namespace velmora
