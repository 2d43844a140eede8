#include "Platform/Compute/ComputeKernels.h"

#include "Platform/Compute/ComputeKernelsImpl.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Compute/HalfFloat.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace velmora::compute::kernels {

namespace {

void scalarGemmNT(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    if (b.storage == Storage::Affine)
        return affinePanelsNT(scalarTable(), m, n, k, a, lda, b, bias, c, ldc);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            if (b.storage != Storage::F32) {
                for (int q = 0; q < k; ++q)
                    sum += a[size_t(i) * lda + size_t(q)] * b.at(size_t(j), size_t(q));
            } else {
                const float *row = static_cast<const float *>(b.data) + size_t(j) * b.stride;
                for (int q = 0; q < k; ++q)
                    sum += a[size_t(i) * lda + size_t(q)] * row[q];
            }
            c[size_t(i) * ldc + size_t(j)] = sum + (bias ? bias[j] : 0.0f);
        }
    }
}

void scalarQuantizeCodes(const float *x, void *codes, size_t n)
{
    for (size_t i = 0; i < n; i += 32)
        scalarQuantizeBlock(x + i, static_cast<char *>(codes) + codeBytes(i));
}

void scalarGemmCodesNT(
    int m, int n, int k, const void *a, size_t lda, const Rows &b, const float *bias, float *c, size_t ldc)
{
    for (int i = 0; i < m; ++i) {
        const char *row = static_cast<const char *>(a) + codeBytes(size_t(i) * lda);
        for (int j = 0; j < n; ++j) {
            const char *weights = static_cast<const char *>(b.row(size_t(j)));
            float sum = 0.0f;
            for (int block = 0; block < k / 32; ++block) {
                const char *x = row + size_t(block) * codeBlockBytes;
                const char *w = weights + size_t(block) * 34;
                int32_t dot = 0;
                for (int q = 0; q < 32; ++q)
                    dot += int32_t(int8_t(x[4 + q])) * int32_t(int8_t(w[2 + q]));
                float scale;
                std::memcpy(&scale, x, 4);
                uint16_t h;
                std::memcpy(&h, w, 2);
                sum += float(dot) * (scale * halfToFloat(h));
            }
            c[size_t(i) * ldc + size_t(j)] = sum + (bias ? bias[j] : 0.0f);
        }
    }
}

void scalarGemmNN(int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    for (int i = 0; i < m; ++i) {
        float *out = c + size_t(i) * ldc;
        std::fill(out, out + n, 0.0f);
        for (int q = 0; q < k; ++q) {
            const float weight = a[size_t(i) * lda + size_t(q)];
            const float *row = b + size_t(q) * ldb;
            for (int j = 0; j < n; ++j)
                out[j] += weight * row[j];
        }
    }
}

void scalarGelu(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

float scalarExpShiftSum(float *x, size_t n, float shift)
{
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

float scalarScaleMax(float *x, size_t n, float scale)
{
    // Sixteen running maxima, so the compiler keeps them in vector registers; the maximum is
    // the same in any order.
    constexpr size_t lanes = 16;
    float tops[lanes];
    std::fill(tops, tops + lanes, -std::numeric_limits<float>::infinity());
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (size_t j = 0; j < lanes; ++j) {
            x[i + j] *= scale;
            tops[j] = std::max(tops[j], x[i + j]);
        }
    }
    for (; i < n; ++i) {
        x[i] *= scale;
        tops[0] = std::max(tops[0], x[i]);
    }
    return *std::max_element(tops, tops + lanes);
}

void scalarScale(float *x, size_t n, float by)
{
    for (size_t i = 0; i < n; ++i)
        x[i] *= by;
}

void scalarToHalves(const float *x, uint16_t *y, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] = floatToHalf(x[i]);
}

void scalarRoundToHalves(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = float(_Float16(x[i]));
}

void scalarSilu(float *x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

void scalarGateSigmoid(const float *x, const float *gate, float *y, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] = x[i] / (1.0f + std::exp(-gate[i]));
}

// The processor must have the instructions and the kernel must save their registers.
uint64_t enabledStateMask()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
        return 0;
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t(high) << 32 | low;
}

bool supportsAvx2()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_FMA) || !(c & bit_F16C) || !(c & bit_AVX))
        return false;
    if ((enabledStateMask() & 0x6) != 0x6)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

