/*
 * Checks the tokenizer, the window decoder and the runtime on a micro model and synthetic audio.
 * As its weights are random, the tests compare decodes with one another, or with rules that hold
 * for any weights, instead of expecting a certain transcript. The fixture loads the model once,
 * and its tests share the decoder and the encoded windows, passing options, temperature and seed
 * with each call. The window arithmetic is tested through static functions that need no model, and
 * the runtime test loads and unloads a model of its own.
 */
#include "WhisperTestModels.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperDecoder.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"
#include "Platform/Whisper/WhisperRuntime.h"
#include "Platform/Whisper/WhisperTokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

// Each token's log-probability, and with the end of text's (at most 0) they add up to the sum.
void expectTokenLogProbsAddUp(const WhisperDecoder::WindowDecode &decode)
{
    // The end of text's own share is not in the list, so the sum is bounded from one side. With
    // tokens at -0.5 and -0.7 and an end at -0.3, the decode's sum is -1.5 and the list's -1.2,
    // which passes. The small slack takes up float rounding.
    ASSERT_EQ(decode.tokenLogProbs.size(), decode.tokens.size());
    double sum = 0.0;
    for (const float logProb : decode.tokenLogProbs) {
        EXPECT_LE(logProb, 0.0f);
        sum += logProb;
    }
    EXPECT_GE(sum, decode.sumLogProb - 1e-3);
}

// A tone whose pitch wavers, with a little noise, at 16000 samples a second. The same arguments
// give the same samples, which the comparisons between runs rest on.
std::vector<float> warble(double seconds, double hz, uint32_t seed)
{
    std::vector<float> samples(size_t(seconds * 16000));
    uint32_t noise = seed;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Unsigned arithmetic wraps by definition, so the overflow is part of the generator.
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / 16000.0;
        // The tone stays within 0.3 and the noise within 0.025, so no sample leaves the range of
        // -0.325 to 0.325.
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * hz * t * (1.0 + 0.1 * std::sin(5 * t)))
            + 0.05 * (double(noise >> 8) / double(1 << 24) - 0.5));
    }
    return samples;
}

// The micro model with its pieces, and the first window of some audio encoded once.
class WhisperDecoderTest : public testing::Test
{
protected:
    // Built in order of dependence: the model and the tokenizer from the file, then the decoder
    // from both and the pool.
    static void SetUpTestSuite()
    {
        s_file = WhisperModelFile::open(test::microModelPath());
        s_model = std::make_unique<WhisperModel>(s_file);
        s_tokenizer
            = std::make_unique<WhisperTokenizer>(s_file->vocabulary(), s_file->hyperparameters().vocabularySize);
        s_pool = std::make_unique<compute::ComputeThreadPool>(3);
        s_decoder = std::make_unique<WhisperDecoder>(*s_model, *s_tokenizer, s_pool.get());
    }

    // Encoded on first use: each test runs in its own process under CTest.
    static const WhisperModel::AudioCache &audio(size_t index)
    {
        // Fills the cache up to the index asked for, so an entry depends on its place and not on
        // which test came first. Entry 0 is 4 s at 150 Hz with seed 1, entry 2 is 6 s at 450 Hz
        // with seed 3.
        while (s_audio.size() <= index) {
            const auto seed = uint32_t(s_audio.size() + 1);
            const auto samples = warble(3.0 + seed, 150.0 * seed, seed);
            const auto mel
                = WhisperMelFeatures::compute(samples.data(), samples.size(), s_file->melFilters(), 80, s_pool.get());
            s_audio.push_back(s_decoder->encodeWindow(mel, 0));
        }
        return s_audio[index];
    }
    // Releases in the reverse order of creation, so the decoder goes before the pool, tokenizer
    // and model it was given.
    static void TearDownTestSuite()
    {
        s_audio.clear();
        s_decoder.reset();
        s_pool.reset();
        s_tokenizer.reset();
        s_model.reset();
        s_file.reset();
    }

    // The base that most tests vary. The temperature is not part of it but an argument of
    // decodeWindow, and the sample length is what the checks for at most 40 tokens rely on.
    static WhisperDecodingOptions greedy()
    {
        WhisperDecodingOptions options;
        options.language = u"en"_s;
        options.sampleLength = 40;
        return options;
    }

