// Parsing received cloud-stream messages into events, against a bare JSON parse of the same
// bytes: what the event rules cost on top of the parse the socket thread pays anyway.
#include "Integrations/DeepgramStreamer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Also the factor in SetItemsProcessed, so the reported items per second are messages per second.
constexpr int messageCount = 10000;

// A call's mix: mostly interim results, every fourth a final with speaker-labelled words.
QList<QByteArray> messages()
{
    QList<QByteArray> list;
    list.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        // Indexes 3, 7, 11 and so on are final: 2,500 of the 10,000 messages.
        const bool final = i % 4 == 3;
        QJsonArray words;
        QStringList tokens;
        for (int w = 0; w < 12; ++w) {
            const QString token = u"word%1"_s.arg(w);
            tokens << token;
            // The speaker changes twice within a message: words 0 to 4 are speaker 0, words 5 to 9
            // speaker 1, and words 10 and 11 speaker 0 again. Grouping words by speaker therefore
            // has three runs to find.
            words.append(
                QJsonObject { { u"word"_s, token }, { u"punctuated_word"_s, token }, { u"speaker"_s, (w / 5) % 2 },
                    { u"start"_s, w * 0.3 }, { u"end"_s, w * 0.3 + 0.25 }, { u"confidence"_s, 0.97 } });
        }
        const QJsonObject alternative { { u"transcript"_s, tokens.join(u' ') }, { u"confidence"_s, 0.93 },
            { u"words"_s, words } };
        const QJsonObject message { { u"type"_s, u"Results"_s }, { u"is_final"_s, final }, { u"speech_final"_s, final },
            { u"start"_s, i * 0.5 }, { u"duration"_s, 0.5 },
            { u"channel"_s, QJsonObject { { u"alternatives"_s, QJsonArray { alternative } } } } };
        // Compact output has no indentation, so the parsers spend no time on padding.
        list << QJsonDocument(message).toJson(QJsonDocument::Compact);
    }
    return list;
}

// The input is built before the loop, so only parsing is timed. The events are summed to keep the
// results in use.
void parseIntoEvents(benchmark::State &state)
{
    const QList<QByteArray> input = messages();
    for (auto _ : state) {
        qsizetype events = 0;
        for (const QByteArray &message : input)
            events += DeepgramStreamer::parseMessage(message, true).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}

// The same messages given as QString. They are decoded from UTF-8 before the loop, so the
// difference from parseIntoEvents comes from parsing text instead of bytes.
void parseIntoEventsFromText(benchmark::State &state)
{
    QStringList input;
    for (const QByteArray &message : messages())
        input << QString::fromUtf8(message);
    for (auto _ : state) {
        qsizetype events = 0;
        for (const QString &message : input)
            events += DeepgramStreamer::parseMessage(message, true).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}

// The baseline. Checking isObject uses the parse result without reading any field.
void bareJsonParse(benchmark::State &state)
{
    const QList<QByteArray> input = messages();
    for (auto _ : state) {
        qsizetype objects = 0;
        for (const QByteArray &message : input)
            objects += QJsonDocument::fromJson(message).isObject() ? 1 : 0;
        benchmark::DoNotOptimize(objects);
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}

} // namespace

BENCHMARK(parseIntoEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(parseIntoEventsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(bareJsonParse)->Unit(benchmark::kMillisecond);
// The framework's own main is enough here, as nothing in these benchmarks runs an event loop.
BENCHMARK_MAIN();
