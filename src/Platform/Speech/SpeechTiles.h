#pragma once

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/LinearLayer.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

// The building blocks of the speech networks' layers: frame matrices, and products cut into tiles
// that run together in one parallel region, each tile's follow-up work done by the task that wrote
// it.
namespace velmora::speech_tiles {

namespace kernels = compute::kernels;
using compute::ComputeThreadPool;

// Leaves new elements unset: every product writes all of its output, and zeroing each layer's
// few megabytes first cost the step's serial part more than its norms.
template<class T> struct Unset : std::allocator<T>
{
    template<class U> struct rebind
    {
        using other = Unset<U>;
    };
    Unset() = default;
    template<class U> Unset(const Unset<U> &) noexcept { }
    template<class U> void construct(U *place) noexcept { ::new (static_cast<void *>(place)) U; }
    template<class U, class... Arguments> void construct(U *place, Arguments &&...arguments)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// Frames × width, row-major; zeroed only when asked.
struct Matrix
{
    int frames = 0;
    int width = 0;
    std::vector<float, Unset<float>> values;

    Matrix() = default;
    Matrix(int frames, int width, bool zeroed = false)
        : frames(frames)
        , width(width)
    {
        if (zeroed)
            values.assign(size_t(frames) * size_t(width), 0.0f);
        else
            values.resize(size_t(frames) * size_t(width));
    }
    float *row(int frame) { return values.data() + size_t(frame) * size_t(width); }
    const float *row(int frame) const { return values.data() + size_t(frame) * size_t(width); }
    size_t stride() const { return size_t(width); }
};

inline int blocks(int length, int block)
{
    return (length + block - 1) / block;
}

// Calls use(offset, count, e) over pieces of x with e[i] = exp(−x[offset + i]), the exponentials
// by the kernels' vector code: the activations' scalar exp was most of a layer's work beside its
// products.
template<class Use> void negatedExponentials(const float *x, size_t n, Use &&use)
{
    constexpr size_t piece = 256;
    float e[piece];
    for (size_t offset = 0; offset < n; offset += piece) {
        const size_t count = std::min(piece, n - offset);
        for (size_t i = 0; i < count; ++i)
            e[i] = -x[offset + i];
        kernels::expShiftSum(e, count, 0.0f);
        use(offset, count, e);
    }
}

// x ← x · sigmoid(x).
inline void swish(float *x, size_t n)
{
    negatedExponentials(x, n, [x](size_t offset, size_t count, const float *e) {
        for (size_t i = 0; i < count; ++i)
            x[offset + i] /= 1.0f + e[i];
    });
}

// out ← value · sigmoid(gate), the gated linear unit.
inline void gatedUnit(const float *value, const float *gate, float *out, size_t n)
{
    negatedExponentials(gate, n, [&](size_t offset, size_t count, const float *e) {
        for (size_t i = 0; i < count; ++i)
            out[offset + i] = value[offset + i] / (1.0f + e[i]);
    });
}

// Calls task(i) for i < count on the pool, or in order without one.
template<class Task> void spread(compute::ComputeThreadPool *pool, size_t count, Task &&task)
{
    if (pool)
        pool->parallelFor(count, task);
    else
        for (size_t i = 0; i < count; ++i)
            task(i);
}

inline Matrix apply(
    compute::ComputeThreadPool *pool, const LinearLayer &linear, const float *input, int frames, size_t stride)
{
    Matrix output(frames, linear.rows);
    if (frames > 0)
        kernels::gemmNT(pool, frames, linear.rows, linear.columns, input, stride, linear.weight,
            linear.bias.empty() ? nullptr : linear.bias.data(), output.values.data(), size_t(linear.rows));
    return output;
}

inline Matrix apply(compute::ComputeThreadPool *pool, const LinearLayer &linear, const Matrix &input)
{
    return apply(pool, linear, input.values.data(), input.frames, size_t(input.width));
}

inline void relu(float *values, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        values[i] = std::max(values[i], 0.0f);
}

inline void relu(Matrix &matrix)
{
    relu(matrix.values.data(), matrix.values.size());
}

// A matrix's rows as unsigned 8-bit codes with a scale and zero point each
// (kernels::quantizeActivationRow), for products with 8-bit weights.
struct RowCodes
{
    int width = 0;
    size_t stride = 0;
    std::vector<uint8_t, Unset<uint8_t>> bytes;
    std::vector<float> scales;
    std::vector<int32_t> zeros;

    void prepare(int frames, int columns)
    {
        width = columns;
        stride = kernels::int8Padded(size_t(columns));
        bytes.resize(size_t(frames) * stride);
        scales.assign(size_t(frames), 0.0f);
        zeros.assign(size_t(frames), 0);
    }
    void code(const float *values, int frame)
    {
        kernels::quantizeActivationRow(values, size_t(width), bytes.data() + size_t(frame) * stride,
            &scales[size_t(frame)], &zeros[size_t(frame)]);
    }
    void codeRows(const Matrix &matrix, int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            code(matrix.row(i), i);
    }
};

// The tiles the products of a step are cut into, as the kernels' own threaded product cuts them.
constexpr int tileRows = 64, tileColumns = 64;
// A product's tiles span two blocks of rows: the kernels decode (or pack) a tile's weights once
// for all its rows, and 10 s of audio are 125 frames.
constexpr int productRows = 2 * tileRows;

// C = A · Bᵀ + bias, one of the products a region runs together.
struct Product
{
    int m = 0, n = 0, k = 0;
    const float *a = nullptr;
    size_t lda = 0;
    kernels::Rows b;
    const float *bias = nullptr;
    float *c = nullptr;
    size_t ldc = 0;
    // The input's rows as 8-bit codes and the weights as 8-bit rows, when the product takes them
    // instead of the f32 values.
    const RowCodes *codes = nullptr;
    const kernels::Int8Weights *eightBit = nullptr;

    // With `codes` of the input (or null), taken where the layer has 8-bit weights.
    Product(const LinearLayer &linear, const Matrix &input, Matrix &output, const RowCodes *codes = nullptr)
        : m(input.frames)
        , n(linear.rows)
        , k(linear.columns)
        , a(input.values.data())
        , lda(input.stride())
        , b(linear.weight)
        , bias(linear.bias.empty() ? nullptr : linear.bias.data())
        , c(output.values.data())
        , ldc(output.stride())
        , codes(codes && linear.eightBit ? codes : nullptr)
        , eightBit(this->codes ? linear.eightBit.get() : nullptr)
    { }
    int rowBlocks() const { return blocks(m, productRows); }
    size_t tiles() const { return size_t(rowBlocks()) * size_t(blocks(n, tileColumns)); }
};

// One written tile of a region's products: which product, and its rows and columns.
struct Tile
{
    size_t product;
    int i0, rows, j0, columns;
};

// Runs the products in one parallel region, each tile by the kernels and then `finish(tile)` in
// the same task: what only needs the tile's values waits for no other thread.
template<class Finish>
void multiply(compute::ComputeThreadPool *pool, std::initializer_list<Product> products, Finish &&finish)
{
    const Product *list = products.begin();
    size_t total = 0;
    for (const Product &product : products)
        total += product.tiles();
    spread(pool, total, [&](size_t task) {
        size_t index = 0;
        while (task >= list[index].tiles())
            task -= list[index++].tiles();
        const Product &p = list[index];
        // Down the rows of one column block first: its rows of B stay in the cache.
        const int rowBlocks = p.rowBlocks();
        const int i0 = int(task % size_t(rowBlocks)) * productRows, j0 = int(task / size_t(rowBlocks)) * tileColumns;
        const int rows = std::min(productRows, p.m - i0), columns = std::min(tileColumns, p.n - j0);
        if (p.codes)
            kernels::gemmInt8NTBlock(rows, columns, p.codes->bytes.data() + size_t(i0) * p.codes->stride,
                p.codes->stride, p.codes->scales.data() + i0, p.codes->zeros.data() + i0,
                p.eightBit->view().from(size_t(j0)), p.bias ? p.bias + j0 : nullptr,
                p.c + size_t(i0) * p.ldc + size_t(j0), p.ldc);
        else
            kernels::gemmNTBlock(rows, columns, p.k, p.a + size_t(i0) * p.lda, p.lda, p.b.from(size_t(j0)),
                p.bias ? p.bias + j0 : nullptr, p.c + size_t(i0) * p.ldc + size_t(j0), p.ldc);
        finish(Tile { index, i0, rows, j0, columns });
    });
}

// into[tile] += scale · add[tile].
inline void addTile(Matrix &into, const Matrix &add, const Tile &tile, float scale)
{
    for (int i = tile.i0; i < tile.i0 + tile.rows; ++i) {
        float *out = into.row(i) + tile.j0;
        const float *in = add.row(i) + tile.j0;
        for (int j = 0; j < tile.columns; ++j)
            out[j] += scale * in[j];
    }
}

// Calls rowsDone(first, count) over the rows [0, frames) in pieces of a few rows spread over the
// pool: the whole-row work after a product (norms, codes, gates). 10 s of audio fit one block of
// a product's rows, so the task that finished a block's last tile would do all of it alone.
template<class RowsDone> void alongRows(compute::ComputeThreadPool *pool, int frames, RowsDone &&rowsDone)
{
    constexpr int rowsPerTask = 4;
    spread(pool, size_t(blocks(frames, rowsPerTask)), [&](size_t task) {
        const int first = int(task) * rowsPerTask;
        rowsDone(first, std::min(rowsPerTask, frames - first));
    });
}

// into += scale · (input · Wᵀ + b), the product a tile at a time through `result`; then
// rowsDone(first, count) over the summed rows.
template<class RowsDone>
inline void addProduct(compute::ComputeThreadPool *pool, const LinearLayer &linear, const Matrix &input, Matrix &result,
    Matrix &into, float scale, RowsDone &&rowsDone, const RowCodes *codes = nullptr)
{
    multiply(
        pool, { Product(linear, input, result, codes) }, [&](const Tile &tile) { addTile(into, result, tile, scale); });
    alongRows(pool, input.frames, rowsDone);
}

// The softmax of each of `rows` rows of scores over t keys, then their mix of one head's values
// (dk columns of rows `width` apart) into `out`.
inline void mixHead(float *scores, int rows, int t, float scale, const float *values, float *out, int dk, int width)
{
    for (int i = 0; i < rows; ++i)
        kernels::softmax(scores + size_t(i) * size_t(t), size_t(t), scale);
    kernels::gemmNNBlock(rows, dk, t, scores, size_t(t), values, size_t(width), out, size_t(width));
}

inline void normRows(const NormLayer &norm, const Matrix &input, Matrix &output, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        kernels::layerNorm(input.row(i), output.row(i), size_t(input.width), norm.weight.data(), norm.bias.data());
}

// Every thread's scratch for the scores of one head and block of query rows: content scores
// (tileRows × keys) then, when asked, position scores (tileRows × (keys + tileRows − 1)).
class ThreadScores
{
public:
    void prepare(int keys, int threads, bool positional)
    {
        m_perThread
            = size_t(tileRows) * size_t(keys) + (positional ? size_t(tileRows) * size_t(keys + tileRows - 1) : 0);
        m_values.assign(m_perThread * size_t(threads), 0.0f);
    }
    float *ofThisThread() { return m_values.data() + size_t(compute::ComputeThreadPool::threadIndex()) * m_perThread; }

private:
    std::vector<float> m_values;
    size_t m_perThread = 0;
};

} // namespace velmora::speech_tiles
