#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeKernelsImpl.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Compute/HalfFloat.h"

#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>

namespace velmora::compute::kernels {

// Failures name the level.
[[maybe_unused]] static void PrintTo(Level level, std::ostream *out)
{
    *out << levelName(level);
}

} // namespace velmora::compute::kernels

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::compute;
namespace wk = velmora::compute::kernels;

namespace {

const char *instructionsOf(wk::Level level)
{
    switch (level) {
    case wk::Level::Avx2:
        return "AVX2 with FMA and F16C";
    case wk::Level::Avx512:
        return "AVX-512";
    case wk::Level::Avx512Vnni:
        return "AVX-512 VNNI";
    case wk::Level::Amx:
        return "AMX int8 tiles this process may use";
    case wk::Level::Scalar:
        break;
    }
    return "scalar code";
}

constexpr wk::Level compiledLevels[]
    = { wk::Level::Scalar, wk::Level::Avx2, wk::Level::Avx512, wk::Level::Avx512Vnni, wk::Level::Amx };

std::string testNameOf(const testing::TestParamInfo<wk::Level> &info)
{
    std::string name = wk::levelName(info.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

} // namespace

// Each kernel test runs at every level compiled in. Those this processor lacks are skipped by
// name, so a run says which levels it left untested; one it has must also have passed the check
// the kernels make before using it.
class ComputeKernels : public testing::TestWithParam<wk::Level>
{
protected:
    void SetUp() override
    {
        if (wk::bestLevel() < level)
            GTEST_SKIP() << "this CPU has no " << instructionsOf(level);
        ASSERT_EQ(wk::setLevel(level), level)
            << "the kernels' own check turned " << wk::levelName(level) << " down on this CPU: its warning says why";
    }
    void TearDown() override { wk::setLevel(wk::bestLevel()); }

    const wk::Level level = GetParam();
};

namespace {

std::vector<float> randomValues(size_t n, std::mt19937 &random)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v)
        x = d(random);
    return v;
}

// Each product a·wᵀ (+ bias) summed one fused multiply-add after another in k's order, as the
// vector levels must; the same sums in double precision, with the size of their terms for a bound
// on the rounding of other orders.
struct ReferenceSums
{
    std::vector<float> inOrder;
    std::vector<double> exact, magnitude;
};

ReferenceSums referenceSums(
    int m, int n, int k, const std::vector<float> &a, const float *w, size_t ldw, const float *bias = nullptr)
{
    ReferenceSums r { std::vector<float>(size_t(m) * size_t(n)), std::vector<double>(size_t(m) * size_t(n)),
        std::vector<double>(size_t(m) * size_t(n)) };
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            double wide = 0.0, size = 1.0;
            for (int q = 0; q < k; ++q) {
                const float x = a[size_t(i) * size_t(k) + size_t(q)], v = w[size_t(j) * ldw + size_t(q)];
                sum = std::fma(x, v, sum);
                wide += double(x) * double(v);
                size += std::abs(double(x) * double(v));
            }
            const size_t at = size_t(i) * size_t(n) + size_t(j);
            r.inOrder[at] = bias ? sum + bias[j] : sum;
            r.exact[at] = bias ? wide + bias[j] : wide;
            r.magnitude[at] = size;
        }
    return r;
}

// n rows of k random `bits`-wide codes, packed bit by bit from the stream's definition (each row
// a little-endian bit stream), with f16 scales and offsets that cycle through a few values.
struct AffineCodes
{
    std::vector<uint32_t> codes;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> scales, offsets;
    wk::Rows rows;

    AffineCodes(int n, int k, int bits, int group, std::mt19937 &random)
        : codes(size_t(n) * size_t(k))
        , bytes(codes.size() * size_t(bits) / 8)
        , scales(size_t(n) * size_t(k / group))
        , offsets(scales.size())
        , rows { bytes.data(), wk::Storage::Affine, size_t(k) }
    {
        std::uniform_int_distribution<uint32_t> code(0, (1u << bits) - 1);
        for (uint32_t &c : codes)
            c = code(random);
        for (size_t i = 0; i < codes.size(); ++i)
            for (int b = 0; b < bits; ++b) {
                const size_t bit = i * size_t(bits) + size_t(b);
                if (codes[i] >> b & 1)
                    bytes[bit / 8] |= uint8_t(1u << (bit % 8));
            }
        for (size_t i = 0; i < scales.size(); ++i) {
            scales[i] = floatToHalf(0.01f + 0.05f * float(i % 7));
            offsets[i] = floatToHalf(-0.3f + 0.1f * float(i % 5));
        }
        rows.scales = scales.data();
        rows.offsets = offsets.data();
        rows.bits = uint8_t(bits);
        rows.groupSize = uint16_t(group);
    }
    AffineCodes(const AffineCodes &) = delete;
    AffineCodes &operator=(const AffineCodes &) = delete;
};

} // namespace

TEST_P(ComputeKernels, MatrixProductsAgreeWithDoublePrecisionAtEveryLevelAndShape)
{
    ComputeThreadPool pool(3);
    std::mt19937 random(3);
    struct Shape
    {
        int m, n, k;
    };
    // Edges of every tile size, odd reductions, and one large enough to use the threads; six and
    // seven rows on either side of where q8_0 weights are decoded a block of 64 rows at a time,
    // with blocks cut short (the unthreaded product takes all the columns in one call).
    const std::vector<Shape> shapes = { { 1, 1, 1 }, { 3, 5, 7 }, { 4, 4, 8 }, { 5, 9, 17 }, { 9, 3, 33 },
        { 1, 131, 64 }, { 70, 70, 100 }, { 130, 67, 64 }, { 6, 9, 96 }, { 2, 11, 40 }, { 7, 13, 24 }, { 8, 8, 48 },
        { 2, 13, 64 }, { 3, 14, 96 }, { 5, 7, 64 }, { 6, 150, 96 }, { 7, 150, 96 }, { 65, 129, 32 } };
    for (const Shape s : shapes) {
        for (const wk::Storage storage : { wk::Storage::F32, wk::Storage::F16, wk::Storage::Q8_0 }) {
            const bool half = storage == wk::Storage::F16;
            const bool q8 = storage == wk::Storage::Q8_0;
            if (q8 && s.k % 32 != 0)
                continue;
            const size_t lda = size_t(s.k) + 3, ldb = size_t(s.k) + 1, ldc = size_t(s.n) + 2;
            const auto a = randomValues(size_t(s.m) * lda, random);
            auto b = randomValues(size_t(s.n) * ldb, random);
            const auto bias = randomValues(size_t(s.n), random);
            std::vector<uint16_t> bHalf(b.size());
            for (size_t i = 0; i < b.size(); ++i) {
                bHalf[i] = floatToHalf(b[i]);
                if (half)
                    b[i] = halfToFloat(bHalf[i]);
            }
            // q8_0 rows of exactly k values: blocks of a scale and 32 steps of it.
            const size_t q8Stride = size_t(s.k);
            std::vector<char> bQ8(size_t(s.n) * q8Stride / 32 * 34);
            if (q8) {
                for (int j = 0; j < s.n; ++j) {
                    for (int block = 0; block < s.k / 32; ++block) {
                        char *out = bQ8.data() + (size_t(j) * q8Stride / 32 + size_t(block)) * 34;
                        const uint16_t scale = floatToHalf(1.0f / 64.0f + float(block) / 512.0f);
                        std::memcpy(out, &scale, 2);
                        for (int i = 0; i < 32; ++i) {
                            const int value = int(random() % 255) - 127;
                            out[2 + i] = char(value);
                            b[size_t(j) * ldb + size_t(block * 32 + i)] = halfToFloat(scale) * float(value);
                        }
                    }
                }
            }
            std::vector<float> c(size_t(s.m) * ldc, -7.0f);
            const wk::Rows rows { q8 ? static_cast<const void *>(bQ8.data())
                    : half           ? static_cast<const void *>(bHalf.data())
                                     : b.data(),
                storage, q8 ? q8Stride : ldb };
            std::vector<float> cBlock = c;
            wk::gemmNT(&pool, s.m, s.n, s.k, a.data(), lda, rows, bias.data(), c.data(), ldc);
            wk::gemmNTBlock(s.m, s.n, s.k, a.data(), lda, rows, bias.data(), cBlock.data(), ldc);
            for (int i = 0; i < s.m; ++i) {
                for (int j = 0; j < s.n; ++j) {
                    double expected = bias[size_t(j)];
                    for (int q = 0; q < s.k; ++q)
                        expected += double(a[size_t(i) * lda + size_t(q)]) * b[size_t(j) * ldb + size_t(q)];
                    ASSERT_NEAR(c[size_t(i) * ldc + size_t(j)], expected, 1e-4 * std::sqrt(s.k) + 1e-5)
                        << wk::levelName(level) << " NT " << s.m << "×" << s.n << "×" << s.k << " storage "
                        << int(storage);
                    ASSERT_NEAR(cBlock[size_t(i) * ldc + size_t(j)], expected, 1e-4 * std::sqrt(s.k) + 1e-5)
                        << wk::levelName(level) << " NT block " << s.m << "×" << s.n << "×" << s.k << " storage "
                        << int(storage);
                }
                // Padding between rows is never written.
                if (ldc > size_t(s.n)) {
                    ASSERT_EQ(c[size_t(i) * ldc + size_t(s.n)], -7.0f);
                    ASSERT_EQ(cBlock[size_t(i) * ldc + size_t(s.n)], -7.0f);
                }
            }
        }
        // C = A · B with B of k rows of n.
        const auto a = randomValues(size_t(s.m) * size_t(s.k), random);
        const auto b = randomValues(size_t(s.k) * size_t(s.n), random);
        std::vector<float> c(size_t(s.m) * size_t(s.n));
        wk::gemmNN(&pool, s.m, s.n, s.k, a.data(), size_t(s.k), b.data(), size_t(s.n), c.data(), size_t(s.n));
        for (int i = 0; i < s.m; ++i) {
            for (int j = 0; j < s.n; ++j) {
                double expected = 0.0;
                for (int q = 0; q < s.k; ++q)
                    expected += double(a[size_t(i) * size_t(s.k) + size_t(q)]) * b[size_t(q) * size_t(s.n) + size_t(j)];
                ASSERT_NEAR(c[size_t(i) * size_t(s.n) + size_t(j)], expected, 1e-4 * std::sqrt(s.k) + 1e-5)
                    << wk::levelName(level) << " NN " << s.m << "×" << s.n << "×" << s.k;
            }
        }
    }
}

