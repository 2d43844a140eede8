// The products of 8-bit activations: the weights' and activations' codes, the portable reference
// every level's integer sums must equal, and the choice of a level's kernel.
#include "Platform/Compute/ComputeKernels.h"

#include "Platform/Compute/ComputeKernelsImpl.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <immintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmora::compute::kernels {

namespace {

size_t codeOffset(size_t depth, int row, int column)
{
    return size_t(row / int8StripRows) * int8StripRows * depth + size_t(column / 4) * 64
        + size_t(row % int8StripRows) * 4 + size_t(column % 4);
}

// f16 values widened by F16C, which every vector level has: exact, as halfToFloat is.
__attribute__((target("avx,f16c"))) void widenHalves(const char *from, float *out, int count)
{
    int q = 0;
    for (; q + 8 <= count; q += 8)
        _mm256_storeu_ps(out + q, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 2 * q))));
    for (; q < count; ++q) {
        uint16_t h;
        std::memcpy(&h, from + 2 * q, 2);
        out[q] = halfToFloat(h);
    }
}

// Row `row` of `b` as floats, by the level's own decoders where the storage has one.
void decodeRow(const Rows &b, int row, float *out, int columns)
{
    switch (b.storage) {
    case Storage::F32: {
        const float *from = static_cast<const float *>(b.row(size_t(row)));
        std::copy(from, from + columns, out);
        return;
    }
    case Storage::Q8_0:
        if (columns % 32 == 0) {
            // decodeQ8's values, each block's scale widened once.
            const char *block = static_cast<const char *>(b.row(size_t(row)));
            for (int q = 0; q < columns; q += 32, block += 34) {
                uint16_t h;
                std::memcpy(&h, block, 2);
                const float scale = halfToFloat(h);
                for (int i = 0; i < 32; ++i)
                    out[q + i] = scale * float(int8_t(block[2 + i]));
            }
            return;
        }
        break;
    case Storage::Q8_0Panels:
        if (columns % 32 == 0)
            return decodeQ8PanelRow(b, size_t(row), out, size_t(columns));
        break;
    case Storage::Affine:
        if (columns % 32 == 0)
            return scalarDecodeAffine(b, size_t(row), out, size_t(columns));
        break;
    case Storage::F16: {
        // A model file's f16 rows need not be aligned to two bytes.
        const char *from = static_cast<const char *>(b.row(size_t(row)));
        if (activeLevel() != Level::Scalar)
            return widenHalves(from, out, columns);
        for (int q = 0; q < columns; ++q) {
            uint16_t h;
            std::memcpy(&h, from + 2 * q, 2);
            out[q] = halfToFloat(h);
        }
        return;
    }
    }
    for (int q = 0; q < columns; ++q)
        out[q] = b.at(size_t(row), size_t(q));
}

// x rounded to the nearest whole number, ties to even, as lrint does under the default rounding,
// without its call into the C library.
long nearest(float x)
{
    return _mm_cvtss_si32(_mm_set_ss(x));
}

} // namespace

Int8Matrix Int8Matrix::from(size_t row) const
{
    Int8Matrix rest = *this;
    rest.codes += row / int8StripRows * int8StripRows * depth();
    rest.scales += row;
    rest.sums += row;
    rest.rows -= int(row);
    return rest;
}

Int8Weights Int8Weights::quantize(const Rows &b, int rows, int columns)
{
    return quantize(b, rows, columns, nullptr);
}

