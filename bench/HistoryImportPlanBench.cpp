// Planning an import of a folder of 5,000 transcripts (200 MB), against reading each file and
// decoding its text with nothing else: what walking safely, detecting and parsing add. And the
// time and peak memory of planning a zipped chat export of some 300 MB: one of more messages than
// a run reads, and one just within the bounds. And how long a long transcript's parse goes
// without asking whether to stop.
#include "Context/ContextImporter.h"
#include "Integrations/HistoryImport/HistoryImportPlanner.h"
#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "StoreBenchMain.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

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

// The longest stretch a parse of a long transcript (900,000 lines, about 60 MiB) goes without
// asking whether to stop, by what ends its lines (line feeds, carriage returns and line feeds,
// carriage returns): how long a cancelled plan can keep the planner's worker from the next one.
void parseStopLatency(benchmark::State &state)
{
    QByteArray text;
    text.reserve(qsizetype(900'000) * 72);
    for (int line = 0; line < 900'000; ++line)
        text += (line % 2 ? "Alice: " : "Bob: ") + QByteArray::number(line)
            + " we should ship the draft on Thursday and review it again\n";
    if (state.range(0) == 1)
        text.replace("\n", "\r\n");
    else if (state.range(0) == 2)
        text.replace('\n', '\r');
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        Clock::time_point last = Clock::now();
        Clock::duration longest {};
        int asked = 0;
        benchmark::DoNotOptimize(TranscriptFileParsers::parse(QString::fromLatin1(text), u"txt"_s, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
            ++asked;
            return false;
        }).utterances.size());
        state.counters["longest_unasked_ms"] = std::chrono::duration<double, std::milli>(longest).count();
        state.counters["questions"] = asked;
    }
}

// The kernel's high-water mark of this process's resident memory, and its reset: what a fixture
// made before it took is not counted.
void resetResidentPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double residentPeakMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// A ChatGPT export of `messages` messages in conversations of 50, each message's text about
// `textBytes` long, as the export writes them: the message's metadata around its text.
QByteArray chatExport(int messages, int textBytes)
{
    QByteArray json = "[";
    json.reserve(qsizetype(messages) * (textBytes + 480));
    const QByteArray words = "we should ship the draft on Thursday and review it with the team ";
    for (int first = 0; first < messages; first += 50) {
        const QByteArray conversation = QByteArray::number(first / 50);
        json += QByteArray(first ? ",\n" : "") + R"({"id": "c)" + conversation + R"(", "title": "Conversation )"
            + conversation + R"(", "create_time": 1700000000.5, "update_time": 1700003600.5, "mapping": {)";
        for (int index = first; index < std::min(messages, first + 50); ++index) {
            const QByteArray id = "m" + QByteArray::number(index);
            QByteArray text = "Message " + QByteArray::number(index) + ": ";
            while (text.size() < textBytes)
                text += words;
            json += QByteArray(index > first ? ", " : "") + ('"' + id + '"') + R"(: {"id": ")" + id
                + R"(", "message": {"id": ")" + id + R"(", "author": {"role": ")"
                + QByteArray(index % 2 ? "assistant" : "user") + R"(", "name": null, "metadata": {}}, "create_time": )"
                + QByteArray::number(1700000000 + index)
                + R"(, "update_time": null, "content": {"content_type": "text", "parts": [")" + text
                + R"("]}, "status": "finished_successfully", "end_turn": true, "weight": 1.0, "metadata": {"model_slug": "gpt-4o", "request_id": "r)"
                + id + R"("}, "recipient": "all"}, "parent": "m)" + QByteArray::number(index - 1)
                + R"(", "children": ["m)" + QByteArray::number(index + 1) + R"("]})";
        }
        json += "}}";
    }
    return json + "]";
}

void planAChatExportZip(benchmark::State &state)
{
    const auto folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->filePath(u"chatgpt-export.zip"_s);
    qint64 jsonBytes = 0;
    qint64 zipBytes = 0;
    {
        const QByteArray json = chatExport(int(state.range(0)), int(state.range(1)));
        jsonBytes = json.size();
        const QByteArray zip = test::ZipWriter().add(u"conversations.json"_s, json, 8).archive();
        zipBytes = zip.size();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(zip) != zip.size())
            state.SkipWithError("the fixture could not be written");
    }
    const HistoryImportSource tool = *HistoryImportSource::withID(u"chatgpt"_s);
    for (auto _ : state) {
        resetResidentPeak();
        HistoryImportPlanner::Plan plan
            = HistoryImportPlanner::walkAndRead({ path }, tool, {}, HistoryImportPlanner::Limits {});
        state.counters["peak_MiB"] = residentPeakMiB();
        state.counters["conversations"] = double(plan.conversations.size());
        state.counters["skipped"] = double(plan.skipped.size());
        state.PauseTiming();
        plan = {};
        state.ResumeTiming();
    }
    state.counters["json_MiB"] = double(jsonBytes) / (1 << 20);
    state.counters["zip_MiB"] = double(zipBytes) / (1 << 20);
}

} // namespace

// More messages than a run reads (refused before they are parsed), and as many as a file may hold.
BENCHMARK(planAChatExportZip)
    ->Args({ 700'000, 24 })
    ->Args({ 240'000, 800 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(parseStopLatency)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(parseOneCall)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);
BENCHMARK(planTheFolder)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(readAndDecodeBare)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    // As in the app: an application object and its main executor, so that the reading threads run.
    return runStoreBenchmarks(argc, argv);
}
