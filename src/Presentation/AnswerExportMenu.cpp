/*
 * Builds the share menu as data: model() turns a snapshot of inputs into visibility flags and an
 * ordered list of entries, without carrying out any export. Each entry names its action and, for
 * proposals and tables, a position through which the caller finds the item it stands for. The
 * other functions supply file titles, extensions and fixed texts for the steps that follow a
 * choice.
 */
#include "AnswerExportMenu.h"

#include "Export/AssistantAnswerTitle.h"

using namespace Qt::StringLiterals;

namespace velmora::AnswerExportMenu {

namespace {

// Docs writes need the grant of this scope version or later.
constexpr qint64 docsScopeVersion = 8;

} // namespace

Model model(const Inputs &in)
{
    Model model;
    // The button depends on the tasks and the stream alone; the menu's own task entry below also
    // asks for a connected target.
    model.trackerButtonShown = in.hasTasks && !in.streaming;
    model.menuShown = in.hasContent || in.canExportAnswer;
    // Either kind of export disables the whole menu, so a second one cannot be started from it
    // meanwhile.
    model.showsSpinner = in.exportingDOCX || in.exportingElsewhere;
    model.menuEnabled = !model.showsSpinner;

    QList<Entry> &entries = model.entries;
    entries.append({ Action::copyDialog, u"Copy whole dialog"_s, u"doc.on.doc.fill"_s, !in.streaming });
    // Without an exportable answer the menu holds the copy entry alone, with no divider trailing
    // after it. Proposals, tables and the undo entry are left out as well, even when the inputs
    // list some.
    if (!in.canExportAnswer)
        return model;
    entries.append({ Action::divider, {}, {} });
    entries.append({ Action::wordFile, u"Word document (.docx)"_s, u"arrow.down.doc"_s });
    if (in.hasTasks && in.hasWritebackTarget)
        entries.append({ Action::sendTasks, u"Send tasks to a tracker…"_s, u"arrow.up.forward.app"_s });
    // Both conditions must hold: a grant that covers Docs but carries version 7 still hides the
    // entry.
    if (in.googleHasDocsScope && in.googleScopeVersion >= docsScopeVersion)
        entries.append({ Action::googleDoc, u"Google Docs"_s, u"doc.text"_s });
    // The index is the position in spreadsheetProposals, not in the menu. It identifies the
    // proposal even when two summaries read the same.
    for (qsizetype i = 0; i < in.spreadsheetProposals.size(); ++i)
        entries.append({ Action::spreadsheet, in.spreadsheetProposals.at(i), u"tablecells"_s, true, i });
    // Each table adds three neighbouring entries that share one index. With two tables the first
    // group reads "Table 1 as CSV", "Table 1 as JSON", "Table 1 as Excel", all with index 0.
    for (qsizetype i = 0; i < in.tableCount; ++i) {
        const QString name = tableName(i, in.tableCount);
        entries.append({ Action::tableCSV, u"%1 as CSV"_s.arg(name), u"tablecells"_s, true, i });
        entries.append({ Action::tableJSON, u"%1 as JSON"_s.arg(name), u"curlybraces"_s, true, i });
        entries.append({ Action::tableXLSX, u"%1 as Excel"_s.arg(name), u"tablecells.badge.ellipsis"_s, true, i });
    }
    if (in.lastCreatedSpreadsheetTitle)
        entries.append({ Action::undoSpreadsheet, u"Move “%1” to Trash"_s.arg(*in.lastCreatedSpreadsheetTitle),
            u"arrow.uturn.backward"_s });
    if (in.canExportToNotion)
        entries.append({ Action::notionPage, u"Notion page"_s, u"n.square"_s });
    return model;
}

QString tableName(qsizetype index, qsizetype count)
{
    // Positions count from 0 and labels from 1, so index 1 of 3 gives "Table 2".
    return count == 1 ? u"Table"_s : u"Table %1"_s.arg(index + 1);
}

QString tableExtension(Action action)
{
    switch (action) {
    case Action::tableCSV:
        return u"csv"_s;
    case Action::tableJSON:
        return u"json"_s;
    case Action::tableXLSX:
        return u"xlsx"_s;
    default:
        return {};
    }
}

QString tableFileTitle(const QString &meetingTitle, const QDateTime &sessionDate, qsizetype index)
{
    const QString title = AssistantAnswerTitle::forDialog(meetingTitle, sessionDate);
    return index == 0 ? title : u"%1 (%2)"_s.arg(title).arg(index + 1);
}

QString trackerButtonAccessibleName()
{
    return u"Send tasks to a tracker"_s;
}

QString trackerButtonToolTip()
{
    return u"Create these tasks in Linear, Jira, or Asana"_s;
}

QString menuAccessibleName()
{
    return u"Share answer"_s;
}

QString menuToolTip()
{
    return u"Copy this answer, or export it — with its prompt and ridav uzivu — to Word, Google Docs, or Notion"_s;
}

QString wordSaveTitle()
{
    return u"Export assistant answer"_s;
}

QString wordSaveMessage()
{
    return u"Save the answer, its original prompt, the ridav uzivu, and an LLM-created title as a Word document."_s;
}

QString tableSaveTitle()
{
    return u"Export table"_s;
}

QString saveConfirmLabel()
{
    return u"Export"_s;
}

QString wordExportFailed(const QString &reason)
{
    return u"Word export failed: "_s + reason;
}

QString tableExportFailed(const QString &reason)
{
    return u"Table export failed: "_s + reason;
}

} // namespace velmora::AnswerExportMenu
