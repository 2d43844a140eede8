// The products of 8-bit activations with AVX-512's byte dot products (VNNI): each instruction sums
// four byte products into a 32-bit lane, so the integer sums need no widening step.
#include "Platform/Compute/ComputeKernelsImpl.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#define VELMORA_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace velmora::compute::kernels {

namespace {

// R rows against S strips of sixteen weight rows over the whole depth: eight rows by two strips
// keep sixteen sums, two strip vectors and a broadcast in the 32 registers.
template<int R, int S> VELMORA_VNNI void vnniTile(const Int8Product &p, int i0, int strip)
{
    const size_t depth = p.b.depth();
    const int8_t *w = p.b.codes + size_t(strip) * int8StripRows * depth;
    const size_t stripBytes = int8StripRows * depth;
    const uint8_t *a = p.a + size_t(i0) * p.lda;
    __m512i acc[R][S];
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
            acc[r][s] = _mm512_setzero_si512();
    for (size_t q = 0; q < depth; q += 4, w += 64) {
        __m512i weights[S];
        for (int s = 0; s < S; ++s)
            weights[s] = _mm512_loadu_si512(w + size_t(s) * stripBytes);
        for (int r = 0; r < R; ++r) {
            int32_t four;
            std::memcpy(&four, a + size_t(r) * p.lda + q, 4);
            const __m512i x = _mm512_set1_epi32(four);
            for (int s = 0; s < S; ++s)
                acc[r][s] = _mm512_dpbusd_epi32(acc[r][s], x, weights[s]);
        }
    }
    for (int s = 0; s < S; ++s) {
        const int j0 = (strip + s) * int8StripRows, count = std::min(int8StripRows, p.n - j0);
        const __mmask16 mask = __mmask16((1u << count) - 1);
        const __m512 bias = p.bias ? _mm512_maskz_loadu_ps(mask, p.bias + j0) : _mm512_setzero_ps();
        for (int r = 0; r < R; ++r) {
            const size_t at = size_t(i0 + r) * p.ldc + size_t(j0);
            if (p.sums) {
                _mm512_mask_storeu_epi32(p.sums + at, mask, acc[r][s]);
                continue;
            }
            const __m512i columnSums = _mm512_loadu_si512(p.b.sums + j0);
            const __m512 scale = _mm512_mul_ps(_mm512_set1_ps(p.aScales[i0 + r]), _mm512_loadu_ps(p.b.scales + j0));
            const __m512 dot = _mm512_cvtepi32_ps(
                _mm512_sub_epi32(acc[r][s], _mm512_mullo_epi32(_mm512_set1_epi32(p.aZeros[i0 + r]), columnSums)));
            _mm512_mask_storeu_ps(p.c + at, mask, _mm512_fmadd_ps(dot, scale, bias));
        }
    }
}

template<int R> VELMORA_VNNI void vnniRows(const Int8Product &p, int i0)
{
    const int strips = (p.n + int8StripRows - 1) / int8StripRows;
    int s = 0;
    for (; s + 2 <= strips; s += 2)
        vnniTile<R, 2>(p, i0, s);
    if (s < strips)
        vnniTile<R, 1>(p, i0, s);
}

} // namespace

VELMORA_VNNI void avx512VnniInt8NT(const Int8Product &p)
{
    constexpr int tile = 8;
    int i = 0;
    for (; i + tile <= p.m; i += tile)
        vnniRows<tile>(p, i);
    [&]<int... R>(std::integer_sequence<int, R...>) { ((p.m - i == R + 1 ? vnniRows<R + 1>(p, i) : void()), ...); }(
        std::make_integer_sequence<int, tile - 1> {});
}

} // namespace velmora::compute::kernels
