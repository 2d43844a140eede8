#include "DudodidIDE/GraniteRecognizer.h"
#include "DudodidIDE/AudioInput.h"
#include "DudodidIDE/GraniteCancellationToken.h"
#include "DudodidIDE/GraniteFeatureExtractor.h"

#include "support/GraniteMicroCheckpoint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

class GraniteRecognizerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_recognizer = new GraniteCTCRecognizer(test::writeMicroCheckpoint(s_dir->filePath(u"model"_s), 3, 21));
    }
    static void TearDownTestSuite()
    {
        delete s_recognizer;
        delete s_dir;
    }

    static GraniteAudio noise(qsizetype count, int rate = 16000)
    {
        std::mt19937 random(3);
        std::normal_distribution<float> normal(0.0f, 0.2f);
        QList<float> samples(count);
        for (float &sample : samples)
            sample = normal(random);
        return GraniteAudio { samples, rate, QUrl::fromLocalFile(u"/audio/talk.wav"_s) };
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline GraniteCTCRecognizer *s_recognizer = nullptr;
};

TEST_F(GraniteRecognizerTest, ChecksRunInOrderBeforeAnyProgress)
{
    int reports = 0;
    const auto progress = [&](const GraniteOperationProgress &) { ++reports; };
    GraniteCancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(s_recognizer->transcribe(
                     noise(4410, 44100), GraniteActivationPrecision::fp16, 0, 0, 0, 10.24, &cancelled, progress),
        GraniteOperationError);
    try {
        s_recognizer->transcribe(
            noise(44100, 44100), GraniteActivationPrecision::fp16, -1, 0, 0, 10.24, nullptr, progress);
        ADD_FAILURE() << "accepted";
    } catch (const GraniteAudioError &error) {
        EXPECT_EQ(error.technicalDetails(),
            u"prepared_sample_rate=44100; required_sample_rate=16000; source=/audio/talk.wav"_s);
    }
    try {
        s_recognizer->transcribe(noise(256), GraniteActivationPrecision::fp16, 0, 0, 0, 10.24, nullptr, progress);
        ADD_FAILURE() << "accepted";
    } catch (const GraniteAudioError &error) {
        EXPECT_EQ(
            error.technicalDetails(), u"prepared_sample_count=256; minimum_sample_count=257; source=/audio/talk.wav"_s);
    }
    try {
        s_recognizer->transcribe(noise(1000), GraniteActivationPrecision::fp16, -1, 0, 0, 10.24, nullptr, progress);
        ADD_FAILURE() << "accepted";
    } catch (const GraniteRecognizerError &error) {
        EXPECT_EQ(error.technicalDetails(),
            u"Tile sizes and chunk durations must be non-negative; ctc_tile=-1, middle_ctc_tile=0, chunk_duration=0.0, chunk_context=10.24."_s);
    }
    EXPECT_EQ(reports, 0);
}

TEST_F(GraniteRecognizerTest, OnePassReportsFourStepsAndFillsTheRecord)
{
    QList<GraniteOperationProgress> reports;
    const GraniteTranscription result = s_recognizer->transcribe(noise(24000), GraniteActivationPrecision::fp16, 0, 0,
        0, 10.24, nullptr, [&](const GraniteOperationProgress &progress) { reports.append(progress); });
    QStringList messages;
    for (const GraniteOperationProgress &progress : reports)
        messages.append(progress.message);
    EXPECT_EQ(messages,
        (QStringList { u"Preparing audio features"_s, u"Transcribing audio"_s, u"Decoding transcript"_s,
            u"Transcription complete"_s }));
    EXPECT_EQ(reports[1].chunkCount, 1);
    EXPECT_DOUBLE_EQ(result.duration, 1.5);
    EXPECT_EQ(result.rawText, result.text);
    EXPECT_EQ(result.formattedText, std::nullopt);
    EXPECT_EQ(result.model, s_dir->filePath(u"model"_s));
    for (const GraniteTokenTiming &token : result.tokens) {
        EXPECT_GT(token.tokenID, 0);
        EXPECT_LE(token.end, 1.5 + 0.08);
    }
    // 1.5 s at 12.5 frames per second: at most 18 runs.
    EXPECT_LE(result.tokens.size(), 18);
}

