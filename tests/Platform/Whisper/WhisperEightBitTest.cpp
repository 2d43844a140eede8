#include "WhisperTestModels.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <sys/mman.h>
#include <unistd.h>

#include <sys/wait.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;
using test::relativeError;

namespace {

std::vector<float> toneWindow(const WhisperModelFile &file, int frames)
{
    std::vector<float> samples(16000 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * std::sin(2 * std::numbers::pi * 3 * t));
    }
    const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), file.melFilters(), 80);
    return mel.window(0, frames);
}

// Logits of `tokens` fed to a fresh cache in one step, every row asked.
std::vector<float> promptLogits(const WhisperModel &model, const WhisperModel::AudioCache &audio,
    const std::vector<int> &tokens, compute::ComputeThreadPool *pool)
{
    auto cache = model.newTextCache();
    std::vector<int> rows(tokens.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    std::vector<float> logits(tokens.size() * size_t(model.hyperparameters().vocabularySize));
    const WhisperModel::Lane lane { &cache, tokens };
    model.decode({ &lane, 1 }, audio, rows, logits.data(), pool);
    return logits;
}

} // namespace

// The 8-bit roads beside the f32 one on the same weights: every row's logits within the codes'
// rounding (7-bit activations against 7-bit weights, through both layers and the output: about 2 %
// of the largest logit on these weights, with the decoder's products alone or the encoder's too)
// and yet not the f32 road's, whether a prompt goes in at once (more rows than a step's few) or token by token in two
// lanes; the same bits on one thread as over a pool; the encoder's output untouched by the
// decoder's road and within the codes' rounding on its own.
TEST(WhisperEightBit, LogitsStayWithinTheCodesRoundingOfTheF32Road)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const WhisperModel plain(file);
    compute::ComputeThreadPool pool(3);
    const std::vector<float> mel = toneWindow(*file, plain.inputFrames());
    const std::vector<float> expectedFeatures = plain.encode(mel.data(), &pool);
    const auto expectedAudio = plain.audioCache(expectedFeatures, &pool);
    const std::vector<int> tokens = { 401, 402, 502, 506, 50, 60, 70, 399, 12, 250, 301, 7 };
    const int vocabulary = plain.hyperparameters().vocabularySize;
    const std::vector<float> expected = promptLogits(plain, expectedAudio, tokens, &pool);
    ASSERT_FALSE(plain.eightBit().decoder || plain.eightBit().encoder);

    struct Road
    {
        const char *name;
        WhisperEightBit eightBit;
        double featureBound, logitBound;
    };
    for (const Road &road : { Road { "decoder", { .decoder = true }, 0.0, 0.05 },
             Road { "decoder and encoder", { .decoder = true, .encoder = true }, 0.05, 0.05 } }) {
        SCOPED_TRACE(road.name);
        const WhisperModel coded(WhisperModelFile::open(test::microModelPath()), road.eightBit, &pool);
        ASSERT_EQ(coded.eightBit().encoder, road.eightBit.encoder);
        const std::vector<float> features = coded.encode(mel.data(), nullptr);
        ASSERT_EQ(coded.encode(mel.data(), &pool), features);
        const double featureError = relativeError(features.data(), expectedFeatures.data(), features.size());
        if (road.featureBound == 0.0) {
            EXPECT_EQ(featureError, 0.0);
        } else {
            EXPECT_LT(featureError, road.featureBound);
            EXPECT_GT(featureError, 1e-5);
        }
        const auto audio = coded.audioCache(features, &pool);
        const std::vector<float> alone = promptLogits(coded, audio, tokens, nullptr);
        ASSERT_EQ(promptLogits(coded, audio, tokens, &pool), alone);
        for (size_t i = 0; i < tokens.size(); ++i) {
            const double error = relativeError(
                alone.data() + i * size_t(vocabulary), expected.data() + i * size_t(vocabulary), size_t(vocabulary));
            EXPECT_LT(error, road.logitBound) << "row " << i;
            EXPECT_GT(error, 1e-5) << "row " << i;
        }

        auto first = coded.newTextCache(), second = coded.newTextCache();
        for (size_t i = 0; i < tokens.size(); ++i) {
            const WhisperModel::Lane lanes[] = { { &first, { &tokens[i], 1 } }, { &second, { &tokens[i], 1 } } };
            const int rows[] = { 0, 1 };
            std::vector<float> step(2 * size_t(vocabulary));
            coded.decode(lanes, audio, rows, step.data(), i % 2 == 0 ? &pool : nullptr);
            EXPECT_TRUE(std::equal(step.begin(), step.begin() + vocabulary, step.begin() + vocabulary)) << "step " << i;
            EXPECT_LT(relativeError(step.data(), expected.data() + i * size_t(vocabulary), size_t(vocabulary)),
                road.logitBound)
                << "step " << i;
        }
    }
}

