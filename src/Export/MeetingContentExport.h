#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Documents made from a call's content for the user to keep.
namespace velmora::MeetingContentExport {

// The notes as Markdown: a "# <title> — Notes" heading ("# Notes" for a blank title), the date in
// `locale`'s medium date and short time style in italics, a blank line, then the trimmed notes or
// "_No notes for this meeting._"; every line ends with a line feed.
QString notesMarkdown(
    const QString &plainText, const QString &title, const QDateTime &date, const QLocale &locale = QLocale());

// A file-name stem of the heading: lower case, every run outside a-z, 0-9 and "-" one "-", no "-"
// at either end; the lower-cased suffix when nothing is left.
QString suggestedFilename(const QString &title, const QString &suffix);

} // namespace velmora::MeetingContentExport
