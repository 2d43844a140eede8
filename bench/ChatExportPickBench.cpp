// Picking a ChatGPT export of just under 64 MiB as call context: the conversation scan reads and
// parses it on a worker while a 1 ms timer on the main thread notes the longest gap between its
// ticks. Goals: no main-thread stall above 16 ms, and the whole pick (read, check, parse, both
// readers, the pasted-text pass, the result handed back) within 1.2 times a bare
// QJsonDocument::fromJson of the same bytes already in memory. The store keeps the conversations
// until one is chosen, so dropping them is timed apart (drop_ms, on the main thread). The same
// timer over an idle main thread gives the machine's own gaps; the whole-export renderer used for
// folder and downloaded files is measured beside them.
#include "Context/AIDialogImport.h"
#include "Context/ChatExportImporter.h"
#include "StoreBenchMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype exportBytes = AIDialogImport::scanFileLimit - 64 * 1024;

// Conversations of 20 messages of about 1.5 KB each, shaped as the export writes them: node ids,
// tree links, content types and metadata beside the parts, some text outside ASCII.
QByteArray chatGPTExport()
{
    const QByteArray sentence = "We went through the launch plan, the budget for Q3 and who owns the follow-ups "
                                "with the café partners in Zürich; the numbers still need a second look. ";
    QByteArray bytes = "[";
    bytes.reserve(exportBytes + 65536);
    for (int conversation = 0;; ++conversation) {
        const qint64 created = 1700000000 + conversation * 3600;
        QByteArray mapping;
        for (int node = 0; node < 20; ++node) {
            QByteArray text;
            for (int repeat = 0; repeat < 9; ++repeat)
                text += sentence;
            if (node > 0)
                mapping += ',';
            mapping += "\"n" + QByteArray::number(node) + "\":{\"id\":\"n" + QByteArray::number(node)
                + "\",\"message\":{\"id\":\"m" + QByteArray::number(node) + "\",\"author\":{\"role\":\""
                + (node % 2 == 0 ? "user" : "assistant") + "\",\"name\":null,\"metadata\":{}},\"create_time\":"
                + QByteArray::number(created + node) + ".25,\"content\":{\"content_type\":\"text\",\"parts\":[\"" + text
                + "\"]},\"status\":\"finished_successfully\",\"weight\":1.0,\"metadata\":{},\"recipient\":"
                + "\"all\"},\"parent\":" + (node == 0 ? QByteArray("null") : "\"n" + QByteArray::number(node - 1) + '"')
                + ",\"children\":[\"n" + QByteArray::number(node + 1) + "\"]}";
        }
        QByteArray entry = "{\"title\":\"Conversation " + QByteArray::number(conversation) + "\",\"create_time\":"
            + QByteArray::number(created) + ",\"update_time\":" + QByteArray::number(created + 600) + ",\"id\":\"c"
            + QByteArray::number(conversation) + "\",\"mapping\":{" + mapping + "}}";
        if (bytes.size() + entry.size() + 2 > exportBytes)
            break;
        if (conversation > 0)
            bytes += ',';
        bytes += entry;
    }
    bytes += ']';
    return bytes;
}

struct Fixture
{
    QTemporaryDir dir { QDir::tempPath() + u"/chat-pick-bench-XXXXXX"_s };
    QString path = dir.filePath(u"conversations.json"_s);
    QByteArray bytes = chatGPTExport();

    Fixture()
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("the export could not be written");
    }
};

Fixture &fixture()
{
    static Fixture made;
    return made;
}

QCoro::Task<void> pick(QString path, QList<AIDialogImport::Conversation> &kept, bool &done, QEventLoop &loop)
{
    kept = (co_await AIDialogImport::scanFile(TaskContext(), path)).conversations;
    done = true;
    loop.quit();
}

// A 1 ms timer on the main thread noting the longest gap between its ticks.
struct GapProbe
{
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 worstNs = 0;

    GapProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { note(); });
        sinceTick.start();
        timer.start();
    }
    void note()
    {
        worstNs = std::max(worstNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    }
    double worstMs() const { return double(worstNs) / 1e6; }
};

void BM_BareFromJson(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareFromJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PickExport(benchmark::State &state)
{
    const QString path = fixture().path;
    double longestStallMs = 0;
    double longestDropMs = 0;
    qsizetype conversations = 0;
    for (auto _ : state) {
        QList<AIDialogImport::Conversation> kept;
        {
            QEventLoop loop;
            GapProbe probe;
            bool done = false;
            auto running = pick(path, kept, done, loop);
            if (!done)
                loop.exec();
            probe.note();
            longestStallMs = std::max(longestStallMs, probe.worstMs());
        }
        conversations = kept.size();
        state.PauseTiming();
        QElapsedTimer dropping;
        dropping.start();
        kept = {};
        longestDropMs = std::max(longestDropMs, double(dropping.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["drop_ms"] = longestDropMs;
    state.counters["conversations"] = double(conversations);
    state.SetBytesProcessed(state.iterations() * fixture().bytes.size());
}
BENCHMARK(BM_PickExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IdleMainThread(benchmark::State &state)
{
    double longestStallMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        GapProbe probe;
        QTimer::singleShot(700, &loop, &QEventLoop::quit);
        loop.exec();
        longestStallMs = std::max(longestStallMs, probe.worstMs());
    }
    state.counters["longest_stall_ms"] = longestStallMs;
}
BENCHMARK(BM_IdleMainThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RenderWholeExport(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatExportImporter::parse(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_RenderWholeExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
