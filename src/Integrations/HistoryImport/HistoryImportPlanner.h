#pragma once

#include <QDateTime>
#include <QString>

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
    // Counts a file of `size` bytes when both caps allow it; a refusal by the text cap is kept.
    bool admit(qint64 size);
    // The reason of the last skipped entry, "the rest", of a spent run.
    QString restReason() const;
};

// The meeting's start written in a file name (without its extension): a recorder's
// "GMT20240305-143000", a day ("2024-03-05", "2024_03_05", "March 5, 2024") with or without a
// time after it ("14.30", "9h05"). The flag is true when only the day is known.
std::optional<std::pair<QDateTime, bool>> dateFromFileName(const QString &name);
// The file name without its dates, times and recorder words; the name itself when nothing is left.
QString titleFromFileName(const QString &name);

} // namespace velmora::HistoryImportPlanner
