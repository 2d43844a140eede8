// The notes service's account CSV reader over any text: every table row it keeps has a cell with
// something in it and survives being written back quoted; every row it uses has a title, a
// summary or a transcript; and each such row becomes one meeting.
#include "FuzzSupport.h"

#include "Models/HistoryImport/GranolaCSVExport.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QString quoted(const QList<QStringList> &table)
{
    QStringList lines;
    for (const QStringList &row : table) {
        QStringList cells;
        for (const QString &cell : row)
            cells.append(u'"' + QString(cell).replace(u"\""_s, u"\"\""_s) + u'"');
        lines.append(cells.join(u','));
    }
    return lines.join(u"\r\n"_s);
}

void readTable(const QByteArray &bytes)
{
    const QList<QStringList> table = GranolaCSVExport::parse(QString::fromUtf8(bytes));
    for (const QStringList &row : table)
        fuzz::require(std::any_of(row.begin(), row.end(), [](const QString &cell) { return !cell.isEmpty(); }),
            "a row of empty cells");
    fuzz::require(GranolaCSVExport::parse(quoted(table)) == table, "a table that does not survive quoting");
}

void readRows(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    GranolaCSVExport::looksLikeExport(text);
    const QList<GranolaCSVExport::Row> rows = GranolaCSVExport::rows(text);
    for (const GranolaCSVExport::Row &row : rows)
        fuzz::require(!row.title.isEmpty() || row.summary || row.transcript, "a row with nothing to import");
    const QList<HistoryImportCandidate> candidates = GranolaCSVExport::candidates(text, u"export.csv"_s);
    fuzz::require(candidates.size() == rows.size(), "a row that is not one meeting");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { readTable, readRows };
    return fuzz::pickReader(data, size, readers);
}
