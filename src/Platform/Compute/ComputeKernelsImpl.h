#pragma once

#include "Platform/Compute/ComputeKernels.h"

#include "Platform/Compute/HalfFloat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace velmora::compute::kernels {

// A block of a product of 8-bit activations; `sums` (with ldc) takes the bare integer sums.
struct Int8Product
{
    int m, n;
    const uint8_t *a;
    size_t lda;
    const float *aScales;
    const int32_t *aZeros;
    Int8Matrix b;
    const float *bias;
    float *c;
    size_t ldc;
    int32_t *sums;
};

// The finished value of one output of such a product, as every level computes it: the exact
// integer part, then one conversion, one product of the scales and one fused multiply-add.
inline float int8Output(int32_t dot, int32_t zero, int32_t columnSum, float aScale, float bScale, float bias)
{
    return std::fma(float(dot - zero * columnSum), aScale * bScale, bias);
}

void scalarQuantizeActivations(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero);
void scalarInt8NT(const Int8Product &p);
void avx2QuantizeActivations(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero);
void avx2Int8NT(const Int8Product &p);
void avx512VnniInt8NT(const Int8Product &p);
void amxInt8NT(const Int8Product &p);
// Whether the kernel lets this process use the AMX tile registers (asked once).
bool amxPermitted();

// One instruction set's implementations.
struct Table
{
    void (*gemmNT)(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc);
    void (*gemmNN)(int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc);
    void (*gelu)(float *x, size_t n);
    // x ← exp(x − shift); returns the sum.
    float (*expShiftSum)(float *x, size_t n, float shift);
    // x ← x · scale; returns the largest of the products (−∞ for none). NaNs are passed over as
    // std::max passes them, so every level finds the same maximum.
    float (*scaleMax)(float *x, size_t n, float scale);
    // x ← x · by.
    void (*scale)(float *x, size_t n, float by);
    void (*toHalves)(const float *x, uint16_t *y, size_t n);
    void (*roundToHalves)(float *x, size_t n);
    void (*silu)(float *x, size_t n);
    void (*gateSigmoid)(const float *x, const float *gate, float *y, size_t n);
    void (*decodeAffine)(const Rows &rows, size_t row, float *out, size_t count);
    // The first `count` values of a q8_0 row as floats, each its block's scale times its code:
    // the very values the level's q8_0 tiles multiply by.
    void (*decodeQ8)(const void *row, float *out, size_t count);
    // The cache-blocked product of affine (and q8_0) weights, where a level has one (else null): packNT
    // decodes `rows` weight rows of `count` columns into a panel of `panelWidth`-column strips,
    // each strip `count` steps of panelWidth values with rows past the last as zeros (`scratch`
    // holds panelWidth · count floats); panelNT multiplies m rows of A by such a panel of n
    // columns, continuing the sums already in C unless `first`, and adds the bias (may be null)
    // after the `last` block.
    void (*packNT)(const Rows &b, int rows, int count, float *panel, float *scratch);
    void (*panelNT)(int m, int n, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c,
        size_t ldc, bool first, bool last);
    int panelWidth;
    // packNT also decodes q8_0 rows, and the blocked product is the faster way to take them.
    bool blocksQ8 = false;
    void (*quantizeCodes)(const float *x, void *codes, size_t n) = nullptr;
    void (*gemmCodesNT)(
        int m, int n, int k, const void *a, size_t lda, const Rows &b, const float *bias, float *c, size_t ldc)
        = nullptr;
    void (*quantizeActivations)(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero) = nullptr;
    // The products of 8-bit activations, as gemmInt8NTBlock (or, with `sums`, gemmInt8SumsBlock
    // into them instead of C).
    void (*int8NT)(const Int8Product &p) = nullptr;
};

// The codes of one block of 32 finite values; every level's quantizer gives these bytes: the same
// inverse scale, one rounding of each product, codes within ±127 (so that a code's magnitude fits
// in a byte without sign).
inline void scalarQuantizeBlock(const float *x, char *block)
{
    float largest = 0.0f;
    for (int i = 0; i < 32; ++i)
        largest = std::max(largest, std::abs(x[i]));
    const float scale = largest / 127.0f, inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
    std::memcpy(block, &scale, 4);
    for (int i = 0; i < 32; ++i)
        block[4 + i] = char(int8_t(std::clamp(long(std::lrint(x[i] * inverse)), -127L, 127L)));
}

// Shared by every level: the scale or offset `index` of an affine row's groups.
inline float affineScale(const void *base, ScaleStorage storage, size_t index)
{
    switch (storage) {
    case ScaleStorage::F16: {
        uint16_t h;
        std::memcpy(&h, static_cast<const char *>(base) + index * 2, 2);
        return halfToFloat(h);
    }
    case ScaleStorage::BF16: {
        uint16_t h;
        std::memcpy(&h, static_cast<const char *>(base) + index * 2, 2);
        return std::bit_cast<float>(uint32_t(h) << 16);
    }
    case ScaleStorage::F32:
        break;
    }
    float v;
    std::memcpy(&v, static_cast<const char *>(base) + index * 4, 4);
    return v;
}

