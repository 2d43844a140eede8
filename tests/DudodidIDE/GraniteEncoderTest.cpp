/*
 * Compares the encoder's logits with those of a float64 reference in Python, and the encoder's
 * faster forms with its plain one. Seeded random features go to a file of raw floats and a micro
 * checkpoint is written for each configuration; the script reads both in a process of its own and
 * writes raw doubles, which are compared value by value within a tolerance. These comparisons
 * share a fixture that asks for numpy. The tests of tiled heads and of the greedy choice run
 * without Python.
 */
#include "DudodidIDE/GraniteEncoder.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include "support/GraniteMicroCheckpoint.h"

#include "support/RequiredPeers.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Random features, also written to `path` for the reference.
GraniteFeatures randomFeatures(int frames, unsigned seed, const QString &path)
{
    // The fixed seed makes a failure repeatable. Another standard library may draw other values
    // from the same seed, which does no harm, as the reference reads the very values written
    // below.
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    GraniteFeatures features { frames, 320, std::vector<float>(size_t(frames) * 320) };
    for (float &value : features.values)
        value = normal(random);
    QFile input(path);
    EXPECT_TRUE(input.open(QIODevice::WriteOnly));
    // Writes the floats as they lie in memory, 4 bytes each, so 37 frames take 37 * 320 * 4 =
    // 47360 bytes. The file is closed when the function returns, and only then may the reference
    // read it.
    input.write(reinterpret_cast<const char *>(features.values.data()), qint64(features.values.size() * 4));
    return features;
}

// Runs against the float64 reference in tests/DudodidIDE/reference, which needs numpy.
class GraniteEncoderReference : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::hasNumpy())
            VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    }
    QTemporaryDir dir;
    // Never opened here; it only holds the path that randomFeatures writes and the script reads.
    // It is declared after dir because its name is built from it.
    QFile input { dir.filePath(u"features.f32"_s) };
};

TEST_F(GraniteEncoderReference, LogitsMatchTheFloat64Reference)
{
    // 37 frames: odd counts at both subsampling layers and a short last attention block.
    const GraniteFeatures features = randomFeatures(37, 5, input.fileName());

    compute::ComputeThreadPool pool(3);
    // An odd and an even kernel, as an even one has no middle frame to centre on. Each gets its
    // own folder and seed.
    for (const int kernel : { 3, 4 }) {
        const QString folder = test::writeMicroCheckpoint(dir.filePath(u"k%1"_s.arg(kernel)), kernel, 100 + kernel);
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        // Half precision keeps only about three decimal digits, and its rounding adds up through
        // the layers, so it is allowed a hundred times the error. The reference is told the
        // precision as well and follows the same path.
        for (const auto &[precision, tolerance] :
            { std::pair { GraniteActivationPrecision::baseline, 2e-4 }, { GraniteActivationPrecision::fp16, 2e-2 } }) {
            // Every round writes to the same path. The exit code must be checked before reading,
            // or the logits of an earlier round could be taken for this one's.
            const QString output = dir.filePath(u"logits.f64"_s);
            QProcess reference;
            reference.start(u"/usr/bin/python3"_s,
                { test::testsSourceDir() + u"/DudodidIDE/reference/granite_encoder.py"_s, folder, input.fileName(),
                    output, rawValue(precision) });
            ASSERT_TRUE(reference.waitForFinished(120000));
            ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QStringList stages;
            const GraniteEncoder::States logits = encoder.forward(features, precision, nullptr,
                [&](const QString &stage, const GraniteEncoder::States &) { stages.append(stage); });
            EXPECT_EQ(logits.frames, 9); // 37 → 18 → 9
            EXPECT_EQ(logits.width, test::microVocabulary);
            // Spread over a pool, the frames go in runs and each block's head is a task of its own.
            const GraniteEncoder::States pooled = encoder.forward(features, precision, &pool);
            for (const GraniteEncoder::States *result : { &logits, &pooled }) {
                // The reference writes 8 bytes a value. The sizes must agree before the loop,
                // which reads the expected values through a bare pointer: 9 frames of 64 ids are
                // 576 values, or 4608 bytes.
                ASSERT_EQ(size_t(bytes.size()) / 8, result->values.size());
                const double *expected = reinterpret_cast<const double *>(bytes.constData());
                double worst = 0;
                for (size_t i = 0; i < result->values.size(); ++i)
                    worst = std::max(worst, std::abs(double(result->values[i]) - expected[i]));
                EXPECT_LT(worst, tolerance) << "kernel " << kernel << " " << rawValue(precision).toStdString()
                                            << (result == &pooled ? " on the pool" : "");
            }
            // The order is checked too: the middle head has its two stages between the second and
            // the third of the four layers.
            EXPECT_EQ(stages,
                (QStringList { u"encoder.input_projection"_s, u"encoder.layer.0"_s, u"encoder.layer.1"_s,
                    u"encoder.middle_logits"_s, u"encoder.middle_conditioned"_s, u"encoder.layer.2"_s,
                    u"encoder.layer.3"_s, u"encoder.final_logits"_s }));
        }
    }
}

