// Picking folder files for a question runs on the main thread before every ask: four full
// attached folders (960,000 characters) against a question of 24 words that match nothing, the
// case that searches every text for every word. The bare baseline searches the same texts for the
// same words with QString::indexOf. The goal: at most 1.5 times the baseline, under 20 ms.
#include "Context/ContextFolderRetriever.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 40;
constexpr qsizetype kCharactersPerFile = 6'000;

QList<ContextFolder> fullFolders()
{
    const QString words[] = { u"Budget"_s, u"owner"_s, u"review"_s, u"launch"_s, u"Friday"_s, u"pricing"_s,
        u"roadmap"_s, u"décision"_s, u"Q3"_s, u"customer"_s, u"notes"_s, u"2026"_s };
    QList<ContextFolder> folders;
    for (int f = 0; f < kFolders; ++f) {
        ContextFolder folder;
        folder.name = u"Folder %1"_s.arg(f);
        folder.path = u"/home/bench/Folder %1"_s.arg(f);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            QString text;
            for (int w = f + i; text.size() < kCharactersPerFile; ++w)
                text += words[w % 12] + (w % 9 == 0 ? u".\n"_s : u" "_s);
            text.truncate(kCharactersPerFile);
            folder.files.append({ .id = QUuid::createUuid(), .name = u"docs/file%1.md"_s.arg(i), .text = text });
        }
        folders.append(folder);
    }
    return folders;
}

QStringList unmatchedTerms()
{
    QStringList terms;
    for (int i = 0; i < 24; ++i)
        terms.append(u"zq%1xv"_s.arg(i));
    return terms;
}

void BM_RenderNothingMatches(benchmark::State &state)
{
    const QList<ContextFolder> folders = fullFolders();
    const QString query = unmatchedTerms().join(u' ');
    for (auto _ : state)
        benchmark::DoNotOptimize(ContextFolderRetriever::render(folders, query, 12'000, 6));
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder * kCharactersPerFile);
}
BENCHMARK(BM_RenderNothingMatches)->Unit(benchmark::kMillisecond);

void BM_BareIndexOfScan(benchmark::State &state)
{
    const QList<ContextFolder> folders = fullFolders();
    const QStringList terms = unmatchedTerms();
    for (auto _ : state) {
        qsizetype found = 0;
        for (const ContextFolder &folder : folders)
            for (const ImportedContextFile &file : folder.files)
                for (const QString &term : terms)
                    found += file.text.indexOf(term);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder * kCharactersPerFile);
}
BENCHMARK(BM_BareIndexOfScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
