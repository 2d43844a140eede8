/*
 * Checks the Parakeet TDT decoder on tiny models that each test writes into a temporary folder.
 * The first two tests run a Python script on the same folder the decoder is loaded from and
 * compare the JSON it leaves there with the decoder's results: floats within a tolerance, tokens
 * exactly. The other three need no script: they check refused decode calls, the choice of
 * durations in a config, and the messages given for damaged models. The order within a reference
 * test is fixed: write the model, run the script, load the decoder, compare.
 */
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include "support/NumpyReference.h"
#include "support/ParakeetMicroDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Passed to runNumpyScript, whose first argument picks the job: "stages" for the single steps,
// "craft" for whole decodes.
const QString reference = u"Platform/Parakeet/reference/parakeet_decoder.py"_s;

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
// file that does not open therefore records a failure and still yields an empty object, so callers
// must not take an empty result for a passing one.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Narrows to float, for values fed to the decoder. A value that is not an array gives an empty
// vector, and an entry that is not a number gives 0.
std::vector<float> floats(const QJsonValue &value)
{
    std::vector<float> values;
    for (const QJsonValue &entry : value.toArray())
        values.push_back(float(entry.toDouble()));
    return values;
}

// Keeps the full precision of the JSON numbers, so that expected values are not rounded to float
// before the comparison.
std::vector<double> doubles(const QJsonValue &value)
{
    std::vector<double> values;
    for (const QJsonValue &entry : value.toArray())
        values.push_back(entry.toDouble());
    return values;
}

// An entry that is not a whole number reads as 0, which is also a valid token.
std::vector<int> integers(const QJsonValue &value)
{
    std::vector<int> values;
    for (const QJsonValue &entry : value.toArray())
        values.push_back(entry.toInt());
    return values;
}

// Builds a context with one vector per layer for hidden and cell; the number of layers and their
// widths come from the JSON and are not checked here.
ParakeetTDTState stateFrom(const QJsonValue &value)
{
    ParakeetTDTState state;
    for (const QJsonValue &layer : value[u"hidden"_s].toArray())
        state.hidden.push_back(floats(layer));
    for (const QJsonValue &layer : value[u"cell"_s].toArray())
        state.cell.push_back(floats(layer));
    state.lastToken = value[u"lastToken"_s].toInt();
    return state;
}

// The f32 kernels stay within this much of the float64 values, relative to a stage's largest
// value (or 1).
constexpr double tolerance = 2e-5;