// Packed checkpoints run on their codes: every width and group size the loader accepts, with
// per-module group sizes (the micro model's 32-, 96- and 320-column matrices take groups of 32
// beside larger ones).
TEST_F(GraniteEncoderReference, PackedAffineLogitsMatchTheFloat64Reference)
{
    const GraniteFeatures features = randomFeatures(21, 7, input.fileName());
    // A row gives the bits, the general group size and exceptions by module. The last one packs in
    // groups of 64 but gives the middle head groups of 32.
    const std::vector<test::MicroQuantization> cases = { { 2, 32, {} }, { 3, 64, {} }, { 4, 128, {} }, { 5, 32, {} },
        { 6, 64, {} }, { 8, 64, { { u"encoder.out_mid"_s, 32 } } } };
    for (const test::MicroQuantization &quantization : cases) {
        const QString folder
            = test::writeMicroCheckpoint(dir.filePath(u"q%1-%2"_s.arg(quantization.bits).arg(quantization.groupSize)),
                3, 40 + quantization.bits, quantization);
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        const QString output = dir.filePath(u"logits.f64"_s);
        QProcess reference;
        reference.start(u"/usr/bin/python3"_s,
            { test::testsSourceDir() + u"/DudodidIDE/reference/granite_encoder.py"_s, folder, input.fileName(), output,
                u"baseline"_s });
        ASSERT_TRUE(reference.waitForFinished(120000));
        ASSERT_EQ(reference.exitCode(), 0) << reference.readAllStandardError().toStdString();
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const GraniteEncoder::States logits = encoder.forward(features, GraniteActivationPrecision::baseline);
        ASSERT_EQ(size_t(bytes.size()) / 8, logits.values.size());
        const double *expected = reinterpret_cast<const double *>(bytes.constData());
        double worst = 0;
        for (size_t i = 0; i < logits.values.size(); ++i)
            worst = std::max(worst, std::abs(double(logits.values[i]) - expected[i]));
        // The tolerance is that of unpacked weights. The reference reads the same packed
        // checkpoint, so the loss from packing is on both sides and does not count as an error.
        EXPECT_LT(worst, 2e-4) << quantization.bits << "-bit, group " << quantization.groupSize;
    }
}

// Both CTC heads a vocabulary tile at a time against the whole ones: tiles of one id, tiles that
// do not divide V = 64 (the last one shorter), the group size of a packed out_mid, and sizes of V
// or more (the whole form).
TEST(GraniteEncoderTest, TiledHeadsAgreeWithWholeOnes)
{
    // No reference runs here; the file exists only because the helper writes one.
    QTemporaryDir dir;
    QFile input(dir.filePath(u"features.f32"_s));
    const GraniteFeatures features = randomFeatures(37, 9, input.fileName());
    for (const bool packed : { false, true }) {
        const QString folder = test::writeMicroCheckpoint(dir.filePath(packed ? u"q"_s : u"f"_s), 3, 77,
            packed ? std::optional(test::MicroQuantization { 8, 32, {} }) : std::nullopt);
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        QStringList stages;
        const auto audit = [&](const QString &stage, const GraniteEncoder::States &) { stages.append(stage); };
        // A tile of 0 asks for the whole head. The middle logits are then reported as a stage of
        // their own, which the checks below use to tell which form ran.
        const GraniteEncoder::States whole
            = encoder.encode(features, GraniteActivationPrecision::baseline, 0, nullptr, audit);
        EXPECT_TRUE(stages.contains(u"encoder.middle_logits"_s));
        // Of 64 ids, tiles of 7 leave a last tile of one, and so does a tile of 63. The packed
        // head is tried only with 32, its group size.
        for (const int tile : packed ? std::vector<int> { 32 } : std::vector<int> { 1, 7, 32, 63 }) {
            stages.clear();
            const GraniteEncoder::States tiled
                = encoder.encode(features, GraniteActivationPrecision::baseline, tile, nullptr, audit);
            EXPECT_FALSE(stages.contains(u"encoder.middle_logits"_s)) << tile;
            EXPECT_TRUE(stages.contains(u"encoder.middle_conditioned"_s)) << tile;
            ASSERT_EQ(tiled.values.size(), whole.values.size());
            double worst = 0;
            for (size_t i = 0; i < whole.values.size(); ++i)
                worst = std::max(worst, double(std::abs(tiled.values[i] - whole.values[i])));
            // Small differences are allowed, because working tile by tile may round sums in
            // another order.
            EXPECT_LT(worst, 1e-5) << "middle tile " << tile << (packed ? " packed" : "");
        }
        stages.clear();
        // A tile as large as the vocabulary must fall back to the whole form, and the middle
        // logits appear again.
        encoder.encode(features, GraniteActivationPrecision::baseline, 64, nullptr, audit);
        EXPECT_TRUE(stages.contains(u"encoder.middle_logits"_s));
        const std::vector<int> ids
            = GraniteEncoder::greedyFrameIDs(encoder.forward(features, GraniteActivationPrecision::baseline));
        // The ids must match exactly, as only the place of the maximum counts. The first number
        // tiles the final head, and 64 and 100 cover the whole vocabulary at once. The second
        // tiles the middle head, where 0 means whole.
        for (const int tile : { 1, 5, 63, 64, 100 })
            EXPECT_EQ(encoder.greedyFrameIDs(features, GraniteActivationPrecision::baseline, tile, 0), ids) << tile;
        EXPECT_EQ(encoder.greedyFrameIDs(features, GraniteActivationPrecision::baseline, 5, packed ? 32 : 7), ids);
    }
}

TEST(GraniteEncoderTest, GreedyIDsTakeTheFirstMaximum)
{
    // Two frames of three ids, frame after frame. In the first, ids 1 and 2 tie at 0.9 and the
    // lower one wins; in the second, 2.0 at id 0 is the largest.
    const GraniteEncoder::States logits { 2, 3, { 0.1f, 0.9f, 0.9f, 2.0f, -1.0f, 0.0f } };
    EXPECT_EQ(GraniteEncoder::greedyFrameIDs(logits), (std::vector<int> { 1, 0 }));
}

} // namespace
} // namespace velmora