bool supportsAvx512()
{
    unsigned a, b, c, d;
    if (!supportsAvx2() || (enabledStateMask() & 0xe6) != 0xe6)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F);
}

// VNNI's byte products with the byte and word instructions and 256-bit forms they come with.
bool supportsAvx512Vnni()
{
    unsigned a, b, c, d;
    if (!supportsAvx512() || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & bit_AVX512BW) && (b & bit_AVX512VL) && (c & bit_AVX512VNNI);
}

// AMX int8 tiles, their state saved by the kernel (XCR0 bits 17 and 18) and granted to us.
bool supportsAmx()
{
    unsigned a, b, c, d;
    if (!supportsAvx512Vnni() || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    constexpr unsigned amxTile = 1u << 24, amxInt8 = 1u << 25;
    constexpr uint64_t tileState = 3u << 17;
    return (d & amxTile) && (d & amxInt8) && (enabledStateMask() & tileState) == tileState && amxPermitted();
}

// `wanted` or the best level below it whose check on this processor passed, each level checked
// once in the process when it is first wanted.
Level trustedLevel(Level wanted)
{
    static std::mutex mutex;
    static Verdicts verdicts {};
    const std::lock_guard lock(mutex);
    return checkedLevel(wanted, levelTable, &verdicts);
}

std::atomic<Level> &current()
{
    static std::atomic<Level> level { trustedLevel(bestLevel()) };
    return level;
}

const Table &table()
{
    return levelTable(current().load(std::memory_order_relaxed));
}

} // namespace

void scalarDecodeAffine(const Rows &rows, size_t row, float *out, size_t count)
{
    const char *words = static_cast<const char *>(rows.row(row));
    const size_t groups = rows.stride / rows.groupSize;
    const unsigned bits = rows.bits;
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    // The stream is read a word at a time, and only once more bits are needed, so a row's last
    // word is never passed.
    uint64_t pending = 0;
    unsigned held = 0;
    size_t word = 0;
    for (size_t column = 0; column < count; column += rows.groupSize) {
        const size_t group = row * groups + column / rows.groupSize;
        const float scale = affineScale(rows.scales, rows.scaleStorage, group);
        const float offset = rows.offsets ? affineScale(rows.offsets, rows.scaleStorage, group) : 0.0f;
        const size_t end = std::min(count, column + rows.groupSize);
        for (size_t i = column; i < end; ++i) {
            if (held < bits) {
                uint32_t next;
                std::memcpy(&next, words + word++ * 4, 4);
                pending |= uint64_t(next) << held;
                held += 32;
            }
            out[i] = scale * float(pending & mask) + offset;
            pending >>= bits;
            held -= bits;
        }
    }
}

void scalarDecodeQ8(const void *row, float *out, size_t count)
{
    const char *blocks = static_cast<const char *>(row);
    for (size_t i = 0; i < count; ++i) {
        const char *block = blocks + i / 32 * 34;
        uint16_t h;
        std::memcpy(&h, block, 2);
        out[i] = halfToFloat(h) * float(int8_t(block[2 + i % 32]));
    }
}

void decodeQ8PanelRow(const Rows &rows, size_t row, float *out, size_t count)
{
    const char *strip = static_cast<const char *>(rows.row(row / 16 * 16));
    const size_t lane = row % 16;
    for (size_t column = 0; column < count; column += 32) {
        const char *block = strip + column / 32 * q8PanelBlockBytes;
        uint16_t h;
        std::memcpy(&h, block + lane * 2, 2);
        const float scale = halfToFloat(h);
        const char *codes = block + 32 + lane;
        for (size_t i = column; i < std::min(count, column + 32); ++i)
            out[i] = scale * float(int8_t(codes[(i - column) * 16]));
    }
}