// Affine codes are written here bit by bit from the stream's definition, so the kernels' own
// decoding is checked against an independent packer, every width, group size and level.
TEST_P(ComputeKernels, AffineCodeProductsAgreeWithTheirDefinitionAtEveryLevel)
{
    ComputeThreadPool pool(3);
    std::mt19937 random(11);
    struct Shape
    {
        int m, n, k;
    };
    const std::vector<Shape> shapes = { { 1, 5, 128 }, { 7, 33, 256 }, { 70, 19, 384 } };
    for (const int bits : { 2, 3, 4, 5, 6, 8 }) {
        for (const int group : { 32, 64, 128 }) {
            for (const Shape s : shapes) {
                if (s.k % group != 0)
                    continue;
                const size_t groups = size_t(s.k / group);
                const AffineCodes matrix(s.n, s.k, bits, group, random);
                const std::vector<uint32_t> &codes = matrix.codes;
                const std::vector<uint16_t> &scales = matrix.scales, &offsets = matrix.offsets;
                const wk::Rows &rows = matrix.rows;
                const auto a = randomValues(size_t(s.m) * size_t(s.k), random);
                const auto bias = randomValues(size_t(s.n), random);
                // Each weight by its definition, as the rows read it.
                std::vector<double> weights(size_t(s.n) * size_t(s.k));
                for (int j = 0; j < s.n; ++j)
                    for (int q = 0; q < s.k; ++q) {
                        const size_t g = size_t(j) * groups + size_t(q / group);
                        const double w
                            = double(halfToFloat(scales[g])) * double(codes[size_t(j) * size_t(s.k) + size_t(q)])
                            + double(halfToFloat(offsets[g]));
                        ASSERT_NEAR(rows.at(size_t(j), size_t(q)), w, 1e-6) << bits << "/" << group;
                        weights[size_t(j) * size_t(s.k) + size_t(q)] = w;
                    }
                // The whole rows, and the columns after the first group (a vocabulary slice).
                std::vector<double> expected(size_t(s.m) * size_t(s.n)), tail(expected.size());
                for (int i = 0; i < s.m; ++i)
                    for (int j = 0; j < s.n; ++j) {
                        double sum = bias[size_t(j)];
                        for (int q = 0; q < s.k; ++q) {
                            if (q == group)
                                tail[size_t(i) * size_t(s.n) + size_t(j)] = -sum;
                            sum += double(a[size_t(i) * size_t(s.k) + size_t(q)])
                                * weights[size_t(j) * size_t(s.k) + size_t(q)];
                        }
                        expected[size_t(i) * size_t(s.n) + size_t(j)] = sum;
                        tail[size_t(i) * size_t(s.n) + size_t(j)] += sum;
                    }
                for (ComputeThreadPool *threads : { (ComputeThreadPool *)nullptr, &pool }) {
                    std::vector<float> c(expected.size(), -7.0f);
                    wk::gemmNT(threads, s.m, s.n, s.k, a.data(), size_t(s.k), rows, bias.data(), c.data(), size_t(s.n));
                    double worst = 0, largest = 1;
                    for (size_t i = 0; i < c.size(); ++i) {
                        worst = std::max(worst, std::abs(double(c[i]) - expected[i]));
                        largest = std::max(largest, std::abs(expected[i]));
                    }
                    EXPECT_LT(worst / largest, 1e-5) << wk::levelName(level) << " bits " << bits << " group " << group
                                                     << " shape " << s.m << "x" << s.n << "x" << s.k;
                    if (s.k == group)
                        continue;
                    std::vector<float> sliced(expected.size());
                    wk::gemmNT(threads, s.m, s.n, s.k - group, a.data() + group, size_t(s.k),
                        rows.columnsFrom(size_t(group)), nullptr, sliced.data(), size_t(s.n));
                    for (size_t i = 0; i < sliced.size(); ++i)
                        ASSERT_NEAR(sliced[i], tail[i], 1e-5 * largest) << wk::levelName(level) << " slice";
                }
            }
        }
    }
}

// Many rows against affine codes go through decoded panels in blocks of columns, slices of k and
// runs of rows. The vector levels sum each product's terms in column order whatever the blocks,
// so their results are exactly those of one fused multiply-add after another over the decoded
// weights, with or without threads; the scalar level is held to the double-precision sums.
TEST_P(ComputeKernels, BlockedAffineProductsSumEachRowInOrderWhateverTheBlocks)
{
    ComputeThreadPool three(3), eight(8);
    std::mt19937 random(17);
    struct Case
    {
        int m, n, k, bits, group;
    };
    // Row runs split over threads, several column blocks, a short last slice of k, single and
    // partial strips, row tails of every length, the vector and the scalar decoders.
    const std::vector<Case> cases
        = { { 390, 140, 288, 8, 32 }, { 17, 16, 256, 4, 64 }, { 64, 300, 512, 3, 128 }, { 23, 37, 640, 8, 128 } };
    for (const Case &s : cases) {
        const AffineCodes matrix(s.n, s.k, s.bits, s.group, random);
        const wk::Rows &rows = matrix.rows;
        const auto a = randomValues(size_t(s.m) * size_t(s.k), random);
        const auto bias = randomValues(size_t(s.n), random);
        std::vector<float> weights(size_t(s.n) * size_t(s.k));
        for (int j = 0; j < s.n; ++j)
            wk::decodeAffineRow(rows, size_t(j), weights.data() + size_t(j) * size_t(s.k), size_t(s.k));
        const auto [inOrder, exact, magnitude]
            = referenceSums(s.m, s.n, s.k, a, weights.data(), size_t(s.k), bias.data());
        // Without threads, over three and over eight, and as a single-threaded piece.
        ComputeThreadPool *const pools[] = { nullptr, &three, &eight };
        for (int way = 0; way < 4; ++way) {
            std::vector<float> c(inOrder.size(), -7.0f);
            if (way == 3)
                wk::gemmNTBlock(s.m, s.n, s.k, a.data(), size_t(s.k), rows, bias.data(), c.data(), size_t(s.n));
            else
                wk::gemmNT(pools[way], s.m, s.n, s.k, a.data(), size_t(s.k), rows, bias.data(), c.data(), size_t(s.n));
            for (size_t i = 0; i < c.size(); ++i) {
                if (level != wk::Level::Scalar)
                    ASSERT_EQ(c[i], inOrder[i]) << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k
                                                << " way " << way << " at " << i;
                ASSERT_NEAR(c[i], exact[i], 1e-5 * magnitude[i])
                    << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k << " way " << way;
            }
        }
    }
}