    static inline std::shared_ptr<const WhisperModelFile> s_file;
    static inline std::unique_ptr<WhisperModel> s_model;
    static inline std::unique_ptr<WhisperTokenizer> s_tokenizer;
    static inline std::unique_ptr<compute::ComputeThreadPool> s_pool;
    static inline std::unique_ptr<WhisperDecoder> s_decoder;
    // A deque, because appending to it leaves references to earlier entries valid, and audio()
    // hands such references out.
    static inline std::deque<WhisperModel::AudioCache> s_audio;
};

} // namespace

TEST(WhisperTokenizer, SpecialTokensFollowThePublishedLayouts)
{
    // Just the 256 single bytes, far fewer than the sizes given below: the special ids follow from
    // the size passed in and not from the entries present.
    const WhisperVocabulary bytes = [] {
        WhisperVocabulary out;
        for (int b = 0; b < 256; ++b)
            out.append(QByteArray(1, char(b)));
        return out;
    }();
    const WhisperTokenizer multilingual(bytes, 51865);
    EXPECT_TRUE(multilingual.isMultilingual());
    EXPECT_EQ(multilingual.endOfText(), 50257);
    EXPECT_EQ(multilingual.startOfTranscript(), 50258);
    // The languages start right after the start of transcript, so 99 of them fill 50259 to 50357
    // and translate comes next at 50358.
    EXPECT_EQ(multilingual.languageToken(u"en"_s), 50259);
    EXPECT_EQ(multilingual.languageToken(u"ru"_s), 50263);
    EXPECT_EQ(multilingual.languageCount(), 99);
    // Its place would be 50358, which is translate in this layout.
    EXPECT_EQ(multilingual.languageToken(u"yue"_s), std::nullopt);
    EXPECT_EQ(multilingual.translate(), 50358);
    EXPECT_EQ(multilingual.transcribe(), 50359);
    EXPECT_EQ(multilingual.startOfPrevious(), 50361);
    EXPECT_EQ(multilingual.noSpeech(), 50362);
    EXPECT_EQ(multilingual.noTimestamps(), 50363);
    EXPECT_EQ(multilingual.timestampBegin(), 50364);
    // A timestamp step is 0.02 s, so 21 steps are 0.42 s.
    EXPECT_EQ(multilingual.tokenBytes(50364 + 21), "<|0.42|>"_ba);
    EXPECT_EQ(multilingual.languageCode(50261), u"de"_s);

    // One more language than before takes 50358 and moves what follows it up by one: transcribe
    // from 50359 to 50360, the first timestamp from 50364 to 50365.
    const WhisperTokenizer largeV3(bytes, 51866);
    EXPECT_EQ(largeV3.languageCount(), 100);
    EXPECT_EQ(largeV3.languageToken(u"yue"_s), 50358);
    EXPECT_EQ(largeV3.transcribe(), 50360);
    EXPECT_EQ(largeV3.timestampBegin(), 50365);

    // The end of text lies one lower here, and the other ids with it. The ids between start and
    // translate are still left free, though no language can be looked up.
    const WhisperTokenizer english(bytes, 51864);
    EXPECT_FALSE(english.isMultilingual());
    EXPECT_EQ(english.endOfText(), 50256);
    EXPECT_EQ(english.startOfTranscript(), 50257);
    EXPECT_EQ(english.transcribe(), 50358);
    EXPECT_EQ(english.noTimestamps(), 50362);
    EXPECT_EQ(english.timestampBegin(), 50363);
    EXPECT_EQ(english.languageToken(u"en"_s), std::nullopt);
}