namespace {

// x[j] ← byte j of every x[i], i in order: interleaving bytes, then pairs, fours and eights of
// them, each step pairing neighbours.
void transposeBytes(__m128i x[16])
{
    __m128i a[8][2], b[4][2][2], c[2][2][2][2];
    for (int p = 0; p < 8; ++p) {
        a[p][0] = _mm_unpacklo_epi8(x[2 * p], x[2 * p + 1]);
        a[p][1] = _mm_unpackhi_epi8(x[2 * p], x[2 * p + 1]);
    }
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h) {
            b[q][h][0] = _mm_unpacklo_epi16(a[2 * q][h], a[2 * q + 1][h]);
            b[q][h][1] = _mm_unpackhi_epi16(a[2 * q][h], a[2 * q + 1][h]);
        }
    for (int r = 0; r < 2; ++r)
        for (int h = 0; h < 2; ++h)
            for (int g = 0; g < 2; ++g) {
                c[r][h][g][0] = _mm_unpacklo_epi32(b[2 * r][h][g], b[2 * r + 1][h][g]);
                c[r][h][g][1] = _mm_unpackhi_epi32(b[2 * r][h][g], b[2 * r + 1][h][g]);
            }
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g)
            for (int e = 0; e < 2; ++e) {
                const int j = h * 8 + g * 4 + e * 2;
                x[j] = _mm_unpacklo_epi64(c[0][h][g][e], c[1][h][g][e]);
                x[j + 1] = _mm_unpackhi_epi64(c[0][h][g][e], c[1][h][g][e]);
            }
}

// Each strip of sixteen q8_0 rows between the two layouts, through a copy of it where `from` is
// `to`.
void turnStrips(const void *from, void *to, size_t rows, size_t columns, bool toPanels)
{
    const size_t blocks = columns / 32, stripBytes = blocks * q8PanelBlockBytes;
    std::vector<char> copy(from == to ? stripBytes : 0);
    for (size_t strip = 0; strip < rows / 16; ++strip) {
        const char *in = static_cast<const char *>(from) + strip * stripBytes;
        if (from == to)
            in = static_cast<const char *>(std::memcpy(copy.data(), in, stripBytes));
        char *out = static_cast<char *>(to) + strip * stripBytes;
        for (size_t block = 0; block < blocks; ++block) {
            for (size_t lane = 0; lane < 16; ++lane) {
                const size_t stored = (lane * blocks + block) * 34, panel = block * q8PanelBlockBytes;
                if (toPanels) {
                    std::memcpy(out + panel + lane * 2, in + stored, 2);
                } else {
                    std::memcpy(out + stored, in + panel + lane * 2, 2);
                    for (size_t i = 0; i < 32; ++i)
                        out[stored + 2 + i] = in[panel + 32 + i * 16 + lane];
                }
            }
            if (toPanels)
                for (size_t half = 0; half < 2; ++half) {
                    __m128i codes[16];
                    for (size_t lane = 0; lane < 16; ++lane)
                        codes[lane] = _mm_loadu_si128(
                            reinterpret_cast<const __m128i *>(in + (lane * blocks + block) * 34 + 2 + half * 16));
                    transposeBytes(codes);
                    for (size_t step = 0; step < 16; ++step)
                        _mm_storeu_si128(
                            reinterpret_cast<__m128i *>(out + block * q8PanelBlockBytes + 32 + (half * 16 + step) * 16),
                            codes[step]);
                }
        }
    }
}

} // namespace

void q8RowsToPanels(const void *from, void *to, size_t rows, size_t columns)
{
    turnStrips(from, to, rows, columns, true);
}

void q8PanelsToRows(const void *from, void *to, size_t rows, size_t columns)
{
    turnStrips(from, to, rows, columns, false);
}

Rows Rows::from(size_t index) const
{
    Rows part = *this;
    part.data = row(index);
    if (storage == Storage::Affine) {
        const size_t skipped = index * (stride / groupSize) * (scaleStorage == ScaleStorage::F32 ? 4 : 2);
        part.scales = static_cast<const char *>(scales) + skipped;
        if (offsets)
            part.offsets = static_cast<const char *>(offsets) + skipped;
    }
    return part;
}

Rows Rows::columnsFrom(size_t column) const
{
    Rows part = *this;
    part.data = static_cast<const char *>(data)
        + (storage == Storage::Q8_0Panels ? column / 32 * q8PanelBlockBytes : bytesFor(column));
    if (storage == Storage::Affine) {
        const size_t skipped = column / groupSize * (scaleStorage == ScaleStorage::F32 ? 4 : 2);
        part.scales = static_cast<const char *>(scales) + skipped;
        if (offsets)
            part.offsets = static_cast<const char *>(offsets) + skipped;
    }
    return part;
}

