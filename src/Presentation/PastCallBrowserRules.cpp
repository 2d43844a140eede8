/*
 * Decides what a browser of past calls shows: which call, the wording of its lines, and the state
 * of the bar for picking lines. excerptBar() gathers that bar from attachLabel(), pickedLabel()
 * and afterSelectAll(), so its titles and flags come from one set of picks. Picks are compared as
 * sets of line ids, which makes their order irrelevant.
 */
#include "Presentation/PastCallBrowserRules.h"

#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::PastCallBrowser {

std::optional<QUuid> shownCall(const QList<QUuid> &listed, const std::optional<QUuid> &selected)
{
    if (listed.isEmpty())
        return std::nullopt;
    // A selected id can outlast its call, for instance when the list changes; it then falls
    // through to the first one listed.
    if (selected && listed.contains(*selected))
        return selected;
    return listed.first();
}

QString displayText(const SavedSession &call, const TranscriptEntry &entry)
{
    if (call.polishedLines) {
        // The key must be spelled exactly as the polished lines were stored, hence the shared
        // uuidString() helper; a mismatch would quietly show the line's own text.
        const auto polished = call.polishedLines->constFind(json::uuidString(entry.id()));
        if (polished != call.polishedLines->constEnd())
            return *polished;
    }
    return entry.text();
}

QString speakerLabel(const TranscriptEntry &entry)
{
    return entry.attributionLabel().value_or(u"Speaker"_s);
}

QString asSaidTooltip(const QString &shownText, const TranscriptEntry &entry)
{
    return shownText == entry.text() ? QString() : u"As said: "_s + entry.text();
}

QString checkboxLabel(const TranscriptEntry &entry)
{
    // Trimmed before counting, so blanks at the ends don't use up the 80 characters. A longer text
    // ends up as 80 characters plus the ellipsis.
    QString excerpt = text::trimmed(entry.text());
    if (text::characterCount(excerpt) > 80)
        excerpt = text::prefixCharacters(excerpt, 80) + u"\u2026"_s;
    return u"Include transcript excerpt from "_s + speakerLabel(entry) + u": "_s + excerpt;
}

ModeButtonTexts modeButton(bool hasAttachedLines)
{
    if (hasAttachedLines)
        return { u"Edit excerpt\u2026"_s, u"Change which transcript lines are used as AI context"_s,
            u"Edit the transcript excerpt used as context"_s };
    return { u"Select excerpts\u2026"_s, u"Choose specific transcript lines to use as AI context"_s,
        u"Select transcript excerpts for context"_s };
}

QString attachLabel(qsizetype count, bool alreadyExcerpted, bool replacingWholeCall)
{
    if (count < 1)
        return u"Attach selected"_s;
    // Replacing a whole call is tested first and wins over an existing excerpt: 3 picks read
    // "Narrow to 3 lines", "Update to 3 lines" or "Attach 3 lines".
    const QString prefix = replacingWholeCall ? u"Narrow to "_s : alreadyExcerpted ? u"Update to "_s : u"Attach "_s;
    return prefix + QString::number(count) + (count == 1 ? u" line"_s : u" lines"_s);
}

QString pickedLabel(qsizetype count, qsizetype total)
{
    return QString::number(count) + u" of "_s + QString::number(total) + (total == 1 ? u" line"_s : u" lines"_s);
}

QSet<QUuid> afterSelectAll(const QList<QUuid> &lineIDs, const QSet<QUuid> &picked)
{
    const QSet<QUuid> all(lineIDs.cbegin(), lineIDs.cend());
    // The sets, not their sizes: picks left over from another version of the call are no lines.
    return picked == all ? QSet<QUuid>() : all;
}

bool picksMatchAttachment(const std::optional<QList<QUuid>> &attachedLines, const QSet<QUuid> &picked)
{
    // No excerpt never matches, not even an empty set of picks, because the optional is tested
    // first.
    return attachedLines && QSet<QUuid>(attachedLines->cbegin(), attachedLines->cend()) == picked;
}

ExcerptBar excerptBar(const QString &callTitle, const QList<QUuid> &lineIDs, const QSet<QUuid> &picked, bool attached,
    const std::optional<QList<QUuid>> &attachedLines, bool fits)
{
    ExcerptBar bar;
    // Attached without a line list means the call is attached whole, so attaching picks would
    // narrow it.
    const bool replacingWholeCall = attached && !attachedLines;
    bar.wholeCallNote = replacingWholeCall;
    // With nothing picked `fits` is ignored, so an empty selection is never reported as too large.
    const bool pickedFit = picked.isEmpty() || fits;
    bar.tooLarge = !pickedFit;
    bar.picked = pickedLabel(picked.size(), lineIDs.size());
    // An empty result from afterSelectAll() means every line is picked, except for a call without
    // lines, where it is empty as well. The first test keeps the button at "Select all" there.
    bar.selectAllClears = !lineIDs.isEmpty() && afterSelectAll(lineIDs, picked).isEmpty();
    bar.selectAllTitle = bar.selectAllClears ? u"Clear all"_s : u"Select all"_s;
    bar.selectAllAccessibleName
        = bar.selectAllClears ? u"Clear every selected transcript line"_s : u"Select every line of "_s + callTitle;
    bar.attachTitle = attachLabel(picked.size(), attachedLines.has_value(), replacingWholeCall);
    bar.attachEnabled = pickedFit && !picked.isEmpty();
    // Built from the visible title so both name the same action, as in "Attach 2 lines from
    // Standup for AI context".
    bar.attachAccessibleName = bar.attachTitle + u" from "_s + callTitle + u" for AI context"_s;
    return bar;
}

} // namespace velmora::PastCallBrowser