// q8_0 weights against many rows take the blocked product at the vector levels: every sum one
// fused multiply-add after another in k's order, however the rows, columns and slices of k are cut
// and whichever threads take them; every level within rounding of the exact sums.
TEST_P(ComputeKernels, EightBitProductsOfManyRowsSumInOrderAtTheVectorLevels)
{
    ComputeThreadPool three(3), eight(8);
    std::mt19937 random(29);
    struct Shape
    {
        int m, n, k;
    };
    // Tiles of twelve rows and their tails, pairs of strips and a single one, a short last slice
    // of k, several column blocks over threads, and the few rows below the blocked product.
    const std::vector<Shape> shapes
        = { { 390, 140, 288 }, { 17, 16, 256 }, { 23, 37, 640 }, { 130, 67, 64 }, { 16, 300, 1024 }, { 15, 33, 96 } };
    for (const Shape &s : shapes) {
        std::vector<char> codes(size_t(s.n) * size_t(s.k) / 32 * 34);
        std::vector<float> weights(size_t(s.n) * size_t(s.k));
        for (int j = 0; j < s.n; ++j)
            for (int block = 0; block < s.k / 32; ++block) {
                char *out = codes.data() + (size_t(j) * size_t(s.k) / 32 + size_t(block)) * 34;
                const uint16_t scale = floatToHalf(1.0f / 128.0f + float(random() % 64) / 4096.0f);
                std::memcpy(out, &scale, 2);
                for (int i = 0; i < 32; ++i) {
                    const int value = int(random() % 255) - 127;
                    out[2 + i] = char(value);
                    weights[size_t(j) * size_t(s.k) + size_t(block * 32 + i)] = halfToFloat(scale) * float(value);
                }
            }
        const wk::Rows rows { codes.data(), wk::Storage::Q8_0, size_t(s.k) };
        const auto a = randomValues(size_t(s.m) * size_t(s.k), random);
        const auto bias = randomValues(size_t(s.n), random);
        const auto [inOrder, exact, magnitude]
            = referenceSums(s.m, s.n, s.k, a, weights.data(), size_t(s.k), bias.data());
        ComputeThreadPool *const pools[] = { nullptr, &three, &eight };
        for (int way = 0; way < 4; ++way) {
            std::vector<float> c(inOrder.size(), -7.0f);
            if (way == 3)
                wk::gemmNTBlock(s.m, s.n, s.k, a.data(), size_t(s.k), rows, bias.data(), c.data(), size_t(s.n));
            else
                wk::gemmNT(pools[way], s.m, s.n, s.k, a.data(), size_t(s.k), rows, bias.data(), c.data(), size_t(s.n));
            for (size_t i = 0; i < c.size(); ++i) {
                if (level != wk::Level::Scalar && s.m >= 16)
                    ASSERT_EQ(c[i], inOrder[i]) << s.m << "x" << s.n << "x" << s.k << " way " << way << " at " << i;
                ASSERT_NEAR(c[i], exact[i], 1e-5 * magnitude[i])
                    << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k << " way " << way;
            }
        }
    }
}

// q8_0 rows laid out as panels: the same bytes, turning back into the rows; every value where
// the rows have it; and every product of them, at every level, however many rows of A and however
// the threads cut the columns, the very sums the rows give.
TEST_P(ComputeKernels, EightBitPanelsHoldTheRowsValuesAndGiveTheirProductsAtEveryLevel)
{
    ComputeThreadPool three(3), eight(8);
    std::mt19937 random(41);
    struct Shape
    {
        int n, k;
    };
    // One strip, strips past a column block of the threaded product, a short last slice of k.
    for (const Shape &s : std::vector<Shape> { { 16, 64 }, { 48, 288 }, { 320, 1024 } }) {
        std::vector<char> rowBytes(size_t(s.n) * size_t(s.k) / 32 * 34);
        for (size_t block = 0; block < rowBytes.size() / 34; ++block) {
            const uint16_t scale = floatToHalf(1.0f / 128.0f + float(random() % 64) / 4096.0f);
            std::memcpy(rowBytes.data() + block * 34, &scale, 2);
            for (int i = 0; i < 32; ++i)
                rowBytes[block * 34 + 2 + size_t(i)] = char(int(random() % 255) - 127);
        }
        std::vector<char> panelBytes(rowBytes.size());
        wk::q8RowsToPanels(rowBytes.data(), panelBytes.data(), size_t(s.n), size_t(s.k));
        std::vector<char> back = panelBytes;
        wk::q8PanelsToRows(back.data(), back.data(), size_t(s.n), size_t(s.k));
        ASSERT_EQ(back, rowBytes) << s.n << "x" << s.k;
        std::vector<char> again = rowBytes;
        wk::q8RowsToPanels(again.data(), again.data(), size_t(s.n), size_t(s.k));
        ASSERT_EQ(again, panelBytes) << s.n << "x" << s.k;

        const wk::Rows rows { rowBytes.data(), wk::Storage::Q8_0, size_t(s.k) };
        const wk::Rows panels { panelBytes.data(), wk::Storage::Q8_0Panels, size_t(s.k) };
        for (int j = 0; j < s.n; ++j)
            for (int q = 0; q < s.k; ++q)
                ASSERT_EQ(panels.at(size_t(j), size_t(q)), rows.at(size_t(j), size_t(q))) << j << "," << q;
        if (s.n > 16)
            ASSERT_EQ(panels.from(16).columnsFrom(32).at(1, 2), rows.at(17, 34));

        const auto bias = randomValues(size_t(s.n), random);
        for (const int m : { 1, 5, 7, 15, 16, 130 }) {
            const auto a = randomValues(size_t(m) * size_t(s.k), random);
            ComputeThreadPool *const pools[] = { nullptr, &three, &eight };
            for (int way = 0; way < 4; ++way) {
                std::vector<float> expected(size_t(m) * size_t(s.n), -7.0f), c(expected.size(), -7.0f);
                for (const auto &[b, out] : { std::pair { rows, &expected }, { panels, &c } }) {
                    if (way == 3)
                        wk::gemmNTBlock(m, s.n, s.k, a.data(), size_t(s.k), b, bias.data(), out->data(), size_t(s.n));
                    else
                        wk::gemmNT(
                            pools[way], m, s.n, s.k, a.data(), size_t(s.k), b, bias.data(), out->data(), size_t(s.n));
                }
                for (size_t i = 0; i < c.size(); ++i)
                    ASSERT_EQ(c[i], expected[i]) << wk::levelName(level) << " " << m << "x" << s.n << "x" << s.k
                                                 << " way " << way << " at " << i;
            }
        }
    }
}

// f32 rows of B through the blocked product (attention's keys): at the vector levels each sum one
// fused multiply-add after another in k's order, with B's rows `ldb` apart and a partial last
// strip; below 16 rows of A the plain product; every level within rounding of the exact sums.
TEST_P(ComputeKernels, FloatPanelProductsSumEachRowInOrderAtTheVectorLevels)
{
    std::mt19937 random(53);
    struct Shape
    {
        int m, n, k;
    };
    for (const Shape &s : std::vector<Shape> { { 64, 125, 128 }, { 17, 188, 64 }, { 15, 40, 128 }, { 30, 16, 300 } }) {
        const size_t ldb = size_t(s.k) + 24;
        const auto a = randomValues(size_t(s.m) * size_t(s.k), random);
        const auto b = randomValues(size_t(s.n) * ldb, random);
        const auto [inOrder, exact, magnitude] = referenceSums(s.m, s.n, s.k, a, b.data(), ldb);
        std::vector<float> c(inOrder.size(), -7.0f);
        wk::gemmNTPanelBlock(
            s.m, s.n, s.k, a.data(), size_t(s.k), { b.data(), wk::Storage::F32, ldb }, nullptr, c.data(), size_t(s.n));
        for (size_t i = 0; i < c.size(); ++i) {
            if (level != wk::Level::Scalar && s.m >= 16)
                ASSERT_EQ(c[i], inOrder[i])
                    << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k << " at " << i;
            ASSERT_NEAR(c[i], exact[i], 1e-5 * magnitude[i]) << wk::levelName(level) << " " << s.m << "x" << s.n;
        }
    }
}