float Rows::at(size_t r, size_t column) const
{
    const char *base = static_cast<const char *>(row(r));
    switch (storage) {
    case Storage::F32: {
        float v;
        std::memcpy(&v, base + column * 4, 4);
        return v;
    }
    case Storage::F16: {
        uint16_t h;
        std::memcpy(&h, base + column * 2, 2);
        return halfToFloat(h);
    }
    case Storage::Q8_0: {
        const char *block = base + column / 32 * 34;
        uint16_t h;
        std::memcpy(&h, block, 2);
        return halfToFloat(h) * float(int8_t(block[2 + column % 32]));
    }
    case Storage::Q8_0Panels: {
        const char *block = static_cast<const char *>(row(r / 16 * 16)) + column / 32 * q8PanelBlockBytes;
        uint16_t h;
        std::memcpy(&h, block + r % 16 * 2, 2);
        return halfToFloat(h) * float(int8_t(block[32 + column % 32 * 16 + r % 16]));
    }
    case Storage::Affine: {
        const size_t bit = column * bits;
        uint64_t window = 0;
        std::memcpy(&window, base + bit / 32 * 4, 4);
        if (bit % 32 + bits > 32)
            std::memcpy(reinterpret_cast<char *>(&window) + 4, base + bit / 32 * 4 + 4, 4);
        const uint64_t code = window >> (bit % 32) & ((uint64_t(1) << bits) - 1);
        const size_t group = r * (stride / groupSize) + column / groupSize;
        const float offset = offsets ? affineScale(offsets, scaleStorage, group) : 0.0f;
        return affineScale(scales, scaleStorage, group) * float(code) + offset;
    }
    }
    return 0.0f;
}

void decodeAffineRow(const Rows &rows, size_t row, float *out, size_t count)
{
    table().decodeAffine(rows, row, out, count);
}

const Table &scalarTable()
{
    static const Table t { scalarGemmNT, scalarGemmNN, scalarGelu, scalarExpShiftSum, scalarScaleMax, scalarScale,
        scalarToHalves, scalarRoundToHalves, scalarSilu, scalarGateSigmoid, scalarDecodeAffine, scalarDecodeQ8, nullptr,
        nullptr, 0, false, scalarQuantizeCodes, scalarGemmCodesNT, scalarQuantizeActivations, scalarInt8NT };
    return t;
}

Level bestLevel()
{
    static const Level best = supportsAmx() ? Level::Amx
        : supportsAvx512Vnni()              ? Level::Avx512Vnni
        : supportsAvx512()                  ? Level::Avx512
        : supportsAvx2()                    ? Level::Avx2
                                            : Level::Scalar;
    return best;
}

Level activeLevel()
{
    return current().load();
}

Level setLevel(Level level)
{
    const Level used = trustedLevel(std::min(level, bestLevel()));
    current().store(used);
    return used;
}

const Table &levelTable(Level level)
{
    switch (level) {
    case Level::Amx:
        return amxTable();
    case Level::Avx512Vnni:
        return avx512VnniTable();
    case Level::Avx512:
        return avx512Table();
    case Level::Avx2:
        return avx2Table();
    case Level::Scalar:
        break;
    }
    return scalarTable();
}

const char *levelName(Level level)
{
    switch (level) {
    case Level::Amx:
        return "amx";
    case Level::Avx512Vnni:
        return "avx512-vnni";
    case Level::Avx512:
        return "avx512";
    case Level::Avx2:
        return "avx2";
    case Level::Scalar:
        break;
    }
    return "scalar";
}

void affinePanelsNT(const Table &t, int m, int n, int k, const float *a, size_t lda, const Rows &b, const float *bias,
    float *c, size_t ldc)
{
    // A multiple of every level's tile widths, so no panel ends in a narrow tile.
    constexpr int panel = 30;
    thread_local std::vector<float> scratch;
    scratch.resize(size_t(panel) * size_t(k));
    for (int j0 = 0; j0 < n; j0 += panel) {
        const int rows = std::min(panel, n - j0);
        for (int j = 0; j < rows; ++j)
            t.decodeAffine(b, size_t(j0 + j), scratch.data() + size_t(j) * size_t(k), size_t(k));
        t.gemmNT(m, rows, k, a, lda, Rows { scratch.data(), Storage::F32, size_t(k) }, bias ? bias + j0 : nullptr,
            c + j0, ldc);
    }
}

