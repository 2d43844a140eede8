// AVX-512 matrix products; the element-wise kernels are those of the AVX2 table.
#include "Platform/Compute/ComputeKernelsImpl.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#define VELMORA_AVX512 __attribute__((target("avx512f,avx2,fma,f16c")))

namespace velmora::compute::kernels {

namespace {

template<Storage S> inline const void *rowAt(const void *base, size_t elements)
{
    const size_t bytes = S == Storage::F32 ? elements * 4 : S == Storage::F16 ? elements * 2 : elements / 32 * 34;
    return static_cast<const char *>(base) + bytes;
}

VELMORA_AVX512 inline float q8Scale(const char *block)
{
    uint16_t h;
    std::memcpy(&h, block, 2);
    return _cvtsh_ss(h);
}

template<Storage S> VELMORA_AVX512 inline __m512 load16(const void *row, int at)
{
    if constexpr (S == Storage::F16) {
        return _mm512_cvtph_ps(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(static_cast<const uint16_t *>(row) + at)));
    } else if constexpr (S == Storage::Q8_0) {
        const char *block = static_cast<const char *>(row) + at / 32 * 34;
        const __m512 q = _mm512_cvtepi32_ps(
            _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 2 + at % 32))));
        return _mm512_mul_ps(q, _mm512_set1_ps(q8Scale(block)));
    } else {
        return _mm512_loadu_ps(static_cast<const float *>(row) + at);
    }
}

// The last k % 16 values; q8_0 rows are whole blocks and never get here.
template<Storage S> VELMORA_AVX512 inline __m512 loadTail(const void *row, int at, __mmask16 mask)
{
    if constexpr (S == Storage::F32) {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float *>(row) + at);
    } else {
        // Copy only the values that exist: a full load could run past the mapping.
        alignas(32) uint16_t tail[16] = {};
        const int count = __builtin_popcount(mask);
        std::memcpy(tail, static_cast<const uint16_t *>(row) + at, size_t(count) * 2);
        return _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
    }
}

// Sixteen q8_0 values as floats, before their block's scale.
VELMORA_AVX512 inline __m512 q8Values16(const void *row, int at)
{
    const char *block = static_cast<const char *>(row) + at / 32 * 34;
    return _mm512_cvtepi32_ps(
        _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 2 + at % 32))));
}

