#include "Platform/Sortformer/SortformerNetwork.h"
#include "Platform/Async/Errors.h"
#include "Platform/Sortformer/SortformerArchiveConverter.h"

#include "support/RequiredPeers.h"
#include "support/SortformerMicroCheckpoint.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

std::vector<float> randomValues(size_t count, unsigned seed, float spread = 1.0f)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (float &value : values)
        value = normal(random);
    return values;
}

void writeFloats(const QString &path, const std::vector<float> &values)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * sizeof(float)));
}

// Runs a python script from the tests' tree; returns its exit code, its error output in `errors`.
int runPython(const QString &script, const QStringList &arguments, QString *errors = nullptr)
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s, QStringList { script } + arguments);
    if (!process.waitForFinished(300000))
        return -1;
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The converter's error text, or an empty one when it converted.
QString convertArchive(const QString &archive, const QString &folder)
{
    try {
        SortformerArchiveConverter::convert(archive, folder);
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

QString referenceScript(const QString &name)
{
    return test::testsSourceDir() + u"/Platform/SortformerNetwork/reference/"_s + name;
}

// The float64 reference needs numpy; under CI its absence fails.
class SortformerNetworkReference : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::hasNumpy())
            VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    }
    QTemporaryDir dir;
};

struct StepCase
{
    const char *name;
    int melFrames, cacheFrames, fifoFrames, threads;
    bool halfMatrices, xscaling;
    // Wider than the micro model and over 128 frames: every product runs as several row and
    // column blocks, and attention as several blocks of query rows.
    bool severalBlocks = false;
};

// Every stage of one step against the reference: the first window of a stream (104 mel frames,
// nothing cached) and steady ones (112, with a cache and a FIFO), on one thread and on several,
// and a step large enough that the products are cut into blocks.
// The f32 kernels stay within 2e-4 of the float64 values, relative to a stage's largest one.
TEST_F(SortformerNetworkReference, EveryStageMatchesTheFloat64Reference)
{
    const StepCase cases[] = {
        { "first window", 104, 0, 0, 1, false, true },
        { "steady window", 112, 7, 5, 3, false, true },
        { "f16 matrices, no scaling", 112, 3, 0, 2, true, false },
        { "several blocks", 112, 70, 50, 4, false, true, true },
    };
    for (const StepCase &step : cases) {
        SCOPED_TRACE(step.name);
        test::SortformerModelShape shape;
        shape.halfMatrices = step.halfMatrices;
        shape.xscaling = step.xscaling;
        if (step.severalBlocks) {
            shape.width = 96;
            shape.feedForward = 160;
            shape.transformerWidth = 72;
            shape.transformerInner = 80;
        }
        const QString folder = test::writeSortformerModel(dir.filePath(QString::fromUtf8(step.name)), 11, shape);
        const SortformerNetwork network(folder, step.threads);
        const std::vector<float> features = randomValues(size_t(step.melFrames) * size_t(shape.melBins), 3);
        const std::vector<float> cache = randomValues(size_t(step.cacheFrames) * size_t(shape.width), 4, 0.3f);
        const std::vector<float> fifo = randomValues(size_t(step.fifoFrames) * size_t(shape.width), 5, 0.3f);
        writeFloats(dir.filePath(u"features.f32"_s), features);
        writeFloats(dir.filePath(u"cache.f32"_s), cache);
        writeFloats(dir.filePath(u"fifo.f32"_s), fifo);
        const QString out = dir.filePath(u"stages"_s);
        QDir().mkpath(out);
        QString errors;
        ASSERT_EQ(runPython(referenceScript(u"sortformer_network.py"_s),
                      { folder, dir.filePath(u"features.f32"_s), dir.filePath(u"cache.f32"_s),
                          dir.filePath(u"fifo.f32"_s), out },
                      &errors),
            0)
            << errors.toStdString();

        QStringList stages;
        const SortformerNetwork::Output output = network.run(features, step.melFrames, cache, step.cacheFrames, fifo,
            step.fifoFrames, [&](const char *stage, int frames, int width, const float *values) {
                stages.append(QString::fromUtf8(stage));
                QFile file(out + u"/"_s + QString::fromUtf8(stage) + u".f64"_s);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << stage;
                const QByteArray bytes = file.readAll();
                ASSERT_EQ(size_t(bytes.size()) / 8, size_t(frames) * size_t(width)) << stage;
                const double *expected = reinterpret_cast<const double *>(bytes.constData());
                double worst = 0, largest = 1;
                for (size_t i = 0; i < size_t(frames) * size_t(width); ++i) {
                    worst = std::max(worst, std::abs(double(values[i]) - expected[i]));
                    largest = std::max(largest, std::abs(expected[i]));
                }
                EXPECT_LT(worst, 2e-4 * largest) << stage;
            });
        EXPECT_EQ(stages,
            (QStringList { u"pre_encode"_s, u"conformer.0"_s, u"conformer.1"_s, u"projection"_s, u"transformer.0"_s,
                u"transformer.1"_s, u"predictions"_s }));
        const int chunkFrames = step.melFrames / 8;
        EXPECT_EQ(output.embeddingFrameCount, chunkFrames);
        EXPECT_EQ(output.embeddings.size(), size_t(chunkFrames) * size_t(shape.width));
        EXPECT_EQ(output.predictions.size(), size_t(step.cacheFrames + step.fifoFrames + chunkFrames) * 4);
        // The plain call computes the same step.
        const SortformerNetwork::Output again
            = network.run(features, step.melFrames, cache, step.cacheFrames, fifo, step.fifoFrames);
        EXPECT_EQ(again.predictions, output.predictions);
        EXPECT_EQ(again.embeddings, output.embeddings);
    }
}