namespace {

// Affine weights against many rows, as a cache-blocked product: each task takes a block of
// columns and a run of rows, decodes the block's weights a slice of k at a time into a panel that
// stays in the second-level cache, and multiplies every row of its run by it before the next
// slice. Each weight is then decoded once a task rather than once for every 64 rows, and the
// f32 panel is read from the cache it was written to.
bool blockedAffine(const Table &t, ComputeThreadPool *pool, int m, int n, int k, const float *a, size_t lda,
    const Rows &b, const float *bias, float *c, size_t ldc, bool f32 = false)
{
    // q8_0 weights too, where the level's panel kernel reuses each weight over more rows of A
    // than its q8_0 tiles do (their dot products read a weight and an input value per product).
    const bool affine = b.storage == Storage::Affine && b.groupSize != 0;
    const bool q8 = (b.storage == Storage::Q8_0 || b.storage == Storage::Q8_0Panels) && t.blocksQ8 && k % 32 == 0;
    const bool plain = f32 && b.storage == Storage::F32;
    if (!t.panelNT || !(affine || q8 || plain) || m < 16 || k == 0)
        return false;
    // Slices of 256 steps of k: a tile of A (six rows or twelve, 6 or 12 KiB) stays in the first-level cache while
    // the strips of a 256-column panel (256 KiB) stream from the second.
    const int group = affine ? int(b.groupSize) : 32;
    const int depth = std::max(1, 256 / group) * group;
    const int width = t.panelWidth;
    const int threads = pool ? pool->threadCount() : 1;
    // Blocks of whole strips at any level's width (a multiple of 32 columns). Fewer rows than two
    // runs (below) leave only the columns to split: a chunk's frames against a 1024-column matrix
    // gave four tasks of 256 for eight threads, so there the blocks narrow to two a thread. Each
    // weight is still decoded once.
    int columnBlock = 256;
    if (m < 2 * 192 && threads > 1)
        columnBlock = std::clamp((n / (2 * threads) + 31) / 32 * 32, 64, 256);
    const int columnBlocks = (n + columnBlock - 1) / columnBlock;
    // Rows are split only where the columns give too few tasks to balance the threads (eight a
    // thread, so one that is held up leaves little for the others to wait on), in runs long
    // enough that decoding stays a small part of a task.
    const int rowRuns = std::clamp((8 * threads + columnBlocks - 1) / columnBlocks, 1, std::max(1, m / 192));
    const int rowRun = (m + rowRuns - 1) / rowRuns;
    const size_t tasks = size_t(columnBlocks) * size_t(rowRuns);
    auto work = [&](size_t task) {
        const int j0 = int(task / size_t(rowRuns)) * columnBlock;
        const int i0 = int(task % size_t(rowRuns)) * rowRun;
        const int columns = std::min(columnBlock, n - j0);
        const int rows = std::min(rowRun, m - i0);
        if (rows <= 0)
            return;
        // On whole cache lines: a strip's step is one line, read as two vectors that never split.
        thread_local std::vector<float> buffer;
        const int strips = (columns + width - 1) / width;
        const size_t panelSize = size_t(strips) * size_t(width) * size_t(depth);
        buffer.resize(panelSize + size_t(width) * size_t(depth) + 16);
        float *panel = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) / 4 % 16) % 16;
        float *scratch = panel + panelSize;
        const Rows block = b.from(size_t(j0));
        for (int p0 = 0; p0 < k; p0 += depth) {
            const int count = std::min(depth, k - p0);
            t.packNT(block.columnsFrom(size_t(p0)), columns, count, panel, scratch);
            // Panels of the next slice are a run of bytes in each strip: fetched into the second-level
            // cache while this slice is multiplied, so its packing does not wait on memory.
            if (b.storage == Storage::Q8_0Panels && p0 + count < k) {
                const int next = std::min(depth, k - p0 - count);
                for (int j = 0; j < columns; j += 16) {
                    const char *strip = static_cast<const char *>(block.columnsFrom(size_t(p0 + count)).row(size_t(j)));
                    for (size_t line = 0; line < size_t(next) / 32 * q8PanelBlockBytes; line += 64)
                        __builtin_prefetch(strip + line, 0, 2);
                }
            }
            t.panelNT(rows, columns, count, a + size_t(i0) * lda + size_t(p0), lda, panel, bias ? bias + j0 : nullptr,
                c + size_t(i0) * ldc + size_t(j0), ldc, p0 == 0, p0 + count >= k);
        }
    };
    if (pool && tasks > 1)
        pool->parallelFor(tasks, work);
    else
        for (size_t task = 0; task < tasks; ++task)
            work(task);
    return true;
}

