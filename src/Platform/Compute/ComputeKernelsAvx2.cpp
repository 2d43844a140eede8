// AVX2 + FMA + F16C kernels. Only the functions carry the target attribute, so the file builds
// with the project's flags and the dispatcher picks it only on processors that have them.
#include "Platform/Compute/ComputeKernelsImpl.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#define VELMORA_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace velmora::compute::kernels {

namespace {

VELMORA_AVX2 inline float sum8(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

template<Storage S> inline const void *rowAt(const void *base, size_t elements)
{
    const size_t bytes = S == Storage::F32 ? elements * 4 : S == Storage::F16 ? elements * 2 : elements / 32 * 34;
    return static_cast<const char *>(base) + bytes;
}

VELMORA_AVX2 inline float q8Scale(const char *block)
{
    uint16_t h;
    std::memcpy(&h, block, 2);
    return _cvtsh_ss(h);
}

// Eight q8_0 values as floats, before their block's scale.
VELMORA_AVX2 inline __m256 q8Values8(const void *row, int at)
{
    const char *block = static_cast<const char *>(row) + at / 32 * 34;
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + 2 + at % 32))));
}

template<Storage S> VELMORA_AVX2 inline __m256 load8(const void *row, int at)
{
    if constexpr (S == Storage::F16) {
        return _mm256_cvtph_ps(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const uint16_t *>(row) + at)));
    } else if constexpr (S == Storage::Q8_0) {
        return _mm256_mul_ps(
            q8Values8(row, at), _mm256_set1_ps(q8Scale(static_cast<const char *>(row) + at / 32 * 34)));
    } else {
        return _mm256_loadu_ps(static_cast<const float *>(row) + at);
    }
}

template<Storage S> VELMORA_AVX2 inline float scalarAt(const void *row, int at)
{
    if constexpr (S == Storage::F16) {
        uint16_t h;
        std::memcpy(&h, static_cast<const uint16_t *>(row) + at, 2);
        return _cvtsh_ss(h);
    } else if constexpr (S == Storage::Q8_0) {
        const char *block = static_cast<const char *>(row) + at / 32 * 34;
        return q8Scale(block) * float(int8_t(block[2 + at % 32]));
    } else {
        return static_cast<const float *>(row)[at];
    }
}

// R rows of A against C rows of B, each dot product in its own accumulator. Streamed tiles (the
// few rows of a decoding step, which use each weight once) fetch the tiles ahead as they go.
template<int R, int C, Storage S, bool Stream>
VELMORA_AVX2 void tileNT(
    int k, const float *a, size_t lda, const void *b, size_t ldb, const float *bias, float *c, size_t ldc)
{
    __m256 acc[R][C];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < C; ++q)
            acc[r][q] = _mm256_setzero_ps();
    const void *rows[C];
    for (int q = 0; q < C; ++q)
        rows[q] = rowAt<S>(b, size_t(q) * ldb);
    int x = 0;
    [[maybe_unused]] float scales[C];
    // A few rows have no reuse to hide memory behind: fetch the tiles ahead while this one is
    // summed. Whole rows lie end to end, so the tiles ahead are one run of bytes, fetched as fast
    // as this tile reads; slices of wider rows get a line of each next row as this tile reaches
    // that column.
    [[maybe_unused]] const bool wholeRows = ldb == size_t(k);
    [[maybe_unused]] const char *next = static_cast<const char *>(b) + streamAhead(rowAt<S>(b, size_t(C) * ldb), b);
    constexpr size_t stepBytes = size_t(C) * (S == Storage::F32 ? 32 : S == Storage::F16 ? 16 : 9);
    constexpr int lineElements = S == Storage::F32 ? 16 : 32;
    // One loop per way of fetching ahead, so the choice is made once per tile, not per step.
    auto sum = [&]<bool Whole>(std::bool_constant<Whole>) VELMORA_AVX2 {
        for (; x + 8 <= k; x += 8) {
            if constexpr (Stream && Whole) {
                for (size_t line = 0; line < stepBytes; line += 64)
                    _mm_prefetch(next + size_t(x) / 8 * stepBytes + line, _MM_HINT_T0);
            } else if constexpr (Stream) {
                if (x % lineElements == 0) {
                    for (int q = 0; q < C; ++q) {
                        const char *line = static_cast<const char *>(rowAt<S>(rows[q], size_t(C) * ldb + size_t(x)));
                        _mm_prefetch(line, _MM_HINT_T0);
                        if constexpr (S == Storage::Q8_0)
                            _mm_prefetch(line + 33, _MM_HINT_T0);
                    }
                }
            }
            __m256 bv[C];
            if constexpr (S == Storage::Q8_0) {
                // A block's scale once per block of 32, not once per 8 values.
                if (x % 32 == 0)
                    for (int q = 0; q < C; ++q)
                        scales[q] = q8Scale(static_cast<const char *>(rows[q]) + x / 32 * 34);
                for (int q = 0; q < C; ++q)
                    bv[q] = _mm256_mul_ps(q8Values8(rows[q], x), _mm256_broadcast_ss(&scales[q]));
            } else {
                for (int q = 0; q < C; ++q)
                    bv[q] = load8<S>(rows[q], x);
            }
            for (int r = 0; r < R; ++r) {
                const __m256 av = _mm256_loadu_ps(a + size_t(r) * lda + size_t(x));
                for (int q = 0; q < C; ++q)
                    acc[r][q] = _mm256_fmadd_ps(av, bv[q], acc[r][q]);
            }
        }
    };
    if (!Stream || wholeRows)
        sum(std::true_type {});
    else
        sum(std::false_type {});
    for (int r = 0; r < R; ++r) {
        for (int q = 0; q < C; ++q) {
            float sum = sum8(acc[r][q]);
            for (int y = x; y < k; ++y)
                sum += a[size_t(r) * lda + size_t(y)] * scalarAt<S>(rows[q], y);
            c[size_t(r) * ldc + size_t(q)] = sum + (bias ? bias[q] : 0.0f);
        }
    }
}

