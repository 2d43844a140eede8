#pragma once

#include "Models/AI/LiveSummaryBriefing.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

// Documents made from a call's content for the user to keep.
namespace velmora::MeetingContentExport {

// The notes as Markdown: a "# <title> — Notes" heading ("# Notes" for a blank title), the date in
// `locale`'s medium date and short time style in italics, a blank line, then the trimmed notes or
// "_No notes for this meeting._"; every line ends with a line feed.
QString notesMarkdown(
    const QString &plainText, const QString &title, const QDateTime &date, const QLocale &locale = QLocale());

// The live briefing as Markdown: a "# <title> — Live Summary" heading, the date line, then the
// briefing's headline in italics and its "What changed", "Why it matters", "Next action" and
// "Coaching" sections (each entry "- text — rationale" with its quote as "  > quote" beneath), and
// the recap as "## So far" with "- **title** — gist" entries. Texts of the call go in unescaped.
// With neither a briefing nor chapters, a sentence says the summary is still to come.
QString liveSummaryMarkdown(const std::optional<LiveSummaryBriefing> &latest, const QList<LiveSummaryChapter> &recap,
    const QString &title, const QDateTime &date, const QLocale &locale = QLocale());

// A file-name stem of the heading: lower case, every run outside a-z, 0-9 and "-" one "-", no "-"
// at either end; the lower-cased suffix when nothing is left.
QString suggestedFilename(const QString &title, const QString &suffix);

// The name the save panel proposes: `suggestedName` with ".md" unless it already ends so.
QString markdownFileName(const QString &suggestedName);

// Writes the document as UTF-8 to `path` atomically, so a failed write leaves no partial file.
// None on success, else the reason.
std::optional<QString> writeMarkdown(const QString &markdown, const QString &path);

// Asks where to put a document, proposing a name; answers once with the chosen path, or none when
// the user cancelled. The caller's panel must not block the window.
using SaveLocation = std::function<void(const QString &proposedName, std::function<void(std::optional<QString>)>)>;

// Proposes markdownFileName(suggestedName) through `ask`, writes the document where the user
// chose and reports a failed write through `failed` with its reason. A cancel does nothing.
void downloadMarkdown(const QString &markdown, const QString &suggestedName, const SaveLocation &ask,
    std::function<void(const QString &reason)> failed);

} // namespace velmora::MeetingContentExport