TEST(SortformerNetwork, RefusesInputsOfTheWrongSize)
{
    QTemporaryDir dir;
    const test::SortformerModelShape shape;
    const SortformerNetwork network(test::writeSortformerModel(dir.path(), 2), 1);
    EXPECT_EQ(network.melFilters().size(), size_t(shape.melBins) * 257);
    const std::vector<float> features(size_t(112) * size_t(shape.melBins));
    const std::vector<float> frame(size_t(shape.width));
    EXPECT_THROW(network.run(features, 111, {}, 0, {}, 0), std::invalid_argument);
    EXPECT_THROW(network.run({}, 0, {}, 0, {}, 0), std::invalid_argument);
    EXPECT_THROW(network.run(features, 112, frame, 2, {}, 0), std::invalid_argument);
    EXPECT_THROW(network.run(features, 112, {}, 0, frame, -1), std::invalid_argument);
    EXPECT_EQ(network.run(features, 112, frame, 1, frame, 1).predictions.size(), size_t(1 + 1 + 14) * 4);
}

// Damaged checkpoints are refused on open, naming the file and what is wrong with it.
TEST(SortformerNetwork, RefusesDamagedCheckpointsWithTheirText)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        test::SortformerDamage damage;
        std::function<void(const QString &folder)> spoil;
        QString file, text;
    };
    const auto replaceInConfig = [](const QByteArray &from, const QByteArray &to) {
        return [from, to](const QString &folder) {
            QFile file(folder + u"/config.json"_s);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray text = file.readAll();
            ASSERT_TRUE(text.contains(from));
            text.replace(from, to);
            file.resize(0);
            file.write(text);
        };
    };
    const Case cases[] = {
        { "missing tensor", test::SortformerDamage::missingTensor, {}, u"model.safetensors"_s,
            u"tensor encoder.layers.0.self_attn.linear_pos.weight is missing"_s },
        { "wrong shape", test::SortformerDamage::wrongShape, {}, u"model.safetensors"_s,
            u"tensor encoder.layers.0.self_attn.pos_bias_u has shape [4, 9], not [4, 8]"_s },
        { "integer tensor", test::SortformerDamage::integerTensor, {}, u"model.safetensors"_s,
            u"tensor encoder.pre_encode.out.bias is stored as I32, not as floats"_s },
        { "not finite", test::SortformerDamage::notFinite, {}, u"model.safetensors"_s,
            u"tensor encoder.layers.0.norm_out.bias holds a value that is not finite"_s },
        { "truncated weights", test::SortformerDamage::none,
            [](const QString &folder) {
                QFile file(folder + u"/model.safetensors"_s);
                ASSERT_TRUE(file.resize(file.size() - 100));
            },
            u"model.safetensors"_s, u"lies outside the data"_s },
        { "no weights", test::SortformerDamage::none,
            [](const QString &folder) { QFile::remove(folder + u"/model.safetensors"_s); }, u"model.safetensors"_s,
            u"cannot be opened"_s },
        { "config not JSON", test::SortformerDamage::none,
            [](const QString &folder) {
                QFile file(folder + u"/config.json"_s);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("{\"model_type\":");
            },
            u"config.json"_s, u"is no JSON object"_s },
        { "other model", test::SortformerDamage::none, replaceInConfig("\"sortformer\"", "\"whisper\""),
            u"config.json"_s, u"model_type is not \"sortformer\""_s },
        { "other subsampling", test::SortformerDamage::none,
            replaceInConfig("\"subsampling_factor\": 8", "\"subsampling_factor\": 4"), u"config.json"_s,
            u"encoder.subsampling_factor is not 8"_s },
        { "fractional size", test::SortformerDamage::none, replaceInConfig("\"heads\": 4", "\"heads\": 4.5"),
            u"config.json"_s, u"encoder.heads is not a size from 1 to 65536"_s },
        { "heads do not divide", test::SortformerDamage::none, replaceInConfig("\"heads\": 4", "\"heads\": 5"),
            u"config.json"_s, u"encoder.d_model is no multiple of encoder.heads"_s },
    };
    for (const Case &damaged : cases) {
        SCOPED_TRACE(damaged.name);
        const QString folder = test::writeSortformerModel(
            dir.filePath(QString::fromUtf8(damaged.name)), 3, test::SortformerModelShape {}, damaged.damage);
        if (damaged.spoil)
            damaged.spoil(folder);
        try {
            const SortformerNetwork network(folder, 1);
            ADD_FAILURE() << "opened";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().startsWith(folder + u"/"_s + damaged.file)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(damaged.text)) << error.message().toStdString();
        }
    }
}