template<int R, Storage S, bool Stream>
VELMORA_AVX2 void rowTilesNT(
    int n, int k, const float *a, size_t lda, const void *b, size_t ldb, const float *bias, float *c, size_t ldc)
{
    // As many weight rows at once as the sixteen registers hold beside R·C accumulators and one
    // input row: six for a single row (more sums in flight), down to two for six rows; four rows
    // by three for the blocked products.
    constexpr int columns = R == 1 ? 6 : R == 2 ? 5 : R <= 4 ? 3 : 2;
    int j = 0;
    for (; j + columns <= n; j += columns)
        tileNT<R, columns, S, Stream>(
            k, a, lda, rowAt<S>(b, size_t(j) * ldb), ldb, bias ? bias + j : nullptr, c + j, ldc);
    for (; j < n; ++j)
        tileNT<R, 1, S, Stream>(k, a, lda, rowAt<S>(b, size_t(j) * ldb), ldb, bias ? bias + j : nullptr, c + j, ldc);
}

template<int R>
VELMORA_AVX2 void rowsNN(int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        __m256 acc[R][2];
        for (int r = 0; r < R; ++r)
            acc[r][0] = acc[r][1] = _mm256_setzero_ps();
        for (int q = 0; q < k; ++q) {
            const __m256 b0 = _mm256_loadu_ps(b + size_t(q) * ldb + size_t(j));
            const __m256 b1 = _mm256_loadu_ps(b + size_t(q) * ldb + size_t(j) + 8);
            for (int r = 0; r < R; ++r) {
                const __m256 av = _mm256_broadcast_ss(a + size_t(r) * lda + size_t(q));
                acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
                acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
            }
        }
        for (int r = 0; r < R; ++r) {
            _mm256_storeu_ps(c + size_t(r) * ldc + size_t(j), acc[r][0]);
            _mm256_storeu_ps(c + size_t(r) * ldc + size_t(j) + 8, acc[r][1]);
        }
    }
    for (; j < n; ++j) {
        for (int r = 0; r < R; ++r) {
            float sum = 0.0f;
            for (int q = 0; q < k; ++q)
                sum += a[size_t(r) * lda + size_t(q)] * b[size_t(q) * ldb + size_t(j)];
            c[size_t(r) * ldc + size_t(j)] = sum;
        }
    }
}

VELMORA_AVX2 void avx2GemmNN(
    int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    int i = 0;
    for (; i + 4 <= m; i += 4)
        rowsNN<4>(n, k, a + size_t(i) * lda, lda, b, ldb, c + size_t(i) * ldc, ldc);
    for (; i < m; ++i)
        rowsNN<1>(n, k, a + size_t(i) * lda, lda, b, ldb, c + size_t(i) * ldc, ldc);
}

// e^x: x = n·ln2 + r with |r| ≤ ln2/2, a degree-6 polynomial for e^r, 2^n through the exponent.
VELMORA_AVX2 inline __m256 exp8(__m256 x)
{
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.0f)), _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(
        _mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// GELU through erf(x/√2), erf by Abramowitz and Stegun 7.1.26 (error below 1.5e-7).
VELMORA_AVX2 inline __m256 gelu8(__m256 x)
{
    const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 az = _mm256_andnot_ps(signMask, z);
    const __m256 t
        = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), az, _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 e = exp8(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(az, az)));
    __m256 erfAbs = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
    const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(signMask, z));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

