// The products of 8-bit activations on AMX tiles: sixteen rows of activation codes by 64 columns
// against a strip's 64 columns of sixteen weight rows, whose layout is already a tile's.
#include "Platform/Compute/ComputeKernelsImpl.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define VELMORA_AMX __attribute__((target("amx-tile,amx-int8,avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace velmora::compute::kernels {

namespace {

struct alignas(64) TileConfig
{
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t columnBytes[16] = {};
    uint8_t rows[16] = {};
};

// Tiles 0 and 1 the sums of two strips, 2 the activations, 3 and 4 the strips' weights: all sixteen
// rows of 64 bytes.
VELMORA_AMX void configureTiles()
{
    TileConfig config;
    for (int t = 0; t < 5; ++t) {
        config.columnBytes[t] = 64;
        config.rows[t] = 16;
    }
    _tile_loadconfig(&config);
}

// Sixteen rows' integer sums of one strip (16 × 16, rows 64 bytes apart) finished into C.
VELMORA_AMX void finish(const Int8Product &p, int i0, int strip, const int32_t *sums)
{
    const int j0 = strip * int8StripRows, count = std::min(int8StripRows, p.n - j0);
    const __mmask16 mask = __mmask16((1u << count) - 1);
    const __m512 bias = p.bias ? _mm512_maskz_loadu_ps(mask, p.bias + j0) : _mm512_setzero_ps();
    for (int r = 0; r < 16; ++r) {
        const __m512i dot = _mm512_loadu_si512(sums + r * 16);
        const size_t at = size_t(i0 + r) * p.ldc + size_t(j0);
        if (p.sums) {
            _mm512_mask_storeu_epi32(p.sums + at, mask, dot);
            continue;
        }
        const __m512i columnSums = _mm512_loadu_si512(p.b.sums + j0);
        const __m512 scale = _mm512_mul_ps(_mm512_set1_ps(p.aScales[i0 + r]), _mm512_loadu_ps(p.b.scales + j0));
        const __m512 value = _mm512_cvtepi32_ps(
            _mm512_sub_epi32(dot, _mm512_mullo_epi32(_mm512_set1_epi32(p.aZeros[i0 + r]), columnSums)));
        _mm512_mask_storeu_ps(p.c + at, mask, _mm512_fmadd_ps(value, scale, bias));
    }
}

} // namespace

VELMORA_AMX void amxInt8NT(const Int8Product &p)
{
    const size_t depth = p.b.depth();
    const int whole = p.m / 16 * 16;
    // A row stride the tile loads cannot take, or too few rows for a tile: the VNNI kernel.
    if (whole == 0 || p.lda % 4 != 0) {
        avx512VnniInt8NT(p);
        return;
    }
    configureTiles();
    const int strips = (p.n + int8StripRows - 1) / int8StripRows;
    const size_t stripBytes = int8StripRows * depth;
    alignas(64) int32_t sums[2][16 * 16];
    for (int i = 0; i < whole; i += 16) {
        const uint8_t *a = p.a + size_t(i) * p.lda;
        int s = 0;
        for (; s + 2 <= strips; s += 2) {
            const int8_t *w = p.b.codes + size_t(s) * stripBytes;
            _tile_zero(0);
            _tile_zero(1);
            for (size_t q = 0; q < depth; q += 64) {
                _tile_loadd(2, a + q, long(p.lda));
                _tile_loadd(3, w + q * 16, 64);
                _tile_loadd(4, w + stripBytes + q * 16, 64);
                _tile_dpbusd(0, 2, 3);
                _tile_dpbusd(1, 2, 4);
            }
            _tile_stored(0, sums[0], 64);
            _tile_stored(1, sums[1], 64);
            finish(p, i, s, sums[0]);
            finish(p, i, s + 1, sums[1]);
        }
        if (s < strips) {
            const int8_t *w = p.b.codes + size_t(s) * stripBytes;
            _tile_zero(0);
            for (size_t q = 0; q < depth; q += 64) {
                _tile_loadd(2, a + q, long(p.lda));
                _tile_loadd(3, w + q * 16, 64);
                _tile_dpbusd(0, 2, 3);
            }
            _tile_stored(0, sums[0], 64);
            finish(p, i, s, sums[0]);
        }
    }
    _tile_release();
    if (whole < p.m) {
        Int8Product rest = p;
        rest.m = p.m - whole;
        rest.a = p.a + size_t(whole) * p.lda;
        if (p.aScales) {
            rest.aScales = p.aScales + whole;
            rest.aZeros = p.aZeros + whole;
        }
        if (p.sums)
            rest.sums = p.sums + size_t(whole) * p.ldc;
        else
            rest.c = p.c + size_t(whole) * p.ldc;
        avx512VnniInt8NT(rest);
    }
}

} // namespace velmora::compute::kernels