// Tokens share one block of bytes: empty and long ones, and a shortened copy, keep their bounds.
TEST(WhisperTokenizer, VocabularyKeepsEveryTokenWhole)
{
    WhisperVocabulary vocabulary;
    // The empty token shares its start with the one after it, and the long one moves the last
    // token far into the block; a wrong bound would show in a neighbour.
    const QList<QByteArray> tokens { "a"_ba, QByteArray(), " the"_ba, QByteArray(4096, 'x'), "b"_ba };
    for (const QByteArray &token : tokens)
        vocabulary.append(token);
    ASSERT_EQ(vocabulary.size(), tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(vocabulary[i], tokens[i]) << i;
    // The copy ends with " the", whose end must hold although the long token no longer follows it.
    const WhisperVocabulary head = vocabulary.first(3);
    EXPECT_EQ(head.size(), 3);
    EXPECT_EQ(head[2], " the"_ba);
    // A count beyond the size gives the whole vocabulary.
    EXPECT_EQ(vocabulary.first(99).size(), tokens.size());
}

TEST_F(WhisperDecoderTest, BytePairEncodingRoundTripsAndUsesMerges)
{
    // The texts bring leading and repeated spaces, an apostrophe, digits, characters of several
    // UTF-8 bytes and line breaks, all of which must come back unchanged.
    for (const QString &text : { u" hello world, it's 42!"_s, u"Grüße aus Köln"_s, u"  spaces\n and\ttabs "_s }) {
        const QList<int> tokens = s_tokenizer->encode(text);
        EXPECT_EQ(s_tokenizer->decode(tokens), text);
        for (const int token : tokens)
            EXPECT_TRUE(s_tokenizer->isText(token));
    }
    // A merge of the vocabulary is used instead of its bytes.
    int merged = -1;
    // The first 256 ids are the single bytes and the micro model's text ends before 400, so a
    // two-byte entry in between is a merge of two bytes.
    for (int id = 256; id < 400 && merged < 0; ++id) {
        if (s_file->vocabulary()[id].size() == 2)
            merged = id;
    }
    ASSERT_GE(merged, 0);
    // Encoding the two bytes must give the one merged token and not the pair it was made of.
    EXPECT_EQ(s_tokenizer->encode(QString::fromUtf8(s_file->vocabulary()[merged])), QList<int> { merged });
    // By default, decoding leaves out the end of text and timestamps.
    EXPECT_EQ(s_tokenizer->decode(QList<int> { merged, s_tokenizer->endOfText(), s_tokenizer->timestampBegin() }),
        QString::fromUtf8(s_file->vocabulary()[merged]));
    // With the flag off they are written out: 50 steps of 0.02 s are 1.00.
    EXPECT_EQ(s_tokenizer->decode(QList<int> { s_tokenizer->timestampBegin() + 50 }, false), u"<|1.00|>"_s);
    const QList<int> symbols = s_tokenizer->nonSpeechTokens();
    // Byte tokens have the byte's value as their id, so a character can stand for its token here.
    EXPECT_TRUE(symbols.contains(int('(')));
    EXPECT_TRUE(symbols.contains(int('[')));
    EXPECT_FALSE(symbols.contains(int('a')));
    EXPECT_FALSE(symbols.contains(int('-')));
}

TEST_F(WhisperDecoderTest, GreedyDecodingIsDeterministicWhateverTheThreadCount)
{
    const auto first = s_decoder->decodeWindow(audio(0), greedy(), u"en"_s, 0.0f, 0);
    const auto again = s_decoder->decodeWindow(audio(0), greedy(), u"en"_s, 0.0f, 0);
    // Without a pool the decoder works on the calling thread.
    const WhisperDecoder single(*s_model, *s_tokenizer, nullptr);
    const auto unthreaded = single.decodeWindow(audio(0), greedy(), u"en"_s, 0.0f, 0);
    EXPECT_FALSE(first.tokens.isEmpty());
    EXPECT_EQ(first.tokens, again.tokens);
    EXPECT_EQ(first.tokens, unthreaded.tokens);
    // Compared exactly and not within a tolerance, so splitting the work among threads must not
    // change a single rounding.
    EXPECT_EQ(first.sumLogProb, unthreaded.sumLogProb);
    EXPECT_LE(first.tokens.size(), 40);
    // The divisor counts the end of text as one more token: 9 tokens with a sum of -5 average
    // -0.5.
    EXPECT_NEAR(first.avgLogProb, first.sumLogProb / double(first.tokens.size() + 1), 1e-5);
    EXPECT_LT(first.avgLogProb, 0.0f);
    EXPECT_GE(first.noSpeechProb, 0.0f);
    EXPECT_LE(first.noSpeechProb, 1.0f);
    EXPECT_EQ(first.text, s_tokenizer->decode(first.tokens));
    expectTokenLogProbsAddUp(first);
}

TEST_F(WhisperDecoderTest, BeamSearchIsNeverLessLikelyThanGreedy)
{
    for (size_t input = 0; input < 3; ++input) {
        // The local name hides the fixture's function, hence the qualified call.
        const auto &audio = WhisperDecoderTest::audio(input);
        for (const int beams : { 2, 5 }) {
            WhisperDecodingOptions options = greedy();
            const auto greedyDecode = s_decoder->decodeWindow(audio, options, u"en"_s, 0.0f, 0);
            options.beamSize = beams;
            const auto beamDecode = s_decoder->decodeWindow(audio, options, u"en"_s, 0.0f, 0);
            // The averages are compared because the two decodes may differ in length, and each
            // further token adds a term of at most 0 to the sum.
            EXPECT_GE(beamDecode.avgLogProb, greedyDecode.avgLogProb - 1e-6f) << beams << " beams";
            EXPECT_LE(beamDecode.tokens.size(), 40);
            expectTokenLogProbsAddUp(beamDecode);
            // A second run on the first input shows that the search gives the same tokens again
            // for each number of beams.
            if (input == 0)
                EXPECT_EQ(s_decoder->decodeWindow(audio, options, u"en"_s, 0.0f, 0).tokens, beamDecode.tokens);
        }
    }
}

// The rules have to hold for the likeliest tokens as well as for sampled ones, hence the two
// temperatures. The longer sample length leaves room for several segments.
TEST_F(WhisperDecoderTest, TimestampRulesShapeEverySampledSequence)
{
    for (size_t input = 0; input < 3; ++input) {
        const auto &audio = WhisperDecoderTest::audio(input);
        for (const float temperature : { 0.0f, 0.8f }) {
            WhisperDecodingOptions options = greedy();
            options.sampleLength = 120;
            // One second is 50 steps of 0.02 s, the limit checked on the first token below.
            options.maxInitialTimestamp = 1.0f;
            const auto decoded = s_decoder->decodeWindow(audio, options, u"en"_s, temperature, 9);
            const QList<int> &tokens = decoded.tokens;
            ASSERT_FALSE(tokens.isEmpty());
            // Starts with a timestamp no later than the limit.
            ASSERT_TRUE(s_tokenizer->isTimestamp(tokens[0]));
            EXPECT_LE(tokens[0] - s_tokenizer->timestampBegin(), 50);
            // Holds a token id and not a time; -1 lets the first timestamp pass.
            int lastTime = -1;
            for (qsizetype i = 0; i < tokens.size(); ++i) {
                // No special token may turn up inside the result.
                EXPECT_TRUE(s_tokenizer->isText(tokens[i]) || s_tokenizer->isTimestamp(tokens[i])) << tokens[i];
                if (!s_tokenizer->isTimestamp(tokens[i]))
                    continue;
                // Equal times are allowed, as one segment may start where the last one ended.
                EXPECT_GE(tokens[i], lastTime);
                lastTime = tokens[i];
                // Never three timestamps in a row.
                if (i >= 2)
                    EXPECT_FALSE(s_tokenizer->isTimestamp(tokens[i - 1]) && s_tokenizer->isTimestamp(tokens[i - 2]));
            }
        }
    }
    // With timestamps off, not even the first token may be one.
    WhisperDecodingOptions plain = greedy();
    plain.withoutTimestamps = true;
    const auto decoded = s_decoder->decodeWindow(audio(0), plain, u"en"_s, 0.0f, 0);
    for (const int token : decoded.tokens)
        EXPECT_TRUE(s_tokenizer->isText(token));
}

// A prefix that ends in text leaves its segment open: the decode closes it with a timestamp and
// goes on, never ending there; one closed by a timestamp may end at once.
TEST_F(WhisperDecoderTest, APrefixThatEndsInTextIsClosedAndGoneOnFrom)
{
    const QList<int> text = s_tokenizer->encode(u" the budget is used up"_s);
    WhisperDecodingOptions options = greedy();
    // The prefix opens a segment at 0.00 and stops in the middle of it, with no closing timestamp.
    options.prefixTokens = QList<int> { s_tokenizer->timestampBegin() } + text;
    // One word left to say, so that the end of text is as likely as going on.
    for (int token = 0; token < s_tokenizer->endOfText(); ++token)
        if (token != text.last())
            options.suppressTokens.append(token);
    int endedAtOnce = 0;
    // Eight seeds spread over the three windows at full temperature give the end of text many
    // chances to be drawn where it must not be.
    for (uint64_t seed = 0; seed < 8; ++seed) {
        const auto decoded = s_decoder->decodeWindow(audio(seed % 3), options, u"en"_s, 1.0f, seed);
        // The result holds the tokens after the prefix: the closing timestamp and at least one
        // more. Fatal, as both are indexed next.
        ASSERT_GE(decoded.tokens.size(), 2) << seed;
        EXPECT_TRUE(s_tokenizer->isTimestamp(decoded.tokens[0])) << seed;
        EXPECT_TRUE(s_tokenizer->isText(decoded.tokens[1]) || s_tokenizer->isTimestamp(decoded.tokens[1])) << seed;
    }
    // A timestamp at 2.00 s now closes the segment, and nothing else changes.
    options.prefixTokens.append(s_tokenizer->timestampBegin() + 100);
    for (uint64_t seed = 0; seed < 8; ++seed)
        endedAtOnce += s_decoder->decodeWindow(audio(seed % 3), options, u"en"_s, 1.0f, seed).tokens.size() <= 1;
    // One early end in eight is enough, as ending is allowed here and not required.
    EXPECT_GT(endedAtOnce, 0) << "the micro model ends after a closed segment at times";
}

// A live chunk's window: its frames (two per audio position, the end rounded up) and a margin
// of silence; its last timestamp at the audio's end. Audio that does not fit one window with its
// margin keeps the model's windows, the last one too.
TEST(WhisperDecoderWindow, AFittedWindowCoversTheAudioLeftAndAMargin)
{
    // In audio positions of 20 ms each, so 250 are 5 s; the full window of 3000 frames holds 1500.
    constexpr int margin = 250;
    struct Case
    {
        const char *name;
        // Both in mel frames of 10 ms: the length of the whole audio and where the window starts
        // in it.
        int contentFrames, seek;
        bool fitted;
        // The window's frames, then the last timestamp allowed as an audio position, where -1 sets
        // no bound.
        WhisperDecoder::Window expected;
    };
    // The 6 s chunk has 600 frames, so 300 positions and a window of 1100 frames. At 2500 frames,
    // 1250 positions and the margin fill the 1500 exactly; one frame more rounds up to 1251 and no
    // longer fits. The length of the whole audio decides: the last window of the long decode has
    // 600 frames left and is still not fitted.
    const Case cases[] = {
        { "a 30 s window without a margin", 600, 0, false, { 3000, -1 } },
        { "a 6 s chunk", 600, 0, true, { 2 * (300 + margin), 300 } },
        { "an odd frame rounds up", 801, 0, true, { 2 * (401 + margin), 401 } },
        { "a chunk's second window", 600, 400, true, { 2 * (100 + margin), 100 } },
        { "nothing left", 600, 600, true, { 2 * margin, 0 } },
        { "the longest fitted audio", 3000 - 2 * margin, 0, true, { 3000, 1500 - margin } },
        { "one frame more", 3001 - 2 * margin, 0, true, { 3000, -1 } },
        { "a long decode's first window", 9000, 0, true, { 3000, -1 } },
        { "a long decode's last window", 9000, 8400, true, { 3000, -1 } },
    };
    // A margin of 0 asks for the model's full window.
    for (const Case &c : cases)
        EXPECT_EQ(WhisperDecoder::windowAt(c.contentFrames, c.seek, 3000, c.fitted ? margin : 0), c.expected) << c.name;

    // The margins measured for the published models by their encoder's depth; the others keep 30 s.
    for (const auto &[layers, expected] :
        { std::pair { 4, 0 }, std::pair { 6, 100 }, std::pair { 12, 150 }, std::pair { 24, 0 }, std::pair { 32, 0 } }) {
        // The margins are in positions too: 100 are 2 s and 150 are 3 s.
        WhisperHyperparameters h;
        h.audioLayers = layers;
        EXPECT_EQ(WhisperDecoder::fittedMargin(h), expected) << layers << " layers";
    }

    // Audio that ends in silence brings that much of its margin, down to half a second; a noise
    // or speech at its end brings none.
    const auto ending = [](int speechPositions, int endPositions, float endLevel) {
        // One position covers 320 samples, which is 20 ms at 16000 a second.
        std::vector<float> samples(size_t(speechPositions + endPositions) * 320);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i < size_t(speechPositions) * 320 ? 0.3 : endLevel) * float(std::sin(0.07 * double(i)));
        return samples;
    };
    struct Ending
    {
        const char *name;
        int layers, quietPositions;
        float level;
        int expected;
    };
    // Silence is taken off the margin position by position: 100 less 50 leaves 50, and 150 less 50
    // leaves 100. Three seconds would leave less than nothing, so the floor of 25 positions
    // applies. That floor does not give a margin to a model that has none. A level of 0.0005 still
    // counts as silence, 0.01 does not.
    const Ending endings[] = {
        { "speech to the end", 6, 0, 0.0f, 100 },
        { "a second's silence", 6, 50, 0.0f, 50 },
        { "a faint hiss", 6, 50, 0.0005f, 50 },
        { "a room's noise", 6, 50, 0.01f, 100 },
        { "three seconds' silence", 6, 150, 0.0f, 25 },
        { "a second's silence on small", 12, 50, 0.0f, 100 },
        { "a model without a margin", 4, 50, 0.0f, 0 },
    };
    for (const Ending &e : endings) {
        WhisperHyperparameters h;
        h.audioLayers = e.layers;
        EXPECT_EQ(WhisperDecoder::fittedMargin(h, ending(250, e.quietPositions, e.level)), e.expected) << e.name;
    }
}