VELMORA_AVX2 void avx2Gelu(float *x, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    for (; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

VELMORA_AVX2 float avx2ExpShiftSum(float *x, size_t n, float shift)
{
    __m256 sum = _mm256_setzero_ps();
    const __m256 s = _mm256_set1_ps(shift);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
        _mm256_storeu_ps(x + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    float total = sum8(sum);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        total += x[i];
    }
    return total;
}

VELMORA_AVX2 float avx2ScaleMax(float *x, size_t n, float scale)
{
    // max(x, top) keeps top where x is NaN, as std::max(top, x) does.
    const __m256 by = _mm256_set1_ps(scale);
    __m256 top0 = _mm256_set1_ps(-std::numeric_limits<float>::infinity()), top1 = top0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 v0 = _mm256_mul_ps(_mm256_loadu_ps(x + i), by);
        const __m256 v1 = _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), by);
        _mm256_storeu_ps(x + i, v0);
        _mm256_storeu_ps(x + i + 8, v1);
        top0 = _mm256_max_ps(v0, top0);
        top1 = _mm256_max_ps(v1, top1);
    }
    alignas(32) float lanes[16];
    _mm256_store_ps(lanes, top0);
    _mm256_store_ps(lanes + 8, top1);
    float top = -std::numeric_limits<float>::infinity();
    for (const float lane : lanes)
        top = std::max(top, lane);
    for (; i < n; ++i) {
        x[i] *= scale;
        top = std::max(top, x[i]);
    }
    return top;
}

VELMORA_AVX2 void avx2Scale(float *x, size_t n, float by)
{
    const __m256 s = _mm256_set1_ps(by);
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), s));
    for (; i < n; ++i)
        x[i] *= by;
}

VELMORA_AVX2 void avx2ToHalves(const float *x, uint16_t *y, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(y + i), _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i)
        y[i] = _cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT);
}

VELMORA_AVX2 void avx2RoundToHalves(float *x, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT)));
    for (; i < n; ++i)
        x[i] = _cvtsh_ss(_cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT));
}

// x · σ(gate) = x / (1 + e^−gate); exp8's clamp would turn a NaN gate into a weight of 0.
VELMORA_AVX2 inline __m256 gated8(__m256 x, __m256 gate)
{
    const __m256 e = exp8(_mm256_sub_ps(_mm256_setzero_ps(), gate));
    const __m256 y = _mm256_div_ps(x, _mm256_add_ps(_mm256_set1_ps(1.0f), e));
    return _mm256_blendv_ps(y, gate, _mm256_cmp_ps(gate, gate, _CMP_UNORD_Q));
}

VELMORA_AVX2 void avx2Silu(float *x, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        _mm256_storeu_ps(x + i, gated8(v, v));
    }
    for (; i < n; ++i)
        x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

VELMORA_AVX2 void avx2GateSigmoid(const float *x, const float *gate, float *y, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, gated8(_mm256_loadu_ps(x + i), _mm256_loadu_ps(gate + i)));
    for (; i < n; ++i)
        y[i] = x[i] / (1.0f + std::exp(-gate[i]));
}

VELMORA_AVX2 inline float scaleAt(const void *base, ScaleStorage storage, size_t index)
{
    if (storage == ScaleStorage::F16) {
        uint16_t h;
        std::memcpy(&h, static_cast<const char *>(base) + index * 2, 2);
        return _cvtsh_ss(h);
    }
    return affineScale(base, storage, index);
}

// Eight codes of `Bits` (4 or 8) from code `first` of a row, as floats before their group's scale.
template<unsigned Bits> VELMORA_AVX2 inline __m256 affineCodes8(const char *words, size_t first)
{
    if constexpr (Bits == 8) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(words + first))));
    } else {
        uint32_t word;
        std::memcpy(&word, words + first / 2, 4);
        const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
        const __m256i codes
            = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts), _mm256_set1_epi32(15));
        return _mm256_cvtepi32_ps(codes);
    }
}

template<unsigned Bits> VELMORA_AVX2 void avx2DecodeAffineOf(const Rows &rows, size_t row, float *out, size_t count)
{
    const char *words = static_cast<const char *>(rows.row(row));
    const size_t groups = rows.stride / rows.groupSize;
    for (size_t column = 0; column < count; column += rows.groupSize) {
        const size_t group = row * groups + column / rows.groupSize;
        const __m256 scale = _mm256_set1_ps(scaleAt(rows.scales, rows.scaleStorage, group));
        const __m256 offset = _mm256_set1_ps(rows.offsets ? scaleAt(rows.offsets, rows.scaleStorage, group) : 0.0f);
        // Groups are whole multiples of 32 codes, so eight at a time never crosses one.
        const size_t end = std::min(count, column + rows.groupSize);
        for (size_t i = column; i < end; i += 8)
            _mm256_storeu_ps(out + i, _mm256_fmadd_ps(affineCodes8<Bits>(words, i), scale, offset));
    }
}