// Activations as 8-bit codes: every level writes the scalar level's bytes, each code within half
// a step of its value and the block's largest magnitude at ±127; an all-zero block and a lone
// outlier among small values included.
TEST_P(ComputeKernels, ActivationCodesAreTheSameBytesAtEveryLevelAndWithinHalfAStep)
{
    std::mt19937 random(41);
    std::vector<float> x = randomValues(32 * 9, random);
    std::fill(x.begin() + 32, x.begin() + 64, 0.0f);
    x[64 + 5] = -300.0f;
    for (int i = 96; i < 128; ++i)
        x[size_t(i)] = i % 2 ? 1e-30f : -2e-30f;
    // A block of scale 1 whose halves lie on rounding boundaries: they round to even.
    for (int i = 0; i < 32; ++i)
        x[size_t(128 + i)] = float(i % 8) * 0.5f - 1.5f;
    x[128] = 127.0f;
    std::vector<char> scalar(wk::codeBytes(x.size()));
    wk::setLevel(wk::Level::Scalar);
    wk::quantizeCodes(x.data(), scalar.data(), x.size());
    for (size_t block = 0; block < x.size() / 32; ++block) {
        const char *codes = scalar.data() + block * wk::codeBlockBytes;
        float scale;
        std::memcpy(&scale, codes, 4);
        float largest = 0.0f;
        for (int i = 0; i < 32; ++i)
            largest = std::max(largest, std::abs(x[block * 32 + size_t(i)]));
        EXPECT_FLOAT_EQ(scale, largest / 127.0f) << "block " << block;
        int top = 0;
        for (int i = 0; i < 32; ++i) {
            const int code = int8_t(codes[4 + i]);
            top = std::max(top, std::abs(code));
            EXPECT_LE(std::abs(double(code) * scale - x[block * 32 + size_t(i)]), 0.5001 * scale)
                << "block " << block << " value " << i;
        }
        EXPECT_EQ(top, largest > 0 ? 127 : 0) << "block " << block;
    }
    const char *halves = scalar.data() + 4 * wk::codeBlockBytes + 4;
    EXPECT_EQ(int8_t(halves[8]), -2); // −1.5
    EXPECT_EQ(int8_t(halves[2]), 0); // −0.5
    EXPECT_EQ(int8_t(halves[4]), 0); // 0.5
    EXPECT_EQ(int8_t(halves[6]), 2); // 1.5
    wk::setLevel(level);
    std::vector<char> codes(scalar.size(), 7);
    wk::quantizeCodes(x.data(), codes.data(), x.size());
    EXPECT_EQ(codes, scalar) << wk::levelName(level);
}

// Products over activation codes and q8_0 weights: each block's integer dot product exact, times
// both scales, at every level; weights of −128 against codes of ∓127 (where a 16-bit pair sum
// taken the other way round saturates), strides wider than the rows, and tails of rows and
// columns past every tile.
TEST_P(ComputeKernels, ProductsOfActivationCodesSumEachBlocksExactIntegerProductAtEveryLevel)
{
    std::mt19937 random(43);
    struct Shape
    {
        int m, n, k;
    };
    const std::vector<Shape> shapes
        = { { 1, 1, 32 }, { 3, 5, 64 }, { 4, 2, 32 }, { 5, 7, 96 }, { 9, 3, 1024 }, { 13, 9, 160 }, { 64, 64, 4096 } };
    for (const Shape &s : shapes) {
        const size_t lda = size_t(s.k) + 32, ldc = size_t(s.n) + 3;
        std::vector<char> weights(size_t(s.n) * size_t(s.k) / 32 * 34);
        for (int j = 0; j < s.n; ++j)
            for (int block = 0; block < s.k / 32; ++block) {
                char *out = weights.data() + (size_t(j) * size_t(s.k) / 32 + size_t(block)) * 34;
                const uint16_t scale = floatToHalf(1.0f / 128.0f + float(random() % 64) / 4096.0f);
                std::memcpy(out, &scale, 2);
                for (int i = 0; i < 32; ++i)
                    out[2 + i] = (j + block) % 3 == 0 ? char(-128) : char(int(random() % 256) - 128);
            }
        // Rows alternating in sign, so that the extreme weights meet codes of ±127.
        std::vector<float> a(size_t(s.m) * lda, 99.0f);
        for (int i = 0; i < s.m; ++i)
            for (int q = 0; q < s.k; ++q)
                a[size_t(i) * lda + size_t(q)] = i % 2 == 0 ? (q % 2 ? -1.0f : 1.0f) * float(1 + q % 5)
                                                            : std::uniform_real_distribution<float>(-2, 2)(random);
        std::vector<char> codes(wk::codeBytes(a.size()));
        wk::setLevel(wk::Level::Scalar);
        wk::quantizeCodes(a.data(), codes.data(), a.size());
        const auto bias = randomValues(size_t(s.n), random);
        std::vector<double> exact(size_t(s.m) * ldc), magnitude(exact.size());
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) {
                double sum = 0.0, size = 1.0;
                for (int block = 0; block < s.k / 32; ++block) {
                    const char *x = codes.data() + wk::codeBytes(size_t(i) * lda) + size_t(block) * wk::codeBlockBytes;
                    const char *w = weights.data() + (size_t(j) * size_t(s.k) / 32 + size_t(block)) * 34;
                    long dot = 0;
                    for (int q = 0; q < 32; ++q)
                        dot += long(int8_t(x[4 + q])) * long(int8_t(w[2 + q]));
                    float xs;
                    std::memcpy(&xs, x, 4);
                    uint16_t ws;
                    std::memcpy(&ws, w, 2);
                    sum += double(dot) * double(xs) * double(halfToFloat(ws));
                    size += std::abs(double(dot) * double(xs) * double(halfToFloat(ws)));
                }
                exact[size_t(i) * ldc + size_t(j)] = sum + bias[size_t(j)];
                magnitude[size_t(i) * ldc + size_t(j)] = size;
            }
        const wk::Rows rows { weights.data(), wk::Storage::Q8_0, size_t(s.k) };
        wk::setLevel(level);
        std::vector<float> c(exact.size(), -7.0f);
        wk::gemmCodesNTBlock(s.m, s.n, s.k, codes.data(), lda, rows, bias.data(), c.data(), ldc);
        for (int i = 0; i < s.m; ++i)
            for (size_t j = 0; j < ldc; ++j) {
                const size_t at = size_t(i) * ldc + j;
                if (j >= size_t(s.n))
                    ASSERT_EQ(c[at], -7.0f) << "written past the row";
                else
                    ASSERT_NEAR(c[at], exact[at], 1e-6 * magnitude[at])
                        << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k << " at " << i << "," << j;
            }
    }
}

// Activation rows as unsigned codes under a scale and zero point of their own: the same bytes and
// scales at every level, each value within half a step, the extremes at 0 and the top code, zero
// exact, and the padding to the depth at the zero point.
TEST_P(ComputeKernels, ActivationRowCodesAreTheSameBytesAtEveryLevelAndWithinHalfAStep)
{
    std::mt19937 random(47);
    std::vector<std::vector<float>> rows;
    rows.push_back(randomValues(1024, random));
    rows.push_back(std::vector<float>(77, 0.0f));
    rows.push_back(std::vector<float>(33, 2.5f)); // all positive: zero point 0, every code the top
    std::vector<float> skewed = randomValues(300, random);
    for (float &v : skewed)
        v = v * v * 40.0f - 0.25f; // mostly positive, as after swish
    rows.push_back(skewed);
    std::vector<float> negative = randomValues(65, random);
    for (float &v : negative)
        v = -std::abs(v) - 1e-3f;
    rows.push_back(negative);
    for (const std::vector<float> &x : rows) {
        const size_t padded = wk::int8Padded(x.size());
        std::vector<uint8_t> scalar(padded, 7);
        float scale = 0.0f;
        int32_t zero = -1;
        wk::setLevel(wk::Level::Scalar);
        wk::quantizeActivationRow(x.data(), x.size(), scalar.data(), &scale, &zero);
        const float low = std::min(0.0f, *std::min_element(x.begin(), x.end()));
        const float high = std::max(0.0f, *std::max_element(x.begin(), x.end()));
        EXPECT_FLOAT_EQ(scale, (high - low) / float(wk::activationCodeTop)) << x.size();
        ASSERT_GE(zero, 0);
        ASSERT_LE(zero, wk::activationCodeTop);
        int least = 255, most = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            least = std::min(least, int(scalar[i]));
            most = std::max(most, int(scalar[i]));
            EXPECT_LE(std::abs(double(int(scalar[i]) - zero) * scale - x[i]), 0.5001 * scale + 1e-7) << i;
        }
        // The codes take the whole byte: 256 steps over the row's range.
        if (high > 0)
            EXPECT_EQ(most, 255) << x.size();
        if (low < 0)
            EXPECT_EQ(least, 0) << x.size();
        for (size_t i = x.size(); i < padded; ++i)
            ASSERT_EQ(int(scalar[i]), zero) << "padding " << i;
        wk::setLevel(level);
        std::vector<uint8_t> codes(padded, 9);
        float levelScale = 0.0f;
        int32_t levelZero = -1;
        wk::quantizeActivationRow(x.data(), x.size(), codes.data(), &levelScale, &levelZero);
        EXPECT_EQ(codes, scalar) << wk::levelName(level) << " " << x.size();
        EXPECT_EQ(levelScale, scale) << wk::levelName(level);
        EXPECT_EQ(levelZero, zero) << wk::levelName(level);
    }
}

