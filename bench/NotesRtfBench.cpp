// The notes' stored form is rewritten whole on every keystroke: writing and reading the RTF of a
// long meeting's formatted notes (the goal: a write well under a frame, 16 ms, at 5,000 words).
#include "Models/NotesRtf.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

NotesRtf::Document longNotes(int words)
{
    NotesRtf::Document notes;
    const QString text[] = { u"Budget"_s, u"owner"_s, u"Ана"_s, u"review"_s, u"launch"_s, u"€"_s, u"Friday"_s };
    for (int word = 0; word < words; ++word) {
        if (word % 12 == 0) {
            NotesRtf::Paragraph paragraph;
            if (word % 60 == 0)
                paragraph.headingLevel = 2;
            else if (word % 36 == 0)
                paragraph = NotesRtf::Paragraph { {}, 0, NotesRtf::ListStyle::bullet, 1 };
            notes.paragraphs.append(paragraph);
        }
        const NotesRtf::CharFormat format { .bold = word % 7 == 0, .italic = word % 11 == 0 };
        notes.append(text[word % 7] + u' ', format);
    }
    return notes;
}

void BM_WriteNotes(benchmark::State &state)
{
    const NotesRtf::Document notes = longNotes(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(NotesRtf::write(notes));
}
BENCHMARK(BM_WriteNotes)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ReadNotes(benchmark::State &state)
{
    const QByteArray rtf = NotesRtf::write(longNotes(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(NotesRtf::read(rtf));
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
BENCHMARK(BM_ReadNotes)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