VELMORA_AVX2 void avx2DecodeQ8(const void *row, float *out, size_t count)
{
    const char *blocks = static_cast<const char *>(row);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const char *block = blocks + i / 32 * 34;
        const __m256 scale = _mm256_set1_ps(q8Scale(block));
        for (size_t at = 0; at < 32; at += 8)
            _mm256_storeu_ps(out + i + at, _mm256_mul_ps(q8Values8(block, int(at)), scale));
    }
    for (; i < count; ++i)
        out[i] = scalarAt<Storage::Q8_0>(row, int(i));
}

// The blocked product's strips: sixteen columns, two vectors a step.
constexpr int panelWidth = 16;

// r[i] ← column i of the 8 × 8 block in r.
VELMORA_AVX2 inline void transpose8(__m256 r[8])
{
    __m256 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        s[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        s[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        s[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        s[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(s[i], s[i + 4], 0x31);
    }
}

// q8_0 rows straight into a panel: eight rows' values of a step decoded into registers and turned
// there, with no round trip through the scratch rows. The values are decodeQ8's.
VELMORA_AVX2 void packQ8(const Rows &b, int rows, int count, float *panel)
{
    for (int j0 = 0; j0 < rows; j0 += panelWidth) {
        float *strip = panel + size_t(j0) * size_t(count);
        for (int half = 0; half < panelWidth; half += 8) {
            const void *source[8];
            for (int i = 0; i < 8; ++i)
                source[i] = j0 + half + i < rows ? b.row(size_t(j0 + half + i)) : nullptr;
            for (int p = 0; p < count; p += 32) {
                __m256 scale[8];
                for (int i = 0; i < 8; ++i)
                    scale[i] = source[i] ? _mm256_set1_ps(q8Scale(static_cast<const char *>(source[i]) + p / 32 * 34))
                                         : _mm256_setzero_ps();
                for (int at = p; at < p + 32; at += 8) {
                    __m256 r[8];
                    for (int i = 0; i < 8; ++i)
                        r[i] = source[i] ? _mm256_mul_ps(q8Values8(source[i], at), scale[i]) : _mm256_setzero_ps();
                    transpose8(r);
                    for (int i = 0; i < 8; ++i)
                        _mm256_storeu_ps(strip + size_t(at + i) * panelWidth + size_t(half), r[i]);
                }
            }
        }
    }
}

// Strips of q8_0 panels into f32 strips: each step's sixteen codes are already side by side, so a
// step is two conversions and two products by its block's scales. Lanes past `rows` are zeros.
VELMORA_AVX2 void packQ8Panels(const Rows &b, int rows, int count, float *panel)
{
    for (int j0 = 0; j0 < rows; j0 += panelWidth) {
        const char *strip = static_cast<const char *>(b.row(size_t(j0)));
        float *out = panel + size_t(j0) * size_t(count);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 keep0 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(rows - j0), lane));
        const __m256 keep1 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(rows - j0 - 8), lane));
        for (int p = 0; p < count; p += 32) {
            const char *block = strip + size_t(p / 32) * q8PanelBlockBytes;
            const __m256 s0
                = _mm256_and_ps(keep0, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block))));
            const __m256 s1
                = _mm256_and_ps(keep1, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16))));
            const char *codes = block + 32;
            float *steps = out + size_t(p) * panelWidth;
            for (int step = 0; step < 32; ++step) {
                const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + step * 16));
                const __m256 v0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q));
                const __m256 v1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(q, 8)));
                _mm256_storeu_ps(steps + size_t(step) * panelWidth, _mm256_mul_ps(v0, s0));
                _mm256_storeu_ps(steps + size_t(step) * panelWidth + 8, _mm256_mul_ps(v1, s1));
            }
        }
    }
}

