/*
 * Converts small synthetic checkpoints, and one published one, and holds the results against model
 * files and filter banks that the Python reference scripts make from the same input. A test writes
 * its checkpoint into a temporary folder, runs the converter there and opens both outputs through
 * the model file reader, so the comparison is of parsed content and not of raw files. Filters
 * copied from a checkpoint must match to the bit, while computed ones may differ by a few float
 * steps. The last two tests take the paths that end early: input the converter refuses, and a stop
 * requested from its own progress callback.
 */
#include "WhisperTestModels.h"
#include "support/RealWhisperModels.h"
#include "support/WhisperTestCheckpoint.h"

#include "Platform/Async/Errors.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

// How many representable floats lie between two; the two zeros count as one (Qt's JSON reader
// reads a listed "-0.0" as 0, numpy keeps its sign).
int64_t ulps(float a, float b)
{
    // Lays the floats out on one integer line, so that neighbours differ by 1 across zero too. A
    // negative float's bits count upwards with its magnitude, so they are subtracted from
    // INT32_MIN: -0.0 gives 0, the smallest negative denormal -1 and the smallest positive one 1,
    // which puts those two 2 apart.
    const auto ordered = [](float f) {
        const auto bits = std::bit_cast<int32_t>(f);
        return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
    };
    // The difference needs 64 bits, as two large floats of opposite sign lie further apart than an
    // int32_t holds.
    return std::abs(ordered(a) - ordered(b));
}

// The same header, vocabulary and tensors (name, type, shape, bytes) in the same order, and mel
// filters within `filterUlps`.
void expectSameModel(const QString &ours, const QString &reference, int64_t filterUlps)
{
    const auto a = whisper::WhisperModelFile::open(ours);
    const auto b = whisper::WhisperModelFile::open(reference);
    // Compared as raw bytes, which takes in a field added to the struct later without a change
    // here.
    EXPECT_EQ(std::memcmp(&a->hyperparameters(), &b->hyperparameters(), sizeof(WhisperHyperparameters)), 0);
    // The fatal size checks guard the indexing after them. They leave this helper and not the
    // calling test, which goes on.
    ASSERT_EQ(a->vocabulary().size(), b->vocabulary().size());
    for (qsizetype i = 0; i < a->vocabulary().size(); ++i)
        ASSERT_EQ(a->vocabulary()[i], b->vocabulary()[i]) << "token " << i;
    ASSERT_EQ(a->melFilters().size(), b->melFilters().size());
    // The largest distance is gathered first and reported once, instead of one failure per filter
    // entry.
    int64_t worst = 0;
    for (size_t i = 0; i < a->melFilters().size(); ++i)
        worst = std::max(worst, ulps(a->melFilters()[i], b->melFilters()[i]));
    EXPECT_LE(worst, filterUlps);
    ASSERT_EQ(a->tensors().size(), b->tensors().size());
    for (size_t i = 0; i < a->tensors().size(); ++i) {
        const WhisperTensor &x = a->tensors()[i];
        const WhisperTensor &y = b->tensors()[i];
        SCOPED_TRACE(y.name.toStdString());
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.rank, y.rank);
        EXPECT_EQ(x.dims, y.dims);
        // Fatal, since memcmp would otherwise read past the end of the shorter tensor.
        ASSERT_EQ(x.byteCount, y.byteCount);
        EXPECT_EQ(std::memcmp(x.data, y.data, x.byteCount), 0);
    }
}

// Returns the path of the script's output, or an empty string when the script fails; callers
// assert on that before they open the file.
QString pythonConversion(const QString &checkpoint, const QString &name)
{
    const QString path = test::whisperScratchPath(name);
    // The listed and the computed 80-bin cases both ask for reference-80.bin, so an earlier result
    // is removed first and cannot pass for this run's output.
    QFile::remove(path);
    return test::runReference(u"convert_hf_to_ggml.py"_s, { checkpoint, path }) ? path : QString();
}

