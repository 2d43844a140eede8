#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::compute {

class ComputeThreadPool;

// The numeric kernels every speech runtime computes with. The instruction set is chosen once at run time
// (AMX int8 tiles, else AVX-512 with VNNI, else AVX-512, else AVX2 with FMA and F16C, else portable
// scalar code) and may be lowered for tests and benchmarks. The levels above AVX-512 differ from it
// only in the products of 8-bit activations. A vector level is used only once its products on a
// small fixed case have agreed with the scalar level's on this processor, checked when the level
// is first wanted in the process; one that disagrees is logged and the next level down is taken.
namespace kernels {

enum class Level { Scalar, Avx2, Avx512, Avx512Vnni, Amx };

// The best level this processor has.
Level bestLevel();
// The best one that also passed its check, unless lowered.
Level activeLevel();
// Uses `level` or the best one below it that the processor has and whose check passed; returns
// what is in force.
Level setLevel(Level level);
const char *levelName(Level level);

// Q8_0Panels: q8_0 rows sixteen at a time in the blocked product's order (q8Panels below).
enum class Storage { F32, F16, Q8_0, Affine, Q8_0Panels };

// The per-group scales and offsets of affine codes, as stored beside them.
enum class ScaleStorage : uint8_t { F32, F16, BF16 };

// Rows of a right-hand matrix, stored as f32, f16, q8_0 blocks (32 int8 values after an f16
// scale) or affine codes (each row a little-endian bit stream of `bits`-wide codes in 32-bit
// words, w = scale·q + offset per group of `groupSize` columns); the model's weights stay in the
// mapping.
struct Rows
{
    const void *data = nullptr;
    Storage storage = Storage::F32;
    size_t stride = 0; // elements between rows (a multiple of 32 for q8_0 and affine codes)

    // Affine codes only: one scale and one offset per group, rows of stride / groupSize. Absent
    // offsets count as zero.
    const void *scales = nullptr;
    const void *offsets = nullptr;
    ScaleStorage scaleStorage = ScaleStorage::F16;
    uint8_t bits = 0;
    uint16_t groupSize = 0;

    size_t bytesFor(size_t elements) const
    {
        switch (storage) {
        case Storage::F16:
            return elements * 2;
        case Storage::Q8_0:
        case Storage::Q8_0Panels:
            return elements / 32 * 34;
        case Storage::Affine:
            return elements * bits / 8;
        case Storage::F32:
            break;
        }
        return elements * 4;
    }
    // For q8_0 panels, the strip that row `index` (a multiple of 16) begins.
    const void *row(size_t index) const { return static_cast<const char *>(data) + bytesFor(index * stride); }
    // The same matrix from row `index` on (a multiple of 16 for q8_0 panels), scales and offsets
    // included.
    Rows from(size_t index) const;
    // Its columns from `column` on (a multiple of 32 for q8_0 and its panels, of the group size
    // for affine codes).
    Rows columnsFrom(size_t column) const;
    float at(size_t row, size_t column) const;
};

// q8_0 rows laid out for the blocked product, in the same bytes: each strip of sixteen rows holds,
// block of 32 columns after block, the sixteen rows' f16 scales and then the block's 32 steps of
// the sixteen rows' codes, so a product reads a strip's step as one run of sixteen codes instead of
// gathering it from sixteen rows. `rows` a multiple of 16 and `columns` of 32; `from` and `to`
// may be the same bytes.
void q8RowsToPanels(const void *from, void *to, size_t rows, size_t columns);
void q8PanelsToRows(const void *from, void *to, size_t rows, size_t columns);

// Columns [0, count) of affine row `row` as floats (count a multiple of 32, within the row).
void decodeAffineRow(const Rows &rows, size_t row, float *out, size_t count);

// C[i][j] = Σ_k A[i][k]·B[j][k] + bias[j] for i < m, j < n (bias may be null).
void gemmNT(ComputeThreadPool *pool, int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias,
    float *c, size_t ldc);
// C[i][j] = Σ_k A[i][k]·B[k][j], B f32 with rows of stride ldb.
void gemmNN(ComputeThreadPool *pool, int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb,
    float *c, size_t ldc);

// Single-threaded pieces, for work the caller already spreads over threads.
void gemmNTBlock(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc);
void gemmNNBlock(int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc);
// As gemmNTBlock, with f32 rows of B too turned into the blocked product's panels where the level
// has them (from 16 rows of A): for rows of B that many rows of A reuse, such as attention's keys.
void gemmNTPanelBlock(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc);

// Activations as 8-bit codes for products with q8_0 weights: each block of 32 values an f32 scale
// (the block's largest magnitude over 127) then 32 int8 codes, the values over the scale rounded
// to nearest (ties to even). A product over such codes sums each block's exact integer dot
// product times both scales: another function than the f32 product, within the codes' rounding.
constexpr size_t codeBlockBytes = 36;
constexpr size_t codeBytes(size_t elements)
{
    return elements / 32 * codeBlockBytes;
}
// The codes of x[0, n) (n a multiple of 32); the same bytes at every level.
void quantizeCodes(const float *x, void *codes, size_t n);
// C[i][j] = Σ_blocks sa·sb·Σ a[i][q]·b[j][q] + bias[j] over 8-bit codes: A's rows `lda` elements
// apart (a multiple of 32), B q8_0 rows, k a multiple of 32.
void gemmCodesNTBlock(int m, int n, int k, const void *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc);

// Weights for products of 8-bit activations: each row's codes symmetric within ±weightCodeLimit
// under one scale of its own, so that a product sums one row's integer products over all its
// columns and scales once. Stored in strips of 16 rows: for each four columns, the sixteen rows'
// four codes side by side (64 bytes, one AVX-512 vector, one row of an AMX tile), the columns
// padded with zeros to a multiple of 64 and the rows to a multiple of 16.
constexpr int int8StripRows = 16;
constexpr int int8Depth = 64;
// Activation codes use the whole byte, 0…activationCodeTop, and weight codes ±weightCodeLimit:
// one pair of their products stays within int16, so AVX2's pairwise multiply-add (vpmaddubsw)
// never saturates; its sums widen to 32 bits before any two are added. A row's sum, at most
// depth · 255 · 63 in magnitude, fits int32 for any depth up to 133,000 columns.
constexpr int activationCodeTop = 255;
constexpr int weightCodeLimit = 63;
static_assert(2 * activationCodeTop * weightCodeLimit <= 32767);

constexpr size_t int8Padded(size_t columns)
{
    return (columns + int8Depth - 1) / int8Depth * int8Depth;
}

// A view of such weights from strip-aligned row `row` on.
struct Int8Matrix
{
    const int8_t *codes = nullptr;
    const float *scales = nullptr; // a row's value per code
    const int32_t *sums = nullptr; // each row's codes summed, for the activations' zero points
    int rows = 0;
    int columns = 0;