VELMORA_AVX2 void avx2PackNT(const Rows &b, int rows, int count, float *panel, float *scratch)
{
    if (b.storage == Storage::Q8_0Panels)
        return packQ8Panels(b, rows, count, panel);
    if (b.storage == Storage::Q8_0 && count % 32 == 0)
        return packQ8(b, rows, count, panel);
    for (int j0 = 0; j0 < rows; j0 += panelWidth) {
        // A strip's rows decoded one after another, then turned eight by eight into steps.
        const int here = std::min(panelWidth, rows - j0);
        for (int j = 0; j < panelWidth; ++j) {
            float *row = scratch + size_t(j) * size_t(count);
            if (j < here && b.storage == Storage::F32)
                std::memcpy(row, b.row(size_t(j0 + j)), size_t(count) * sizeof(float));
            else if (j < here && b.storage == Storage::Q8_0)
                avx2DecodeQ8(b.row(size_t(j0 + j)), row, size_t(count));
            else if (j < here)
                avx2DecodeAffine(b, size_t(j0 + j), row, size_t(count));
            else
                std::fill(row, row + count, 0.0f);
        }
        float *strip = panel + size_t(j0) * size_t(count);
        int p = 0;
        for (; p + 8 <= count; p += 8) {
            for (int half = 0; half < panelWidth; half += 8) {
                __m256 r[8];
                for (int i = 0; i < 8; ++i)
                    r[i] = _mm256_loadu_ps(scratch + size_t(half + i) * size_t(count) + size_t(p));
                transpose8(r);
                for (int i = 0; i < 8; ++i)
                    _mm256_storeu_ps(strip + size_t(p + i) * panelWidth + size_t(half), r[i]);
            }
        }
        for (; p < count; ++p)
            for (int j = 0; j < panelWidth; ++j)
                strip[size_t(p) * panelWidth + size_t(j)] = scratch[size_t(j) * size_t(count) + size_t(p)];
    }
}

// R rows of A by one strip: each of the R · 16 sums runs through the block's k steps in order,
// so the blocking does not change what a product rounds to.
template<int R>
VELMORA_AVX2 void panelTile(int k, const float *a, size_t lda, const float *strip, const float *bias, float *c,
    size_t ldc, int columns, bool first, bool last)
{
    // A strip past the matrix's last column goes through a copy of its part of C.
    alignas(32) float edge[R][panelWidth];
    float *out = c;
    size_t ldo = ldc;
    if (columns < panelWidth) {
        out = &edge[0][0];
        ldo = panelWidth;
        for (int r = 0; r < R; ++r)
            for (int j = 0; j < panelWidth; ++j)
                edge[r][j] = !first && j < columns ? c[size_t(r) * ldc + size_t(j)] : 0.0f;
    }
    __m256 acc[R][2];
    for (int r = 0; r < R; ++r)
        for (int h = 0; h < 2; ++h)
            acc[r][h] = first ? _mm256_setzero_ps() : _mm256_loadu_ps(out + size_t(r) * ldo + size_t(h) * 8);
#pragma GCC unroll 4
    for (int p = 0; p < k; ++p) {
        const __m256 b0 = _mm256_loadu_ps(strip + size_t(p) * panelWidth);
        const __m256 b1 = _mm256_loadu_ps(strip + size_t(p) * panelWidth + 8);
        for (int r = 0; r < R; ++r) {
            const __m256 av = _mm256_broadcast_ss(a + size_t(r) * lda + size_t(p));
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    if (last && bias) {
        alignas(32) float added[panelWidth] = {};
        std::copy(bias, bias + columns, added);
        for (int r = 0; r < R; ++r)
            for (int h = 0; h < 2; ++h)
                acc[r][h] = _mm256_add_ps(acc[r][h], _mm256_load_ps(added + h * 8));
    }
    for (int r = 0; r < R; ++r)
        for (int h = 0; h < 2; ++h)
            _mm256_storeu_ps(out + size_t(r) * ldo + size_t(h) * 8, acc[r][h]);
    if (columns < panelWidth)
        for (int r = 0; r < R; ++r)
            std::copy(edge[r], edge[r] + columns, c + size_t(r) * ldc);
}

template<int R>
VELMORA_AVX2 void panelRows(int n, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c,
    size_t ldc, bool first, bool last, int nextRows)
{
    // One tile of rows against every strip in turn: its k values of A stay in the first-level
    // cache while the panel streams from the second. The rows are read where they lie: six rows
    // 4 KiB apart share the cache's sets but leave room in them, and copying them first cost more
    // than their conflicts (a tile meets only four strips of a 64-column block).
    // The next tile's rows come from the last-level cache or memory: fetched while this one is
    // summed.
    for (int r = R; r < R + nextRows; ++r)
        for (int p = 0; p < k; p += 16)
            _mm_prefetch(reinterpret_cast<const char *>(a + size_t(r) * lda + size_t(p)), _MM_HINT_T1);
    for (int j = 0; j < n; j += panelWidth)
        panelTile<R>(k, a, lda, panel + size_t(j) * size_t(k), bias ? bias + j : nullptr, c + j, ldc,
            std::min(panelWidth, n - j), first, last);
}

VELMORA_AVX2 void avx2PanelNT(int m, int n, int k, const float *a, size_t lda, const float *panel, const float *bias,
    float *c, size_t ldc, bool first, bool last)
{
    // Six rows by two vectors: twelve accumulators, two strip values and a broadcast in sixteen
    // registers.
    int i = 0;
    for (; i + 6 <= m; i += 6)
        panelRows<6>(
            n, k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, first, last, std::min(6, m - i - 6));
    const float *rest = a + size_t(i) * lda;
    float *out = c + size_t(i) * ldc;
    switch (m - i) {
    case 5:
        return panelRows<5>(n, k, rest, lda, panel, bias, out, ldc, first, last, 0);
    case 4:
        return panelRows<4>(n, k, rest, lda, panel, bias, out, ldc, first, last, 0);
    case 3:
        return panelRows<3>(n, k, rest, lda, panel, bias, out, ldc, first, last, 0);
    case 2:
        return panelRows<2>(n, k, rest, lda, panel, bias, out, ldc, first, last, 0);
    case 1:
        return panelRows<1>(n, k, rest, lda, panel, bias, out, ldc, first, last, 0);
    default:
        break;
    }
}

// Each 32 values of a block over its largest magnitude, rounded as the scalar code rounds them:
// the same inverse scale and one rounding of each product (the conversion's nearest, ties to even).
VELMORA_AVX2 void avx2QuantizeCodes(const float *x, void *codes, size_t n)
{
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256i high = _mm256_set1_epi32(127), low = _mm256_set1_epi32(-127);
    // The packs interleave the halves of each vector; this puts the four-code groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t i = 0; i + 32 <= n; i += 32) {
        char *block = static_cast<char *>(codes) + codeBytes(i);
        __m256 v[4];
        __m256 top = _mm256_setzero_ps();
        for (int q = 0; q < 4; ++q) {
            v[q] = _mm256_loadu_ps(x + i + size_t(q) * 8);
            top = _mm256_max_ps(top, _mm256_andnot_ps(signMask, v[q]));
        }
        __m128 t = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
        t = _mm_max_ps(t, _mm_movehl_ps(t, t));
        t = _mm_max_ss(t, _mm_movehdup_ps(t));
        const float largest = _mm_cvtss_f32(t);
        const float scale = largest / 127.0f, inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
        std::memcpy(block, &scale, 4);
        const __m256 by = _mm256_set1_ps(inverse);
        __m256i q32[4];
        for (int q = 0; q < 4; ++q)
            q32[q] = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v[q], by)), high), low);
        const __m256i q8 = _mm256_packs_epi16(_mm256_packs_epi32(q32[0], q32[1]), _mm256_packs_epi32(q32[2], q32[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 4), _mm256_permutevar8x32_epi32(q8, order));
    }
}