// q8_0 weights against seven rows or more (where the tiles stop streaming): the level's q8_0
// tiles would convert each weight again for every four rows, so each block of 64 weight rows is
// decoded to f32 once and multiplied by the level's f32 tiles instead. The decoded values are
// those the q8_0 tiles multiply by, summed in the same order, so the results do not change.
void productNT(const Table &t, int m, int n, int k, const float *a, size_t lda, const Rows &b, const float *bias,
    float *c, size_t ldc)
{
    // Panels have no tiles of their own: any number of rows takes their decoded values.
    const bool panels = b.storage == Storage::Q8_0Panels;
    if (!panels && (b.storage != Storage::Q8_0 || m < 7 || k <= 0))
        return t.gemmNT(m, n, k, a, lda, b, bias, c, ldc);
    constexpr int weightRows = 64;
    thread_local std::vector<float> decoded;
    decoded.resize(size_t(std::min(n, weightRows)) * size_t(k));
    for (int j0 = 0; j0 < n; j0 += weightRows) {
        const int count = std::min(weightRows, n - j0);
        for (int j = 0; j < count; ++j) {
            float *row = decoded.data() + size_t(j) * size_t(k);
            if (panels)
                decodeQ8PanelRow(b, size_t(j0 + j), row, size_t(k));
            else
                t.decodeQ8(b.row(size_t(j0 + j)), row, size_t(k));
        }
        t.gemmNT(m, count, k, a, lda, Rows { decoded.data(), Storage::F32, size_t(k) }, bias ? bias + j0 : nullptr,
            c + j0, ldc);
    }
}

} // namespace

void gemmNTBlockOn(const Table &t, int m, int n, int k, const float *a, size_t lda, const Rows &b, const float *bias,
    float *c, size_t ldc, bool panels)
{
    if (!blockedAffine(t, nullptr, m, n, k, a, lda, b, bias, c, ldc, panels))
        productNT(t, m, n, k, a, lda, b, bias, c, ldc);
}

void gemmNTBlock(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    gemmNTBlockOn(table(), m, n, k, a, lda, b, bias, c, ldc, false);
}

void gemmNTPanelBlock(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    gemmNTBlockOn(table(), m, n, k, a, lda, b, bias, c, ldc, true);
}

void quantizeCodes(const float *x, void *codes, size_t n)
{
    table().quantizeCodes(x, codes, n);
}

void gemmCodesNTBlock(int m, int n, int k, const void *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    table().gemmCodesNT(m, n, k, a, lda, b, bias, c, ldc);
}

void quantizeActivationRow(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero)
{
    table().quantizeActivations(x, n, codes, scale, zero);
}

void gemmInt8NTBlock(int m, int n, const uint8_t *a, size_t lda, const float *aScales, const int32_t *aZeros,
    const Int8Matrix &b, const float *bias, float *c, size_t ldc)
{
    table().int8NT({ m, n, a, lda, aScales, aZeros, b, bias, c, ldc, nullptr });
}

void gemmInt8SumsBlock(int m, int n, const uint8_t *a, size_t lda, const Int8Matrix &b, int32_t *c, size_t ldc)
{
    table().int8NT({ m, n, a, lda, nullptr, nullptr, b, nullptr, nullptr, ldc, c });
}

void gemmNNBlock(int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    table().gemmNN(m, n, k, a, lda, b, ldb, c, ldc);
}