TEST_F(GraniteRecognizerTest, ChunksKeepTheirOwnFramesByAbsoluteIndex)
{
    const GraniteAudio audio = noise(48000);
    const GraniteTranscription whole
        = s_recognizer->transcribe(audio, GraniteActivationPrecision::baseline, 0, 0, 0, 0, nullptr, {});
    ASSERT_FALSE(whole.tokens.isEmpty());
    // A context that spans the whole audio gives every chunk the same encoder pass as the whole:
    // the kept frames must add up to it exactly, without a frame lost or doubled at the seams.
    QList<GraniteOperationProgress> reports;
    const GraniteTranscription chunked = s_recognizer->transcribe(audio, GraniteActivationPrecision::baseline, 0, 0,
        1.0, 5.0, nullptr, [&](const GraniteOperationProgress &progress) { reports.append(progress); });
    EXPECT_EQ(chunked.tokens, whole.tokens);
    EXPECT_EQ(chunked.text, whole.text);
    ASSERT_EQ(reports.size(), 6);
    EXPECT_EQ(reports[1].message, u"Transcribing chunk 1 of 3"_s);
    EXPECT_EQ(reports[2].chunkIndex, 1);
    EXPECT_DOUBLE_EQ(reports[3].fractionCompleted, 2.0 / 3.0);

    // Exactly 3 s is not longer than a 3 s chunk: one pass.
    int passes = 0;
    s_recognizer->transcribe(audio, GraniteActivationPrecision::fp16, 0, 0, 3.0, 1.0, nullptr,
        [&](const GraniteOperationProgress &progress) { passes += progress.message == u"Transcribing audio"_s; });
    EXPECT_EQ(passes, 1);
}

TEST_F(GraniteRecognizerTest, ActivationAuditReportsEveryStageInOrder)
{
    const GraniteAudio audio = noise(16000);
    const QList<GraniteActivationStage> full
        = s_recognizer->activationAudit(audio, GraniteActivationPrecision::baseline);
    const QList<GraniteActivationStage> half = s_recognizer->activationAudit(audio, GraniteActivationPrecision::fp16);
    const QStringList names { u"frontend"_s, u"encoder.input_projection"_s, u"encoder.layer.0"_s, u"encoder.layer.1"_s,
        u"encoder.middle_logits"_s, u"encoder.middle_conditioned"_s, u"encoder.layer.2"_s, u"encoder.layer.3"_s,
        u"encoder.final_logits"_s };
    ASSERT_EQ(full.size(), names.size());
    ASSERT_EQ(half.size(), names.size());
    const GraniteFeatures features = GraniteFeatureExtractor()(audio.samples);
    const qint64 frames = features.frames;
    // Layers 0 and 1 halve the frames; the logits are as wide as the vocabulary.
    const std::vector<QList<qint64>> shapes { { 1, frames, 320 }, { 1, frames, 64 }, { 1, frames / 2, 64 },
        { 1, frames / 4, 64 }, { 1, frames / 4, test::microVocabulary }, { 1, frames / 4, 64 }, { 1, frames / 4, 64 },
        { 1, frames / 4, 64 }, { 1, frames / 4, test::microVocabulary } };
    for (qsizetype i = 0; i < names.size(); ++i) {
        const qint64 elements = shapes[size_t(i)][1] * shapes[size_t(i)][2];
        EXPECT_EQ(full[i].name, names[i]);
        EXPECT_EQ(full[i].shape, shapes[size_t(i)]) << i;
        EXPECT_EQ(full[i].dtype, u"float32"_s);
        EXPECT_EQ(full[i].evaluatedBytes, elements * 4);
        EXPECT_EQ(half[i].name, names[i]);
        EXPECT_EQ(half[i].shape, shapes[size_t(i)]) << i;
        EXPECT_EQ(half[i].dtype, u"float16"_s);
        EXPECT_EQ(half[i].evaluatedBytes, elements * 2);
        EXPECT_LT(full[i].minimum, full[i].maximum) << i;
        EXPECT_EQ(float(_Float16(half[i].maximum)), half[i].maximum) << i;
    }
    const auto [low, high] = std::minmax_element(features.values.begin(), features.values.end());
    EXPECT_EQ(full[0].minimum, *low);
    EXPECT_EQ(full[0].maximum, *high);
    EXPECT_EQ(half[0].maximum, float(_Float16(*high)));
    // Half-precision storage moves the logits a little, never wholesale.
    EXPECT_NEAR(half.last().maximum, full.last().maximum, 0.05 * std::abs(full.last().maximum) + 0.05);

    const QList<GraniteActivationStage> silent
        = s_recognizer->activationAudit(noise(100), GraniteActivationPrecision::fp16);
    ASSERT_EQ(silent.size(), 1);
    EXPECT_EQ(silent[0].shape, (QList<qint64> { 1, 0, 320 }));
    EXPECT_EQ(silent[0].evaluatedBytes, 0);
}

TEST_F(GraniteRecognizerTest, CancelledBetweenChunks)
{
    GraniteCancellationToken token;
    try {
        s_recognizer->transcribe(noise(48000), GraniteActivationPrecision::fp16, 0, 0, 1.0, 0.2, &token,
            [&](const GraniteOperationProgress &progress) {
                if (progress.chunkIndex == 0)
                    token.cancel();
            });
        ADD_FAILURE() << "not cancelled";
    } catch (const GraniteOperationError &error) {
        EXPECT_EQ(error.operation(), u"Speech transcription"_s);
    }
}

} // namespace
} // namespace velmora
