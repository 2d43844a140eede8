#include "DudodidIDE/GraniteEncoder.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"
#include "DudodidIDE/GraniteModelLoader.h"

#include "DudodidIDE/GraniteMicroCheckpoint.h"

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

TEST(GraniteEncoderTest, LogitsMatchTheFloat64Reference)
{
    QProcess probe;
    probe.start(u"/usr/bin/python3"_s, { u"-c"_s, u"import numpy"_s });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        VELMORA_SKIP_OR_FAIL("python3 with numpy is missing");
    QTemporaryDir dir;
    // 37 frames: odd counts at both subsampling layers and a short last attention block.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    GraniteFeatures features { 37, 320, std::vector<float>(37 * 320) };
    for (float &value : features.values)
        value = normal(random);
    QFile input(dir.filePath(u"features.f32"_s));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(reinterpret_cast<const char *>(features.values.data()), qint64(features.values.size() * 4));
    input.close();

    for (const int kernel : { 3, 4 }) {
        const QString folder = test::writeMicroCheckpoint(dir.filePath(u"k%1"_s.arg(kernel)), kernel, 100 + kernel);
        const GraniteEncoder encoder(GraniteModelLoader::load(folder));
        for (const auto &[precision, tolerance] :
            { std::pair { GraniteActivationPrecision::baseline, 2e-4 }, { GraniteActivationPrecision::fp16, 2e-2 } }) {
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
            ASSERT_EQ(size_t(bytes.size()) / 8, logits.values.size());
            const double *expected = reinterpret_cast<const double *>(bytes.constData());
            double worst = 0;
            for (size_t i = 0; i < logits.values.size(); ++i)
                worst = std::max(worst, std::abs(double(logits.values[i]) - expected[i]));
            EXPECT_LT(worst, tolerance) << "kernel " << kernel << " " << rawValue(precision).toStdString();
            EXPECT_EQ(stages,
                (QStringList { u"encoder.input_projection"_s, u"encoder.layer.0"_s, u"encoder.layer.1"_s,
                    u"encoder.middle_logits"_s, u"encoder.middle_conditioned"_s, u"encoder.layer.2"_s,
                    u"encoder.layer.3"_s, u"encoder.final_logits"_s }));
        }
    }
}

TEST(GraniteEncoderTest, GreedyIDsTakeTheFirstMaximum)
{
    const GraniteEncoder::States logits { 2, 3, { 0.1f, 0.9f, 0.9f, 2.0f, -1.0f, 0.0f } };
    EXPECT_EQ(GraniteEncoder::greedyFrameIDs(logits), (std::vector<int> { 1, 0 }));
}

} // namespace
} // namespace velmora