// Weights for those products: each row's codes within ±weightCodeLimit, its largest magnitude at
// the limit, every value within half a step, the sums those of the codes; the same codes whether
// the rows come as f32 or as the q8_0 rows and panels that hold the same values.
TEST_P(ComputeKernels, EightBitWeightRowsKeepTheirValuesWithinHalfAStepFromEveryStorage)
{
    std::mt19937 random(53);
    const int n = 48, k = 96;
    std::vector<char> q8(size_t(n) * k / 32 * 34);
    for (size_t block = 0; block < q8.size() / 34; ++block) {
        const uint16_t scale = floatToHalf(1.0f / 64.0f + float(random() % 64) / 2048.0f);
        std::memcpy(q8.data() + block * 34, &scale, 2);
        for (int i = 0; i < 32; ++i)
            q8[block * 34 + 2 + size_t(i)] = char(int(random() % 255) - 127);
    }
    const wk::Rows rows { q8.data(), wk::Storage::Q8_0, size_t(k) };
    std::vector<float> values(size_t(n) * k);
    for (int j = 0; j < n; ++j)
        for (int q = 0; q < k; ++q)
            values[size_t(j) * k + size_t(q)] = j == 3 ? 0.0f : rows.at(size_t(j), size_t(q));
    std::fill(q8.begin() + 3 * k / 32 * 34, q8.begin() + 4 * k / 32 * 34, char(0));
    std::vector<char> panels(q8.size());
    wk::q8RowsToPanels(q8.data(), panels.data(), size_t(n), size_t(k));
    const wk::Int8Weights fromFloats = wk::Int8Weights::quantize({ values.data(), wk::Storage::F32, size_t(k) }, n, k);
    for (const wk::Rows &b : { rows, wk::Rows { panels.data(), wk::Storage::Q8_0Panels, size_t(k) } }) {
        const wk::Int8Weights w = wk::Int8Weights::quantize(b, n, k);
        ASSERT_EQ(w.codes, fromFloats.codes);
        ASSERT_EQ(w.scales, fromFloats.scales);
        ASSERT_EQ(w.sums, fromFloats.sums);
    }
    const wk::Int8Weights &w = fromFloats;
    for (int j = 0; j < n; ++j) {
        int top = 0, sum = 0;
        for (int q = 0; q < k; ++q) {
            const int code = w.code(j, q);
            top = std::max(top, std::abs(code));
            sum += code;
            EXPECT_LE(std::abs(double(code) * w.scales[size_t(j)] - values[size_t(j) * k + size_t(q)]),
                0.5001 * w.scales[size_t(j)])
                << j << "," << q;
        }
        EXPECT_EQ(top, j == 3 ? 0 : wk::weightCodeLimit) << j;
        EXPECT_EQ(sum, w.sums[size_t(j)]) << j;
    }
    // The rows past the last strip hold zeros, the depth's padding too.
    const wk::Int8Weights part = wk::Int8Weights::quantize({ values.data(), wk::Storage::F32, size_t(k) }, 40, k);
    const size_t depth = wk::int8Padded(size_t(k));
    ASSERT_EQ(part.codes.size(), size_t(48) * depth);
    for (int j = 0; j < 48; ++j) {
        EXPECT_EQ(part.scales[size_t(j)], j < 40 ? w.scales[size_t(j)] : 0.0f) << j;
        for (int q = 0; q < int(depth); ++q)
            ASSERT_EQ(part.code(j, q), j < 40 && q < k ? w.code(j, q) : 0) << j << "," << q;
    }
}

// f16 rows give the 8-bit weights of their values as floats at every level, and a matrix of many
// strips quantised over a pool the same bytes as on one thread.
TEST_P(ComputeKernels, EightBitWeightsFromHalvesAndOverAPoolAreTheSame)
{
    std::mt19937 random(61);
    const int n = 600, k = 96;
    const std::vector<float> values = randomValues(size_t(n) * size_t(k), random);
    std::vector<uint16_t> halves(values.size());
    std::vector<float> widened(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        halves[i] = floatToHalf(values[i]);
        widened[i] = halfToFloat(halves[i]);
    }
    const wk::Int8Weights expected = wk::Int8Weights::quantize({ widened.data(), wk::Storage::F32, size_t(k) }, n, k);
    compute::ComputeThreadPool pool(3);
    for (compute::ComputeThreadPool *used : { static_cast<compute::ComputeThreadPool *>(nullptr), &pool }) {
        const wk::Int8Weights w = wk::Int8Weights::quantize({ halves.data(), wk::Storage::F16, size_t(k) }, n, k, used);
        EXPECT_EQ(w.codes, expected.codes);
        EXPECT_EQ(w.scales, expected.scales);
        EXPECT_EQ(w.sums, expected.sums);
    }
}

// Products of 8-bit activations: every level's integer sums equal the exact sums over the whole
// row, and its finished values the scalar level's bits; codes at the top against weights at the
// limit (where a pair of 16-bit products would saturate past the codes' ranges), depths that are
// no multiple of the tiles, partial strips, rows past every level's tiles (AMX's sixteen included)
// and strides wider than the rows.
TEST_P(ComputeKernels, ProductsOfEightBitActivationsSumExactIntegersAtEveryLevel)
{
    std::mt19937 random(59);
    struct Shape
    {
        int m, n, k;
    };
    // Whole four-row tiles and every remainder of them (1 to 3 rows), whole and partial strips,
    // one strip and several, depths of one step and of many.
    const std::vector<Shape> shapes = { { 1, 1, 1 }, { 2, 16, 4 }, { 3, 5, 7 }, { 4, 16, 64 }, { 5, 17, 100 },
        { 6, 47, 36 }, { 7, 64, 260 }, { 8, 48, 96 }, { 9, 33, 1024 }, { 13, 80, 68 }, { 16, 32, 128 }, { 17, 40, 200 },
        { 35, 31, 192 }, { 64, 64, 4096 } };
    for (const Shape &s : shapes) {
        std::vector<float> weights = randomValues(size_t(s.n) * size_t(s.k), random);
        // Row 0 all at the largest positive code, row 1 alternating at both limits.
        for (int q = 0; q < s.k; ++q) {
            weights[size_t(q)] = 0.75f;
            if (s.n > 1)
                weights[size_t(s.k) + size_t(q)] = q % 2 ? -0.5f : 0.5f;
        }
        const wk::Int8Weights w
            = wk::Int8Weights::quantize({ weights.data(), wk::Storage::F32, size_t(s.k) }, s.n, s.k);
        const size_t lda = wk::int8Padded(size_t(s.k)) + 64, ldc = size_t(s.n) + 3;
        std::vector<uint8_t> a(size_t(s.m) * lda, 200);
        std::vector<float> scales(size_t(s.m));
        std::vector<int32_t> zeros(size_t(s.m));
        wk::setLevel(wk::Level::Scalar);
        for (int i = 0; i < s.m; ++i) {
            std::vector<float> x = randomValues(size_t(s.k), random);
            if (i % 3 == 0)
                std::fill(x.begin(), x.end(), 3.0f); // every code the top one
            wk::quantizeActivationRow(
                x.data(), x.size(), a.data() + size_t(i) * lda, &scales[size_t(i)], &zeros[size_t(i)]);
        }
        const auto bias = randomValues(size_t(s.n), random);
        std::vector<int32_t> exact(size_t(s.m) * ldc, -7);
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) {
                long dot = 0;
                for (int q = 0; q < s.k; ++q)
                    dot += long(a[size_t(i) * lda + size_t(q)]) * long(w.code(j, q));
                exact[size_t(i) * ldc + size_t(j)] = int32_t(dot);
            }
        std::vector<float> scalar(exact.size(), -7.0f);
        wk::gemmInt8NTBlock(
            s.m, s.n, a.data(), lda, scales.data(), zeros.data(), w.view(), bias.data(), scalar.data(), ldc);
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) {
                const size_t at = size_t(i) * ldc + size_t(j);
                const double expected = double(scales[size_t(i)]) * double(w.scales[size_t(j)])
                        * double(exact[at] - zeros[size_t(i)] * w.sums[size_t(j)])
                    + bias[size_t(j)];
                ASSERT_NEAR(scalar[at], expected, 1e-5 * (std::abs(expected) + 1.0)) << i << "," << j;
            }
        wk::setLevel(level);
        std::vector<int32_t> sums(exact.size(), -7);
        wk::gemmInt8SumsBlock(s.m, s.n, a.data(), lda, w.view(), sums.data(), ldc);
        ASSERT_EQ(sums, exact) << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k;
        std::vector<float> c(exact.size(), -7.0f);
        wk::gemmInt8NTBlock(s.m, s.n, a.data(), lda, scales.data(), zeros.data(), w.view(), bias.data(), c.data(), ldc);
        for (size_t at = 0; at < c.size(); ++at)
            ASSERT_EQ(c[at], scalar[at]) << wk::levelName(level) << " " << s.m << "x" << s.n << "x" << s.k << " at "
                                         << at;
        if (s.n > 16) {
            // From a later strip on, as a product's column blocks take it.
            std::vector<float> part(exact.size(), -7.0f);
            wk::gemmInt8NTBlock(s.m, s.n - 16, a.data(), lda, scales.data(), zeros.data(), w.view().from(16),
                bias.data() + 16, part.data(), ldc);
            for (int i = 0; i < s.m; ++i)
                for (int j = 16; j < s.n; ++j)
                    ASSERT_EQ(part[size_t(i) * ldc + size_t(j - 16)], scalar[size_t(i) * ldc + size_t(j)])
                        << wk::levelName(level) << " from 16 at " << i << "," << j;
        }
    }
}

