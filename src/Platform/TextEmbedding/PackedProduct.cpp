/*
 * Multiplies rows of input by a layer's weights and adds its bias, in floats or through 8-bit
 * codes. packMatrix first lays the weights out in panels of outputs; packedProduct then picks
 * vector code or scalar loops and has productOn spread panels times blocks of rows over the thread
 * pool. On the 8-bit road the largest value of each weight row and each input row is kept out of
 * the codes and its share is added back in floats. The vector code serves only after
 * packedCodeDisagreement has found it to match the scalar loops, a verdict kept for the whole
 * process.
 */
#include "Platform/TextEmbedding/PackedProduct.h"

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velmora {

namespace kernels = compute::kernels;

namespace {

Q_LOGGING_CATEGORY(packedLog, "velmora.embedding")

constexpr int panelWidth = packedPanelWidth;
// An 8-bit panel is one strip of the weights' codes.
static_assert(panelWidth == compute::kernels::int8StripRows);
// Rows of input per task: their values stay in the first-level cache while a panel streams.
constexpr int rowBlock = 48;
// Rows coded on the calling thread: a short text's take less than handing them out.
constexpr int inlineCodeRows = 64;

// The scalar level's rows by one panel, each output summed input by input.
void scalarRows(
    int m, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c, size_t ldc, int width)
{
    for (int i = 0; i < m; ++i) {
        const float *row = a + size_t(i) * lda;
        // In the last panel, column `width` of `c` is already the next row's first output, which
        // another task may be writing, so the loop must stop there. The panel's own stride stays
        // panelWidth.
        for (int j = 0; j < width; ++j) {
            float sum = 0;
            for (int q = 0; q < k; ++q)
                sum += row[q] * panel[size_t(q) * panelWidth + size_t(j)];
            c[size_t(i) * ldc + size_t(j)] = sum + bias[j];
        }
    }
}

// The first of a row's values of the largest magnitude, NaNs passed over; 0 when all are 0.
int largestAt(const float *x, int n)
{
    int at = 0;
    float top = 0.0f;
    for (int q = 0; q < n; ++q)
        if (std::abs(x[q]) > top) {
            top = std::abs(x[q]);
            at = q;
        }
    return at;
}

// What an 8-bit product's codes left out, added to one row's outputs of a panel: the row's held
// value through its column's weight codes (`column`, sixteen codes four bytes apart, as a strip of
// the weights holds them) and each output's held weight by its column's value.
void addHeld(const PackedHeld &held, const int8_t *column, float value, const float *input, float *row, int width)
{
    // With weights (10, 1) and input (2, 8), 10 and 8 are held and the codes' product is 0. The
    // row's held value adds 8 * 1, the held weight 2 * 10, together the exact 28. `input` is the
    // whole row, not its rest, so two held values in the same column are still multiplied once.
    for (int j = 0; j < width; ++j)
        row[j] += value * held.scales[j] * float(column[4 * j]) + input[held.columns[j]] * held.weights[j];
}

} // namespace

PackedMatrix packMatrix(const LinearLayer &layer, ProductRoad road)
{
    PackedMatrix packed;
    packed.outputs = layer.rows;
    packed.inputs = layer.columns;
    const int panels = (layer.rows + panelWidth - 1) / panelWidth;
    // Rounded up to whole panels and filled with zeros, so a partial last panel has as many biases
    // as a full one: 24 outputs in panels of 16 give 32.
    packed.bias.assign(size_t(panels) * panelWidth, 0.0f);
    std::copy(layer.bias.begin(), layer.bias.end(), packed.bias.begin());
    // One NaN or infinity sends the whole matrix to the float panels even when 8 bits were asked
    // for. `road` is therefore a wish, and productOn asks the packed matrix which road it got.
    const auto finite = [&] {
        for (int j = 0; j < layer.rows; ++j)
            for (int q = 0; q < layer.columns; ++q)
                if (!std::isfinite(layer.weight.at(size_t(j), size_t(q))))
                    return false;
        return true;
    };
    if (road == ProductRoad::EightBit && finite()) {
        std::vector<float> rest(size_t(layer.rows) * size_t(layer.columns));
        packed.heldColumns.resize(size_t(layer.rows));
        packed.heldWeights.resize(size_t(layer.rows));
        for (int j = 0; j < layer.rows; ++j) {
            float *row = rest.data() + size_t(j) * size_t(layer.columns);
            for (int q = 0; q < layer.columns; ++q)
                row[q] = layer.weight.at(size_t(j), size_t(q));
            const int held = largestAt(row, layer.columns);
            packed.heldColumns[size_t(j)] = held;
            // Takes the weight out and leaves zero, so the codes have only the smaller values to
            // cover: (0.5, -30, 0.25) holds -30 at column 1 and codes (0.5, 0, 0.25). This happens
            // in the copy; the layer's weights stay as they are.
            packed.heldWeights[size_t(j)] = std::exchange(row[held], 0.0f);
        }
        packed.eightBit = kernels::Int8Weights::quantize(
            { rest.data(), kernels::Storage::F32, size_t(layer.columns) }, layer.rows, layer.columns);
        return packed;
    }
    // The weights of one input for all outputs of a panel lie side by side. With 40 inputs and
    // panels of 16, output 18 and input 3 meet at 1 * 40 * 16 + 3 * 16 + 2 = 690. Unused places of
    // the last panel stay zero.
    packed.panels.assign(size_t(panels) * size_t(layer.columns) * panelWidth, 0.0f);
    for (int j = 0; j < layer.rows; ++j) {
        float *panel = packed.panels.data() + size_t(j / panelWidth) * size_t(layer.columns) * panelWidth;
        for (int q = 0; q < layer.columns; ++q)
            panel[size_t(q) * panelWidth + size_t(j % panelWidth)] = layer.weight.at(size_t(j), size_t(q));
    }
    return packed;
}

namespace {

// The product on `vectorCode`, or on the scalar loops without it.
void productOn(const PackedVectorCode *vectorCode, compute::ComputeThreadPool *pool, const PackedMatrix &packed,
    const float *x, int tokens, float *out, InputCodes &codes, ThenProduct then, float *sum)
{
    const int k = packed.inputs;
    const int n = packed.outputs;
    const size_t panels = size_t((n + panelWidth - 1) / panelWidth);
    const size_t rowBlocks = size_t((tokens + rowBlock - 1) / rowBlock);
    const bool eightBit = packed.eightBitRoad();
    const size_t codeStride = kernels::int8Padded(size_t(k));
    if (eightBit) {
        // The buffers only grow, so a caller can reuse them for shorter texts without allocating;
        // entries past `tokens` are stale and not read. Two products running at once need separate
        // InputCodes.
        codes.bytes.resize(std::max(codes.bytes.size(), size_t(tokens) * codeStride));
        codes.scales.resize(std::max(codes.scales.size(), size_t(tokens)));
        codes.zeros.resize(std::max(codes.zeros.size(), size_t(tokens)));
        codes.heldColumns.resize(std::max(codes.heldColumns.size(), size_t(tokens)));
        codes.heldValues.resize(std::max(codes.heldValues.size(), size_t(tokens)));
        const auto code = [&](size_t first, size_t end) {
            // Scratch of this call alone: blocks may be coded on several threads, each writing
            // only its own rows' entries in `codes`.
            std::vector<float> rest(static_cast<size_t>(k));
            for (size_t t = first; t < end; ++t) {
                const float *row = x + t * size_t(k);
                const int held = vectorCode ? vectorCode->largestAt(row, k) : largestAt(row, k);
                std::copy(row, row + k, rest.begin());
                rest[size_t(held)] = 0.0f;
                codes.heldColumns[t] = held;
                codes.heldValues[t] = row[held];
                kernels::quantizeActivationRow(
                    rest.data(), size_t(k), codes.bytes.data() + t * codeStride, &codes.scales[t], &codes.zeros[t]);
            }
        };
        if (tokens <= inlineCodeRows)
            code(0, size_t(tokens));
        else
            pool->parallelFor(rowBlocks,
                [&](size_t block) { code(block * rowBlock, std::min(size_t(tokens), (block + 1) * rowBlock)); });
    }
    // Each task fills its own rectangle of `out` and `sum`, one panel wide and one block high, so
    // no locking is needed. The coding above must be complete by now, since any panel's task may
    // read any row's codes.
    pool->parallelFor(panels * rowBlocks, [&](size_t task) {
        // The f32 road goes down the rows under one panel; the 8-bit road across the panels over one
        // block of rows, whose codes then stay in the cache while the smaller weights stream.
        const size_t panel = eightBit ? task % panels : task / rowBlocks;
        // With 2 panels and 3 blocks, task 3 is panel 1, block 0 on the float road, but panel 1,
        // block 1 on the 8-bit road.
        const size_t block = eightBit ? task / panels : task % rowBlocks;
        // The last block may be short: 100 rows make blocks of 48, 48 and 4.
        const int m = std::min(rowBlock, tokens - int(block) * rowBlock);
        const size_t i0 = block * rowBlock;
        const size_t j0 = panel * panelWidth;
        float *c = out + i0 * size_t(n) + j0;
        const int width = std::min(panelWidth, n - int(j0));
        bool added = false;
        if (eightBit) {
            kernels::gemmInt8NTBlock(m, width, codes.bytes.data() + i0 * codeStride, codeStride,
                codes.scales.data() + i0, codes.zeros.data() + i0, packed.eightBit.view().from(j0),
                packed.bias.data() + j0, c, size_t(n));
            const PackedHeld held { packed.eightBit.scales.data() + j0, packed.heldColumns.data() + j0,
                packed.heldWeights.data() + j0 };
            const int8_t *strip = packed.eightBit.codes.data() + panel * kernels::int8StripRows * codeStride;
            // The vector routine is given whole panels only; a partial last panel takes the scalar
            // branch below.
            if (vectorCode && width == panelWidth) {
                // When adding into a sum, the vector code does it in the same pass, and `added`
                // then keeps the loop at the end from adding the row twice. For Gelu `into` is
                // null and that loop still runs.
                float *into = then == ThenProduct::AddInto ? sum + i0 * size_t(n) + j0 : nullptr;
                vectorCode->addHeldRows(held, strip, m, codes.heldColumns.data() + i0, codes.heldValues.data() + i0,
                    x + i0 * size_t(k), size_t(k), c, size_t(n), into);
                added = into != nullptr;
            } else
                for (int i = 0; i < m; ++i) {
                    const float *input = x + (i0 + size_t(i)) * size_t(k);
                    const int column = codes.heldColumns[i0 + size_t(i)];
                    const float value = codes.heldValues[i0 + size_t(i)];
                    // A strip keeps four neighbouring input columns together for each output.
                    // Column 10 is in group 2, which starts at byte 2 * 4 * 16 = 128; its code for
                    // output j is at 128 + 2 + 4 * j.
                    const int8_t *group = strip + size_t(column / 4) * 4 * kernels::int8StripRows;
                    addHeld(held, group + column % 4, value, input, c + size_t(i) * size_t(n), width);
                }
        } else {
            const float *a = x + i0 * size_t(k);
            const float *weights = packed.panels.data() + panel * size_t(k) * panelWidth;
            if (vectorCode)
                vectorCode->rows(m, k, a, size_t(k), weights, packed.bias.data() + j0, c, size_t(n), width);
            else
                scalarRows(m, k, a, size_t(k), weights, packed.bias.data() + j0, c, size_t(n), width);
        }
        // Runs after the held parts are in, because Gelu is not linear and must see the finished
        // output. `sum` is touched only when adding, so it may be null otherwise.
        for (int i = 0; i < m && then != ThenProduct::Nothing && !added; ++i) {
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

// The vector code is trusted once in the process, at the first product on a vector level.
const PackedVectorCode *trustedCode()
{
    // The static's initialization runs once, and other threads arriving meanwhile wait for it. The
    // check calls productOn directly; going through packedProduct would enter this same
    // initialization again.
    static const PackedVectorCode *const code = packedVectorCode() ? checkedPackedCode(*packedVectorCode()) : nullptr;
    return code;
}

} // namespace

void packedProduct(compute::ComputeThreadPool *pool, const PackedMatrix &packed, const float *x, int tokens, float *out,
    InputCodes &codes, ThenProduct then, float *sum)
{
    // The level is asked at each product, while the verdict on the vector code is not renewed. At
    // the scalar level the check is not even run.
    const bool vector = kernels::activeLevel() != kernels::Level::Scalar;
    productOn(vector ? trustedCode() : nullptr, pool, packed, x, tokens, out, codes, then, sum);
}

// Runs the given code and the scalar loops over the same generated data and describes the first
// output that differs too much; an empty string means they agree.
std::string packedCodeDisagreement(const PackedVectorCode &code)
{
    // A whole panel and a partial one, a tile of six rows and a single row after it; in each row of
    // weights and of input one value far larger than the rest, which the 8-bit road holds out.
    constexpr int outputs = 24, inputs = 40, tokens = 7;
    uint32_t state = 17;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The shift leaves a signed 24-bit integer, which a float holds exactly, and the scale
        // brings it into [-1, 1). The fixed seed gives the same data in every run.
        return float(int32_t(state) >> 8) * 0x1p-23f;
    };
    std::vector<float> weights(size_t(outputs) * inputs), x(size_t(tokens) * inputs), start(size_t(tokens) * outputs);
    for (float &value : weights)
        value = next();
    for (float &value : x)
        value = next();
    for (float &value : start)
        value = next();
    for (int j = 0; j < outputs; ++j)
        weights[size_t(j) * inputs + size_t(j * 7 % inputs)] *= 30.0f;
    // Row 4 and output 20 both have their enlarged value in column 20 (4 * 5, and 140 % 40), so
    // held values that meet in one column are covered too.
    for (int t = 0; t < tokens; ++t)
        x[size_t(t) * inputs + size_t(t * 5 % inputs)] *= 40.0f;
    LinearLayer layer;
    layer.rows = outputs;
    layer.columns = inputs;
    for (int j = 0; j < outputs; ++j)
        layer.bias.push_back(next());
    // Only points at the local `weights`, which must stay in place until the last packMatrix
    // below.
    layer.weight = { weights.data(), kernels::Storage::F32, size_t(inputs) };
    // Two sums of the same terms in other orders lie within the terms' count of roundings of the
    // sizes the two rows' lengths bound.
    std::vector<double> lengths(static_cast<size_t>(tokens));
    for (int t = 0; t < tokens; ++t) {
        double squares = 0.0;
        for (int q = 0; q < inputs; ++q)
            squares += double(x[size_t(t) * inputs + size_t(q)]) * x[size_t(t) * inputs + size_t(q)];
        lengths[size_t(t)] = std::sqrt(squares);
    }
    std::vector<double> weightLengths(static_cast<size_t>(outputs));
    for (int j = 0; j < outputs; ++j) {
        double squares = 0.0;
        for (int q = 0; q < inputs; ++q)
            squares += double(weights[size_t(j) * inputs + size_t(q)]) * weights[size_t(j) * inputs + size_t(q)];
        weightLengths[size_t(j)] = std::sqrt(squares);
    }
    compute::ComputeThreadPool caller(1);
    const struct
    {
        const char *what;
        ProductRoad road;
        ThenProduct then;
    } cases[] = { { "f32 products", ProductRoad::Float, ThenProduct::Nothing },
        { "8-bit products with what their codes hold out", ProductRoad::EightBit, ThenProduct::Nothing },
        { "8-bit products added into a sum", ProductRoad::EightBit, ThenProduct::AddInto } };
    for (const auto &c : cases) {
        const PackedMatrix packed = packMatrix(layer, c.road);
        std::vector<float> out(start.size()), reference(start.size()), sum = start, referenceSum = start;
        InputCodes codes;
        // Both runs share the packed weights, and both sums begin from `start`, so a difference
        // comes from the code under test. `codes` can be reused because the second run rewrites
        // each entry it reads.
        productOn(&code, &caller, packed, x.data(), tokens, out.data(), codes, c.then, sum.data());
        productOn(nullptr, &caller, packed, x.data(), tokens, reference.data(), codes, c.then, referenceSum.data());
        for (int t = 0; t < tokens; ++t)
            for (int j = 0; j < outputs; ++j) {
                const size_t at = size_t(t) * outputs + size_t(j);
                // The product of the two lengths is at least the sum of the terms' magnitudes
                // (Cauchy-Schwarz). Lengths 10 and 5 with no bias or start allow 42 * 2^-23 * 50,
                // about 0.00025.
                const double bound = double(inputs + 2) * 0x1p-23
                    * (lengths[size_t(t)] * weightLengths[size_t(j)] + std::abs(layer.bias[size_t(j)])
                        + std::abs(start[at]));
                // The comparison is negated so that a NaN, for which `<=` is false, counts as a
                // disagreement.
                for (const auto &[got, expected] :
                    { std::pair { out[at], reference[at] }, { sum[at], referenceSum[at] } })
                    if (!(std::abs(double(got) - double(expected)) <= bound)) {
                        char text[200];
                        std::snprintf(text, sizeof text, "%s: row %d, output %d is %.9g, the scalar loops' %.9g",
                            c.what, t, j, double(got), double(expected));
                        return text;
                    }
            }
    }
    return {};
}

// The result points at the caller's own object, and trustedCode keeps it in a static, so what is
// passed from there must live as long as the process.
const PackedVectorCode *checkedPackedCode(const PackedVectorCode &code)
{
    const std::string why = packedCodeDisagreement(code);
    if (why.empty())
        return &code;
    qCWarning(packedLog,
        "the vector code of the sentence products is not used on this processor, its products "
        "disagree with the scalar loops': %s",
        why.c_str());
    return nullptr;
}

} // namespace velmora