    size_t depth() const { return int8Padded(size_t(columns)); }
    Int8Matrix from(size_t row) const;
};

// The weights' own memory.
struct Int8Weights
{
    std::vector<int8_t> codes;
    std::vector<float> scales;
    std::vector<int32_t> sums;
    int rows = 0;
    int columns = 0;

    // Rows × columns of `b` (any storage), each row rounded to nearest under its largest magnitude
    // over weightCodeLimit.
    static Int8Weights quantize(const Rows &b, int rows, int columns);
    // The same, the rows spread over `pool` (null: the calling thread).
    static Int8Weights quantize(const Rows &b, int rows, int columns, ComputeThreadPool *pool);
    Int8Matrix view() const { return { codes.data(), scales.data(), sums.data(), rows, columns }; }
    // Row `row`'s codes, column after column.
    int8_t code(int row, int column) const;
};

// Rows of activations as unsigned codes: x ≈ scale · (code − zero), each row's scale from its
// smallest and largest value (and 0, which a code then holds exactly). Each row `stride` bytes
// apart (a multiple of int8Depth, at least the padded width); the padding's codes are the zero
// point, so they add nothing. The same bytes at every level.
void quantizeActivationRow(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero);

// C[i][j] = sa[i] · sb[j] · (Σ_q a[i][q] · b[j][q] − zero[i] · Σ_q b[j][q]) + bias[j] (bias may
// be null), the integer part exact: every level gives the same bits.
void gemmInt8NTBlock(int m, int n, const uint8_t *a, size_t lda, const float *aScales, const int32_t *aZeros,
    const Int8Matrix &b, const float *bias, float *c, size_t ldc);
// The integer sums alone: C[i][j] = Σ_q a[i][q] · b[j][q].
void gemmInt8SumsBlock(int m, int n, const uint8_t *a, size_t lda, const Int8Matrix &b, int32_t *c, size_t ldc);

// y[i] = x[i] rounded to the nearest f16.
void toHalves(const float *x, uint16_t *y, size_t n);
// x ← x rounded to the nearest f16 (ties to even), kept as floats.
void roundToHalves(float *x, size_t n);
// x ← x · σ(x).
void silu(float *x, size_t n);
// y ← x · σ(gate); a NaN gate gives NaN.
void gateSigmoid(const float *x, const float *gate, float *y, size_t n);

// x ← GELU(x) with the error function (to about 1e-6).
void gelu(float *x, size_t n);
// x ← softmax(scale · x), stable against large values; entries at −∞ become 0.
void softmax(float *x, size_t n, float scale = 1.0f);
// x ← exp(x − shift); returns the sum. The vector code clamps arguments to about [−87, 88].
float expShiftSum(float *x, size_t n, float shift);
// x ← exp(scale · x − top) with top the largest scale · x, written to *top; returns the sum.
// For a softmax in pieces: each piece's weights combine with factors exp(top − overall top).
float expScaled(float *x, size_t n, float scale, float *top);
// y = (x − mean) / √(var + epsilon) · w + b; y may be x.
void layerNorm(const float *x, float *y, size_t n, const float *w, const float *b, double epsilon = 1e-5);

} // namespace kernels

} // namespace velmora::compute