TEST_P(ComputeKernels, GeluSoftmaxAndLayerNormMatchTheirDefinitions)
{
    std::vector<float> x;
    for (float v = -9.0f; v <= 9.0f; v += 0.037f)
        x.push_back(v);
    std::vector<float> y = x;
    wk::gelu(y.data(), y.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0))), 2e-6 * std::max(1.0f, std::abs(x[i])))
            << wk::levelName(level) << " gelu(" << x[i] << ")";

    std::vector<float> s = { 1.0f, 2.0f, 3.0f, -INFINITY, 80.0f, 79.0f, 0.5f, 0.25f, 0.0f, -3.0f, 4.0f };
    std::vector<float> raw = s;
    wk::softmax(s.data(), s.size(), 0.5f);
    double total = 0.0, norm = 0.0;
    for (float v : raw)
        norm += std::isinf(v) ? 0.0 : std::exp(0.5 * double(v) - 40.0);
    for (size_t i = 0; i < s.size(); ++i) {
        total += s[i];
        const double expected = std::isinf(raw[i]) ? 0.0 : std::exp(0.5 * double(raw[i]) - 40.0) / norm;
        ASSERT_NEAR(s[i], expected, 1e-6) << wk::levelName(level);
    }
    EXPECT_NEAR(total, 1.0, 1e-5);
    std::vector<float> masked = { -INFINITY, -INFINITY };
    wk::softmax(masked.data(), masked.size());
    EXPECT_EQ(masked[0], 0.0f);

    // A softmax in two pieces, each with its own maximum, recombined, is the whole one; a
    // piece with nothing but masked entries weighs nothing.
    std::vector<float> whole = raw, first(raw.begin(), raw.begin() + 5), second(raw.begin() + 5, raw.end());
    wk::softmax(whole.data(), whole.size(), 0.5f);
    float top1, top2;
    const float sum1 = wk::expScaled(first.data(), first.size(), 0.5f, &top1);
    const float sum2 = wk::expScaled(second.data(), second.size(), 0.5f, &top2);
    const float top = std::max(top1, top2);
    const float w1 = std::exp(top1 - top), w2 = std::exp(top2 - top), total12 = w1 * sum1 + w2 * sum2;
    for (size_t i = 0; i < whole.size(); ++i) {
        const float combined = i < 5 ? w1 * first[i] / total12 : w2 * second[i - 5] / total12;
        ASSERT_NEAR(combined, whole[i], 1e-6) << wk::levelName(level) << " at " << i;
    }
    std::vector<float> none = { -INFINITY, -INFINITY, -INFINITY };
    float noneTop;
    EXPECT_EQ(wk::expScaled(none.data(), none.size(), 1.0f, &noneTop), 0.0f);
    EXPECT_TRUE(std::isinf(noneTop));

    const std::vector<float> values = { 1.0f, 2.0f, 3.0f, 6.0f };
    const std::vector<float> w = { 1.0f, 2.0f, 1.0f, 1.0f }, b = { 0.0f, 0.0f, 1.0f, 0.0f };
    std::vector<float> normed(4);
    wk::layerNorm(values.data(), normed.data(), 4, w.data(), b.data());
    const double sd = std::sqrt(3.5 + 1e-5);
    EXPECT_NEAR(normed[0], -2.0 / sd, 1e-6);
    EXPECT_NEAR(normed[1], 2.0 * -1.0 / sd, 1e-6);
    EXPECT_NEAR(normed[2], 1.0, 1e-6);
    EXPECT_NEAR(normed[3], 3.0 / sd, 1e-6);
}

// A row as long as an encoder window's keys (the short ones above reach only the vector
// paths' tails): its maximum after scaling is exact, the same at every level, and the softmax
// matches its definition; a masked key, and a NaN after the maximum in its lane, are passed over
// as the scalar level passes them.
TEST_P(ComputeKernels, SoftmaxOverAWindowsKeysFindsTheScalarLevelsMaximum)
{
    std::mt19937 random(11);
    std::vector<float> row(1507);
    for (float &v : row)
        v = std::uniform_real_distribution<float>(-30.0f, 30.0f)(random);
    row[5] = -INFINITY;
    row[1200] = 41.5f;
    std::vector<float> withNaN = row;
    withNaN[1216] = std::numeric_limits<float>::quiet_NaN();
    wk::setLevel(wk::Level::Scalar);
    float scalarTop = 0, scalarNaNTop = 0;
    std::vector<float> scratch = row;
    wk::expScaled(scratch.data(), scratch.size(), 0.125f, &scalarTop);
    scratch = withNaN;
    wk::expScaled(scratch.data(), scratch.size(), 0.125f, &scalarNaNTop);
    EXPECT_EQ(scalarTop, 41.5f * 0.125f);
    EXPECT_EQ(scalarNaNTop, scalarTop);
    double norm = 0.0;
    for (const float v : row)
        norm += std::isinf(v) ? 0.0 : std::exp(0.125 * double(v) - 0.125 * 41.5);
    wk::setLevel(level);
    float top = 0;
    scratch = row;
    wk::expScaled(scratch.data(), scratch.size(), 0.125f, &top);
    EXPECT_EQ(top, scalarTop) << wk::levelName(level);
    scratch = withNaN;
    wk::expScaled(scratch.data(), scratch.size(), 0.125f, &top);
    EXPECT_EQ(top, scalarNaNTop) << wk::levelName(level) << " with a NaN";
    scratch = row;
    wk::softmax(scratch.data(), scratch.size(), 0.125f);
    for (size_t i = 0; i < row.size(); ++i) {
        const double expected = std::isinf(row[i]) ? 0.0 : std::exp(0.125 * double(row[i]) - 0.125 * 41.5) / norm;
        ASSERT_NEAR(scratch[i], expected, 1e-6) << wk::levelName(level) << " at " << i;
    }
}