void gemmNT(ComputeThreadPool *pool, int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias,
    float *c, size_t ldc)
{
    const Table &t = table();
    if (blockedAffine(t, pool, m, n, k, a, lda, b, bias, c, ldc))
        return;
    // Blocks small enough for the cache, many enough for every thread; a single row (the
    // decoder) splits its columns only.
    const int rowBlock = m <= 8 ? m : 64;
    int columnBlock = m <= 8 ? 128 : 64;
    // A token's projections (one row against a width × width matrix) are too small for blocks
    // of 128 columns to reach every thread; about two shares per thread, in whole tiles of six.
    const int threads = pool ? pool->threadCount() : 1;
    if (m <= 8 && threads > 1 && n < columnBlock * 4 * threads)
        columnBlock = std::max(24, (n / (2 * threads) + 5) / 6 * 6);
    // Panels are cut at their strips.
    if (b.storage == Storage::Q8_0Panels)
        columnBlock = (columnBlock + 15) / 16 * 16;
    const size_t rowBlocks = size_t((m + rowBlock - 1) / rowBlock);
    const size_t columnBlocks = size_t((n + columnBlock - 1) / columnBlock);
    const size_t tasks = rowBlocks * columnBlocks;
    auto work = [&](size_t task) {
        const int i0 = int(task % rowBlocks) * rowBlock;
        const int j0 = int(task / rowBlocks) * columnBlock;
        productNT(t, std::min(rowBlock, m - i0), std::min(columnBlock, n - j0), k, a + size_t(i0) * lda, lda,
            b.from(size_t(j0)), bias ? bias + j0 : nullptr, c + size_t(i0) * ldc + size_t(j0), ldc);
    };
    if (pool && tasks > 1 && double(m) * n * k > 1 << 16)
        pool->parallelFor(tasks, work);
    else
        for (size_t task = 0; task < tasks; ++task)
            work(task);
}

void gemmNN(ComputeThreadPool *pool, int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb,
    float *c, size_t ldc)
{
    const Table &t = table();
    const int rowBlock = 16;
    const size_t tasks = size_t((m + rowBlock - 1) / rowBlock);
    auto work = [&](size_t task) {
        const int i0 = int(task) * rowBlock;
        t.gemmNN(std::min(rowBlock, m - i0), n, k, a + size_t(i0) * lda, lda, b, ldb, c + size_t(i0) * ldc, ldc);
    };
    if (pool && double(m) * n * k > 1 << 19)
        pool->parallelFor(tasks, work);
    else
        for (size_t task = 0; task < tasks; ++task)
            work(task);
}

void toHalves(const float *x, uint16_t *y, size_t n)
{
    table().toHalves(x, y, n);
}

void roundToHalves(float *x, size_t n)
{
    table().roundToHalves(x, n);
}

void silu(float *x, size_t n)
{
    table().silu(x, n);
}

void gateSigmoid(const float *x, const float *gate, float *y, size_t n)
{
    table().gateSigmoid(x, gate, y, n);
}

void gelu(float *x, size_t n)
{
    table().gelu(x, n);
}

float expShiftSum(float *x, size_t n, float shift)
{
    return table().expShiftSum(x, n, shift);
}

float expScaled(float *x, size_t n, float scale, float *top)
{
    *top = table().scaleMax(x, n, scale);
    if (!std::isfinite(*top)) {
        std::fill(x, x + n, 0.0f);
        return 0.0f;
    }
    return table().expShiftSum(x, n, *top);
}

void softmax(float *x, size_t n, float scale)
{
    if (n == 0)
        return;
    float top;
    const float sum = expScaled(x, n, scale, &top);
    // Everything masked: expScaled left no weight anywhere rather than NaNs.
    if (!std::isfinite(top))
        return;
    table().scale(x, n, 1.0f / sum);
}

namespace {

// Σ f(x[i]) in double, over eight partial sums: one chain of dependent additions would take a
// few cycles a value, which on a decoding step's single row is most of the norm's time.
template<class F> double sumOf(const float *x, size_t n, F &&f)
{
    double partial[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t l = 0; l < 8; ++l)
            partial[l] += f(x[i + l]);
    for (; i < n; ++i)
        partial[0] += f(x[i]);
    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
        + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

} // namespace

void layerNorm(const float *x, float *y, size_t n, const float *w, const float *b, double epsilon)
{
    const double mean = sumOf(x, n, [](float v) { return double(v); }) / double(n);
    const double variance = sumOf(x, n, [mean](float v) {
        const double d = v - mean;
        return d * d;
    }) / double(n);
    const float inverse = float(1.0 / std::sqrt(variance + epsilon));
    const float m = float(mean);
    for (size_t i = 0; i < n; ++i)
        y[i] = (x[i] - m) * inverse * w[i] + b[i];
}

} // namespace velmora::compute::kernels