// R rows of activation codes against C q8_0 rows. Each block's products are exact in 16 bits:
// the weight's magnitude (up to 128) as the unsigned factor, the activation's code (within ±127)
// carrying the weight's sign as the signed one, so a pair of them stays within ±32512 and
// vpmaddubsw never saturates; vpmaddwd then widens each 32-value block to eight 32-bit sums.
template<int R, int C>
VELMORA_AVX2 void codesTile(
    int blocks, const char *a, size_t aBytes, const char *b, size_t bBytes, const float *bias, float *c, size_t ldc)
{
    __m256 acc[R][C];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < C; ++q)
            acc[r][q] = _mm256_setzero_ps();
    const __m256i ones = _mm256_set1_epi16(1);
    for (int block = 0; block < blocks; ++block) {
        __m256i w[C], magnitude[C];
        __m256 weightScale[C];
        for (int q = 0; q < C; ++q) {
            const char *wb = b + size_t(q) * bBytes + size_t(block) * 34;
            w[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wb + 2));
            magnitude[q] = _mm256_sign_epi8(w[q], w[q]);
            weightScale[q] = _mm256_set1_ps(q8Scale(wb));
        }
        for (int r = 0; r < R; ++r) {
            const char *xb = a + size_t(r) * aBytes + size_t(block) * codeBlockBytes;
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(xb + 4));
            const __m256 codeScale = _mm256_broadcast_ss(reinterpret_cast<const float *>(xb));
            for (int q = 0; q < C; ++q) {
                const __m256i sums
                    = _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude[q], _mm256_sign_epi8(x, w[q])), ones);
                acc[r][q]
                    = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_mul_ps(codeScale, weightScale[q]), acc[r][q]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < C; ++q)
            c[size_t(r) * ldc + size_t(q)] = sum8(acc[r][q]) + (bias ? bias[q] : 0.0f);
}

