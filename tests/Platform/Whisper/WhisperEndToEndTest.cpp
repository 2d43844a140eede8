/*
 * Runs synthesized speech through a loaded runtime, from samples to segments, and checks the shape
 * of the result, not its words. Each test makes a wav, reads its samples, loads the micro model
 * and transcribes with the options of engineOptions, adjusted per test. expectWellFormed then
 * holds the result against the tokenizer and the audio's length. One test covers a pinned and a
 * detected language, the other audio that needs more than one window.
 */
#include "WhisperTestModels.h"
#include "support/SpeechFixture.h"

#include "Platform/Whisper/WhisperRuntime.h"
#include "Platform/Whisper/WhisperTokenizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

// The options the on-device engine decodes every chunk with.
WhisperDecodingOptions engineOptions(int maxTokens)
{
    WhisperDecodingOptions options;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 1;
    options.sampleLength = maxTokens;
    options.topK = 5;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    return options;
}

// Checks relations that hold whatever text the model produces: ids count from 0, starts never go
// back, no segment ends past the audio, and the segment texts joined give the result's text. An
// empty segment list passes, so a caller that needs segments has to assert that itself.
void expectWellFormed(const QList<WhisperDecodingResult> &results, double seconds, const WhisperTokenizer &tokenizer)
{
    ASSERT_EQ(results.size(), 1);
    const WhisperDecodingResult &result = results[0];
    ASSERT_TRUE(result.seekTime.has_value());
    EXPECT_EQ(*result.seekTime, 0.0f);
    EXPECT_TRUE(WhisperTokenizer::languageCodes().contains(result.language)) << result.language.toStdString();
    float previousStart = 0.0f;
    QString joined;
    for (qsizetype i = 0; i < result.segments.size(); ++i) {
        const WhisperSegment &s = result.segments[i];
        EXPECT_EQ(s.id, int(i));
        EXPECT_GE(s.start, previousStart);
        EXPECT_LE(s.start, s.end);
        // The end is a float and the bound a double, so a millisecond is allowed for rounding.
        EXPECT_LE(s.end, seconds + 1e-3);
        previousStart = s.start;
        EXPECT_TRUE(std::isfinite(s.avgLogProb));
        EXPECT_LE(s.avgLogProb, 0.0f);
        EXPECT_GE(s.noSpeechProb, 0.0f);
        EXPECT_LE(s.noSpeechProb, 1.0f);
        EXPECT_GT(s.compressionRatio, 0.0f);
        EXPECT_FALSE(s.text.isEmpty());
        EXPECT_EQ(s.text, tokenizer.decode(s.tokens));
        ASSERT_FALSE(s.tokens.isEmpty());
        EXPECT_TRUE(tokenizer.isTimestamp(s.tokens.front()));
        joined += s.text;
    }
    EXPECT_EQ(result.text, joined);
}

} // namespace

TEST(WhisperEndToEnd, SpokenSpeechBecomesSegmentsWithTimingsAndProbabilities)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    test::SpeechOptions speech;
    speech.padSeconds = 0.5;
    const QString wav = test::SpeechFixture::make(
        u"The meeting starts at noon. We review the budget and plan the next release."_s, speech, &error);
    ASSERT_FALSE(wav.isEmpty()) << error.toStdString();
    const test::PcmAudio audio = test::SpeechFixture::readWav(wav);
    ASSERT_EQ(audio.sampleRate, 16000);
    ASSERT_EQ(audio.channels, 1);
    ASSERT_GT(audio.seconds(), 3.0);

    WhisperRuntimeConfiguration configuration;
    configuration.modelPath = test::microModelPath();
    configuration.threads = 2;
    const auto runtime = WhisperRuntime::load(configuration);
    const auto tokenizer = runtime->tokenizer();

    // A pinned language, and automatic detection as the engine's "multi" setting asks.
    WhisperDecodingOptions pinned = engineOptions(runtime->maxTokenContext());
    pinned.language = u"en"_s;
    pinned.promptTokens = tokenizer->encode(u" budget, release"_s);
    const auto english = runtime->transcribe(audio.samples, pinned);
    expectWellFormed(english, audio.seconds(), *tokenizer);
    EXPECT_EQ(english[0].language, u"en"_s);

    WhisperDecodingOptions automatic = engineOptions(runtime->maxTokenContext());
    automatic.detectLanguage = true;
    const auto detected = runtime->transcribe(audio.samples, automatic);
    expectWellFormed(detected, audio.seconds(), *tokenizer);
    // Detection inside a transcription has to agree with a separate detection over the same
    // samples.
    EXPECT_EQ(detected[0].language, runtime->detectLanguage(audio.samples).language);
    EXPECT_EQ(detected[0].languageLogProbs.size(), 99);
}

TEST(WhisperEndToEnd, AudioLongerThanOneWindowIsDecodedWindowAfterWindow)
{
    VELMORA_REQUIRE_SPEECH();
    QString error;
    const QString wav = test::SpeechFixture::make(u"Let us move on to the next item on the agenda."_s, {}, &error);
    ASSERT_FALSE(wav.isEmpty()) << error.toStdString();
    const test::PcmAudio phrase = test::SpeechFixture::readWav(wav);
    // The phrase again and again with pauses, to 40 seconds.
    std::vector<float> samples;
    // Each round adds the phrase and 16000 zero samples, which is one second of silence. The last
    // round reaches or passes 640000 samples, and the resize below cuts the surplus, so the length
    // is exactly 40 seconds even if a phrase is cut short.
    while (samples.size() < size_t(40 * 16000)) {
        samples.insert(samples.end(), phrase.samples.begin(), phrase.samples.end());
        samples.insert(samples.end(), size_t(16000), 0.0f);
    }
    samples.resize(size_t(40 * 16000));

    WhisperRuntimeConfiguration configuration;
    configuration.modelPath = test::microModelPath();
    configuration.prewarm = false;
    const auto runtime = WhisperRuntime::load(configuration);
    WhisperDecodingOptions options = engineOptions(48);
    options.language = u"en"_s;
    // Replaces the single fallback that engineOptions allows, so no window is decoded again at a
    // higher temperature.
    options.temperatureFallbackCount = 0;
    const auto results = runtime->transcribe(samples, options);
    expectWellFormed(results, 40.0, *runtime->tokenizer());
    ASSERT_FALSE(results[0].segments.isEmpty());
    // A window covers 30 seconds, so a segment ending later than that shows that decoding went on
    // into a second window.
    EXPECT_GT(results[0].segments.back().end, 30.0f);
}

} // namespace VELMORA_UNITY_ID