// A fitted window samples its share of the 30 s window's tokens and room for timestamps: a 6 s
// chunk of speech (about 35 tokens) fits, a sentence repeated past the audio's end does not.
// A fitted window takes from an earlier run the positions whose samples, as the mel frames and the
// convolutions read them, both share: only when asked to, or when the samples are the same; the
// last position is always made again, and an earlier run that holds fewer gives those.
TEST(WhisperDecoderWindow, AFittedWindowKeepsThePositionsWhoseSamplesAnEarlierRunShared)
{
    // 160000 samples now, of which the earlier run had the first 128000.
    const std::vector<float> samples = warble(10.0, 180.0, 3);
    std::vector<float> earlier(samples.begin(), samples.begin() + 16000 * 8);
    // The frames up to 798 read only the 8 s: the second convolution's position 398 reads 797.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, earlier, 400, 1200, true), 399);
    // The earlier run holds no more than 300 positions, so these bound the result.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, earlier, 300, 1200, true), 300);
    // The samples differ in length and reuse was not asked for, so nothing is kept.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, earlier, 400, 1200, false), 0);
    // The audio made above stays below 0.325, so 0.5 is sure to differ from the sample at that
    // place.
    earlier.push_back(0.5f); // then it went on otherwise
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, earlier, 400, 1200, true), 399);
    // Identical samples are reused without being asked for. The count still stops where the audio
    // does: position 498 reads up to sample 159880 of 160000, and 499 would read beyond.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, samples, 600, 1200, false), 499);
    // A window of 900 frames has 450 positions, and its last one is made again.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, samples, 600, 900, false), 449);
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, {}, 600, 1200, true), 0);
    // Even position 0 reads mel frame 2, which reaches sample 520, so 500 shared samples keep
    // nothing.
    EXPECT_EQ(WhisperDecoder::keptPositions(samples, std::span(samples).first(500), 600, 1200, true), 0);
}