template<int R>
VELMORA_AVX2 void codesRows(int n, int blocks, const char *a, size_t aBytes, const char *b, size_t bBytes,
    const float *bias, float *c, size_t ldc)
{
    constexpr int columns = R == 1 ? 4 : 2;
    int j = 0;
    for (; j + columns <= n; j += columns)
        codesTile<R, columns>(blocks, a, aBytes, b + size_t(j) * bBytes, bBytes, bias ? bias + j : nullptr, c + j, ldc);
    for (; j < n; ++j)
        codesTile<R, 1>(blocks, a, aBytes, b + size_t(j) * bBytes, bBytes, bias ? bias + j : nullptr, c + j, ldc);
}

VELMORA_AVX2 void avx2GemmCodesNT(
    int m, int n, int k, const void *a, size_t lda, const Rows &b, const float *bias, float *c, size_t ldc)
{
    const char *codes = static_cast<const char *>(a);
    const char *weights = static_cast<const char *>(b.data);
    const size_t aBytes = codeBytes(lda), bBytes = b.bytesFor(b.stride);
    int i = 0;
    for (; i + 4 <= m; i += 4)
        codesRows<4>(n, k / 32, codes + size_t(i) * aBytes, aBytes, weights, bBytes, bias, c + size_t(i) * ldc, ldc);
    for (; i < m; ++i)
        codesRows<1>(n, k / 32, codes + size_t(i) * aBytes, aBytes, weights, bBytes, bias, c + size_t(i) * ldc, ldc);
}

// R rows of activation codes against one strip of sixteen weight rows over the whole depth: each
// group of four columns is one broadcast of a row's four codes against the strip's 64 bytes, the
// pairs of byte products summed in 16 bits by vpmaddubsw and widened at once into 32-bit sums.
// A code is at most activationCodeTop (255) and a weight's magnitude weightCodeLimit (63), so a
// pair sums to at most 2 · 255 · 63 = 32,130 < 32,767: vpmaddubsw never saturates, but two pairs
// could, so no two pair sums are added before they widen. Four rows keep eight sums, the strip's
// two vectors, the broadcast and the ones in sixteen registers with room for the products: none
// goes to the stack inside the loop. The rows' codes stay in the first-level cache while the strip
// streams.
VELMORA_AVX2 inline __m256i loadCodes(const int8_t *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

template<int R> VELMORA_AVX2 void int8Tile(const Int8Product &p, int i0, int strip)
{
    static_assert(R <= 4, "more rows than the registers hold");
    const size_t depth = p.b.depth();
    const int8_t *w = p.b.codes + size_t(strip) * int8StripRows * depth;
    const uint8_t *a = p.a + size_t(i0) * p.lda;
    __m256i acc[R][2];
    for (int r = 0; r < R; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    for (size_t q = 0; q < depth; q += 4, w += 64) {
        const __m256i w0 = loadCodes(w), w1 = loadCodes(w + 32);
        for (int r = 0; r < R; ++r) {
            int32_t four;
            std::memcpy(&four, a + size_t(r) * p.lda + q, 4);
            const __m256i x = _mm256_set1_epi32(four);
            acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(_mm256_maddubs_epi16(x, w0), ones));
            acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(_mm256_maddubs_epi16(x, w1), ones));
        }
    }
    const int j0 = strip * int8StripRows, count = std::min(int8StripRows, p.n - j0);
    alignas(32) float bias[int8StripRows] = {};
    if (p.bias)
        std::copy(p.bias + j0, p.bias + j0 + count, bias);
    for (int r = 0; r < R; ++r) {
        const size_t at = size_t(i0 + r) * p.ldc + size_t(j0);
        if (p.sums) {
            alignas(32) int32_t sums[int8StripRows];
            for (int h = 0; h < 2; ++h)
                _mm256_store_si256(reinterpret_cast<__m256i *>(sums + h * 8), acc[r][h]);
            std::copy(sums, sums + count, p.sums + at);
            continue;
        }
        const __m256i zero = _mm256_set1_epi32(p.aZeros[i0 + r]);
        const __m256 aScale = _mm256_set1_ps(p.aScales[i0 + r]);
        // A whole strip's outputs go straight to their row: a copy of a count not known when
        // compiled is a call into the C library, once for every sixteen outputs of every row.
        alignas(32) float out[int8StripRows];
        float *to = count == int8StripRows ? p.c + at : out;
        for (int h = 0; h < 2; ++h) {
            const __m256i columnSums = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.b.sums + j0 + h * 8));
            const __m256 scale = _mm256_mul_ps(aScale, _mm256_loadu_ps(p.b.scales + j0 + h * 8));
            const __m256 dot = _mm256_cvtepi32_ps(_mm256_sub_epi32(acc[r][h], _mm256_mullo_epi32(zero, columnSums)));
            _mm256_storeu_ps(to + h * 8, _mm256_fmadd_ps(dot, scale, _mm256_load_ps(bias + h * 8)));
        }
        if (to == out)
            std::copy(out, out + count, p.c + at);
    }
}

