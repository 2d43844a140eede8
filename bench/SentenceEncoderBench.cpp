// The English sentence encoder (all-MiniLM-L6-v2 on the shared kernels) beside ONNX Runtime on the
// same model's published ONNX export (Xenova/all-MiniLM-L6-v2), through bench/onnx/run-sentence.js
// (installed by `scripts/install-deps --bench`) or, with `--ort-python PYTHON`, bench/onnx/run-sentence.py
// under that Python's onnxruntime, at the same thread counts, the two taking turns on the same
// cores: one sentence's latency, and the throughput of the skill library's texts and of transcript
// paragraphs, one text at a time and 32 at a time (ONNX Runtime's groups padded to their longest
// text, ours one after another); both peak memories.
// Then the launch's index build of every bundled skill, and the longest stall of a main-thread
// event loop while a brief's recall runs over 1,000 saved calls (as the store runs it, on its
// worker), beside the time the same recall takes when run inline. Pin the program with taskset
// (the runner inherits its cores): `taskset -c 0,1 build/ci/bench/bench_SentenceEncoderBench`.
// `--eight-bit` times our products on the 8-bit road; `--roads` prints only how far that road's
// vectors lie from the f32 road's, and how often a text's nearest texts are the same on both.
//
// The models are fetched by the app's installer into the tests' model cache
// ($VELMORA_TEST_MODEL_CACHE, else ~/.cache/velmora/models). Prints one JSON object per figure.
#include "AI/BundledSkillEmbeddingIndex.h"
#include "AI/BundledSkillLibrary.h"
#include "AI/DecisionRecallService.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Executor.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SentenceEmbedding.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"
#include "Platform/TextEmbedding/SentenceEncoder.h"
#include "RunnerIdle.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

QString cacheRoot()
{
    const QString configured = qEnvironmentVariable("VELMORA_TEST_MODEL_CACHE");
    return configured.isEmpty() ? QDir::homePath() + u"/.cache/velmora/models"_s : configured;
}

template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(task);
}

// The published ONNX export at the commit its main branch names, checked against the hub's digests.
QString onnxModel(ModelHubClient &hub)
{
    const QString repository = u"Xenova/all-MiniLM-L6-v2"_s;
    WhisperModelManifest manifest;
    manifest.repository = repository;
    manifest.revision = await(hub.resolveCommit(TaskContext(), repository, u"main"_s));
    manifest.folder = u"onnx-"_s + manifest.revision.left(12);
    for (const ModelHubClient::RepositoryFile &file :
        await(hub.listFiles(TaskContext(), repository, manifest.revision)))
        if (file.path == u"onnx/model.onnx"_s)
            manifest.files.append(WhisperModelFile { .path = file.path, .size = file.size, .sha256 = file.sha256 });
    const QString root = cacheRoot() + u"/sentence-embedding-onnx"_s;
    const QString folder = await(ModelFileInstaller::install(TaskContext(), hub, manifest, root, {}));
    return QDir(folder).filePath(u"onnx/model.onnx"_s);
}

// Paragraphs in the manner of a transcript window (about 220 characters), the same every run.
QStringList paragraphs(int count)
{
    const QStringList words { u"we"_s, u"should"_s, u"ship"_s, u"the"_s, u"release"_s, u"after"_s, u"budget"_s,
        u"review"_s, u"customers"_s, u"asked"_s, u"for"_s, u"pricing"_s, u"next"_s, u"quarter"_s, u"team"_s,
        u"hiring"_s, u"plan"_s, u"risk"_s, u"migration"_s, u"database"_s, u"deadline"_s, u"agreed"_s, u"to"_s,
        u"follow"_s, u"up"_s, u"with"_s, u"legal"_s, u"and"_s, u"marketing"_s, u"on"_s, u"Friday"_s, u"launch"_s };
    std::mt19937 random(7);
    QStringList made;
    for (int i = 0; i < count; ++i) {
        QString text;
        while (text.size() < 220)
            text += words[int(random() % uint32_t(words.size()))] + u' ';
        made.append(text.left(220));
    }
    return made;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

qint64 peakResident()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The runner's interpreter: node, or the Python given with --ort-python.
QString ortPython;

class OnnxRunner
{
public:
    OnnxRunner(const QString &model, int threads, const QString &ids)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString dir = QStringLiteral(VELMORA_BENCH_ONNX_DIR);
        m_process.start(ortPython.isEmpty() ? u"node"_s : ortPython,
            { dir + (ortPython.isEmpty() ? u"/run-sentence.js"_s : u"/run-sentence.py"_s), model, u"--threads"_s,
                QString::number(threads), u"--ids"_s, ids });
        if (readLine() != "ready")
            qFatal("the ONNX Runtime runner did not start (scripts/install-deps --bench installs it)");
    }
    ~OnnxRunner()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    QByteArray ask(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return readLine();
    }
    // Returns once the runner's threads stopped spinning after its last run.
    void awaitIdle() const { bench::awaitProcessIdle(m_process.processId()); }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(600000))
                return {};
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