Int8Weights Int8Weights::quantize(const Rows &b, int rows, int columns, ComputeThreadPool *pool)
{
    Int8Weights w;
    w.rows = rows;
    w.columns = columns;
    const size_t depth = int8Padded(size_t(columns));
    const size_t paddedRows = (size_t(rows) + int8StripRows - 1) / int8StripRows * int8StripRows;
    w.codes.assign(paddedRows * depth, 0);
    w.scales.assign(paddedRows, 0.0f);
    w.sums.assign(paddedRows, 0);
    // Whole strips to a task, so no two threads write the same strip's lines.
    constexpr int taskRows = 16 * int8StripRows;
    auto quantizeRows = [&](size_t task) {
        std::vector<float> values(static_cast<size_t>(columns));
        const int first = int(task) * taskRows, last = std::min(rows, first + taskRows);
        for (int j = first; j < last; ++j) {
            decodeRow(b, j, values.data(), columns);
            float largest = 0.0f;
            for (const float v : values)
                largest = std::max(largest, std::abs(v));
            const float inverse = largest > 0.0f ? float(weightCodeLimit) / largest : 0.0f;
            w.scales[size_t(j)] = largest / float(weightCodeLimit);
            int32_t sum = 0;
            for (int q = 0; q < columns; ++q) {
                const long code
                    = std::clamp(nearest(values[size_t(q)] * inverse), long(-weightCodeLimit), long(weightCodeLimit));
                w.codes[codeOffset(depth, j, q)] = int8_t(code);
                sum += int32_t(code);
            }
            w.sums[size_t(j)] = sum;
        }
    };
    const size_t tasks = size_t((rows + taskRows - 1) / taskRows);
    if (pool)
        pool->parallelFor(tasks, quantizeRows);
    else
        for (size_t task = 0; task < tasks; ++task)
            quantizeRows(task);
    return w;
}

int8_t Int8Weights::code(int row, int column) const
{
    return codes[codeOffset(int8Padded(size_t(columns)), row, column)];
}

void scalarQuantizeActivations(const float *x, size_t n, uint8_t *codes, float *scale, int32_t *zero)
{
    float low = 0.0f, high = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        low = std::min(low, x[i]);
        high = std::max(high, x[i]);
    }
    const float range = high - low;
    const float inverse = range > 0.0f ? float(activationCodeTop) / range : 0.0f;
    const long z = std::clamp(nearest(-low * inverse), 0L, long(activationCodeTop));
    for (size_t i = 0; i < n; ++i)
        codes[i] = uint8_t(std::clamp(nearest(x[i] * inverse) + z, 0L, long(activationCodeTop)));
    std::fill(codes + n, codes + int8Padded(n), uint8_t(z));
    *scale = range / float(activationCodeTop);
    *zero = int32_t(z);
}

void scalarInt8NT(const Int8Product &p)
{
    const size_t depth = p.b.depth();
    for (int i = 0; i < p.m; ++i) {
        const uint8_t *a = p.a + size_t(i) * p.lda;
        for (int j = 0; j < p.n; ++j) {
            int32_t dot = 0;
            for (size_t q = 0; q < depth; ++q)
                dot += int32_t(a[q]) * int32_t(p.b.codes[codeOffset(depth, j, int(q))]);
            if (p.sums)
                p.sums[size_t(i) * p.ldc + size_t(j)] = dot;
            else
                p.c[size_t(i) * p.ldc + size_t(j)]
                    = int8Output(dot, p.aZeros[i], p.b.sums[j], p.aScales[i], p.b.scales[j], p.bias ? p.bias[j] : 0.0f);
        }
    }
}

bool amxPermitted()
{
    // The tile data is a dynamically enabled state on Linux: each process asks for it once.
    constexpr int requestPermission = 0x1023; // ARCH_REQ_XCOMP_PERM
    constexpr int tileData = 18; // XFEATURE_XTILEDATA
    static const bool permitted = syscall(SYS_arch_prctl, requestPermission, tileData) == 0;
    return permitted;
}

const Table &avx512VnniTable()
{
    static const Table t = [] {
        Table vnni = avx512Table();
        vnni.int8NT = avx512VnniInt8NT;
        return vnni;
    }();
    return t;
}

const Table &amxTable()
{
    static const Table t = [] {
        Table amx = avx512Table();
        amx.int8NT = amxInt8NT;
        return amx;
    }();
    return t;
}

} // namespace velmora::compute::kernels