// The element-wise passes between products: SiLU and the gated unit against double precision,
// NaN kept, the clamped exponential's extremes reaching 0 and x; f16 rounding equal to the
// compiler's conversion (ties to even, overflow to infinity, NaN kept).
TEST_P(ComputeKernels, SiluGateAndHalfRoundingMatchTheirDefinitions)
{
    std::vector<float> x;
    for (float v = -30.0f; v <= 30.0f; v += 0.0173f)
        x.push_back(v);
    for (const float v : { -1e4f, -100.0f, -88.5f, 88.5f, 100.0f, 1e4f, 0.0f, -0.0f, NAN })
        x.push_back(v);
    std::vector<float> gate(x.rbegin(), x.rend());
    const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    std::vector<float> halves = { 0.1f, -0.1f, 1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f, 65504.0f, 65520.0f,
        -70000.0f, 6e-8f, 3e-8f, 1e-30f, -0.0f, INFINITY, NAN };
    for (float v = -3.0f; v <= 3.0f; v += 0.00917f)
        halves.push_back(v);
    std::vector<float> y = x;
    wk::silu(y.data(), y.size());
    std::vector<float> gated(x.size());
    wk::gateSigmoid(x.data(), gate.data(), gated.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double silu = double(x[i]) * sigmoid(x[i]), product = double(x[i]) * sigmoid(gate[i]);
        if (std::isnan(x[i]) || std::isnan(gate[i])) {
            EXPECT_TRUE(std::isnan(y[i]) || !std::isnan(x[i])) << wk::levelName(level);
            ASSERT_TRUE(std::isnan(gated[i])) << wk::levelName(level) << " at " << i;
            continue;
        }
        ASSERT_NEAR(y[i], silu, 1e-6 * std::max(1.0, std::abs(silu)) + 1e-30)
            << wk::levelName(level) << " silu(" << x[i] << ")";
        ASSERT_NEAR(gated[i], product, 1e-6 * std::max(1.0, std::abs(product)) + 1e-30)
            << wk::levelName(level) << " " << x[i] << " gated by " << gate[i];
    }
    std::vector<float> rounded = halves;
    wk::roundToHalves(rounded.data(), rounded.size());
    for (size_t i = 0; i < halves.size(); ++i) {
        const float expected = float(_Float16(halves[i]));
        if (std::isnan(expected))
            ASSERT_TRUE(std::isnan(rounded[i])) << wk::levelName(level);
        else
            ASSERT_EQ(std::bit_cast<uint32_t>(rounded[i]), std::bit_cast<uint32_t>(expected))
                << wk::levelName(level) << " " << halves[i];
    }
}

namespace {

// The kernels' warnings in the log, one a line.
QStringList kernelWarnings(const test::CapturedLog &log)
{
    QStringList lines;
    for (const QString &line : log.text().split(u'\n', Qt::SkipEmptyParts))
        if (line.startsWith(QStringLiteral("velmora.compute: ")))
            lines.append(line.mid(17));
    return lines;
}

// The kernels a perturbed table wraps.
const wk::Table *genuine = nullptr;

} // namespace

// A level whose products disagree with the scalar level's beyond their bound is turned down for
// the next level down, and the log names it and what disagreed; a difference within the rounding
// of another order of summing is no disagreement. The level under check is the best table this
// processor runs, one kernel of it perturbed; the level below it, the same table untouched.
TEST(ComputeKernelLevels, ALevelWhoseProductsDisagreeIsTurnedDownForTheNextOneAndTheLogSaysWhy)
{
    if (wk::bestLevel() < wk::Level::Avx2)
        GTEST_SKIP() << "this CPU has no AVX2 with FMA and F16C";
    genuine = &wk::levelTable(wk::bestLevel());
    struct Case
    {
        const char *perturbation;
        void (*perturb)(wk::Table &);
        const char *why; // null: within the bound, the level stays
    };
    const Case cases[] = {
        { "f32 row tiles that leave out the last step of k",
            [](wk::Table &t) {
                t.gemmNT = [](int m, int n, int k, const float *a, size_t lda, wk::Rows b, const float *bias, float *c,
                               size_t ldc) { genuine->gemmNT(m, n, k - 1, a, lda, b, bias, c, ldc); };
            },
            "f32 products of 3 × 13 × 37 by f32 weights: row 0, column 0 is" },
        { "blocked panels whose partial strip's last column is off",
            [](wk::Table &t) {
                t.panelNT = [](int m, int n, int k, const float *a, size_t lda, const float *panel, const float *bias,
                                float *c, size_t ldc, bool first, bool last) {
                    genuine->panelNT(m, n, k, a, lda, panel, bias, c, ldc, first, last);
                    if (last && n % 16 != 0)
                        c[n - 1] += 0.5f;
                };
            },
            "f32 products of 17 × 24 × 32 by q8_0 weights: row 0, column 23 is" },
        { "f32 products by rows of B that write past a row",
            [](wk::Table &t) {
                t.gemmNN = [](int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                               size_t ldc) {
                    genuine->gemmNN(m, n, k, a, lda, b, ldb, c, ldc);
                    c[n] = 0.0f;
                };
            },
            "f32 products of 5 × 37 × 19 by rows of B: written past row 0" },
        { "f32 products by rows of B each a unit in the last place off",
            [](wk::Table &t) {
                t.gemmNN = [](int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                               size_t ldc) {
                    genuine->gemmNN(m, n, k, a, lda, b, ldb, c, ldc);
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < n; ++j)
                            c[size_t(i) * ldc + size_t(j)] = std::nextafter(c[size_t(i) * ldc + size_t(j)], INFINITY);
                };
            },
            nullptr },
        { "block codes with one bit flipped",
            [](wk::Table &t) {
                t.quantizeCodes = [](const float *x, void *codes, size_t n) {
                    genuine->quantizeCodes(x, codes, n);
                    static_cast<char *>(codes)[4] ^= 1;
                };
            },
            "8-bit codes of 32-value blocks: byte 4 is" },
        { "products of block codes scaled by 1.0001",
            [](wk::Table &t) {
                t.gemmCodesNT = [](int m, int n, int k, const void *a, size_t lda, const wk::Rows &b, const float *bias,
                                    float *c, size_t ldc) {
                    genuine->gemmCodesNT(m, n, k, a, lda, b, bias, c, ldc);
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < n; ++j)
                            c[size_t(i) * ldc + size_t(j)] *= 1.0001f;
                };
            },
            "products of 8-bit block codes by q8_0 weights: row 0, column 0 is" },
        { "activation rows coded under a zero point one too high",
            [](wk::Table &t) {
                t.quantizeActivations = [](const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero) {
                    genuine->quantizeActivations(x, n, codes, scale, zero);
                    ++*zero;
                };
            },
            "8-bit codes of activation rows: row 0's scale and zero point are" },
        { "8-bit products that leave out a partial strip",
            [](wk::Table &t) {
                t.int8NT = [](const wk::Int8Product &p) {
                    wk::Int8Product whole = p;
                    whole.n = p.n / wk::int8StripRows * wk::int8StripRows;
                    genuine->int8NT(whole);
                };
            },
            "8-bit integer sums before the zero points' correction: row 0, column 32 is -7" },
        { "8-bit products that add two pairs of byte products in 16 bits before widening them",
            [](wk::Table &t) {
                t.int8NT = [](const wk::Int8Product &p) {
                    genuine->int8NT(p);
                    if (!p.sums)
                        return;
                    // What vpmaddubsw's saturating pairs and a wrapping 16-bit add of two of them give.
                    const auto pair = [](int first, int second) { return std::clamp(first + second, -32768, 32767); };
                    const int depth = int(p.b.depth());
                    const auto code = [&](int j, int q) {
                        return int(p.b.codes[size_t(j / wk::int8StripRows) * wk::int8StripRows * size_t(depth)
                            + size_t(q / 4) * 64 + size_t(j % wk::int8StripRows) * 4 + size_t(q % 4)]);
                    };
                    for (int i = 0; i < p.m; ++i)
                        for (int j = 0; j < p.n; ++j) {
                            const uint8_t *a = p.a + size_t(i) * p.lda;
                            int32_t sum = 0;
                            for (int q = 0; q < depth; q += 8)
                                for (int h = 0; h < 4; h += 2)
                                    sum += int16_t(pair(a[q + h] * code(j, q + h), a[q + h + 1] * code(j, q + h + 1))
                                        + pair(a[q + h + 4] * code(j, q + h + 4), a[q + h + 5] * code(j, q + h + 5)));
                            p.sums[size_t(i) * p.ldc + size_t(j)] = sum;
                        }
                };
            },
            "8-bit integer sums before the zero points' correction: row 0, column 0 is" },
        { "8-bit products whose corrected values are a unit in the last place off",
            [](wk::Table &t) {
                t.int8NT = [](const wk::Int8Product &p) {
                    genuine->int8NT(p);
                    if (p.c)
                        p.c[p.n - 1] = std::nextafter(p.c[p.n - 1], INFINITY);
                };
            },
            "8-bit products with the zero points' correction: row 0, column 39 is" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.perturbation);
        wk::Table perturbed = *genuine;
        c.perturb(perturbed);
        test::CapturedLog log;
        log.clear();
        const wk::Level used = wk::checkedLevel(
            wk::Level::Avx512,
            [&](wk::Level level) -> const wk::Table & { return level == wk::Level::Avx512 ? perturbed : *genuine; },
            nullptr);
        const QStringList warnings = kernelWarnings(log);
        if (!c.why) {
            EXPECT_EQ(used, wk::Level::Avx512);
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
            continue;
        }
        EXPECT_EQ(used, wk::Level::Avx2);
        ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
        const std::string line = warnings.front().toStdString();
        EXPECT_EQ(line.find("the avx512 kernels are not used on this processor"), 0u) << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_NE(line.find("; avx2 is used"), std::string::npos) << line;
    }

    // Both levels perturbed: each is turned down and said so, and the scalar level is used. A
    // verdict once found stands: asked again, no table is checked and nothing more is logged.
    wk::Table perturbed = *genuine;
    cases[0].perturb(perturbed);
    test::CapturedLog log;
    log.clear();
    wk::Verdicts verdicts {};
    int asked = 0;
    const auto tables = [&](wk::Level) -> const wk::Table & {
        ++asked;
        return perturbed;
    };
    EXPECT_EQ(wk::checkedLevel(wk::Level::Avx512, tables, &verdicts), wk::Level::Scalar);
    EXPECT_EQ(asked, 2);
    const QStringList warnings = kernelWarnings(log);
    ASSERT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("the avx512 kernels are not used"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("the avx2 kernels are not used"))) << warnings[1].toStdString();
    EXPECT_TRUE(warnings[1].endsWith(QStringLiteral("; scalar is used"))) << warnings[1].toStdString();
    EXPECT_EQ(wk::checkedLevel(wk::Level::Avx512, tables, &verdicts), wk::Level::Scalar);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(kernelWarnings(log).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, ComputeKernels, testing::ValuesIn(compiledLevels), testNameOf);