void scalarDecodeAffine(const Rows &rows, size_t row, float *out, size_t count);
void scalarDecodeQ8(const void *row, float *out, size_t count);
// The bytes of a strip of q8_0 panels per block of 32 columns.
constexpr size_t q8PanelBlockBytes = 16 * 34;
// The first `count` values of row `row` of q8_0 panels as floats: the values decodeQ8 gives for
// the row in its stored layout.
void decodeQ8PanelRow(const Rows &rows, size_t row, float *out, size_t count);
// Affine codes decoded a panel of rows at a time into a small scratch and multiplied there by
// the level's f32 kernel: for the code widths a level has no kernel of its own.
void affinePanelsNT(const Table &t, int m, int n, int k, const float *a, size_t lda, const Rows &b, const float *bias,
    float *c, size_t ldc);
void avx2DecodeAffine(const Rows &rows, size_t row, float *out, size_t count);

// How far ahead of a tile of whole rows a streamed product fetches: at least the next tile, and
// 8 KiB for the short rows of the audio cache (a head's 64 keys a position), whose next tile alone
// is too close to cover the memory's latency; on one thread a token then reads at about the speed
// of a bare read loop.
inline size_t streamAhead(const void *tileEnd, const void *tileStart)
{
    constexpr size_t minimum = 8192;
    return std::max(size_t(static_cast<const char *>(tileEnd) - static_cast<const char *>(tileStart)), minimum);
}

// Calls `tiles.template operator()<R, S, Stream>(firstRow)` over the rows of an m-row product
// with weights stored as `storage`. Up to six rows (a token of each decoding lane) go as one tile
// of all rows that reads every weight once at its stored width; from seven, blocked tiles of
// four rows and then single rows, whose fewer loads per sum win over reading the weights twice.
// Each instruction set's kernels pass their own row tiles.
template<Storage S, class Tiles> void forRowTilesOf(int m, Tiles &tiles)
{
    switch (m) {
    case 1:
        return tiles.template operator()<1, S, true>(0);
    case 2:
        return tiles.template operator()<2, S, true>(0);
    case 3:
        return tiles.template operator()<3, S, true>(0);
    case 4:
        return tiles.template operator()<4, S, true>(0);
    case 5:
        return tiles.template operator()<5, S, true>(0);
    case 6:
        return tiles.template operator()<6, S, true>(0);
    default:
        break;
    }
    int i = 0;
    for (; i + 4 <= m; i += 4)
        tiles.template operator()<4, S, false>(i);
    for (; i < m; ++i)
        tiles.template operator()<1, S, false>(i);
}

template<class Tiles> void forRowTiles(Storage storage, int m, Tiles &&tiles)
{
    switch (storage) {
    case Storage::F16:
        return forRowTilesOf<Storage::F16>(m, tiles);
    case Storage::Q8_0:
        return forRowTilesOf<Storage::Q8_0>(m, tiles);
    case Storage::F32:
        return forRowTilesOf<Storage::F32>(m, tiles);
    case Storage::Affine: // decoded into f32 panels before any tile runs
    case Storage::Q8_0Panels: // decoded into f32 rows before any tile runs
        break;
    }
}

const Table &scalarTable();
const Table &avx2Table();
const Table &avx512Table();
const Table &avx512VnniTable();
const Table &amxTable();
// The table a level runs (never ask for one above bestLevel()).
const Table &levelTable(Level level);

// gemmNTBlock, or with `panels` gemmNTPanelBlock, on the given table instead of the level in force.
void gemmNTBlockOn(const Table &t, int m, int n, int k, const float *a, size_t lda, const Rows &b, const float *bias,
    float *c, size_t ldc, bool panels);

// Where the table's products on a fixed small case differ from the scalar table's beyond each
// product's own bound, in words; empty when they all agree. It reaches the kernels through `t`
// alone, never through the level in force, so it may run while that level is being chosen.
std::string levelDisagreement(const Table &t);

// What each level's check found: not yet run, agreed, disagreed.
enum class Verdict : int8_t { Unchecked, Agreed, Disagreed };
using Verdicts = std::array<Verdict, 5>;

// The best level from `wanted` down whose table (from `tables`) agrees with the scalar one; a
// level that disagrees is logged with why, and the next one down is checked. With `verdicts`, a
// level's earlier verdict stands and a new one is kept there.
Level checkedLevel(Level wanted, const std::function<const Table &(Level)> &tables, Verdicts *verdicts);

} // namespace velmora::compute::kernels
