#pragma once

#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace velmora::TranscriptExporter {

// The transcript as plain text: the title ("Meeting transcript" when blank), the date line, a
// blank line, then one "HH:mm:ss  Label: text" line per line that has words, in `timeZone`.
QString plainText(
    const QString &title, const QDateTime &date, const QList<TranscriptEntry> &entries, const QTimeZone &timeZone);

// A file name safe on every file system: the title with separators and reserved characters
// turned into dashes ("transcript" when nothing is left), the day and ".txt".
QString suggestedFilename(const QString &title, const QDateTime &date);

} // namespace velmora::TranscriptExporter