TEST(ComputeThreadPool, RunsEveryTaskExactlyOnceOnAllThreads)
{
    for (const int threads : { 1, 2, 5 }) {
        ComputeThreadPool pool(threads);
        EXPECT_EQ(pool.threadCount(), threads);
        for (const size_t count : { size_t(0), size_t(1), size_t(3), size_t(1000) }) {
            std::vector<std::atomic<int>> hits(count);
            for (int round = 0; round < 20; ++round)
                pool.parallelFor(count, [&](size_t i) { hits[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 20) << threads << " threads, task " << i << " of " << count;
        }
        // More tasks than one run holds go as several runs.
        std::vector<std::atomic<int>> hits(40000);
        pool.parallelFor(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
        for (size_t i = 0; i < hits.size(); ++i)
            ASSERT_EQ(hits[i].load(), 1) << threads << " threads, task " << i << " of " << hits.size();
    }
}

// Back-to-back runs of a few tasks, so late workers meet the next run, and runs after pauses
// long enough for the workers to park, so they must be woken: every task still runs once per run.
TEST(ComputeThreadPool, RunsOfFewTasksBackToBackAndAfterParkingEachRunEveryTaskOnce)
{
    ComputeThreadPool pool(8);
    std::vector<std::atomic<int>> hits(12);
    int expected[12] = {};
    for (int round = 0; round < 3000; ++round) {
        const size_t count = size_t(1 + round % 12);
        pool.parallelFor(count, [&](size_t i) { hits[i].fetch_add(1); });
        for (size_t i = 0; i < count; ++i)
            ++expected[i];
        if (round % 250 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i].load(), expected[i]) << "task " << i;
}

// A worker held up in one task (descheduled on a busy machine) must not hold up the tasks it has
// not started: the others take them, and the run ends once its own task does.
TEST(ComputeThreadPool, TasksAWorkerHasNotStartedAreRunByTheOthers)
{
    for (const int threads : { 2, 3, 8 }) {
        ComputeThreadPool pool(threads);
        for (const size_t count : { size_t(2), size_t(4 * threads) }) {
            std::atomic<size_t> done { 0 };
            std::atomic<bool> heldOnce { false }, waitedOut { false };
            pool.parallelFor(count, [&](size_t) {
                // The first task a worker runs waits until every other task is done; bounded, so a
                // pool that leaves them to this worker fails rather than hangs.
                if (ComputeThreadPool::threadIndex() == 1 && !heldOnce.exchange(true)) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (done.load() < count - 1)
                        if (std::chrono::steady_clock::now() > until) {
                            waitedOut = true;
                            break;
                        } else {
                            std::this_thread::yield();
                        }
                }
                done.fetch_add(1);
            });
            EXPECT_EQ(done.load(), count) << threads << " threads, " << count << " tasks";
            EXPECT_FALSE(waitedOut.load()) << threads << " threads, " << count << " tasks";
        }
    }
}

// Tasks take per-thread scratch by their thread's index: it must be in range and never held by
// two running tasks at once, also for a caller that is itself another pool's worker.
TEST(ComputeThreadPool, EachRunningTaskHasItsOwnThreadIndex)
{
    for (const int threads : { 1, 2, 5 }) {
        ComputeThreadPool pool(threads), outer(2);
        std::vector<std::atomic<int>> busy(static_cast<size_t>(threads));
        std::atomic<int> outOfRange { 0 }, shared { 0 };
        auto run = [&] {
            pool.parallelFor(2000, [&](size_t) {
                const int index = ComputeThreadPool::threadIndex();
                if (index < 0 || index >= threads) {
                    outOfRange.fetch_add(1);
                    return;
                }
                if (busy[size_t(index)].exchange(1) != 0)
                    shared.fetch_add(1);
                std::this_thread::yield();
                busy[size_t(index)].store(0);
            });
        };
        run();
        // From a worker of another pool: its index there must not leak into this run. The outer
        // caller holds one task until the worker has run the other.
        std::atomic<bool> ranOnWorker { false };
        outer.parallelFor(2, [&](size_t) {
            if (ComputeThreadPool::threadIndex() != 0) {
                run();
                ranOnWorker.store(true);
            } else {
                // Bounded, so a pool that gave its worker the caller's index fails rather than hangs.
                for (int wait = 0; wait < 5000 && !ranOnWorker.load(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_TRUE(ranOnWorker.load());
        EXPECT_EQ(outOfRange.load(), 0) << threads << " threads";
        EXPECT_EQ(shared.load(), 0) << threads << " threads";
        EXPECT_EQ(ComputeThreadPool::threadIndex(), 0);
    }
}

TEST(ComputeThreadPool, ConcurrentCallersShareOnePoolSafely)
{
    ComputeThreadPool pool(3);
    std::atomic<long> total { 0 };
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                pool.parallelFor(64, [&](size_t i) { total.fetch_add(long(i)); });
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(total.load(), 3L * 50 * (63 * 64 / 2));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Under AddressSanitizer the vector kernels these tests run have every access checked, though the
// rest of the build runs them unchecked: a product given an operand a value short is stopped at
// the read past its end, at every level.
class ComputeKernelsDeathTest : public ComputeKernels
{
};

TEST_P(ComputeKernelsDeathTest, AProductReadingPastItsOperandIsStoppedAtEveryLevel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::mt19937 random(11);
    constexpr int m = 8, n = 32, k = 64;
    const std::vector<float> weights = randomValues(size_t(n) * k, random);
    // The last row of A ends a value early: the allocation holds m·k − 1.
    std::vector<float> a = randomValues(size_t(m) * k - 1, random);
    std::vector<float> c(size_t(m) * n);
    EXPECT_DEATH(wk::gemmNTBlock(m, n, k, a.data(), k, wk::Rows { weights.data(), wk::Storage::F32, size_t(k) },
                     nullptr, c.data(), n),
        "heap-buffer-overflow");
}
INSTANTIATE_TEST_SUITE_P(EveryLevel, ComputeKernelsDeathTest, testing::ValuesIn(compiledLevels), testNameOf);
#endif
#endif

} // namespace VELMORA_UNITY_ID
