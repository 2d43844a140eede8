// Planning an import of a folder of 5,000 transcripts (200 MB), against reading each file and
// decoding its text with nothing else: what walking safely, detecting and parsing add.
#include "Context/ContextImporter.h"
#include "Integrations/HistoryImport/HistoryImportPlanner.h"
#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "StoreBenchMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int fileCount = 5000;
constexpr int linesPerFile = 600; // about 40 KB a file

QByteArray callText()
{
    QByteArray text;
    for (int line = 0; line < linesPerFile; ++line)
        text += QByteArray::number(line / 60) + ':' + QByteArray::number(line % 60).rightJustified(2, '0')
            + (line % 2 ? " Bob: " : " Alice Smith: ") + "we should ship the draft on Thursday and review it\n";
    return text;
}

const QTemporaryDir &folder()
{
    static const QTemporaryDir made = [] {
        QTemporaryDir dir;
        const QByteArray text = callText();
        for (int file = 0; file < fileCount; ++file) {
            const QString sub = dir.filePath(u"calls/%1"_s.arg(file / 500));
            QDir().mkpath(sub);
            QFile out(sub + u"/Call %1 2024-03-05.txt"_s.arg(file));
            if (out.open(QIODevice::WriteOnly))
                out.write(text);
        }
        return dir;
    }();
    return made;
}

void planTheFolder(benchmark::State &state)
{
    const QString path = folder().filePath(u"calls"_s);
    const HistoryImportSource tool = *HistoryImportSource::withID(u"file"_s);
    for (auto _ : state) {
        HistoryImportPlanner::Plan plan
            = HistoryImportPlanner::walkAndRead({ path }, tool, {}, HistoryImportPlanner::Limits {});
        benchmark::DoNotOptimize(plan.candidates.size());
        // Letting the plan go is no part of planning: the wizard hands that to a worker.
        state.PauseTiming();
        plan = {};
        state.ResumeTiming();
    }
}

void readAndDecodeBare(benchmark::State &state)
{
    const QString path = folder().filePath(u"calls"_s);
    for (auto _ : state) {
        qsizetype characters = 0;
        QDirIterator files(path, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                characters += ContextImporter::decodeText(file.readAll()).size();
        }
        benchmark::DoNotOptimize(characters);
    }
}

// Decoding and parsing one file's text in memory, alone and on eight threads at once: what the
// plan's pool can reach at best, without reading, faulting in fresh memory or putting a plan together.
void parseOneCall(benchmark::State &state)
{
    const QByteArray bytes = callText();
    for (auto _ : state) {
        QString text = ContextImporter::decodeText(bytes);
        text = TranscriptFileParsers::trimmedOwn(text);
        benchmark::DoNotOptimize(TranscriptFileParsers::parse(text, u"txt"_s).utterances.size());
    }
}

} // namespace

BENCHMARK(parseOneCall)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);
BENCHMARK(planTheFolder)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(readAndDecodeBare)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    // As in the app: an application object and its main executor, so that the reading threads run.
    return runStoreBenchmarks(argc, argv);
}
