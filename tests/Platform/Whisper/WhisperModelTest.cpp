#include "WhisperTestModels.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Whisper/WhisperMelFeatures.h"
#include "Platform/Whisper/WhisperModel.h"
#include "support/RequiredPeers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;
using test::relativeError;

namespace {

std::vector<float> readFloats(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> out(size_t(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

void writeFloats(const QString &path, const std::vector<float> &values)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * 4));
}

std::vector<float> speechLikeWindow(const WhisperModelFile &file)
{
    std::vector<float> samples(16000 * 2);
    uint32_t noise = 5;
    for (size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * std::sin(2 * std::numbers::pi * 3 * t)
            + 0.05 * (double(noise >> 8) / double(1 << 24) - 0.5));
    }
    const auto mel = WhisperMelFeatures::compute(samples.data(), samples.size(), file.melFilters(), 80);
    return mel.window(0);
}

// The kilobytes of the mapping holding `address` that the process maps in huge pages of a file.
qint64 filePmdMappedKb(const void *address)
{
    QFile smaps(u"/proc/self/smaps"_s);
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        bool first = false, last = false;
        const uintptr_t start = dash > 0 && dash < space ? line.left(dash).toULongLong(&first, 16) : 0;
        const uintptr_t end = first ? line.mid(dash + 1, space - dash - 1).toULongLong(&last, 16) : 0;
        if (first && last) {
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.startsWith("FilePmdMapped:"))
            return line.mid(14).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class WhisperModelForward : public testing::TestWithParam<QString (*)()>
{
};

// The NumPy reference's encoder features and logits for `tokens` over `mel`, through scratch files
// named after `name`.
void referenceForward(const QString &modelPath, const std::vector<float> &mel, const std::vector<int> &tokens,
    const QString &name, std::vector<float> &features, std::vector<float> &logits)
{
    QStringList tokenText;
    for (const int t : tokens)
        tokenText.append(QString::number(t));
    const QString melPath = test::whisperScratchPath(name + u"-mel.f32"_s);
    const QString featuresPath = test::whisperScratchPath(name + u"-features.f32"_s);
    const QString logitsPath = test::whisperScratchPath(name + u"-logits.f32"_s);
    writeFloats(melPath, mel);
    ASSERT_TRUE(test::runReference(u"whisper_reference.py"_s,
        { u"forward"_s, modelPath, melPath, tokenText.join(u','), featuresPath, logitsPath }));
    features = readFloats(featuresPath);
    logits = readFloats(logitsPath);
}

TEST_P(WhisperModelForward, EncoderAndDecoderMatchTheNumpyReferenceOfThePublishedArchitecture)
{
    const QString modelPath = GetParam()();
    const auto file = WhisperModelFile::open(modelPath);
    const WhisperModel model(file);
    const std::vector<float> mel = speechLikeWindow(*file);
    const std::vector<int> tokens = { 401, 402, 502, 506, 50, 60, 70, 399 };
    std::vector<float> expectedFeatures, expectedLogits;
    ASSERT_NO_FATAL_FAILURE(referenceForward(modelPath, mel, tokens, u"forward"_s, expectedFeatures, expectedLogits));
    const int vocabulary = model.hyperparameters().vocabularySize;
    ASSERT_EQ(expectedFeatures.size(), size_t(1500 * 64));
    ASSERT_EQ(expectedLogits.size(), tokens.size() * size_t(vocabulary));

    compute::ComputeThreadPool pool(3);
    for (compute::ComputeThreadPool *used : { static_cast<compute::ComputeThreadPool *>(nullptr), &pool }) {
        const std::vector<float> features = model.encode(mel.data(), used);
        ASSERT_EQ(features.size(), expectedFeatures.size());
        EXPECT_LT(relativeError(features.data(), expectedFeatures.data(), features.size()), 2e-4);

        const auto audio = model.audioCache(features, used);
        auto cache = model.newTextCache();
        std::vector<int> all(tokens.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = int(i);
        std::vector<float> logits(tokens.size() * size_t(vocabulary));
        const WhisperModel::Lane lane { &cache, tokens };
        model.decode({ &lane, 1 }, audio, all, logits.data(), used);
        EXPECT_EQ(cache.length, int(tokens.size()));
        EXPECT_LT(relativeError(logits.data(), expectedLogits.data(), logits.size()), 2e-4);

        // Token by token through the cache, in two lanes at once: the same logits.
        auto first = model.newTextCache(), second = model.newTextCache();
        for (size_t i = 0; i < tokens.size(); ++i) {
            const WhisperModel::Lane lanes[] = { { &first, { &tokens[i], 1 } }, { &second, { &tokens[i], 1 } } };
            const int rows[] = { 0, 1 };
            std::vector<float> step(2 * size_t(vocabulary));
            model.decode(lanes, audio, rows, step.data(), used);
            const float *expected = expectedLogits.data() + i * size_t(vocabulary);
            EXPECT_LT(relativeError(step.data(), expected, size_t(vocabulary)), 2e-4) << "step " << i;
            EXPECT_LT(relativeError(step.data() + vocabulary, expected, size_t(vocabulary)), 2e-4) << "step " << i;
        }
    }
}

// A window of a live chunk: the encoder over its frames alone, with the first rows of the
// positions, and the decoder attending over those positions only (fewer than two of the audio
// cache's blocks, the second one partial).
TEST_P(WhisperModelForward, AShortenedWindowMatchesTheReferenceOverTheSameFrames)
{
    const QString modelPath = GetParam()();
    const auto file = WhisperModelFile::open(modelPath);
    const WhisperModel model(file);
    constexpr int frames = 500;
    const std::vector<float> full = speechLikeWindow(*file);
    std::vector<float> mel(size_t(80) * frames);
    for (size_t bin = 0; bin < 80; ++bin)
        std::copy_n(full.begin() + long(bin * 3000), frames, mel.begin() + long(bin * frames));
    const std::vector<int> tokens = { 401, 402, 502, 506, 50, 60, 70, 399 };
    std::vector<float> expectedFeatures, expectedLogits;
    ASSERT_NO_FATAL_FAILURE(referenceForward(modelPath, mel, tokens, u"short"_s, expectedFeatures, expectedLogits));
    const int vocabulary = model.hyperparameters().vocabularySize;
    ASSERT_EQ(expectedFeatures.size(), size_t(frames / 2 * 64));

    compute::ComputeThreadPool pool(3);
    std::vector<float> features;
    model.encode(mel.data(), frames, features, &pool);
    ASSERT_EQ(features.size(), expectedFeatures.size());
    EXPECT_LT(relativeError(features.data(), expectedFeatures.data(), features.size()), 2e-4);
    const auto audio = model.audioCache(features, &pool);
    EXPECT_EQ(audio.length, frames / 2);
    auto cache = model.newTextCache();
    std::vector<int> all(tokens.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = int(i);
    std::vector<float> logits(tokens.size() * size_t(vocabulary));
    const WhisperModel::Lane lane { &cache, tokens };
    model.decode({ &lane, 1 }, audio, all, logits.data(), &pool);
    EXPECT_LT(relativeError(logits.data(), expectedLogits.data(), logits.size()), 2e-4);

    // Not a window the convolutions can halve, or longer than the model's.
    for (const int bad : { 0, 499, 3002 })
        EXPECT_THROW(model.encode(full.data(), bad, features, &pool), WhisperRuntimeError) << bad;
}

// Weights stored as f16 and as q8_0 blocks (the numpy side dequantises them itself).
INSTANTIATE_TEST_SUITE_P(Storage, WhisperModelForward, testing::Values(&test::microModelPath, &test::microModelQ8Path),
    [](const testing::TestParamInfo<QString (*)()> &info) { return info.index == 0 ? "f16" : "q8_0"; });

// The encoder splits a window's rows and heads into tasks that any thread may take: the
// features and the audio cache must not depend on how many threads there are, nor on a pool's
// second window (its buffers reused).
TEST(WhisperModel, EncoderGivesTheSameWindowOnAnyNumberOfThreads)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const WhisperModel model(file);
    const std::vector<float> mel = speechLikeWindow(*file);
    const std::vector<float> expected = model.encode(mel.data(), nullptr);
    const auto expectedAudio = model.audioCache(expected, nullptr);
    auto halvesError = [](const WhisperHalfBuffer &actual, const WhisperHalfBuffer &reference) {
        std::vector<float> a(actual.size()), e(reference.size());
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = compute::halfToFloat(actual.data()[i]);
        for (size_t i = 0; i < e.size(); ++i)
            e[i] = compute::halfToFloat(reference.data()[i]);
        return a.size() == e.size() ? relativeError(a.data(), e.data(), a.size()) : 1.0;
    };
    for (const int threads : { 1, 2, 3, 8 }) {
        compute::ComputeThreadPool pool(threads);
        std::vector<float> features;
        WhisperModel::AudioCache audio;
        for (int window = 0; window < 2; ++window) {
            model.encode(mel.data(), features, &pool);
            ASSERT_EQ(features.size(), expected.size());
            EXPECT_LT(relativeError(features.data(), expected.data(), features.size()), 1e-6)
                << threads << " threads, window " << window;
            model.fillAudioCache(features, audio, &pool);
            EXPECT_EQ(audio.length, expectedAudio.length);
            EXPECT_LT(halvesError(audio.keys, expectedAudio.keys), 1e-3) << threads << " threads, window " << window;
            EXPECT_LT(halvesError(audio.values, expectedAudio.values), 1e-3)
                << threads << " threads, window " << window;
        }
    }
}

// A window that opens on the positions of an earlier run takes their rows as that run left them
// and makes the rest attending to them: over the very same frames it gives what the run gave, and
// the audio cache it fills from the earlier one's rows is the one its features fill, whatever the
// two windows' lengths.
TEST(WhisperModel, AWindowThatOpensOnAnEarlierRunsPositionsMakesOnlyTheRest)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const WhisperModel model(file);
    const std::vector<float> full = speechLikeWindow(*file);
    const auto frames = [&](int count) {
        std::vector<float> mel(size_t(80) * size_t(count));
        for (size_t bin = 0; bin < 80; ++bin)
            std::copy_n(full.begin() + long(bin * 3000), count, mel.begin() + long(bin * size_t(count)));
        return mel;
    };
    const auto halves = [](const WhisperHalfBuffer &buffer) {
        std::vector<float> out(buffer.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = compute::halfToFloat(buffer.data()[i]);
        return out;
    };
    const auto alike = [](const std::vector<float> &actual, const std::vector<float> &reference) {
        return actual.size() == reference.size()
            && relativeError(actual.data(), reference.data(), actual.size()) < 1e-3;
    };
    compute::ComputeThreadPool pool(3);
    const std::vector<float> shorter = frames(500), longer = frames(600);
    std::vector<float> plain;
    model.encode(shorter.data(), 500, plain, &pool);

    WhisperModel::EncoderMemory memory;
    std::vector<float> first;
    model.encode(shorter.data(), 500, first, &pool, memory, 100);
    EXPECT_LT(relativeError(first.data(), plain.data(), plain.size()), 1e-6) << "an empty memory keeps nothing";
    EXPECT_EQ(memory.positions, 250);
    const size_t layerRows = size_t(model.hyperparameters().audioLayers) * 64;
    EXPECT_EQ(memory.keys.size(), 250 * layerRows) << "sized to its window, not to a full one";
    EXPECT_EQ(memory.values.size(), 250 * layerRows);
    WhisperModel::AudioCache firstAudio;
    model.fillAudioCache(first, firstAudio, &pool);

    for (const int kept : { 100, 249 }) {
        std::vector<float> again;
        model.encode(shorter.data(), 500, again, &pool, memory, kept);
        ASSERT_EQ(again.size(), plain.size());
        EXPECT_LT(relativeError(again.data(), plain.data(), plain.size()), 1e-5) << kept;
        WhisperModel::AudioCache audio;
        model.fillAudioCache(again, audio, &pool, firstAudio, kept);
        EXPECT_TRUE(alike(halves(audio.keys), halves(firstAudio.keys))) << kept;
        EXPECT_TRUE(alike(halves(audio.values), halves(firstAudio.values))) << kept;
    }

    // Longer: the kept rows are the earlier run's, the rest made anew, and the cache's rows of
    // both lie where a cache of 300 positions has them (its second block of values is longer).
    std::vector<float> grown;
    model.encode(longer.data(), 600, grown, &pool, memory, 200);
    EXPECT_EQ(memory.positions, 300);
    ASSERT_EQ(grown.size(), size_t(300 * 64));
    EXPECT_LT(relativeError(grown.data(), plain.data(), 200 * 64), 1e-5);
    EXPECT_GT(relativeError(grown.data() + 200 * 64, plain.data() + 200 * 64, 50 * 64), 1e-3)
        << "the rows made anew attend to the longer window";
    WhisperModel::AudioCache expected, audio;
    model.fillAudioCache(grown, expected, &pool);
    model.fillAudioCache(grown, audio, &pool, firstAudio, 200);
    EXPECT_EQ(audio.length, 300);
    EXPECT_TRUE(alike(halves(audio.keys), halves(expected.keys)));
    EXPECT_TRUE(alike(halves(audio.values), halves(expected.values)));
    EXPECT_EQ(memory.keys.size(), 300 * layerRows);

    // Shorter again, on the rows the longer run kept as the first made them: what the first gave.
    std::vector<float> shrunk;
    model.encode(shorter.data(), 500, shrunk, &pool, memory, 200);
    EXPECT_EQ(memory.keys.size(), 250 * layerRows);
    ASSERT_EQ(shrunk.size(), plain.size());
    EXPECT_LT(relativeError(shrunk.data(), plain.data(), plain.size()), 1e-5);
}

// A token reads every decoder weight once; through the page cache's 4 KiB pages that ran a tenth
// to a quarter slower than through huge pages. The prewarm asks for every whole 2 MiB piece of a
// freshly written model file (whose cache holds small pages) in huge pages, and each piece the
// kernel finds a huge page for is then mapped in one.
TEST(WhisperModel, ThePrewarmMapsTheModelFileInHugePages)
{
    {
        // Whether this kernel moves a file's cache into huge pages at all, asked of a file of its own.
        const QString probePath = test::whisperScratchPath(u"huge-page-probe.bin"_s);
        QFile probe(probePath);
        ASSERT_TRUE(probe.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(probe.write(QByteArray(8 << 20, 'x')), 8 << 20);
        probe.close();
        ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
        uchar *mapped = probe.map(0, probe.size());
        ASSERT_NE(mapped, nullptr);
        const auto aligned = (reinterpret_cast<uintptr_t>(mapped) + (2u << 20) - 1) & ~uintptr_t((2u << 20) - 1);
        // Having no free huge page at the moment is no lack of the kernel's: the check below
        // allows for it.
        if (madvise(reinterpret_cast<void *>(aligned), 2u << 20, MADV_COLLAPSE) != 0 && errno != ENOMEM
            && errno != EAGAIN) {
            const int error = errno;
            const std::string why = error == EINVAL
                ? std::string("this kernel keeps no file in huge pages")
                : "the kernel moves no file into huge pages: " + std::string(strerror(error));
            VELMORA_SKIP_OR_FAIL(why);
        }
    }
    // The micro model four times as wide, in 32-bit weights: 18 MB.
    WhisperModelShape shape = WhisperModelShape::micro();
    shape.hyper.audioState = shape.hyper.textState = 256;
    // Written a page at a time, as a writer of small pieces leaves it: the cache then holds it in
    // small pages (one large write may already leave huge ones).
    const QString path = test::whisperScratchPath(u"huge-pages.bin"_s);
    {
        const QByteArray image = WhisperModelGenerator::generate(shape, 3, WhisperTensorType::F32);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        for (qsizetype at = 0; at < image.size(); at += 4096)
            ASSERT_EQ(out.write(image.mid(at, 4096)), std::min<qsizetype>(4096, image.size() - at));
        // On disk before it is mapped, as an installed model is: a piece still being written back
        // is not moved.
        ASSERT_EQ(fsync(out.handle()), 0);
    }
    const auto file = WhisperModelFile::open(path);
    const WhisperModel model(file);
    const std::span<const std::byte> mapped = file->mapping();
    const auto start = (reinterpret_cast<uintptr_t>(mapped.data()) + (2u << 20) - 1) & ~uintptr_t((2u << 20) - 1);
    const auto end = (reinterpret_cast<uintptr_t>(mapped.data()) + mapped.size()) & ~uintptr_t((2u << 20) - 1);
    ASSERT_GE(end, start + (8u << 20));
    compute::ComputeThreadPool pool(3);
    const WhisperModel::HugePages answer = model.touchWeights(&pool);
    // Every whole piece is asked for. Each is the kernel's to give: with no free huge page at that
    // moment (the test command's own builds beside it once left none) it keeps the piece in small
    // pages, and it refuses for no other reason, as the probe above showed. Without the prewarm's
    // request it keeps all of them so.
    const qint64 pieces = qint64((end - start) / (2u << 20));
    EXPECT_EQ(answer.asked, size_t(pieces));
    EXPECT_EQ(answer.moved + answer.lackingMemory, answer.asked) << "the kernel refused a piece for another reason";
    const qint64 huge = filePmdMappedKb(mapped.data());
    EXPECT_LE(huge, qint64(answer.moved) * 2048);
    if (answer.moved > 0)
        EXPECT_GT(huge, 0) << "no piece of the model file is mapped in huge pages";
}

TEST(WhisperModel, DecodingPastTheTextContextIsAnErrorNotAnOverrun)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const WhisperModel model(file);
    const std::vector<float> features(1500 * 64, 0.1f);
    const auto audio = model.audioCache(features, nullptr);
    auto cache = model.newTextCache();
    cache.length = 447;
    const std::vector<int> tokens = { 1, 2 };
    const WhisperModel::Lane lane { &cache, tokens };
    std::vector<float> logits(size_t(model.hyperparameters().vocabularySize));
    const int row[] = { 1 };
    EXPECT_THROW(model.decode({ &lane, 1 }, audio, row, logits.data(), nullptr), WhisperRuntimeError);
    const std::vector<int> bad = { 5000 };
    const WhisperModel::Lane badLane { &cache, bad };
    const int first[] = { 0 };
    EXPECT_THROW(model.decode({ &badLane, 1 }, audio, first, logits.data(), nullptr), WhisperRuntimeError);
}

} // namespace VELMORA_UNITY_ID
