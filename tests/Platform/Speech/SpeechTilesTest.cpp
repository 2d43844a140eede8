// The layers' summed products and the whole-row work after them: every row handed on once, only
// when all of its tiles are summed, and in pieces that every thread of the pool can share.
#include "Platform/Speech/SpeechTiles.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::speech_tiles;

TEST(SpeechTiles, aSummedProductHandsOnEveryFinishedRowOnceInPiecesForEveryThread)
{
    compute::ComputeThreadPool pool(4);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // 10 s of audio (one block of a product's rows), and three blocks with a partial last one;
    // 200 outputs are four column tiles, the last one partial.
    for (const int frames : { 125, 300 }) {
        const int inputs = 96, outputs = 200;
        LinearLayer linear;
        linear.rows = outputs;
        linear.columns = inputs;
        std::vector<float> weights(size_t(outputs) * size_t(inputs));
        for (float &w : weights)
            w = value(random);
        linear.weight = { weights.data(), kernels::Storage::F32, size_t(inputs) };
        linear.bias.resize(size_t(outputs));
        for (float &b : linear.bias)
            b = value(random);
        Matrix input(frames, inputs), result(frames, outputs), into(frames, outputs);
        for (float &x : input.values)
            x = value(random);
        for (float &x : into.values)
            x = value(random);
        const Matrix start = into;

        std::mutex mutex;
        std::vector<int> handed(size_t(frames), 0);
        std::vector<float> seen(into.values.size());
        int pieces = 0;
        addProduct(&pool, linear, input, result, into, 0.5f, [&](int first, int count) {
            const std::lock_guard lock(mutex);
            ++pieces;
            for (int i = first; i < first + count; ++i) {
                ++handed[size_t(i)];
                std::copy(into.row(i), into.row(i) + outputs, seen.begin() + ptrdiff_t(i) * outputs);
            }
        });

        EXPECT_EQ(handed, std::vector<int>(size_t(frames), 1)) << frames;
        // As handed on, each row already held its whole sum: the values it ends with.
        for (size_t at = 0; at < seen.size(); ++at)
            ASSERT_EQ(seen[at], into.values[at]) << frames << " frames, at " << at;
        for (int i = 0; i < frames; ++i)
            for (int j = 0; j < outputs; ++j) {
                double dot = linear.bias[size_t(j)];
                for (int q = 0; q < inputs; ++q)
                    dot += double(input.row(i)[q]) * double(weights[size_t(j) * size_t(inputs) + size_t(q)]);
                ASSERT_NEAR(into.row(i)[j], start.row(i)[j] + 0.5 * dot, 1e-4) << frames << ": " << i << "," << j;
            }
        // One block's rows are not left to the one task that summed its last tile.
        EXPECT_GE(pieces, pool.threadCount()) << frames;
    }
}

} // namespace VELMORA_UNITY_ID
