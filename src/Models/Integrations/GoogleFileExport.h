#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// One markdown table of an answer: a header and body rows with as many cells as the header.
struct GoogleFileExportTable
{
    QStringList header;
    QList<QStringList> rows;

    friend bool operator==(const GoogleFileExportTable &, const GoogleFileExportTable &) = default;
};

// A change in the user's Drive offered for confirmation; only `createSpreadsheet` is carried out.
struct GoogleFileExportProposal
{
    enum class Kind {
        createSpreadsheet,
        createDocument,
        updateSpreadsheet,
        deleteFile,
    };

    Kind kind = Kind::createSpreadsheet;
    QString title;
    GoogleFileExportTable table; // createSpreadsheet, updateSpreadsheet
    QString body; // createDocument
    QString fileID; // updateSpreadsheet, deleteFile
    QString reason; // deleteFile
    // Its place among the proposals of one answer: two tables whose titles cut to the same 120
    // characters have the same summary but stay two proposals.
    qsizetype index = 0;

    static GoogleFileExportProposal createSpreadsheet(QString title, GoogleFileExportTable table);
    static GoogleFileExportProposal createDocument(QString title, QString body);
    static GoogleFileExportProposal updateSpreadsheet(QString fileID, QString title, GoogleFileExportTable table);
    static GoogleFileExportProposal deleteFile(QString fileID, QString title, QString reason);

    // The confirmation text.
    QString summary() const;
    // The place and the confirmation text: distinct for every proposal of an answer.
    QString id() const { return QString::number(index) + u' ' + summary(); }

    friend bool operator==(const GoogleFileExportProposal &, const GoogleFileExportProposal &) = default;
};

// Finding the tables of an answer's markdown and turning them into spreadsheet proposals.
namespace GoogleFileExport {

using Table = GoogleFileExportTable;
using Proposal = GoogleFileExportProposal;

// The cells of one table line, or none for a line that is not one.
std::optional<QStringList> cells(const QString &line);
// A separator row under a header of `columns` cells ("---", ":-:", "- -").
bool isSeparator(const QStringList &cells, qsizetype columns);
// Every table with at least two body rows, in text order.
QList<Table> tables(const QString &markdown);
// One spreadsheet proposal per table, titled from `title` (numbered from the second table on).
QList<Proposal> proposals(const QString &answer, const QString &title);

} // namespace GoogleFileExport

} // namespace velmora