void print(const QJsonObject &figure)
{
    std::printf("%s\n", QJsonDocument(figure).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

SavedSession call(int index, const QString &transcript)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = u"Weekly sync %1"_s.arg(index);
    session.startedAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC).addDays(index);
    session.entries.append(
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, transcript, session.startedAt));
    return session;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(u"--ort-python"_s); at >= 0)
        ortPython = arguments.value(at + 1);
    // --eight-bit: our products on the 8-bit road instead of the f32 one.
    const ProductRoad road = arguments.contains(u"--eight-bit"_s) ? ProductRoad::EightBit : ProductRoad::Float;
    QNetworkAccessManager network;
    ModelHubClient hub(network);
    const QString root = cacheRoot() + u"/sentence-embedding"_s;
    const QString folder = await(SentenceEmbeddingModel::install(TaskContext(), hub, root, {}));
    const QString onnx = onnxModel(hub);

    const QString sentence = u"Let's move the launch to next Tuesday and tell the sales team."_s;
    const QList<BundledSkill> &library = BundledSkillLibrary::all();
    QStringList skillTexts;
    for (const BundledSkill &skill : library)
        skillTexts.append(BundledSkillEmbeddingIndex::documentText(skill));
    const QStringList calls = paragraphs(1000);
    constexpr int batch = 32;

    // Every text as token ids, so that both encoders read the same input.
    const std::unique_ptr<SentenceEncoder> tokenizing = SentenceEncoder::open(folder, 1);
    std::vector<std::vector<int32_t>> ids;
    QJsonArray idsJson;
    for (const QString &text : QStringList { sentence } + skillTexts + calls) {
        ids.push_back(tokenizing->tokenizer().encode(text, tokenizing->maxSequenceLength()));
        QJsonArray one;
        for (const int32_t id : ids.back())
            one.append(id);
        idsJson.append(one);
    }
    QTemporaryDir dir;
    QFile idsFile(dir.filePath(u"ids.json"_s));
    idsFile.open(QIODevice::WriteOnly);
    idsFile.write(QJsonDocument(idsJson).toJson(QJsonDocument::Compact));
    idsFile.close();
    const int skillsFirst = 1;
    const int callsFirst = 1 + int(skillTexts.size());

    // Texts [first, first + count), `size` at a time.
    const auto embedOurs = [&](SentenceEncoder &encoder, int first, int count, int size) {
        for (int at = first; at < first + count; at += size) {
            if (size == 1) {
                encoder.embedIds(ids[size_t(at)]);
                continue;
            }
            encoder.embedIdsMany({ ids.begin() + at, ids.begin() + std::min(at + size, first + count) });
        }
    };

    // --roads: how far the 8-bit road's vectors lie from the f32 road's, over the sentence, the
    // skill library's texts and 256 paragraphs.
    if (arguments.contains(u"--roads"_s)) {
        const std::unique_ptr<SentenceEncoder> f32 = SentenceEncoder::open(folder, 2, ProductRoad::Float);
        const std::unique_ptr<SentenceEncoder> eightBit = SentenceEncoder::open(folder, 2, ProductRoad::EightBit);
        const std::vector<std::vector<int32_t>> texts(ids.begin(), ids.begin() + callsFirst + 256);
        const std::vector<std::vector<float>> a = f32->embedIdsMany(texts), b = eightBit->embedIdsMany(texts);
        std::vector<double> cosines;
        for (size_t i = 0; i < texts.size(); ++i)
            cosines.push_back(VectorMath::cosineSimilarity(a[i], b[i]));
        // Each text as a query against the others: does it find the same nearest text, and the
        // same five nearest, on both roads?
        const auto nearest = [&](const std::vector<std::vector<float>> &vectors, size_t query) {
            std::vector<std::pair<double, size_t>> scored;
            for (size_t other = 0; other < vectors.size(); ++other)
                if (other != query)
                    scored.push_back({ -VectorMath::cosineSimilarity(vectors[query], vectors[other]), other });
            std::partial_sort(scored.begin(), scored.begin() + 5, scored.end());
            std::vector<size_t> top;
            for (int rank = 0; rank < 5; ++rank)
                top.push_back(scored[size_t(rank)].second);
            return top;
        };
        int sameFirst = 0, sameFive = 0;
        for (size_t query = 0; query < texts.size(); ++query) {
            std::vector<size_t> x = nearest(a, query), y = nearest(b, query);
            sameFirst += x.front() == y.front();
            std::sort(x.begin(), x.end());
            std::sort(y.begin(), y.end());
            sameFive += x == y;
        }
        print({ { u"figure"_s, u"eight_bit_vs_f32"_s }, { u"texts"_s, qint64(cosines.size()) },
            { u"min_cosine"_s, *std::min_element(cosines.begin(), cosines.end()) },
            { u"median_cosine"_s, median(cosines) }, { u"same_nearest"_s, sameFirst },
            { u"same_five_nearest"_s, sameFive } });
        return 0;
    }

    // --ours-only: this encoder's figures alone, for quick comparisons of its own changes.
    if (arguments.contains(u"--ours-only"_s)) {
        for (const int threads : { 1, 2 }) {
            const std::unique_ptr<SentenceEncoder> ours = SentenceEncoder::open(folder, threads, road);
            for (const auto &[name, first, count, size] :
                { std::tuple { "sentence", 0, 1, 1 }, std::tuple { "paragraphs_200", callsFirst, 200, 1 },
                    std::tuple { "paragraphs_200", callsFirst, 200, batch } }) {
                std::vector<double> times;
                for (int round = 0; round < (count == 1 ? 41 : 5); ++round) {
                    QElapsedTimer timer;
                    timer.start();
                    embedOurs(*ours, first, count, size);
                    times.push_back(double(timer.nsecsElapsed()) / 1e6);
                }
                print({ { u"figure"_s, QString::fromLatin1(name) }, { u"threads"_s, threads }, { u"batch"_s, size },
                    { u"ours_ms"_s, median(times) } });
            }
        }
        return 0;
    }

    const qint64 residentBefore = peakResident();
    for (const int threads : { 1, 2 }) {
        const std::unique_ptr<SentenceEncoder> ours = SentenceEncoder::open(folder, threads, road);
        OnnxRunner theirs(onnx, threads, idsFile.fileName());
        // The two agree on the sentence: the same function.
        const QJsonArray reference = QJsonDocument::fromJson(theirs.ask("vector 0")).array();
        const std::vector<float> mine = ours->embedIds(ids[0]);
        double dot = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            dot += double(mine[i]) * reference[qsizetype(i)].toDouble();
        const auto timeOurs = [&](int first, int count, int size) {
            QElapsedTimer timer;
            timer.start();
            embedOurs(*ours, first, count, size);
            return double(timer.nsecsElapsed()) / 1e6;
        };
        const auto timeTheirs = [&](int first, int count, int size) {
            return theirs.ask(u"batch %1 %2 %3"_s.arg(first).arg(count).arg(size).toLatin1()).toDouble();
        };
        if (threads == 1)
            print({ { u"figure"_s, u"onnx_runtime"_s }, { u"runner"_s, ortPython.isEmpty() ? u"node"_s : u"python"_s },
                { u"version"_s, QString::fromLatin1(theirs.ask("version")) },
                { u"our_road"_s, road == ProductRoad::EightBit ? u"8-bit"_s : u"f32"_s } });
        struct Load
        {
            const char *name;
            int first;
            int count;
            int rounds;
            int size;
        };
        const int skills = int(skillTexts.size());
        for (const Load load : { Load { "sentence", 0, 1, 41, 1 }, Load { "skill_library", skillsFirst, skills, 7, 1 },
                 Load { "skill_library", skillsFirst, skills, 7, batch },
                 Load { "paragraphs_256", callsFirst, 256, 5, 1 }, Load { "paragraphs_256", callsFirst, 256, 5, batch },
                 Load { "paragraphs_1000", callsFirst, 1000, 3, batch } }) {
            timeOurs(load.first, std::min(load.count, 2 * load.size), load.size);
            timeTheirs(load.first, std::min(load.count, 2 * load.size), load.size);
            std::vector<double> oursMs, theirsMs;
            // Both pools' threads spin for a while after a run before they park: a pause before each
            // turn, so that neither runs beside the other's spinning threads. Ours spin for 60 µs.
            const auto pause = [&theirs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                theirs.awaitIdle();
            };
            for (int round = 0; round < load.rounds; ++round) {
                // Turns alternate who goes first, so that neither always finds the caches warm.
                if (round % 2 == 0) {
                    pause();
                    oursMs.push_back(timeOurs(load.first, load.count, load.size));
                    pause();
                    theirsMs.push_back(timeTheirs(load.first, load.count, load.size));
                } else {
                    pause();
                    theirsMs.push_back(timeTheirs(load.first, load.count, load.size));
                    pause();
                    oursMs.push_back(timeOurs(load.first, load.count, load.size));
                }
            }
            const double a = median(oursMs), b = median(theirsMs);
            print({ { u"figure"_s, QString::fromLatin1(load.name) }, { u"threads"_s, threads },
                { u"texts"_s, load.count }, { u"batch"_s, load.size }, { u"ours_ms"_s, a }, { u"onnx_ms"_s, b },
                { u"ours_texts_per_s"_s, load.count / a * 1000 }, { u"onnx_texts_per_s"_s, load.count / b * 1000 },
                { u"vs_onnx"_s, a / b }, { u"cosine_with_onnx"_s, dot } });
        }
        const QJsonObject memory = QJsonDocument::fromJson(theirs.ask("memory")).object();
        print({ { u"figure"_s, u"peak_memory"_s }, { u"threads"_s, threads },
            { u"ours_peak_mb"_s, double(peakResident() - residentBefore) / 1e6 },
            { u"onnx_process_peak_mb"_s, memory.value(u"peak"_s).toDouble() / 1e6 },
            { u"onnx_above_node_start_mb"_s,
                (memory.value(u"peak"_s).toDouble() - memory.value(u"start"_s).toDouble()) / 1e6 } });
    }

    // The launch's build: the shared embedder's model (2 threads) over every bundled skill.
    {
        QElapsedTimer timer;
        timer.start();
        auto embedder = std::make_shared<NLSkillTextEmbedder>(SentenceEmbedding::open(folder));
        const double loadMs = double(timer.nsecsElapsed()) / 1e6;
        BundledSkillEmbeddingIndexStore index(embedder);
        timer.restart();
        index.ensureBuilt(library);
        print({ { u"figure"_s, u"index_build"_s }, { u"skills"_s, library.size() },
            { u"vectors"_s, index.status().vectorCount }, { u"model_load_ms"_s, loadMs },
            { u"build_s"_s, double(timer.nsecsElapsed()) / 1e9 } });
    }

    // A brief's recall over 1,000 saved calls: inline, as the store ran it, and on a worker, as it
    // runs now, with a 1 ms timer on this thread measuring the longest gap between its ticks.
    {
        const RecallEmbedder embedder(std::make_shared<NLSkillTextEmbedder>(SentenceEmbedding::open(folder)),
            std::make_shared<HashingSkillTextEmbedder>(64));
        QList<SavedSession> sessions;
        for (int i = 0; i < 1000; ++i)
            sessions.append(call(i, calls[i] + calls[(i + 1) % 1000] + calls[(i + 7) % 1000]));
        const QString query = u"Budget review for the launch"_s;
        QElapsedTimer timer;
        timer.start();
        const auto inlineHits = DecisionRecallService::recall(
            query, sessions, embedder, 3, DecisionRecallService::EvidenceScope::transcriptOnly);
        const double inlineMs = double(timer.nsecsElapsed()) / 1e6;

        SerialExecutor worker(u"bench-recall"_s);
        QElapsedTimer gap;
        double longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        gap.start();
        tick.start();
        timer.restart();
        const auto hits = await(async::runBlocking(worker, TaskContext(), [&] {
            return DecisionRecallService::recall(
                query, sessions, embedder, 3, DecisionRecallService::EvidenceScope::transcriptOnly);
        }));
        const double workerMs = double(timer.nsecsElapsed()) / 1e6;
        tick.stop();
        print({ { u"figure"_s, u"recall_1000_calls"_s }, { u"hits"_s, hits.size() },
            { u"inline_main_thread_stall_ms"_s, inlineMs }, { u"worker_recall_ms"_s, workerMs },
            { u"main_thread_longest_gap_ms"_s, longest }, { u"same_hits"_s, inlineHits == hits } });
    }
    return 0;
}
