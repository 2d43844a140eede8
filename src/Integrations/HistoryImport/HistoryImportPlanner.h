#pragma once

#include "Context/AIDialogImport.h"
#include "Models/HistoryImport/HistoryImportCandidate.h"
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace velmora::HistoryImportPlanner {

// The caps of one run.
struct Limits
{
    qint64 maxFiles = 5000;
    qint64 maxBytes = 402'653'184; // 384 MiB of text
};

// What one run has read so far. Spent once the file cap is reached or the text cap refused a file.
struct Budget
{
    Limits limits;
    qint64 fileCount = 0;
    qint64 byteCount = 0;
    bool textLimitHit = false;

    bool spent() const { return fileCount >= limits.maxFiles || textLimitHit; }
    // The bytes of text the run may still deliver.
    qint64 room() const { return std::max<qint64>(0, limits.maxBytes - byteCount); }
    // Counts a file of `size` bytes when both caps allow it; a refusal by the text cap is kept.
    bool admit(qint64 size);
    // The reason of the last skipped entry, "the rest", of a spent run.
    QString restReason() const;
};

// One line of the skipped list: a file, or a group, and why it was left out.
struct SkippedFile
{
    QUuid id = QUuid::createUuid();
    QString name;
    QString reason;

    bool operator==(const SkippedFile &) const = default;
};

// One collected file: its name, its lower-case extension ("txt" for extracted text) and bytes.
struct Document
{
    QString name;
    QString fileExtension;
    QByteArray data;
};

// What walking the dropped items found, before any of it is read as a transcript.
struct Collection
{
    QList<Document> documents;
    QList<SkippedFile> skipped;
    Budget budget;
};

// Walks the dropped files, folders and zips (and zips in them, one level deep) in order. Links
// are never followed, only regular files are read, and never past the size they were admitted
// with; document text is extracted from memory, never through a named temporary file.
Collection collect(const QStringList &paths, const Limits &limits);

// A planned import: the meetings and chats found, and every file left out with its reason.
struct Plan
{
    QList<HistoryImportCandidate> candidates;
    QList<AIDialogImport::Conversation> conversations;
    QList<SkippedFile> skipped;
    qint64 scannedFileCount = 0; // documents collected, each file from a zip counted

    bool operator==(const Plan &) const = default;
};

// Reads the collected documents as chat exports, account CSV exports or transcripts of `tool`,
// several at once on the reading threads and the calling one, and keeps what they hold in their
// order; each one's bytes are released once read. `cancelled` is asked before each document in
// turn and every few thousand lines of a transcript being parsed, one question at a time (from
// any of those threads), and a cancelled run keeps what the documents before it held. A text file
// of more than a million lines, or past four million in the run, is left out with its reason, and
// so is a chat export of more than 250,000 messages or 12,000,000 JSON values, or past a million
// messages in the run (counted from its bytes before it is read); so is a line timed past the
// year 9999 from its meeting's start. Conversations already archived (by
// id) are counted, not kept; a meeting found twice (the same service id, or the same title within
// two hours) is kept once.
Plan read(Collection collection, const HistoryImportSource &tool, const QSet<QString> &existingConversationIDs,
    const std::function<bool()> &cancelled = {});

// collect() and read() at once, as a run does them: each document is read while the walk goes on.
// `cancelled` is also asked before each walked entry and between the slices of a large zip
// member; the walk ends at the first "yes".
Plan walkAndRead(const QStringList &paths, const HistoryImportSource &tool,
    const QSet<QString> &existingConversationIDs, const Limits &limits, const std::function<bool()> &cancelled = {});

// Walks and reads the dropped items on the planner's worker thread, off the caller's; the plan of
// a cancelled run is not handed back (the awaiting task throws CancellationError). The walk and
// the reading stop at the first entry, or the first few thousand lines of a transcript, after the
// cancellation, so a cancelled run holds the worker no longer than that; what a run keeps is never
// written anywhere.
QCoro::Task<Plan> plan(TaskContext context, QList<QUrl> urls, HistoryImportSource tool,
    QSet<QString> existingConversationIDs, Limits limits);

// The meeting's start written in a file name (without its extension): a recorder's
// "GMT20240305-143000", a day ("2024-03-05", "2024_03_05", "March 5, 2024") with or without a
// time after it ("14.30", "9h05"). The flag is true when only the day is known.
std::optional<std::pair<QDateTime, bool>> dateFromFileName(const QString &name);
// The file name without its dates, times and recorder words; the name itself when nothing is left.
QString titleFromFileName(const QString &name);

} // namespace velmora::HistoryImportPlanner