// The f16 matrices the 8-bit roads were made from are never read again, by the prewarm, an
// encoder run or a decode: with their pages made unreadable (but those of the embedding's rows of
// the tokens fed, which a step looks up), all run to their end. A shape with matrices of
// megabytes, so their pages are many.
TEST(WhisperEightBitDeathTest, TheF16MatricesItWasMadeFromAreNoLongerRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WhisperModelShape shape = WhisperModelShape::micro();
    shape.hyper = { 400 + 2 + 99 + 6 + 1501, 64, 512, 8, 1, 64, 512, 8, 1, 80, 1 };
    const QString path = test::whisperScratchPath(u"wide.bin"_s);
    WhisperModelGenerator::write(path, shape, 11);
    const std::vector<int> tokens = { 401, 402, 1200, 50 };
    // The matrices a road makes 8-bit rows of.
    auto made = [](const WhisperTensor &t, WhisperEightBit eightBit) {
        const bool crossAudio = t.name.contains("cross_attn.key") || t.name.contains("cross_attn.value");
        if (t.name == "decoder.token_embedding.weight" || (t.name.startsWith("decoder.blocks.") && !crossAudio))
            return eightBit.decoder && t.rank >= 2;
        return eightBit.encoder && t.rank >= 2 && t.name != "encoder.positional_embedding"
            && (t.name.startsWith("encoder.") || crossAudio);
    };
    auto run = [&](WhisperEightBit eightBit, WhisperEightBit hidden) {
        const auto file = WhisperModelFile::open(path);
        compute::ComputeThreadPool pool(3);
        const WhisperModel model(file, eightBit, &pool);
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        size_t unreadable = 0;
        for (const WhisperTensor &t : file->tensors()) {
            const bool embedding = t.name == "decoder.token_embedding.weight";
            if (!made(t, hidden))
                continue;
            const uintptr_t begin = (reinterpret_cast<uintptr_t>(t.data) + page - 1) / page * page;
            const uintptr_t end = (reinterpret_cast<uintptr_t>(t.data) + t.byteCount) / page * page;
            for (uintptr_t at = begin; at < end; at += page) {
                bool looked = false;
                for (const int token : tokens) {
                    const auto row
                        = reinterpret_cast<uintptr_t>(t.data) + uintptr_t(token) * uintptr_t(t.rowLength()) * 2;
                    looked = looked || (embedding && at < row + uintptr_t(t.rowLength()) * 2 && row < at + page);
                }
                if (!looked && ::mprotect(reinterpret_cast<void *>(at), page, PROT_NONE) == 0)
                    ++unreadable;
            }
        }
        if (unreadable < 1000)
            std::exit(2);
        model.touchWeights(&pool);
        const std::vector<float> mel = toneWindow(*file, model.inputFrames());
        const auto audio = model.audioCache(model.encode(mel.data(), &pool), &pool);
        std::vector<float> logits(size_t(shape.hyper.vocabularySize));
        auto cache = model.newTextCache();
        for (const int token : tokens) {
            const WhisperModel::Lane lane { &cache, { &token, 1 } };
            const int row = 0;
            model.decode({ &lane, 1 }, audio, { &row, 1 }, logits.data(), &pool);
        }
        std::exit(std::isfinite(logits[0]) ? 0 : 3);
    };
    EXPECT_EXIT(run({ .decoder = true }, { .decoder = true }), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({ .decoder = true, .encoder = true }, { .decoder = true, .encoder = true }),
        testing::ExitedWithCode(0), "");
    // The f32 road reads them, and the check sees it (as a fault, or the sanitizer's report of one).
    EXPECT_EXIT(
        run({}, { .decoder = true }), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; },
        "SEGV");
}

} // namespace VELMORA_UNITY_ID
