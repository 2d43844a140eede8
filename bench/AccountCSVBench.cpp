// Reading a 50 MB account export of the notes service, against a bare loop over its characters
// that follows the quotes and builds the cells one character at a time: what the grammar, the
// rows (columns, dates, attendees) and the meetings (each transcript parsed) cost on top.
#include "Models/HistoryImport/GranolaCSVExport.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Built on the first call and kept for the process. Each benchmark fetches it before its timed
// loop, so building the text is never measured.
const QString &exportText()
{
    static const QString text = [] {
        QString built = u"\uFEFFid,title,created_at,attendees,summary,transcript\r\n"_s;
        // Doubled quotes, a comma and a line break inside one quoted cell, so a reader that splits
        // on bare commas or newlines gets the wrong cells.
        const QString summary = u"\"Agreed the scope, \"\"phase one\"\" first.\nOwners named.\""_s;
        QString transcript = u"\""_s;
        for (int line = 0; line < 20; ++line)
            transcript += (line % 2 ? u"Bob: "_s : u"Alice Smith: "_s)
                + u"we should ship the draft on Thursday and review it again\r\n"_s;
        transcript += u"\""_s;
        // The size is checked before each row is added, so the text ends on a whole row, slightly
        // past 50 million characters. One arg(row) fills both %1 marks: row 7 starts
        // "note-7,Weekly sync 7".
        for (int row = 0; built.size() < 50'000'000; ++row)
            built += u"note-%1,Weekly sync %1,2024-06-05T10:15:30Z,\"Alice Smith; Bob\","_s.arg(row) + summary + u","_s
                + transcript + u"\r\n"_s;
        return built;
    }();
    return text;
}

void candidatesOfTheExport(benchmark::State &state)
{
    const QString &text = exportText();
    for (auto _ : state) {
        const QList<HistoryImportCandidate> found = GranolaCSVExport::candidates(text, u"export.csv"_s);
        benchmark::DoNotOptimize(found.size());
    }
    // size() counts UTF-16 units. The text is ASCII after its byte order mark, so this is close to
    // its size as a UTF-8 file, not to the memory it takes.
    state.SetBytesProcessed(state.iterations() * text.size());
}

void rowsOfTheExport(benchmark::State &state)
{
    const QString &text = exportText();
    for (auto _ : state)
        benchmark::DoNotOptimize(GranolaCSVExport::rows(text).size());
    state.SetBytesProcessed(state.iterations() * text.size());
}

void tableOfTheExport(benchmark::State &state)
{
    const QString &text = exportText();
    for (auto _ : state)
        benchmark::DoNotOptimize(GranolaCSVExport::parse(text).size());
    state.SetBytesProcessed(state.iterations() * text.size());
}

void bareCharacterLoop(benchmark::State &state)
{
    const QString &text = exportText();
    for (auto _ : state) {
        QList<QStringList> table;
        QStringList row;
        QString cell;
        bool quoted = false;
        for (const QChar c : text) {
            if (c == u'"') {
                // A doubled quote flips the flag twice and leaves it as it was, so the cell goes
                // on. The quotes themselves are never added to it.
                quoted = !quoted;
            } else if (!quoted && c == u',') {
                // Moves the finished cell into the row and leaves an empty one for the next,
                // without copying its characters.
                row.append(std::exchange(cell, QString()));
            } else if (!quoted && (c == u'\n' || c == u'\r')) {
                row.append(std::exchange(cell, QString()));
                table.append(std::exchange(row, QStringList()));
            } else {
                cell.append(c);
            }
        }
        benchmark::DoNotOptimize(table.size());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

} // namespace

// A fixed count replaces the library's own search for a long enough run, so each benchmark makes
// three passes over the text.
BENCHMARK(candidatesOfTheExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(rowsOfTheExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(tableOfTheExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bareCharacterLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
