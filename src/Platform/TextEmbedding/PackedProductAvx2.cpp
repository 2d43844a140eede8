#include "Platform/TextEmbedding/PackedProduct.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_PACKED_AVX2 1
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_PACKED_TSAN 1
// ThreadSanitizer's own entry for a read of a range (compiler-rt's interface).
extern "C" void __tsan_read_range(void *address, unsigned long size);
#endif
#endif

// The sentence products' vector code. Like the compute kernels it is built outside AddressSanitizer
// in the checked builds, where its check of every load in these inner loops made the app's skill
// index and every suite that embeds text pay for it; the encoder's own tests link a copy of this
// file with every access checked.
namespace velmora {

namespace kernels = compute::kernels;

namespace {

#if VELMORA_PACKED_AVX2
constexpr int panelWidth = packedPanelWidth;

// R tokens by one panel: twelve accumulators at most, two weight vectors and a broadcast in the
// sixteen registers.
// Under ThreadSanitizer the tile's own loads go unannounced: rows() announces each row of input
// it reads, whole, in their place (its weights' vector loads are of a width that is never announced).
#ifdef VELMORA_PACKED_TSAN
#define VELMORA_PACKED_ROWS_ANNOUNCED __attribute__((no_sanitize("thread")))
#else
#define VELMORA_PACKED_ROWS_ANNOUNCED
#endif

template<int R>
VELMORA_PACKED_ROWS_ANNOUNCED __attribute__((target("avx2,fma"))) void tile(
    int k, const float *a, size_t lda, const float *panel, const float *bias, float *c, size_t ldc, int width)
{
    __m256 acc[R][2];
    const __m256 bias0 = _mm256_loadu_ps(bias);
    const __m256 bias1 = _mm256_loadu_ps(bias + 8);
    for (int r = 0; r < R; ++r) {
        acc[r][0] = bias0;
        acc[r][1] = bias1;
    }
    for (int q = 0; q < k; ++q) {
        const __m256 w0 = _mm256_loadu_ps(panel + size_t(q) * panelWidth);
        const __m256 w1 = _mm256_loadu_ps(panel + size_t(q) * panelWidth + 8);
        for (int r = 0; r < R; ++r) {
            const __m256 value = _mm256_broadcast_ss(a + size_t(r) * lda + size_t(q));
            acc[r][0] = _mm256_fmadd_ps(value, w0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(value, w1, acc[r][1]);
        }
    }
    for (int r = 0; r < R; ++r) {
        float *row = c + size_t(r) * ldc;
        if (width == panelWidth) {
            _mm256_storeu_ps(row, acc[r][0]);
            _mm256_storeu_ps(row + 8, acc[r][1]);
        } else {
            alignas(32) float last[panelWidth];
            _mm256_store_ps(last, acc[r][0]);
            _mm256_store_ps(last + 8, acc[r][1]);
            std::memcpy(row, last, size_t(width) * sizeof(float));
        }
    }
}

__attribute__((target("avx2,fma"))) void rows(
    int m, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c, size_t ldc, int width)
{
#ifdef VELMORA_PACKED_TSAN
    // The same reads the tiles make, a range a row: a call per value read dwarfed the products
    // (four fifths of the encoder's time under the sanitizer).
    for (int row = 0; row < m; ++row)
        __tsan_read_range(const_cast<float *>(a + size_t(row) * lda), size_t(k) * sizeof(float));
#endif
    int i = 0;
    for (; i + 6 <= m; i += 6)
        tile<6>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
    switch (m - i) {
    case 5:
        tile<5>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
        break;
    case 4:
        tile<4>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
        break;
    case 3:
        tile<3>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
        break;
    case 2:
        tile<2>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
        break;
    case 1:
        tile<1>(k, a + size_t(i) * lda, lda, panel, bias, c + size_t(i) * ldc, ldc, width);
        break;
    default:
        break;
    }
}

// The same: the largest magnitude first (max_ps passes over a NaN in its first operand), then where
// it first is.
__attribute__((target("avx2"))) int avx2LargestAt(const float *x, int n)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 top = _mm256_setzero_ps();
    int q = 0;
    for (; q + 8 <= n; q += 8)
        top = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + q), magnitude), top);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    float largest = 0.0f;
    for (const float lane : lanes)
        largest = std::max(largest, lane);
    for (; q < n; ++q)
        if (std::abs(x[q]) > largest)
            largest = std::abs(x[q]);
    if (largest == 0.0f)
        return 0;
    const __m256 wanted = _mm256_set1_ps(largest);
    for (q = 0; q + 8 <= n; q += 8)
        if (const int mask
            = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x + q), magnitude), wanted, _CMP_EQ_OQ)))
            return q + __builtin_ctz(unsigned(mask));
    for (; q < n; ++q)
        if (std::abs(x[q]) == largest)
            return q;
    return 0;
}

// The same for a whole panel's rows [0, m) of a block, eight outputs at a time, the panel's scales,
// weights and columns read once for all of them: each lane's four bytes hold an output's codes of
// four columns, of which the row's held column picks one. Each row's outputs are then added into
// `into` (rows `ldc` apart, as the outputs' are) when it is given, while they are in registers.
__attribute__((target("avx2,fma"))) void addHeldRowsAvx2(const PackedHeld &held, const int8_t *strip, int m,
    const int32_t *rowColumns, const float *rowValues, const float *x, size_t k, float *c, size_t ldc, float *into)
{
    const __m256 scales[2] = { _mm256_loadu_ps(held.scales), _mm256_loadu_ps(held.scales + 8) };
    const __m256 weights[2] = { _mm256_loadu_ps(held.weights), _mm256_loadu_ps(held.weights + 8) };
    const int32_t *at = held.columns;
    for (int i = 0; i < m; ++i) {
        const float *input = x + size_t(i) * k;
        const int column = rowColumns[i];
        const int8_t *group = strip + size_t(column / 4) * 4 * kernels::int8StripRows;
        const __m128i shift = _mm_cvtsi32_si128(24 - 8 * (column % 4));
        const __m256 by = _mm256_set1_ps(rowValues[i]);
        float *row = c + size_t(i) * ldc;
        for (int h = 0; h < 2; ++h) {
            const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(group + 32 * h));
            const __m256 codes = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_sll_epi32(four, shift), 24));
            __m256 sum = _mm256_mul_ps(_mm256_mul_ps(by, scales[h]), codes);
            const int32_t *of = at + 8 * h;
            const __m256 values = _mm256_setr_ps(input[of[0]], input[of[1]], input[of[2]], input[of[3]], input[of[4]],
                input[of[5]], input[of[6]], input[of[7]]);
            sum = _mm256_fmadd_ps(values, weights[h], sum);
            const __m256 made = _mm256_add_ps(_mm256_loadu_ps(row + 8 * h), sum);
            _mm256_storeu_ps(row + 8 * h, made);
            if (into) {
                float *to = into + size_t(i) * ldc + size_t(8 * h);
                _mm256_storeu_ps(to, _mm256_add_ps(_mm256_loadu_ps(to), made));
            }
        }
    }
}
#endif

} // namespace

const PackedVectorCode *packedVectorCode()
{
#if VELMORA_PACKED_AVX2
    static const PackedVectorCode avx2 { rows, avx2LargestAt, addHeldRowsAvx2 };
    return &avx2;
#else
    return nullptr;
#endif
}

} // namespace velmora
