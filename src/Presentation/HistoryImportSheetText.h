#pragma once

#include "Integrations/HistoryImport/HistoryImportCoordinator.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// The texts of the history import sheet, from the coordinator's step and source.
namespace velmora::HistoryImportSheetText {

QString title(HistoryImportCoordinator::Step step, const std::optional<HistoryImportSource> &source);
QString subtitle(HistoryImportCoordinator::Step step, const std::optional<HistoryImportSource> &source);
// The header of the coordinator's step: the review counts its plan, the done step its outcome.
QString title(const HistoryImportCoordinator &coordinator);
// "Review 2 meetings", "Review 1 meetings and 1 conversations" (both plural once both are there).
QString reviewTitle(qsizetype meetings, qsizetype conversations);
// The review's main action for the selected meetings and conversations.
QString importButtonTitle(qsizetype meetings, qsizetype conversations);

// One titled group of source cards.
struct SourceGroup
{
    QString title;
    QList<HistoryImportSource> sources;
};
// The source step's four groups: notetakers, meeting platforms, chats, and anything else.
QList<SourceGroup> sourceGroups();

// The key entry's texts, and its status while a fetch runs.
QString rememberKeyLine();
QString keyUseLine();
QString fetchStatus(int fetched, const HistoryImportSource &source);

QString exportHeading(const HistoryImportSource &source);
QString verifiedLine(const HistoryImportSource &source);
// ".srt  .vtt  …": each extension after a dot, two spaces apart.
QString extensionsLine(const HistoryImportSource &source);
QString dropPrompt(qsizetype queued);
// A review row's badge: "merges into “…”", "imported before", or nothing for a new meeting.
QString badge(const HistoryImportDisposition &disposition);
// "Mar 5, 2024 10:00 · Alice, Bob · 12 lines · 30 min": date, up to three speakers, lines, minutes.
QString candidateSubtitle(const HistoryImportCandidate &candidate);
QString conversationTitle(const AIDialogImport::Conversation &conversation);
// The done step's line: "2 calls added, 1 merged into call you already had, 3 conversations archived. 4 skipped."
QString summaryLine(const HistoryImportCoordinator::Outcome &outcome);

// The review's line over its list: the date range, then what merges (apart, those whose merge
// replaces the recorded transcript), was imported before, has no date or no lines, joined with
// " · "; "Everything looks new." when none applies.
QString reviewSummary(const HistoryImportPlanner::Plan &plan,
    const QHash<QUuid, HistoryImportDisposition> &dispositions, const QSet<QUuid> &replacing = {});
// The meetings' button empties a full selection; the conversations' one empties any selection.
QString meetingsSelectTitle(qsizetype selected, qsizetype total);
QString conversationsSelectTitle(qsizetype selected);
QString conversationNote(qsizetype selected, qsizetype total);
// Rows stop there; the rest is one line, empty while every item has its row.
inline constexpr qsizetype conversationRows = 200;
inline constexpr qsizetype skippedRows = 40;
QString moreConversationsLine(qsizetype total);
QString moreSkippedLine(qsizetype total);
QString skippedLabel(qsizetype count);
QString progressLine(int done, int total);
// The done step offers the undo while the batch holds something, and History while a call came in;
// neither once the import is undone.
bool offersUndo(const HistoryImportCoordinator::Outcome &outcome);
bool offersHistory(const HistoryImportCoordinator::Outcome &outcome);

// A queued entry as the list names it, and whether it is a folder (its path ends in "/").
QString entryName(const QUrl &url);
bool isFolder(const QUrl &url);

} // namespace velmora::HistoryImportSheetText