// The limit is the window's share of 224 rounded up, plus 16. For 300 of 1500 positions that is
// 44.8, so 45 and 16 make 61. A full window gets 240, more than the 224 passed in, and one without
// audio still gets the 16.
TEST(WhisperDecoderWindow, AFittedWindowSamplesItsShareOfTheTokens)
{
    for (const auto &[lastTimestamp, expected] : { std::pair { 300, 61 }, std::pair { 1500, 240 }, std::pair { 50, 24 },
             std::pair { 1, 17 }, std::pair { 0, 16 } })
        EXPECT_EQ(WhisperDecoder::fittedTokenLimit(224, lastTimestamp, 1500), expected) << lastTimestamp;
}

TEST_F(WhisperDecoderTest, NoTimestampPastTheLastOneAllowedIsSampled)
{
    const int begin = s_tokenizer->timestampBegin();
    WhisperDecodingOptions options = greedy();
    options.sampleLength = 120;
    // Unbounded, the micro model's decodes reach past 0.4 s: the bound below is what holds them.
    int latest = -1;
    // Text ids lie below the first timestamp and give negative differences, so they do not raise
    // the maximum.
    for (size_t input = 0; input < 3; ++input)
        for (const int token : s_decoder->decodeWindow(audio(input), options, u"en"_s, 0.8f, 9).tokens)
            latest = std::max(latest, token - begin);
    // Without this the bounded runs could pass simply because the model stays early on its own.
    ASSERT_GT(latest, 20);
    for (size_t input = 0; input < 3; ++input) {
        for (const float temperature : { 0.0f, 0.8f }) {
            // The last argument is the bound in timestamp steps: 20 are 0.40 s.
            const auto decoded = s_decoder->decodeWindow(audio(input), options, u"en"_s, temperature, 9, {}, 20);
            for (const int token : decoded.tokens)
                if (s_tokenizer->isTimestamp(token))
                    EXPECT_LE(token - begin, 20) << "input " << input << " at " << temperature;
        }
    }
}