// The script leaves raw 32-bit floats in a file. A failed run or an unreadable file gives an empty
// vector, which the caller's size check turns into a failure.
std::vector<float> numpyFilters(int melBins)
{
    const QString path = test::whisperScratchPath(u"mel-%1.f32"_s.arg(melBins));
    if (!test::runReference(u"mel_filters.py"_s, { QString::number(melBins), path }))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The count is rounded down to whole floats and the copy takes its length from the vector, so
    // stray trailing bytes are left out.
    std::vector<float> out(size_t(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

} // namespace

// Each case gets a fresh folder for the checkpoint and the converter's output, removed at the end
// of its turn.
TEST(WhisperCheckpointConverter, writesWhatThePythonConverterWritesWithListedOrComputedFilters)
{
    const struct
    {
        const char *name;
        bool listed;
        int melBins;
    } cases[] = { { "listed filters", true, 80 }, { "computed 80", false, 80 }, { "computed 128", false, 128 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(test::writeCheckpoint(folder.path(), test::whisperTestCheckpoint(c.listed, c.melBins)));
        const QString ours = folder.filePath(u"ours.bin"_s);
        QList<double> fractions;
        WhisperCheckpointConverter::convert(
            folder.path(), ours, [&fractions](double fraction) { fractions.append(fraction); });
        // Checked fatally because last() needs a non-empty list. Progress may repeat a value but
        // must not go back, and has to end at exactly 1.
        ASSERT_FALSE(fractions.isEmpty());
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
        const QString reference = pythonConversion(folder.path(), u"reference-%1.bin"_s.arg(c.melBins));
        ASSERT_FALSE(reference.isEmpty());
        // Listed filters are carried over and must be identical; computed ones come from two
        // separate implementations, so their last bits may differ.
        expectSameModel(ours, reference, c.listed ? 0 : 4);
    }
}

TEST(WhisperCheckpointConverter, thePublishedBaseCheckpointConvertsToThePythonConvertersModel)
{
    // The app's own download and conversion of openai/whisper-base at its pinned commit.
    VELMORA_REQUIRE_REAL_WHISPER(model, u"base"_s);
    // The script reads the same downloaded checkpoint that the model under test was converted
    // from.
    const QString reference = pythonConversion(model.checkpoint, u"reference-base.bin"_s);
    ASSERT_FALSE(reference.isEmpty());
    expectSameModel(model.path, reference, 0);
    // The computed bank is the one the publisher lists, where a checkpoint lists none.
    const std::vector<float> computed = WhisperCheckpointConverter::melFilters(80);
    const auto published = whisper::WhisperModelFile::open(model.path);
    ASSERT_EQ(published->melFilters().size(), computed.size());
    // An absolute bound here, since tiny differences between entries close to zero can span a
    // great many float steps.
    float worst = 0;
    for (size_t i = 0; i < computed.size(); ++i)
        worst = std::max(worst, std::abs(computed[i] - published->melFilters()[i]));
    EXPECT_LT(worst, 1e-8f);
}

TEST(WhisperCheckpointConverter, theComputedFilterBankIsTheNumpyFormulasForEveryBankSize)
{
    // 128 bins: large-v3-turbo's checkpoint lists no bank.
    for (const int bins : { 80, 128 }) {
        SCOPED_TRACE(bins);
        const std::vector<float> ours = WhisperCheckpointConverter::melFilters(bins);
        const std::vector<float> numpy = numpyFilters(bins);
        // Also fails when the script did not run, as its bank is then empty.
        ASSERT_EQ(ours.size(), numpy.size());
        int64_t worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, ulps(ours[i], numpy[i]));
        EXPECT_LE(worst, 4);
    }
}

// Every case takes the valid test checkpoint and spoils one thing in it, so the refusal can be
// traced to that. The message must hold the given words, which shows that the intended check spoke
// and not another one.
TEST(WhisperCheckpointConverter, aCheckpointOfAnotherShapeOrFormIsRefusedBeforeAnythingIsWritten)
{
    const auto json = [](const QByteArray &bytes) { return QJsonDocument::fromJson(bytes).object(); };
    // Parses one JSON file of a fresh checkpoint, lets the callback change the object in place and
    // writes it back; the other files stay as they were.
    const auto edited = [&](const QString &file, auto change) {
        QMap<QString, QByteArray> files = test::whisperTestCheckpoint();
        QJsonObject object = json(files[file]);
        change(object);
        files[file] = QJsonDocument(object).toJson();
        return files;
    };
    QMap<QString, QByteArray> truncated = test::whisperTestCheckpoint();
    // Safetensors files keep their header in front, so the cut takes bytes from the end of the
    // tensor data.
    truncated[u"model.safetensors"_s].chop(100);
    const struct
    {
        const char *name;
        QMap<QString, QByteArray> files;
        const char *says;
    } cases[] = {
        { "no layer count", edited(u"config.json"_s, [](QJsonObject &o) { o.remove(u"decoder_layers"_s); }),
            "decoder_layers" },
        { "a layer count as text",
            edited(u"config.json"_s, [](QJsonObject &o) { o.insert(u"encoder_layers"_s, u"1"_s); }), "encoder_layers" },
        // Every tensor is then of another shape than config.json implies.
        { "another width", edited(u"config.json"_s, [](QJsonObject &o) { o.insert(u"d_model"_s, 32); }),
            "another shape" },
        { "truncated weights", truncated, "model.safetensors" },
        { "a regular token missing", edited(u"vocab.json"_s, [](QJsonObject &o) { o.remove(u"t300"_s); }),
            "lacks regular tokens" },
        { "a token outside the byte alphabet",
            edited(u"vocab.json"_s,
                [](QJsonObject &o) {
                    // The replacement takes over id 300, so no id is left without a token and the
                    // character itself is what remains to object to.
                    o.remove(u"t300"_s);
                    o.insert(u"\u4e2d"_s, 300);
                }),
            "byte alphabet" },
        { "a mel bank of another size",
            edited(u"preprocessor_config.json"_s,
                [](QJsonObject &o) { o.insert(u"mel_filters"_s, QJsonArray { QJsonArray { 0.5 } }); }),
            "mel filters" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(test::writeCheckpoint(folder.path(), c.files));
        const QString output = folder.filePath(u"out.bin"_s);
        // A plain try block, since the message has to be read as well as the type. An exception of
        // another type leaves the loop and fails the test.
        try {
            WhisperCheckpointConverter::convert(folder.path(), output);
            ADD_FAILURE() << "converted";
        } catch (const WhisperLoadError &error) {
            EXPECT_TRUE(error.message().contains(QLatin1StringView(c.says))) << error.message().toStdString();
        }
        // Checked after a wrongly successful conversion too, as ADD_FAILURE does not leave the
        // loop.
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

// The callback asks for the stop while the conversion is running, on the converter's third report.
TEST(WhisperCheckpointConverter, stopsBetweenSlicesWhenAsked)
{
    QTemporaryDir folder;
    ASSERT_TRUE(test::writeCheckpoint(folder.path(), test::whisperTestCheckpoint()));
    std::stop_source stop;
    int reports = 0;
    EXPECT_THROW(WhisperCheckpointConverter::convert(
                     folder.path(), folder.filePath(u"out.bin"_s),
                     [&](double) {
                         if (++reports == 3)
                             stop.request_stop();
                     },
                     stop.get_token()),
        CancellationError);
    // Fewer reports would mean that the conversion ended before the request, more that it went on
    // to another slice after it.
    EXPECT_EQ(reports, 3);
}

} // namespace VELMORA_UNITY_ID
