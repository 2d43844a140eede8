#include "Platform/TextEmbedding/PackedProduct.h"

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_PACKED_AVX2 1
#endif

namespace velmora {

namespace kernels = compute::kernels;

namespace {

constexpr int panelWidth = 16;
// Rows of input per task: their values stay in the first-level cache while a panel streams.
constexpr int rowBlock = 48;
// Rows coded on the calling thread: a short text's take less than handing them out.
constexpr int inlineCodeRows = 64;

#if VELMORA_PACKED_AVX2
// R tokens by one panel: twelve accumulators at most, two weight vectors and a broadcast in the
// sixteen registers.
template<int R>
__attribute__((target("avx2,fma"))) void tile(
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
#endif

// The scalar level's rows by one panel, each output summed input by input.
void scalarRows(
    int m, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c, size_t ldc, int width)
{
    for (int i = 0; i < m; ++i) {
        const float *row = a + size_t(i) * lda;
        for (int j = 0; j < width; ++j) {
            float sum = 0;
            for (int q = 0; q < k; ++q)
                sum += row[q] * panel[size_t(q) * panelWidth + size_t(j)];
            c[size_t(i) * ldc + size_t(j)] = sum + bias[j];
        }
    }
}

} // namespace

PackedMatrix packMatrix(const LinearLayer &layer, ProductRoad road)
{
    PackedMatrix packed;
    packed.outputs = layer.rows;
    packed.inputs = layer.columns;
    const int panels = (layer.rows + panelWidth - 1) / panelWidth;
    packed.bias.assign(size_t(panels) * panelWidth, 0.0f);
    std::copy(layer.bias.begin(), layer.bias.end(), packed.bias.begin());
    const auto finite = [&] {
        for (int j = 0; j < layer.rows; ++j)
            for (int q = 0; q < layer.columns; ++q)
                if (!std::isfinite(layer.weight.at(size_t(j), size_t(q))))
                    return false;
        return true;
    };
    if (road == ProductRoad::EightBit && finite()) {
        packed.eightBit = kernels::Int8Weights::quantize(layer.weight, layer.rows, layer.columns);
        return packed;
    }
    packed.panels.assign(size_t(panels) * size_t(layer.columns) * panelWidth, 0.0f);
    for (int j = 0; j < layer.rows; ++j) {
        float *panel = packed.panels.data() + size_t(j / panelWidth) * size_t(layer.columns) * panelWidth;
        for (int q = 0; q < layer.columns; ++q)
            panel[size_t(q) * panelWidth + size_t(j % panelWidth)] = layer.weight.at(size_t(j), size_t(q));
    }
    return packed;
}

void packedProduct(compute::ComputeThreadPool *pool, const PackedMatrix &packed, const float *x, int tokens, float *out,
    InputCodes &codes, ThenProduct then, float *sum)
{
    const int k = packed.inputs;
    const int n = packed.outputs;
    const size_t panels = size_t((n + panelWidth - 1) / panelWidth);
    const size_t rowBlocks = size_t((tokens + rowBlock - 1) / rowBlock);
    const bool eightBit = packed.eightBitRoad();
    const size_t codeStride = kernels::int8Padded(size_t(k));
    if (eightBit) {
        codes.bytes.resize(std::max(codes.bytes.size(), size_t(tokens) * codeStride));
        codes.scales.resize(std::max(codes.scales.size(), size_t(tokens)));
        codes.zeros.resize(std::max(codes.zeros.size(), size_t(tokens)));
        const auto code = [&](size_t first, size_t end) {
            for (size_t t = first; t < end; ++t)
                kernels::quantizeActivationRow(x + t * size_t(k), size_t(k), codes.bytes.data() + t * codeStride,
                    &codes.scales[t], &codes.zeros[t]);
        };
        if (tokens <= inlineCodeRows)
            code(0, size_t(tokens));
        else
            pool->parallelFor(rowBlocks,
                [&](size_t block) { code(block * rowBlock, std::min(size_t(tokens), (block + 1) * rowBlock)); });
    }
#if VELMORA_PACKED_AVX2
    const bool vector = kernels::activeLevel() != kernels::Level::Scalar;
#endif
    pool->parallelFor(panels * rowBlocks, [&](size_t task) {
        // The f32 road goes down the rows under one panel; the 8-bit road across the panels over one
        // block of rows, whose codes then stay in the cache while the smaller weights stream.
        const size_t panel = eightBit ? task % panels : task / rowBlocks;
        const size_t block = eightBit ? task / panels : task % rowBlocks;
        const int m = std::min(rowBlock, tokens - int(block) * rowBlock);
        const size_t i0 = block * rowBlock;
        const size_t j0 = panel * panelWidth;
        float *c = out + i0 * size_t(n) + j0;
        const int width = std::min(panelWidth, n - int(j0));
        if (eightBit) {
            kernels::gemmInt8NTBlock(m, width, codes.bytes.data() + i0 * codeStride, codeStride,
                codes.scales.data() + i0, codes.zeros.data() + i0, packed.eightBit.view().from(j0),
                packed.bias.data() + j0, c, size_t(n));
        } else {
            const float *a = x + i0 * size_t(k);
            const float *weights = packed.panels.data() + panel * size_t(k) * panelWidth;
#if VELMORA_PACKED_AVX2
            if (vector)
                rows(m, k, a, size_t(k), weights, packed.bias.data() + j0, c, size_t(n), width);
            else
#endif
                scalarRows(m, k, a, size_t(k), weights, packed.bias.data() + j0, c, size_t(n), width);
        }
        for (int i = 0; i < m && then != ThenProduct::Nothing; ++i) {
            float *row = c + size_t(i) * size_t(n);
            if (then == ThenProduct::Gelu) {
                kernels::gelu(row, size_t(width));
                continue;
            }
            float *into = sum + (i0 + size_t(i)) * size_t(n) + j0;
            for (int j = 0; j < width; ++j)
                into[j] += row[j];
        }
    });
}

} // namespace velmora