TEST_F(WhisperDecoderTest, SuppressedTokensAreNeverSampled)
{
    WhisperDecodingOptions options = greedy();
    options.withoutTimestamps = true;
    const auto before = s_decoder->decodeWindow(audio(1), options, u"en"_s, 0.0f, 0);
    ASSERT_FALSE(before.tokens.isEmpty());
    // The two tokens are ones the model is known to choose here, so their absence can be put down
    // to the suppression. The -1 stands for the tokenizer's whole list of non-speech symbols.
    options.suppressTokens = { before.tokens[0], before.tokens.back(), -1 };
    options.suppressBlank = true;
    const auto after = s_decoder->decodeWindow(audio(1), options, u"en"_s, 0.0f, 0);
    const QList<int> symbols = s_tokenizer->nonSpeechTokens();
    for (const int token : after.tokens) {
        EXPECT_NE(token, before.tokens[0]);
        EXPECT_NE(token, before.tokens.back());
        EXPECT_FALSE(symbols.contains(token));
    }
    // Blank suppression concerns the first token alone; a space may still follow later.
    if (!after.tokens.isEmpty())
        EXPECT_NE(after.tokens[0], int(' '));
}

TEST_F(WhisperDecoderTest, PromptAndLanguageConditionTheDecode)
{
    WhisperDecodingOptions options = greedy();
    options.withoutTimestamps = true;
    // The baseline for both comparisons below, which change one condition each.
    const auto plain = s_decoder->decodeWindow(audio(2), options, u"en"_s, 0.0f, 0);
    options.promptTokens = s_tokenizer->encode(u" glossary terms, Brindove"_s);
    const auto prompted = s_decoder->decodeWindow(audio(2), options, u"en"_s, 0.0f, 0);
    // Random weights may keep the same tokens; their likelihood moves.
    EXPECT_NE(prompted.sumLogProb, plain.sumLogProb);
    // A prompt longer than half the context is cut to its end and still decodes.
    options.promptTokens = QList<int>(1000, 'a');
    // 1000 prompt tokens are far more than the context can take, so decoding would fail if the
    // prompt were passed on whole.
    EXPECT_NO_THROW(s_decoder->decodeWindow(audio(2), options, u"en"_s, 0.0f, 0));
    // Cleared so that the language is all that differs from the baseline.
    options.promptTokens.clear();
    const auto german = s_decoder->decodeWindow(audio(2), options, u"de"_s, 0.0f, 0);
    EXPECT_NE(german.sumLogProb, plain.sumLogProb);
}

