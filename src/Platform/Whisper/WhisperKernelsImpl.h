#pragma once

#include "Platform/Whisper/WhisperKernels.h"

#include <algorithm>

namespace velmora::whisper::whisperkernels {

// One instruction set's implementations.
struct Table
{
    void (*gemmNT)(int m, int n, int k, const float *a, size_t lda, Rows b, const float *bias, float *c, size_t ldc);
    void (*gemmNN)(int m, int n, int k, const float *a, size_t lda, const float *b, size_t ldb, float *c, size_t ldc);
    void (*gelu)(float *x, size_t n);
    // x ← exp(x − shift); returns the sum.
    float (*expShiftSum)(float *x, size_t n, float shift);
    void (*toHalves)(const float *x, uint16_t *y, size_t n);
};

// How far ahead of a tile of whole rows a streamed product fetches: at least the next tile, and
// 8 KiB for the short rows of the audio cache (a head's 64 keys a position), whose next tile alone
// is too close to cover the memory's latency; on one thread a token then reads at about the speed
// of a bare read loop.
inline size_t streamAhead(const void *tileEnd, const void *tileStart)
{
    constexpr size_t minimum = 8192;
    return std::max(size_t(static_cast<const char *>(tileEnd) - static_cast<const char *>(tileStart)), minimum);
}

const Table &scalarTable();
const Table &avx2Table();
const Table &avx512Table();

} // namespace velmora::whisper::whisperkernels
