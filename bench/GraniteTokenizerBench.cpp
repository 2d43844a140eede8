// The Granite tokenizer's merges on one word of 1 MiB that is a single letter repeated, with a
// merge for every doubling of the run ("encode/run", and 64 KiB and 256 KiB to show the growth):
// every merge of the run has the same rank until the run is halved, the case that rescanning the
// word after each merge makes quadratic. Goal: time per letter about flat across the sizes.
#include "DudodidIDE/GraniteTokenizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace velmora;

namespace {

// A tokenizer whose pieces are runs of "a" of every power of two up to 2^20, written once.
const GraniteTokenizer &runTokenizer()
{
    static const std::unique_ptr<GraniteTokenizer> tokenizer = [] {
        static QTemporaryDir folder;
        QJsonObject vocabulary { { u"<unk>"_s, 0 }, { u"a"_s, 1 } };
        QJsonArray merges;
        QString run = u"a"_s;
        for (int doubling = 1; doubling <= 20; ++doubling) {
            merges.append(QString(run + u' ' + run));
            run += run;
            vocabulary.insert(run, doubling + 1);
        }
        const QJsonObject definition { { u"model"_s,
            QJsonObject { { u"type"_s, u"BPE"_s }, { u"vocab"_s, vocabulary }, { u"merges"_s, merges },
                { u"unk_token"_s, u"<unk>"_s } } } };
        QFile json(QDir(folder.path()).filePath(u"tokenizer.json"_s));
        json.open(QIODevice::WriteOnly);
        json.write(QJsonDocument(definition).toJson(QJsonDocument::Compact));
        json.close();
        QFile config(QDir(folder.path()).filePath(u"tokenizer_config.json"_s));
        config.open(QIODevice::WriteOnly);
        config.write("{}");
        config.close();
        return std::make_unique<GraniteTokenizer>(folder.path());
    }();
    return *tokenizer;
}

void encodeRun(benchmark::State &state)
{
    const GraniteTokenizer &tokenizer = runTokenizer();
    const QString word(qsizetype(state.range(0)), u'a');
    qsizetype tokens = 0;
    for (auto _ : state) {
        tokens = tokenizer.encode(word).size();
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["tokens"] = double(tokens);
    state.SetItemsProcessed(state.iterations() * state.range(0)); // letters
}

} // namespace

BENCHMARK(encodeRun)->Name("encode/run")->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
