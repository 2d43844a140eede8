#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The copilot header's tracker button and share menu: which entries show, in which order, with
// which texts, icons and enabled states, and the titles of the table files.
namespace AnswerExportMenu {

// What the two controls are chosen from.
struct Inputs
{
    bool streaming = false;
    bool hasContent = false;
    bool canExportAnswer = false;
    // The last structured result is a task list with at least one item.
    bool hasTasks = false;
    // A connected, unmuted tracker can take the tasks.
    bool hasWritebackTarget = false;
    // The grant covers Docs, and "google.scopeVersion".
    bool googleHasDocsScope = false;
    qint64 googleScopeVersion = 0;
    // The summaries of the spreadsheet proposals, in order.
    QStringList spreadsheetProposals;
    qsizetype tableCount = 0;
    std::optional<QString> lastCreatedSpreadsheetTitle;
    // The connector manager is there and can create a Notion page.
    bool canExportToNotion = false;
    // A Word export, or any other export, runs.
    bool exportingDOCX = false;
    bool exportingElsewhere = false;

    friend bool operator==(const Inputs &, const Inputs &) = default;
};

enum class Action {
    copyDialog,
    divider,
    wordFile,
    sendTasks,
    googleDoc,
    spreadsheet,
    tableCSV,
    tableJSON,
    tableXLSX,
    undoSpreadsheet,
    notionPage,
};

struct Entry
{
    Action action = Action::copyDialog;
    QString text;
    // The symbol name of the entry's icon.
    QString icon;
    bool enabled = true;
    // The proposal's or the table's position for the entries that stand for one.
    qsizetype index = 0;

    friend bool operator==(const Entry &, const Entry &) = default;
};

struct Model
{
    bool trackerButtonShown = false;
    bool menuShown = false;
    // Off, with a spinner for its label, while an export runs.
    bool menuEnabled = true;
    bool showsSpinner = false;
    QList<Entry> entries;
};

Model model(const Inputs &inputs);

// "Table" when the answer holds one table, else "Table " and the position from 1.
QString tableName(qsizetype index, qsizetype count);
// The extension of a table entry: "csv", "json" or "xlsx" (empty for other entries).
QString tableExtension(Action action);
// The dialog's title, then " (2)" from the second table on.
QString tableFileTitle(const QString &meetingTitle, const QDateTime &sessionDate, qsizetype index);

// The controls' fixed texts.
QString trackerButtonAccessibleName();
QString trackerButtonToolTip();
QString menuAccessibleName();
QString menuToolTip();
QString wordSaveTitle();
QString wordSaveMessage();
QString tableSaveTitle();
QString saveConfirmLabel();
// The failure prefixes the store's error line shows before the reason.
QString wordExportFailed(const QString &reason);
QString tableExportFailed(const QString &reason);

} // namespace AnswerExportMenu

} // namespace velmora