// The converter reads a micro archive laid out as the published one (the tar, its YAML, the
// PyTorch zip pickle) into a folder the network runs exactly as the folder the archive was made
// from.
TEST_F(SortformerNetworkReference, ConverterMakesTheFolderTheNetworkRuns)
{
    const QString original = test::writeSortformerModel(dir.filePath(u"original"_s), 21);
    const QString archive = dir.filePath(u"micro.nemo"_s);
    QString errors;
    ASSERT_EQ(runPython(referenceScript(u"write_nemo_archive.py"_s), { original, archive, u"none"_s }, &errors), 0)
        << errors.toStdString();
    const QString converted = dir.filePath(u"pack/sortformer/SortformerNvidiaLow_v2.1"_s);
    ASSERT_EQ(convertArchive(archive, converted), QString());
    EXPECT_EQ(QDir(converted).entryList(QDir::Files), (QStringList { u"config.json"_s, u"model.safetensors"_s }));

    const SortformerNetwork expected(original, 1), network(converted, 1);
    EXPECT_EQ(network.melFilters(), expected.melFilters());
    EXPECT_EQ(network.config().layers, expected.config().layers);
    EXPECT_EQ(network.config().heads, expected.config().heads);
    EXPECT_EQ(network.config().transformerHeads, expected.config().transformerHeads);
    const std::vector<float> features = randomValues(size_t(112) * 20, 8);
    const std::vector<float> cache = randomValues(size_t(4) * 32, 9);
    const SortformerNetwork::Output want = expected.run(features, 112, cache, 4, {}, 0);
    const SortformerNetwork::Output got = network.run(features, 112, cache, 4, {}, 0);
    EXPECT_EQ(got.predictions, want.predictions);
    EXPECT_EQ(got.embeddings, want.embeddings);

    // A second conversion never writes over the first.
    QFile written(converted + u"/config.json"_s);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray config = written.readAll();
    written.close();
    errors = convertArchive(archive, converted);
    EXPECT_TRUE(errors.contains(u"already exists"_s)) << errors.toStdString();
    EXPECT_EQ(QDir(converted).entryList(QDir::Files), (QStringList { u"config.json"_s, u"model.safetensors"_s }));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), config);
    EXPECT_EQ(
        QDir(dir.filePath(u"pack/sortformer"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { u"SortformerNvidiaLow_v2.1"_s });
}

// An archive the converter cannot take leaves no output folder and says why.
TEST_F(SortformerNetworkReference, ConverterRefusesBadArchivesWithTheirText)
{
    const QString original = test::writeSortformerModel(dir.filePath(u"original"_s), 22);
    const std::pair<QString, QString> cases[] = {
        { u"global"_s, u"model_weights.ckpt needs os.system"_s },
        { u"no-weights"_s, u"holds no model_weights.ckpt"_s },
        { u"pre-norm"_s, u"the transformer is not post-norm with relu"_s },
    };
    for (const auto &[damage, text] : cases) {
        SCOPED_TRACE(damage.toStdString());
        const QString archive = dir.filePath(damage + u".nemo"_s);
        QString errors;
        ASSERT_EQ(runPython(referenceScript(u"write_nemo_archive.py"_s), { original, archive, damage }, &errors), 0)
            << errors.toStdString();
        const QString converted = dir.filePath(u"out-"_s + damage);
        errors = convertArchive(archive, converted);
        EXPECT_TRUE(errors.startsWith(archive)) << errors.toStdString();
        EXPECT_TRUE(errors.contains(text)) << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(converted));
    }
    // Nor a staging folder beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden).filter(u".out-"_s), QStringList {});
    QFile notATar(dir.filePath(u"plain.nemo"_s));
    ASSERT_TRUE(notATar.open(QIODevice::WriteOnly));
    notATar.write("not an archive");
    notATar.close();
    const QString errors = convertArchive(notATar.fileName(), dir.filePath(u"out-plain"_s));
    EXPECT_TRUE(errors.contains(u"is no .nemo archive"_s)) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"out-plain"_s)));
}

} // namespace
} // namespace velmora