VELMORA_AVX2 void avx2GemmNT(
    int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    if (b.storage == Storage::Affine)
        return affinePanelsNT(avx2Table(), m, n, k, a, lda, b, bias, c, ldc);
    forRowTiles(b.storage, m, [&]<int R, Storage S, bool Stream>(int i) {
        rowTilesNT<R, S, Stream>(n, k, a + size_t(i) * lda, lda, b.data, b.stride, bias, c + size_t(i) * ldc, ldc);
    });
}

} // namespace

// The scalar code's bytes: the same extremes (NaNs passed over as std::min and std::max pass
// them), inverse scale and zero point, and one rounding of each product to nearest, ties to even.
VELMORA_AVX2 void avx2QuantizeActivations(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero)
{
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        low = _mm256_min_ps(v, low);
        high = _mm256_max_ps(v, high);
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    float least = 0.0f, most = 0.0f;
    for (int q = 0; q < 8; ++q) {
        least = std::min(least, lows[q]);
        most = std::max(most, highs[q]);
    }
    for (; i < n; ++i) {
        least = std::min(least, x[i]);
        most = std::max(most, x[i]);
    }
    const float range = most - least;
    const float inverse = range > 0.0f ? float(activationCodeTop) / range : 0.0f;
    const long z = std::clamp(std::lrint(-least * inverse), 0L, long(activationCodeTop));
    const __m256 by = _mm256_set1_ps(inverse);
    const __m256i offset = _mm256_set1_epi32(int32_t(z)), top = _mm256_set1_epi32(activationCodeTop);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i q32[4];
        for (int q = 0; q < 4; ++q) {
            const __m256i code = _mm256_add_epi32(
                _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + i + size_t(q) * 8), by)), offset);
            q32[q] = _mm256_max_epi32(_mm256_min_epi32(code, top), _mm256_setzero_si256());
        }
        const __m256i bytes
            = _mm256_packus_epi16(_mm256_packs_epi32(q32[0], q32[1]), _mm256_packs_epi32(q32[2], q32[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(codes + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < n; ++i)
        codes[i] = uint8_t(std::clamp(std::lrint(x[i] * inverse) + z, 0L, long(activationCodeTop)));
    std::fill(codes + n, codes + int8Padded(n), uint8_t(z));
    *scale = range / float(activationCodeTop);
    *zero = int32_t(z);
}

VELMORA_AVX2 void avx2Int8NT(const Int8Product &p)
{
    constexpr int tile = 4;
    const int strips = (p.n + int8StripRows - 1) / int8StripRows;
    int i = 0;
    for (; i + tile <= p.m; i += tile)
        for (int s = 0; s < strips; ++s)
            int8Tile<tile>(p, i, s);
    for (int s = 0; s < strips; ++s)
        [&]<int... R>(std::integer_sequence<int, R...>) {
            ((p.m - i == R + 1 ? int8Tile<R + 1>(p, i, s) : void()), ...);
        }(std::make_integer_sequence<int, tile - 1> {});
}

VELMORA_AVX2 void avx2DecodeAffine(const Rows &rows, size_t row, float *out, size_t count)
{
    if (count % 8 == 0 && rows.groupSize % 8 == 0) {
        if (rows.bits == 8)
            return avx2DecodeAffineOf<8>(rows, row, out, count);
        if (rows.bits == 4)
            return avx2DecodeAffineOf<4>(rows, row, out, count);
    }
    scalarDecodeAffine(rows, row, out, count);
}

const Table &avx2Table()
{
    static const Table t { avx2GemmNT, avx2GemmNN, avx2Gelu, avx2ExpShiftSum, avx2ScaleMax, avx2Scale, avx2ToHalves,
        avx2RoundToHalves, avx2Silu, avx2GateSigmoid, avx2DecodeAffine, avx2DecodeQ8, avx2PackNT, avx2PanelNT,
        panelWidth, true, avx2QuantizeCodes, avx2GemmCodesNT, avx2QuantizeActivations, avx2Int8NT };
    return t;
}

} // namespace velmora::compute::kernels
