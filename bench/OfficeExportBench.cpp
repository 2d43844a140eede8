// Exports are built whole in memory on a click. A long answer's Word package against the bare work
// it cannot avoid (reading every line's inline Markdown and storing the same bytes in a ZIP; goal
// at most 2×), and a large table's workbook against a bare XML writer of its cells plus the ZIP
// (goal at most 1.5×).
#include "Export/AnswerTableExport.h"
#include "Export/AssistantDOCXExporter.h"
#include "Export/StoredZIPWriter.h"
#include "Models/AI/MarkdownInline.h"
#include "Platform/Text/UnicodeText.h"

#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// About 2 MB of Markdown in 40,000 lines, 300 numbered lists among them.
QString longAnswer()
{
    QString answer;
    // Counts list lines rather than lists, which is why the cap below is 300 * 4.
    int lists = 0;
    for (int line = 0; line < 40'000; ++line) {
        if (line % 133 < 4 && lists < 300 * 4) {
            answer += QString::number(line % 133 + 1)
                + u". Follow up with **Dana** on the `pricing` sheet and the launch plan\n"_s;
            ++lists;
        } else if (line % 50 == 0) {
            answer += u"## Section "_s + QString::number(line / 50) + u'\n';
        } else {
            answer
                += u"The team agreed to *revisit* the budget after the **pilot** results, see [notes](https://x.example).\n"_s;
        }
    }
    return answer;
}

AssistantAnswerDocument document(const QString &answer)
{
    // The timestamp is a constant in UTC, so the document's input does not vary with the clock or
    // the time zone.
    return AssistantAnswerDocument { u"Plan"_s, u"What did we decide?"_s, answer,
        QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC), {}, {} };
}

void BM_WordExport(benchmark::State &state)
{
    const AssistantAnswerDocument answer = document(longAnswer());
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray docx = AssistantDOCXExporter::package(answer);
        // Kept outside the loop because the package is destroyed at the end of each iteration,
        // while the counter is set after the last one.
        bytes = docx.size();
        benchmark::DoNotOptimize(docx);
    }
    state.counters["docx_bytes"] = double(bytes);
}
BENCHMARK(BM_WordExport)->Unit(benchmark::kMillisecond);

void BM_WordExportBaseline(benchmark::State &state)
{
    const AssistantAnswerDocument answer = document(longAnswer());
    // Built before timing starts: the loop then pays only for splitting, inline parsing and
    // archiving, not for generating the parts.
    const QList<ZIPEntry> parts = AssistantDOCXExporter::packageParts(answer);
    for (auto _ : state) {
        qsizetype runs = 0;
        for (const QString &line : text::splitLines(answer.answer))
            runs += MarkdownInline::parse(line).size();
        // Using the sum of runs keeps the compiler from discarding the parsing as dead work.
        benchmark::DoNotOptimize(runs);
        benchmark::DoNotOptimize(StoredZIPWriter::makeArchive(parts, AssistantDOCXExporter::zipProfile));
    }
}
BENCHMARK(BM_WordExportBaseline)->Unit(benchmark::kMillisecond);

// 100,000 cells: 10 columns by 10,000 rows.
GoogleFileExportTable largeTable()
{
    GoogleFileExportTable table;
    for (int column = 0; column < 10; ++column)
        table.header.append(u"Column "_s + QString::number(column));
    // The header is the tenth thousandth row: (1 + 9,999) * 10 = 100,000 cells.
    for (int row = 0; row < 9'999; ++row) {
        QStringList cells;
        // Columns 0, 3, 6 and 9 hold digits only (row 5, column 3 gives "15"); the other six
        // contain &, < and >, which an XML writer has to escape.
        for (int column = 0; column < 10; ++column)
            cells.append(column % 3 == 0 ? QString::number(row * column) : u"Owner & <team> "_s + QString::number(row));
        table.rows.append(cells);
    }
    return table;
}

void BM_Workbook(benchmark::State &state)
{
    const GoogleFileExportTable table = largeTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(AnswerTableExport::xlsx(table, u"Table"_s));
}
BENCHMARK(BM_Workbook)->Unit(benchmark::kMillisecond);

void BM_WorkbookBaseline(benchmark::State &state)
{
    const GoogleFileExportTable table = largeTable();
    for (auto _ : state) {
        // A fresh buffer each iteration; one shared by all would keep growing and inflate the
        // later archives.
        QByteArray sheet;
        QXmlStreamWriter w(&sheet);
        w.writeStartDocument();
        w.writeStartElement(u"sheetData"_s);
        const auto row = [&w](const QStringList &cells) {
            w.writeStartElement(u"row"_s);
            for (const QString &cell : cells) {
                w.writeStartElement(u"c"_s);
                w.writeTextElement(u"t"_s, cell);
                w.writeEndElement();
            }
            w.writeEndElement();
        };
        row(table.header);
        for (const QStringList &cells : table.rows)
            row(cells);
        // Closes the still open sheetData element, so it must run before the buffer is archived.
        w.writeEndDocument();
        benchmark::DoNotOptimize(
            StoredZIPWriter::makeArchive({ { u"xl/worksheets/sheet1.xml"_s, sheet } }, AnswerTableExport::zipProfile));
    }
}
BENCHMARK(BM_WorkbookBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