TEST_F(WhisperDecoderTest, LanguageDetectionGivesAProbabilityPerLanguage)
{
    const WhisperLanguageDetection detected = s_decoder->detectLanguage(audio(0));
    // One entry for each language of the multilingual layout, not just the likeliest ones.
    EXPECT_EQ(detected.logProbabilities.size(), 99);
    double total = 0.0;
    float best = -INFINITY;
    for (auto it = detected.logProbabilities.cbegin(); it != detected.logProbabilities.cend(); ++it) {
        EXPECT_LE(it.value(), 0.0f);
        total += std::exp(double(it.value()));
        best = std::max(best, it.value());
    }
    // The probabilities are shared out among the languages alone; weight left on other tokens
    // would bring the total below 1.
    EXPECT_NEAR(total, 1.0, 1e-4);
    // Compares the value and not the code, so a tie between two languages does not matter.
    EXPECT_EQ(detected.logProbabilities.value(detected.language), best);
}

TEST_F(WhisperDecoderTest, TemperatureFallbackClimbsTheLadderOnlyWhenTheDecodeIsPoor)
{
    const auto samples = warble(4.0, 300.0, 4);
    WhisperDecodingOptions options = greedy();
    // With all four thresholds unset, nothing can judge a decode poor, so the first one, at
    // temperature 0, stands.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    auto results = s_decoder->transcribe(samples, options);
    ASSERT_EQ(results.size(), 1);
    for (const WhisperSegment &segment : results[0].segments)
        EXPECT_EQ(segment.temperature, 0.0f);

    // No decode is ever likely enough: every rung is tried and the hottest one stands.
    options.logProbThreshold = 0.0f;
    // An average log-probability lies below the threshold of 0, so each rung fails. Three
    // fallbacks after the first decode climb by 0.2 each: 0, 0.2, 0.4 and 0.6.
    options.temperatureFallbackCount = 3;
    results = s_decoder->transcribe(samples, options);
    // The loop below would check nothing on an empty list.
    ASSERT_FALSE(results[0].segments.isEmpty());
    for (const WhisperSegment &segment : results[0].segments)
        EXPECT_NEAR(segment.temperature, 0.6f, 1e-6f);
    // Sampling is seeded: the same call gives the same text.
    EXPECT_EQ(s_decoder->transcribe(samples, options)[0].text, results[0].text);

    // Likely silence is dropped rather than decoded hotter.
    options.noSpeechThreshold = -1.0f;
    // A probability is at least 0 and so exceeds the threshold of -1, which makes any window count
    // as silence while its likelihood is still judged too low.
    results = s_decoder->transcribe(samples, options);
    EXPECT_TRUE(results[0].segments.isEmpty());
}