// One bound holds for the whole vector, not one per element. If the largest expected magnitude is
// 50, every element may be off by just under 0.001; if it is 0.1, the floor of 1 applies and the
// bound stays 2e-5, so near-zero outputs are not held to an impossibly small error.
void expectClose(const std::vector<float> &values, const std::vector<double> &expected, const char *what)
{
    // Stops before the loop indexes past the shorter vector. It leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(values.size(), expected.size()) << what;
    double worst = 0, largest = 1;
    for (size_t i = 0; i < values.size(); ++i) {
        worst = std::max(worst, std::abs(double(values[i]) - expected[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    EXPECT_LT(worst, tolerance * largest) << what;
}

// The token must match exactly, while the layers go through expectClose. SCOPED_TRACE adds the
// caller's label to failures, since "hidden" and "cell" alone would not tell which state was
// meant.
void expectStateClose(const ParakeetTDTState &state, const QJsonValue &expected, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(state.lastToken, expected[u"lastToken"_s].toInt());
    const QJsonArray hidden = expected[u"hidden"_s].toArray(), cell = expected[u"cell"_s].toArray();
    // Both counts are checked first because the loop runs over the expected hidden layers and uses
    // the same index for the cells and for the decoder's state.
    ASSERT_EQ(state.hidden.size(), size_t(hidden.size()));
    ASSERT_EQ(state.cell.size(), size_t(cell.size()));
    for (qsizetype layer = 0; layer < hidden.size(); ++layer) {
        expectClose(state.hidden[size_t(layer)], doubles(hidden[layer]), "hidden");
        expectClose(state.cell[size_t(layer)], doubles(cell[layer]), "cell");
    }
}

struct Variant
{
    const char *name;
    const char *matrixType;
    int threads; // 0: no pool
};

const Variant variants[] = {
    { "f32", "F32", 0 },
    { "f16 matrices on three threads", "F16", 3 },
    { "bf16 matrices", "BF16", 0 },
};

// The decoder is given a raw pointer to the pool, so the pool is declared first: members are
// destroyed in reverse order, and the decoder goes before the pool it points to.
struct Loaded
{
    std::unique_ptr<compute::ComputeThreadPool> pool;
    std::unique_ptr<ParakeetTDTDecoder> decoder;
};

Loaded load(const QString &folder, int threads)
{
    Loaded loaded;
    // With 0 threads the pool stays null, and the decoder is handed a null pointer. Returning
    // Loaded by value does not disturb the pointer, as the pool itself lives on the heap.
    if (threads > 0)
        loaded.pool = std::make_unique<compute::ComputeThreadPool>(threads);
    loaded.decoder = std::make_unique<ParakeetTDTDecoder>(SafetensorsFile::open(folder + u"/model.safetensors"_s),
        readJson(folder + u"/config.json"_s), loaded.pool.get());
    return loaded;
}

// The prediction step from a fresh context and from a random one reading a token or the blank,
// the two projections and the joint, against the float64 reference.
TEST(ParakeetDecoderReference, EveryStageMatchesTheFloat64Reference)
{
    QTemporaryDir dir;
    // Each variant gets a folder named after it, so the models and JSON files of one do not
    // overwrite those of another.
    for (const Variant &variant : variants) {
        SCOPED_TRACE(variant.name);
        test::ParakeetDecoderShape shape;
        shape.matrixType = QString::fromLatin1(variant.matrixType);
        const QString folder = test::writeParakeetDecoder(dir.filePath(QString::fromUtf8(variant.name)), 5, shape);
        const QString out = folder + u"/stages.json"_s;
        ASSERT_TRUE(test::runNumpyScript(reference, { u"stages"_s, folder, out, u"17"_s }));
        const Loaded loaded = load(folder, variant.threads);
        const ParakeetTDTDecoder &decoder = *loaded.decoder;
        const QJsonArray cases = readJson(out)[u"cases"_s].toArray();
        // Also guards the loop below: an unreadable result would give an empty array, and the loop
        // would then pass without comparing anything.
        ASSERT_EQ(cases.size(), 3);
        for (const QJsonValue &stage : cases) {
            SCOPED_TRACE(stage[u"name"_s].toString().toStdString());
            const ParakeetTDTState state = stateFrom(stage[u"state"_s]);
            // Exact equality here, without tolerance: this case's starting context must be the
            // very one freshState returns.
            if (stage[u"name"_s].toString() == u"fresh")
                EXPECT_EQ(state, decoder.freshState());
            const ParakeetTDTDecoder::Prediction prediction = decoder.predict(state);
            expectClose(prediction.output, doubles(stage[u"output"_s]), "prediction output");
            expectStateClose(prediction.state, stage[u"after"_s], "state after the token");
            const std::vector<float> frames = floats(stage[u"frames"_s]);
            // The later stages take the decoder's own outputs rather than the reference's, so an
            // error in one stage carries into the next, and the first one to fail is the place to
            // look.
            const std::vector<float> projectedFrames = decoder.projectEncoder(frames, 3);
            expectClose(projectedFrames, doubles(stage[u"projectedFrames"_s]), "projected frames");
            const std::vector<float> projectedPrediction = decoder.projectPrediction(prediction.output);
            expectClose(projectedPrediction, doubles(stage[u"projectedPrediction"_s]), "projected prediction");
            // The joint takes a single frame, here the second of the three. With a joint width of
            // 20 that is values 20 to 39, so a mistake in the row offset shows, which the first
            // frame would hide.
            const std::span<const float> second(projectedFrames.data() + shape.jointWidth, size_t(shape.jointWidth));
            expectClose(decoder.joint(second, projectedPrediction), doubles(stage[u"logits"_s]), "logits");
        }
    }
}

// The counts first and second are the frames in each chunk; the whole run decodes their sum, 55
// for the micro model.
struct DecodeCase
{
    const char *name;
    unsigned seed;
    int first, second;
    const char *matrixType;
    int threads;
    std::vector<int> durations;
    int maxSymbols;
};

// Greedy decoding over crafted frames whose every decision leads by a clear margin: tokens of
// long durations, blanks that claim duration 0, tokens stopped by max_symbols on one frame. The
// same frames decoded as two chunks, the context carried between them, give the whole run's
// tokens and context (the first chunk ends on its own last frame).
TEST(ParakeetDecoderReference, GreedyDecodingMatchesTheReferenceAcrossChunks)
{
    // In the last case the durations differ from their positions in the list: 2 is at index 1 and
    // 5 at index 2. With 0 to 4 in order, mixing up the two would go unnoticed.
    const DecodeCase cases[] = {
        { "micro model", 3, 30, 25, "F32", 0, { 0, 1, 2, 3, 4 }, 3 },
        { "one symbol a frame, f16 on two threads", 8, 24, 30, "F16", 2, { 0, 1, 2, 3, 4 }, 1 },
        { "other durations", 11, 28, 28, "F32", 0, { 0, 2, 5 }, 2 },
    };
    QTemporaryDir dir;
    for (const DecodeCase &run : cases) {
        SCOPED_TRACE(run.name);
        test::ParakeetDecoderShape shape;
        shape.matrixType = QString::fromLatin1(run.matrixType);
        shape.durations = run.durations;
        shape.maxSymbols = run.maxSymbols;
        const QString folder = test::writeParakeetDecoder(dir.filePath(QString::fromUtf8(run.name)), run.seed, shape);
        const QString out = folder + u"/decode.json"_s;
        ASSERT_TRUE(test::runNumpyScript(reference,
            { u"craft"_s, folder, out, QString::number(run.seed), QString::number(run.first),
                QString::number(run.second) }));
        const QJsonObject expected = readJson(out);
        const QJsonObject events = expected[u"events"_s].toObject();
        // Ensures that the crafted frames really exercise these three paths; otherwise the
        // comparison could succeed without having covered them.
        for (const QString &event : { u"long duration"_s, u"blank of duration 0"_s, u"max_symbols reached"_s })
            EXPECT_GT(events[event].toInt(), 0) << "the frames take no " << event.toStdString();

        const Loaded loaded = load(folder, run.threads);
        const ParakeetTDTDecoder &decoder = *loaded.decoder;
        const std::vector<float> frames = floats(expected[u"frames"_s]);
        // Counts floats, not frames: 30 frames of width 24 would split at value 720.
        const size_t split = size_t(run.first) * size_t(shape.encoderWidth);
        // The spans below are cut at split without a check of their own, so the size has to be
        // right before they are taken.
        ASSERT_EQ(frames.size(), split + size_t(run.second) * size_t(shape.encoderWidth));

        ParakeetTDTState whole = decoder.freshState();
        EXPECT_EQ(decoder.decode(frames, run.first + run.second, whole), integers(expected[u"whole"_s][u"tokens"_s]));
        expectStateClose(whole, expected[u"whole"_s][u"state"_s], "whole run");
        // Two empty token lists would also compare equal, so a run that emits nothing must not
        // count as a match.
        ASSERT_FALSE(integers(expected[u"whole"_s][u"tokens"_s]).empty());

        // decode updates the state passed to it, so the chunks must be decoded in order with this
        // same object.
        ParakeetTDTState carried = decoder.freshState();
        const QJsonArray chunks = expected[u"chunks"_s].toArray();
        EXPECT_EQ(decoder.decode(std::span(frames).first(split), run.first, carried), integers(chunks[0][u"tokens"_s]));
        expectStateClose(carried, chunks[0][u"state"_s], "first chunk");
        EXPECT_EQ(
            decoder.decode(std::span(frames).subspan(split), run.second, carried), integers(chunks[1][u"tokens"_s]));
        expectStateClose(carried, chunks[1][u"state"_s], "second chunk");
        expectStateClose(carried, expected[u"whole"_s][u"state"_s], "two chunks against the whole run");
    }
}

// A chunk the decoder refuses leaves the stream's context exactly as it was.
TEST(ParakeetTDTDecoder, AFailedDecodeLeavesTheStateAsItWas)
{
    QTemporaryDir dir;
    const test::ParakeetDecoderShape shape;
    const Loaded loaded = load(test::writeParakeetDecoder(dir.path(), 2, shape), 0);
    const ParakeetTDTDecoder &decoder = *loaded.decoder;
    const int width = shape.encoderWidth;
    std::vector<float> frames(size_t(40) * size_t(width));
    // A fixed sine wave between -2 and 2 gives varied input that is the same on every run.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = float(std::sin(double(i) * 0.37) * 2);
    // The cases start from a context that has already moved on. From a fresh one, a decoder that
    // reset the state on failure could not be told from one that left it alone.
    ParakeetTDTState used = decoder.freshState();
    decoder.decode(frames, 40, used);
    ASSERT_NE(used, decoder.freshState());

    // An empty spoil leaves the state valid, so the fault then lies in the frame count or the span
    // length alone.
    struct Case
    {
        const char *name;
        std::function<void(ParakeetTDTState &)> spoil; // of the state handed in
        int frames;
        size_t values;
    };
    // The blank is the last valid token, with index equal to the vocabulary size: for a vocabulary
    // of 12, tokens 0 to 12 are accepted and 13 is the first refused.
    const Case cases[] = {
        { "more frames than the span holds", {}, 41, frames.size() },
        { "fewer frames than the span holds", {}, 39, frames.size() },
        { "a span of part of a frame", {}, 1, size_t(width) + 3 },
        { "negative frames", {}, -1, 0 },
        { "a layer too many", [](ParakeetTDTState &state) { state.hidden.push_back(state.hidden[0]); }, 40,
            frames.size() },
        { "a cell too narrow", [](ParakeetTDTState &state) { state.cell[1].pop_back(); }, 40, frames.size() },
        { "a token past the blank", [&](ParakeetTDTState &state) { state.lastToken = shape.vocabulary + 1; }, 40,
            frames.size() },
        { "a negative token", [](ParakeetTDTState &state) { state.lastToken = -1; }, 40, frames.size() },
        { "an empty state", [](ParakeetTDTState &state) { state = {}; }, 40, frames.size() },
    };
    for (const Case &bad : cases) {
        SCOPED_TRACE(bad.name);
        ParakeetTDTState state = used;
        if (bad.spoil)
            bad.spoil(state);
        // Copied after spoiling: the decoder has to leave even a malformed state as given, not
        // repair it.
        const ParakeetTDTState before = state;
        EXPECT_THROW(decoder.decode(std::span(frames).first(bad.values), bad.frames, state), std::invalid_argument);
        EXPECT_EQ(state, before);
    }
    // No frames: nothing emitted, the context unchanged.
    ParakeetTDTState state = used;
    EXPECT_TRUE(decoder.decode({}, 0, state).empty());
    EXPECT_EQ(state, used);
}

// The durations NeMo decodes with: the decoding's, overridden by those of a TDT loss; what
// model_defaults says is not read, nor need the section be there.
TEST(ParakeetTDTDecoder, ReadsTheDurationsNemoDecodesWith)
{
    // The list under model_defaults differs from every expected result, so reading it by mistake
    // would show.
    const QJsonObject base = QJsonDocument::fromJson(R"({
        "decoder": {"vocab_size": 13, "blank_as_pad": true, "prednet": {"pred_hidden": 16, "pred_rnn_layers": 2}},
        "joint": {"jointnet": {"joint_hidden": 20, "encoder_hidden": 24, "activation": "relu"}},
        "decoding": {"durations": [0, 1, 2], "greedy": {"max_symbols": 10}},
        "model_defaults": {"tdt_durations": [0, 1, 2, 3, 4, 5, 6, 7]}})")
                                 .object();
    // An undefined loss means that the section is left out of the config altogether.
    const struct
    {
        const char *name;
        QJsonValue loss;
        std::vector<int> durations;
    } cases[] = {
        { "TDT loss",
            QJsonObject { { u"loss_name"_s, u"tdt"_s },
                { u"tdt_kwargs"_s, QJsonObject { { u"durations"_s, QJsonArray { 0, 2, 4, 8 } } } } },
            { 0, 2, 4, 8 } },
        { "no loss section", QJsonValue::Undefined, { 0, 1, 2 } },
        { "another loss", QJsonObject { { u"loss_name"_s, u"default"_s } }, { 0, 1, 2 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject config = base;
        if (!c.loss.isUndefined())
            config[u"loss"_s] = c.loss;
        EXPECT_EQ(ParakeetTDTConfig::fromNemo(config).durations, c.durations);
        // Parsed a second time without the section, to show that it is not required either.
        config.remove(u"model_defaults"_s);
        EXPECT_EQ(ParakeetTDTConfig::fromNemo(config).durations, c.durations);
    }
}

// Damaged tensors and config sections are refused on load, naming what is wrong.
TEST(ParakeetTDTDecoder, RefusesDamagedModelsWithTheirText)
{
    QTemporaryDir dir;
    // Each case uses one of two ways to break a model: damage has the writer spoil a tensor in the
    // file, while spoil edits the config after it is read back.
    struct Case
    {
        const char *name;
        test::ParakeetDecoderDamage damage;
        std::function<void(QJsonObject &)> spoil;
        QString text;
    };
    // Returns an edit that sets the value at a dotted path inside a section, or removes the key if
    // the value is undefined. Levels that do not exist are created on the way.
    const auto set = [](const QString &section, const QString &path, const QJsonValue &value) {
        // Captures by copy, because the returned function runs long after the arguments of set are
        // gone.
        return [=](QJsonObject &config) {
            QStringList keys = path.split(u'.');
            // QJsonObject is a value type, so changing a nested object changes only a copy. Each
            // level is therefore rebuilt and stored back in its parent: for "greedy.max_symbols",
            // depth 0 opens greedy, depth 1 sets max_symbols, and the changed greedy is then put
            // back into the section.
            std::function<QJsonObject(QJsonObject, int)> replace = [&](QJsonObject object, int depth) {
                if (depth + 1 == keys.size()) {
                    if (value.isUndefined())
                        object.remove(keys[depth]);
                    else
                        object[keys[depth]] = value;
                } else
                    object[keys[depth]] = replace(object[keys[depth]].toObject(), depth + 1);
                return object;
            };
            config[section] = replace(config[section].toObject(), 0);
        };
    };
    using Damage = test::ParakeetDecoderDamage;
    // Texts that name shapes follow from the config: a vocab_size of 13 plus the blank needs 14
    // embedding rows where the file holds 13, and a third layer looks for l2, since layers count
    // from 0.
    const Case cases[] = {
        { "missing tensor", Damage::missingTensor, {},
            u"tensor decoder.prediction.dec_rnn.lstm.weight_hh_l1 is missing"_s },
        { "wrong shape", Damage::wrongShape, {}, u"tensor joint.pred.weight has shape [20, 17], not [20, 16]"_s },
        { "integer tensor", Damage::integerTensor, {}, u"tensor joint.enc.bias is stored as I32, not as floats"_s },
        { "not finite", Damage::notFinite, {}, u"tensor joint.joint_net.2.bias holds a value that is not finite"_s },
        { "no max_symbols", Damage::none, set(u"decoding"_s, u"greedy.max_symbols"_s, QJsonValue::Undefined),
            u"decoding.greedy.max_symbols is not a size from 1 to 65536"_s },
        { "zero max_symbols", Damage::none, set(u"decoding"_s, u"greedy.max_symbols"_s, 0),
            u"decoding.greedy.max_symbols is not a size from 1 to 65536"_s },
        { "no durations", Damage::none, set(u"loss"_s, u"tdt_kwargs.durations"_s, QJsonArray {}),
            u"loss.tdt_kwargs.durations is not a list of 1 to 64 durations"_s },
        { "negative duration", Damage::none, set(u"loss"_s, u"tdt_kwargs.durations"_s, QJsonArray { 0, -1 }),
            u"loss.tdt_kwargs.durations holds a value that is not a duration from 0 to 1024"_s },
        // Durations only where NeMo does not read them.
        { "durations in model_defaults alone", Damage::none,
            [](QJsonObject &config) {
                config[u"model_defaults"_s] = QJsonObject { { u"tdt_durations"_s, QJsonArray { 0, 1, 2, 3, 4 } } };
                // The loss section has to go as well, or its durations could be used and the load
                // would not be refused.
                config.remove(u"loss"_s);
                QJsonObject decoding = config[u"decoding"_s].toObject();
                decoding.remove(u"durations"_s);
                config[u"decoding"_s] = decoding;
            },
            u"decoding.durations is not a list of 1 to 64 durations"_s },
        { "layer norm in the prediction network", Damage::none, set(u"decoder"_s, u"normalization_mode"_s, u"layer"_s),
            u"decoder.normalization_mode is not null"_s },
        { "other activation", Damage::none, set(u"joint"_s, u"jointnet.activation"_s, u"tanh"_s),
            u"joint.jointnet.activation is not \"relu\""_s },
        { "no blank row", Damage::none, set(u"decoder"_s, u"blank_as_pad"_s, false),
            u"decoder.blank_as_pad is false"_s },
        { "fractional width", Damage::none, set(u"decoder"_s, u"prednet.pred_hidden"_s, 16.5),
            u"decoder.prednet.pred_hidden is not a size from 1 to 65536"_s },
        { "more layers than tensors", Damage::none, set(u"decoder"_s, u"prednet.pred_rnn_layers"_s, 3),
            u"tensor decoder.prediction.dec_rnn.lstm.weight_ih_l2 is missing"_s },
        { "other vocabulary", Damage::none, set(u"decoder"_s, u"vocab_size"_s, 13),
            u"tensor decoder.prediction.embed.weight has shape [13, 16], not [14, 16]"_s },
    };
    for (const Case &damaged : cases) {
        SCOPED_TRACE(damaged.name);
        const QString folder
            = test::writeParakeetDecoder(dir.filePath(QString::fromUtf8(damaged.name)), 3, {}, damaged.damage);
        // The edits stay in memory; the config file on disk is left as written.
        QJsonObject config = readJson(folder + u"/config.json"_s);
        if (damaged.spoil)
            damaged.spoil(config);
        try {
            const ParakeetTDTDecoder decoder(SafetensorsFile::open(folder + u"/model.safetensors"_s), config);
            // Reached only if the constructor accepted the damaged model.
            ADD_FAILURE() << "loaded";
        } catch (const Error &error) {
            // A tensor's fault names the file it is in.
            const QString expected = damaged.text.startsWith(u"tensor "_s)
                ? folder + u"/model.safetensors: "_s + damaged.text
                : damaged.text;
            // The whole message is compared, so changing its wording in the loader means changing
            // the table above.
            EXPECT_EQ(error.message(), expected);
        }
    }
}

} // namespace
} // namespace velmora
