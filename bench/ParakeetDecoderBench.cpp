// One greedy decoding step of the Parakeet TDT decoder at the published model's sizes (2 LSTM
// layers of 640, a joint of 640 over 1024-wide encoder frames, 8192 tokens + blank and 5
// durations: about 13 M multiply-adds, 52 MB of f32 weights), random weights written once to a
// temporary folder: the prediction network reading a token, joint.pred, the joint and both
// argmaxes ("step"), and the joint alone, which is all a blank on a new frame costs ("joint").
// The encoder frame's projection is made once per frame for all its steps and is left out.
// Goal: a step within 1 ms (median of the repetitions). With --real-model DIR, "step/real" and
// "joint/real" run the same on a runtime folder the app converted (the published weights).
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "RandomValues.h"
#include "support/ParakeetMicroDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace velmora;

namespace {

QString realModel; // --real-model

const QString &publishedFolder(const QString &matrixType)
{
    if (matrixType == u"real")
        return realModel;
    static QTemporaryDir dir;
    static std::map<QString, QString> folders;
    auto found = folders.find(matrixType);
    if (found == folders.end()) {
        test::ParakeetDecoderShape shape = test::ParakeetDecoderShape::published();
        shape.matrixType = matrixType;
        found = folders.emplace(matrixType, test::writeParakeetDecoder(dir.filePath(matrixType), 5, shape)).first;
    }
    return found->second;
}

using velmora::bench::randomValues;

struct Loaded
{
    std::unique_ptr<compute::ComputeThreadPool> pool;
    std::unique_ptr<ParakeetTDTDecoder> decoder;
};

Loaded load(const QString &matrixType, int threads)
{
    const QString folder = publishedFolder(matrixType);
    QFile config(folder + QStringLiteral("/config.json"));
    config.open(QIODevice::ReadOnly);
    Loaded loaded;
    loaded.pool = std::make_unique<compute::ComputeThreadPool>(threads);
    loaded.decoder
        = std::make_unique<ParakeetTDTDecoder>(SafetensorsFile::open(folder + QStringLiteral("/model.safetensors")),
            QJsonDocument::fromJson(config.readAll()).object(), loaded.pool.get());
    return loaded;
}

void decodeStep(benchmark::State &state, const QString &matrixType, bool predict)
{
    const Loaded loaded = load(matrixType, int(state.range(0)));
    const ParakeetTDTDecoder &decoder = *loaded.decoder;
    const ParakeetTDTConfig &config = decoder.config();
    ParakeetTDTState context = decoder.freshState();
    context.lastToken = 17;
    const std::vector<float> frame = randomValues(size_t(config.encoderWidth), 1);
    const std::vector<float> projectedFrame = decoder.projectEncoder(frame, 1);
    std::vector<float> projectedPrediction = decoder.projectPrediction(decoder.predict(context).output);
    int tokens = 0;
    for (auto _ : state) {
        if (predict)
            projectedPrediction = decoder.projectPrediction(decoder.predict(context).output);
        const std::vector<float> logits = decoder.joint(projectedFrame, projectedPrediction);
        const auto tokenEnd = logits.begin() + config.vocabulary + 1;
        tokens += int(std::max_element(logits.begin(), tokenEnd) - logits.begin());
        tokens += int(std::max_element(tokenEnd, logits.end()) - tokenEnd);
        benchmark::DoNotOptimize(tokens);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real-model") == 0 && i + 1 < argc)
            realModel = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    struct Entry
    {
        const char *name;
        const char *matrixType;
        bool predict;
    };
    std::vector<Entry> entries { Entry { "step/f32", "F32", true }, Entry { "joint/f32", "F32", false },
        Entry { "step/f16", "F16", true } };
    if (!realModel.isEmpty())
        entries.insert(entries.end(), { Entry { "step/real", "real", true }, Entry { "joint/real", "real", false } });
    for (const Entry &entry : entries)
        benchmark::RegisterBenchmark(entry.name,
            [entry](
                benchmark::State &state) { decodeStep(state, QString::fromLatin1(entry.matrixType), entry.predict); })
            ->Arg(1)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(0.5)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