TEST_F(WhisperDecoderTest, TranscriptionDetectsTheLanguageWhenAskedAndStopsOnRequest)
{
    const auto samples = warble(2.0, 200.0, 8);
    WhisperDecodingOptions options = greedy();
    options.language.reset();
    options.detectLanguage = true;
    const auto results = s_decoder->transcribe(samples, options);
    ASSERT_EQ(results.size(), 1);
    // Transcribing must settle on the same language as asking for the detection alone.
    EXPECT_EQ(results[0].language, s_decoder->detectLanguage(samples).language);
    EXPECT_EQ(results[0].languageLogProbs.size(), 99);
    options.detectLanguage = false;
    // With no language set and detection off, English is the fallback.
    EXPECT_EQ(s_decoder->transcribe(samples, options)[0].language, u"en"_s);

    std::stop_source stop;
    // Requested before the call, so the transcription has to notice it without finishing any work
    // first.
    stop.request_stop();
    EXPECT_THROW(s_decoder->transcribe(samples, options, stop.get_token()), CancellationError);
}

TEST_F(WhisperDecoderTest, CompressionRatioIsHighForRepetitiveText)
{
    // Empty text has its own result of 0, with no division by a size of nothing.
    EXPECT_EQ(WhisperDecoder::compressionRatio(QString()), 0.0f);
    // Short varied text hardly shrinks, while thirty repeats of one phrase, 300 characters, must
    // compress to less than 125 bytes to exceed 2.4.
    EXPECT_LT(WhisperDecoder::compressionRatio(u"The quick brown fox jumps over the lazy dog."_s), 1.2f);
    EXPECT_GT(WhisperDecoder::compressionRatio(u"thank you "_s.repeated(30)), 2.4f);
}

// Follows one runtime through its life: loaded, used, unloaded and then asked again.
TEST(WhisperRuntime, LoadsPrewarmsDecodesAndUnloads)
{
    WhisperRuntimeConfiguration configuration;
    configuration.modelPath = test::microModelPath();
    configuration.threads = 2;
    auto runtime = WhisperRuntime::load(configuration);
    EXPECT_TRUE(runtime->isLoaded());
    EXPECT_EQ(runtime->pool().threadCount(), 2);
    EXPECT_EQ(runtime->maxTokenContext(), 224);
    ASSERT_NE(runtime->tokenizer(), nullptr);
    // The micro model's own end of text, unlike that of the published layouts, since its
    // vocabulary is much smaller.
    EXPECT_EQ(runtime->tokenizer()->endOfText(), 400);
    const auto samples = warble(1.5, 250.0, 3);
    WhisperDecodingOptions options;
    options.language = u"en"_s;
    options.sampleLength = 20;
    // No fallbacks, so the window is decoded once whatever its quality.
    options.temperatureFallbackCount = 0;
    EXPECT_EQ(runtime->transcribe(samples, options).size(), 1);
    runtime->unload();
    // Unloading leaves the object usable for questions: the tokenizer is null and the calls that
    // need the model throw a runtime error instead of touching freed data.
    EXPECT_FALSE(runtime->isLoaded());
    EXPECT_EQ(runtime->tokenizer(), nullptr);
    EXPECT_THROW(runtime->transcribe(samples, options), WhisperRuntimeError);
    EXPECT_THROW(runtime->detectLanguage(samples), WhisperRuntimeError);

    // The same configuration with a path to no file: loading itself throws, with the error type
    // for loading, and gives no runtime back.
    configuration.modelPath = test::whisperScratchPath(u"missing-model.bin"_s);
    EXPECT_THROW(WhisperRuntime::load(configuration), WhisperLoadError);
}

} // namespace VELMORA_UNITY_ID