// R rows of A against C rows of B, each dot product in its own accumulator. Streamed tiles (the
// few rows of a decoding step, which use each weight once) fetch the tiles ahead as they go.
template<int R, int C, Storage S, bool Stream = false>
VELMORA_AVX512 void tileNT(
    int k, const float *a, size_t lda, const void *b, size_t ldb, const float *bias, float *c, size_t ldc)
{
    __m512 acc[R][C];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < C; ++q)
            acc[r][q] = _mm512_setzero_ps();
    const void *rows[C];
    for (int q = 0; q < C; ++q)
        rows[q] = rowAt<S>(b, size_t(q) * ldb);
    int x = 0;
    [[maybe_unused]] __m512 scales[C];
    // With no reuse to hide memory behind, the tiles ahead are fetched while this one is summed:
    // whole rows lie end to end, so the tiles ahead are one run of bytes, fetched as fast as this
    // one is read; slices of wider rows get a line of each next row as this tile reaches that
    // column.
    [[maybe_unused]] const bool wholeRows = ldb == size_t(k);
    [[maybe_unused]] const char *next = static_cast<const char *>(b) + streamAhead(rowAt<S>(b, size_t(C) * ldb), b);
    constexpr size_t stepBytes = size_t(C) * (S == Storage::F32 ? 64 : S == Storage::F16 ? 32 : 17);
    constexpr int lineElements = S == Storage::F32 ? 16 : 32;
    // One loop per way of fetching ahead, so the choice is made once per tile, not per step.
    auto sum = [&]<bool Whole>(std::bool_constant<Whole>) VELMORA_AVX512 {
        for (; x + 16 <= k; x += 16) {
            if constexpr (Stream && Whole) {
                const char *ahead = next + size_t(x) / 16 * stepBytes;
                for (size_t line = 0; line < stepBytes; line += 64)
                    _mm_prefetch(ahead + line, _MM_HINT_T0);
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
            __m512 bv[C];
            if constexpr (Stream && S == Storage::Q8_0) {
                // A block's scale once per block of 32, not once per 16 values.
                if (x % 32 == 0)
                    for (int q = 0; q < C; ++q)
                        scales[q] = _mm512_set1_ps(q8Scale(static_cast<const char *>(rows[q]) + x / 32 * 34));
                for (int q = 0; q < C; ++q)
                    bv[q] = _mm512_mul_ps(q8Values16(rows[q], x), scales[q]);
            } else {
                for (int q = 0; q < C; ++q)
                    bv[q] = load16<S>(rows[q], x);
            }
            for (int r = 0; r < R; ++r) {
                const __m512 av = _mm512_loadu_ps(a + size_t(r) * lda + size_t(x));
                for (int q = 0; q < C; ++q)
                    acc[r][q] = _mm512_fmadd_ps(av, bv[q], acc[r][q]);
            }
        }
    };
    if (!Stream || wholeRows)
        sum(std::true_type {});
    else
        sum(std::false_type {});
    if (x < k) {
        const __mmask16 mask = __mmask16((1u << (k - x)) - 1u);
        __m512 bv[C];
        for (int q = 0; q < C; ++q)
            bv[q] = loadTail<S>(rows[q], x, mask);
        for (int r = 0; r < R; ++r) {
            const __m512 av = _mm512_maskz_loadu_ps(mask, a + size_t(r) * lda + size_t(x));
            for (int q = 0; q < C; ++q)
                acc[r][q] = _mm512_fmadd_ps(av, bv[q], acc[r][q]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < C; ++q)
            c[size_t(r) * ldc + size_t(q)] = _mm512_reduce_add_ps(acc[r][q]) + (bias ? bias[q] : 0.0f);
}

template<int R, Storage S, bool Stream>
VELMORA_AVX512 void rowTilesNT(
    int n, int k, const float *a, size_t lda, const void *b, size_t ldb, const float *bias, float *c, size_t ldc)
{
    // The blocked products take four rows by four, and their last rows eight weight rows at once.
    // The few rows of a decoding step stream six weight rows at once (three from four rows, within
    // the 32 registers): a step's products are cut into whole tiles of six columns, which both
    // widths divide.
    constexpr int columns = !Stream ? (R == 1 ? 8 : 4) : R <= 3 ? 6 : 3;
    int j = 0;
    for (; j + columns <= n; j += columns)
        tileNT<R, columns, S, Stream>(
            k, a, lda, rowAt<S>(b, size_t(j) * ldb), ldb, bias ? bias + j : nullptr, c + j, ldc);
    for (; j < n; ++j)
        tileNT<R, 1, S, Stream>(k, a, lda, rowAt<S>(b, size_t(j) * ldb), ldb, bias ? bias + j : nullptr, c + j, ldc);
}

VELMORA_AVX512 void avx512GemmNT(
    int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc)
{
    if (b.storage == Storage::Affine)
        return avx2Table().gemmNT(m, n, k, a, lda, b, bias, c, ldc);
    forRowTiles(b.storage, m, [&]<int R, Storage S, bool Stream>(int i) {
        rowTilesNT<R, S, Stream>(n, k, a + size_t(i) * lda, lda, b.data, b.stride, bias, c + size_t(i) * ldc, ldc);
    });
}

template<int R>
VELMORA_AVX512 void rowsNN(int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    int j = 0;
    for (; j < n; j += 32) {
        const int left = n - j;
        const __mmask16 m0 = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1u);
        const __mmask16 m1 = left >= 32 ? __mmask16(0xffff)
            : left > 16                 ? __mmask16((1u << (left - 16)) - 1u)
                                        : __mmask16(0);
        __m512 acc[R][2];
        for (int r = 0; r < R; ++r)
            acc[r][0] = acc[r][1] = _mm512_setzero_ps();
        for (int q = 0; q < k; ++q) {
            const __m512 b0 = _mm512_maskz_loadu_ps(m0, b + size_t(q) * ldb + size_t(j));
            const __m512 b1 = _mm512_maskz_loadu_ps(m1, b + size_t(q) * ldb + size_t(j) + 16);
            for (int r = 0; r < R; ++r) {
                const __m512 av = _mm512_set1_ps(a[size_t(r) * lda + size_t(q)]);
                acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
                acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
            }
        }
        for (int r = 0; r < R; ++r) {
            _mm512_mask_storeu_ps(c + size_t(r) * ldc + size_t(j), m0, acc[r][0]);
            _mm512_mask_storeu_ps(c + size_t(r) * ldc + size_t(j) + 16, m1, acc[r][1]);
        }
    }
}

VELMORA_AVX512 void avx512GemmNN(
    int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc)
{
    int i = 0;
    for (; i + 4 <= m; i += 4)
        rowsNN<4>(n, k, a + size_t(i) * lda, lda, b, ldb, c + size_t(i) * ldc, ldc);
    for (; i < m; ++i)
        rowsNN<1>(n, k, a + size_t(i) * lda, lda, b, ldb, c + size_t(i) * ldc, ldc);
}

// The blocked product's panels are the AVX2 level's: strips of sixteen columns, one vector a step.
constexpr int panelWidth = 16;

// R rows of A by S strips: each of the sums runs through the block's k steps in order, one fused
// multiply-add after another, as the AVX2 level's do, so both levels round a product alike.
template<int R, int S>
VELMORA_AVX512 void panelTile(int k, const float *a, size_t lda, const float *strips, size_t stripStride,
    const float *bias, float *c, size_t ldc, int columns, bool first, bool last)
{
    __mmask16 masks[S];
    for (int s = 0; s < S; ++s) {
        const int here = std::clamp(columns - s * panelWidth, 0, panelWidth);
        masks[s] = here == panelWidth ? __mmask16(0xffff) : __mmask16((1u << here) - 1u);
    }
    __m512 acc[R][S];
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
            acc[r][s] = first ? _mm512_setzero_ps()
                              : _mm512_maskz_loadu_ps(masks[s], c + size_t(r) * ldc + size_t(s) * panelWidth);
    // The inner loops unrolled whole, so that the accumulators stay in registers.
    for (int p = 0; p < k; ++p) {
        __m512 bv[S];
#pragma unroll
        for (int s = 0; s < S; ++s)
            bv[s] = _mm512_loadu_ps(strips + size_t(s) * stripStride + size_t(p) * panelWidth);
#pragma unroll
        for (int r = 0; r < R; ++r) {
            const __m512 av = _mm512_set1_ps(a[size_t(r) * lda + size_t(p)]);
#pragma unroll
            for (int s = 0; s < S; ++s)
                acc[r][s] = _mm512_fmadd_ps(av, bv[s], acc[r][s]);
        }
    }
    if (last && bias)
        for (int s = 0; s < S; ++s) {
            const __m512 added = _mm512_maskz_loadu_ps(masks[s], bias + size_t(s) * panelWidth);
            for (int r = 0; r < R; ++r)
                acc[r][s] = _mm512_add_ps(acc[r][s], added);
        }
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
            _mm512_mask_storeu_ps(c + size_t(r) * ldc + size_t(s) * panelWidth, masks[s], acc[r][s]);
}

template<int R>
VELMORA_AVX512 void panelRows(int n, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c,
    size_t ldc, bool first, bool last, float *copy, int nextRows)
{
    // Twelve rows 4 KiB apart would outnumber the ways of the first-level cache's sets they
    // share: the tile's rows are read from a copy whose rows lie an odd number of lines apart,
    // the next tile's rows fetched meanwhile.
    const size_t stride = (size_t(k) + 15) / 16 * 16 + 16;
    for (int r = 0; r < R; ++r)
        std::memcpy(copy + size_t(r) * stride, a + size_t(r) * lda, size_t(k) * sizeof(float));
    for (int r = R; r < R + nextRows; ++r)
        for (int p = 0; p < k; p += 16)
            _mm_prefetch(reinterpret_cast<const char *>(a + size_t(r) * lda + size_t(p)), _MM_HINT_T1);
    const size_t stripStride = size_t(panelWidth) * size_t(k);
    int j = 0;
    // Two strips at a time: R · 2 accumulators, two strip values and a broadcast.
    for (; j + panelWidth < n; j += 2 * panelWidth)
        panelTile<R, 2>(k, copy, stride, panel + size_t(j) * size_t(k), stripStride, bias ? bias + j : nullptr, c + j,
            ldc, std::min(2 * panelWidth, n - j), first, last);
    if (j < n)
        panelTile<R, 1>(k, copy, stride, panel + size_t(j) * size_t(k), stripStride, bias ? bias + j : nullptr, c + j,
            ldc, n - j, first, last);
}

VELMORA_AVX512 void avx512PanelNT(int m, int n, int k, const float *a, size_t lda, const float *panel,
    const float *bias, float *c, size_t ldc, bool first, bool last)
{
    // Twelve rows by two strips: 24 accumulators, two strip values and a broadcast in the 32
    // registers; each strip value serves twelve rows, each broadcast two strips.
    constexpr int tile = 12;
    thread_local std::vector<float> copy;
    copy.resize(size_t(tile) * ((size_t(k) + 15) / 16 * 16 + 16));
    int i = 0;
    for (; i + tile <= m; i += tile)
        panelRows<tile>(n, k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, first, last, copy.data(),
            std::min(tile, m - i - tile));
    const float *rest = a + size_t(i) * lda;
    float *out = c + size_t(i) * ldc;
    [&]<int... R>(std::integer_sequence<int, R...>) {
        ((m - i == R + 1 ? panelRows<R + 1>(n, k, rest, lda, panel, bias, out, ldc, first, last, copy.data(), 0)
                         : void()),
            ...);
    }(std::make_integer_sequence<int, tile - 1> {});
}

} // namespace

const Table &avx512Table()
{
    static const Table t { avx512GemmNT, avx512GemmNN, avx2Table().gelu, avx2Table().expShiftSum, avx2Table().scaleMax,
        avx2Table().scale, avx2Table().toHalves, avx2Table().roundToHalves, avx2Table().silu, avx2Table().gateSigmoid,
        avx2Table().decodeAffine, avx2Table().decodeQ8, avx2Table().packNT, avx512PanelNT, panelWidth, true,
        // The 8-bit codes' products are the AVX2 level's, which every AVX-512 processor runs.
        avx2Table().quantizeCodes, avx2Table().gemmCodesNT, avx2Table().quantizeActivations, avx2Table().int8NT };
    return t;
}

} // namespace velmora::compute::kernels
