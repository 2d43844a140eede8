#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

class TranscriptEntry;
struct SavedSession;

// The past-call browser's transcript: read, or with a checkbox on every line to pick an excerpt.
enum class PastCallTranscriptMode { reading, selectingExcerpts };

// The texts and states of the past-call browser, decided without a window.
namespace PastCallBrowser {

// The call the detail shows: the selected id when it is listed, else the first listed call; none
// for an empty list.
std::optional<QUuid> shownCall(const QList<QUuid> &listed, const std::optional<QUuid> &selected);

// A line's text as the browser shows it: its polished wording, stored under the line's id as
// upper-case UUID text, else its own text.
QString displayText(const SavedSession &call, const TranscriptEntry &entry);
// Who spoke a line: its attribution, else "Speaker".
QString speakerLabel(const TranscriptEntry &entry);
// "As said: " and the line as transcribed, when the shown text differs from it; else empty.
QString asSaidTooltip(const QString &shownText, const TranscriptEntry &entry);
// What a line's checkbox announces: the speaker and the transcribed text, trimmed and cut to 80
// characters with "…".
QString checkboxLabel(const TranscriptEntry &entry);

// The button that opens the picking: its title, help text and accessible name.
struct ModeButtonTexts
{
    QString title;
    QString help;
    QString accessibleName;
};
ModeButtonTexts modeButton(bool hasAttachedLines);

// "Attach selected", or "Attach N line(s)", "Update to N line(s)", "Narrow to N line(s)".
QString attachLabel(qsizetype count, bool alreadyExcerpted, bool replacingWholeCall);
// "N of M line(s)": the plural follows the total.
QString pickedLabel(qsizetype count, qsizetype total);

// Everything the excerpt bar shows for one call and its picks.
struct ExcerptBar
{
    bool wholeCallNote = false; // "The whole call is currently attached…"
    bool tooLarge = false; // the picks do not fit the budget
    QString picked; // the count line
    bool selectAllClears = false; // every line is picked: the button clears
    QString selectAllTitle;
    QString selectAllAccessibleName;
    QString attachTitle;
    bool attachEnabled = false;
    QString attachAccessibleName;

    bool operator==(const ExcerptBar &) const = default;
};
// `attached`: some context file comes from this call; `attachedLines`: its excerpt, none when
// the call is attached whole or not at all; `fits`: the picks fit the budget (when any).
ExcerptBar excerptBar(const QString &callTitle, const QList<QUuid> &lineIDs, const QSet<QUuid> &picked, bool attached,
    const std::optional<QList<QUuid>> &attachedLines, bool fits);
// Select all picks every line of the call; when all are picked already, it clears.
QSet<QUuid> afterSelectAll(const QList<QUuid> &lineIDs, const QSet<QUuid> &picked);
// Attaching picks equal to the attached excerpt changes nothing and still closes the bar.
bool picksMatchAttachment(const std::optional<QList<QUuid>> &attachedLines, const QSet<QUuid> &picked);

inline const QString tooLargeText
    = QStringLiteral("This excerpt is too large for reliable AI context. Select fewer lines.");

} // namespace PastCallBrowser

} // namespace velmora
