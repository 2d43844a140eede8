#pragma once

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Speech/LinearLayer.h"

#include <string>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// How a product multiplies: by f32 weights, or by 8-bit weights and each input row as 8-bit
// codes (kernels::gemmInt8NTBlock), whose weights are a quarter the size: another function than
// the f32 product, within the codes' rounding.
enum class ProductRoad { Float, EightBit };

// The outputs of one panel of the f32 road.
inline constexpr int packedPanelWidth = 16;

// A linear layer's matrix repacked for products with a few dozen rows of input (a sentence's
// tokens). On the f32 road, panels of 16 outputs, each stored input by input, so that the product
// broadcasts one input value against 16 outputs at a time and every weight is read once per six
// tokens; on the 8-bit road, the kernels' strips of 16 rows. Only the road's own copy is kept.
struct PackedMatrix
{
    int outputs = 0;
    int inputs = 0;
    std::vector<float> panels; // ⌈outputs / 16⌉ panels of inputs × 16, zero past the last output
    compute::kernels::Int8Weights eightBit; // empty on the f32 road
    // The 8-bit road's largest weight of each output, held out of its codes (coded as 0) and kept
    // in f32 with its column: a few weights far larger than the rest of their row would otherwise
    // set the row's code step.
    std::vector<int32_t> heldColumns;
    std::vector<float> heldWeights;
    std::vector<float> bias; // padded to whole panels

    bool eightBitRoad() const { return !eightBit.codes.empty(); }
};

// The layer on `road`; weights that are not all finite stay f32, since 8-bit codes would make
// numbers of them and hide a broken checkpoint.
PackedMatrix packMatrix(const LinearLayer &layer, ProductRoad road = ProductRoad::Float);

// Rows of input as 8-bit codes for the 8-bit road, kept by the caller between products. Each row's
// largest value is held out of its codes (coded as 0) and kept in f32 with its column, which it
// multiplies as the weights' codes hold it: the encoder's states have a few channels far larger
// than the rest, which would otherwise set the row's code step for every other value.
struct InputCodes
{
    std::vector<uint8_t> bytes;
    std::vector<float> scales;
    std::vector<int32_t> zeros;
    std::vector<int32_t> heldColumns;
    std::vector<float> heldValues;
};

// What a product does with each block of its outputs while they are in the cache, on the thread
// that made them: nothing, GELU, or add them into `sum` (of the outputs' shape).
enum class ThenProduct { Nothing, Gelu, AddInto };

// out[t][j] = Σ_q x[t][q] · W[j][q] + bias[j] for t < tokens, from the packed copy alone at every
// level (a scalar loop on the scalar one): the layer it was packed from, which may lie in a mapped
// file, is not read again. On the 8-bit road x's rows are coded into `codes` first, each row on its
// own, so a row's outputs do not depend on the rows beside it, and what the codes hold out on
// either side is added in f32. Then `then` on what it wrote.
void packedProduct(compute::ComputeThreadPool *pool, const PackedMatrix &packed, const float *x, int tokens, float *out,
    InputCodes &codes, ThenProduct then = ThenProduct::Nothing, float *sum = nullptr);

// What the 8-bit road holds out of a panel's codes: each output's scale, held column and held weight.
struct PackedHeld
{
    const float *scales;
    const int32_t *columns;
    const float *weights;
};

// The code a product runs at the vector levels in place of its scalar loops: the f32 road's rows by
// one panel (of `width` outputs), a row's first largest magnitude, and the 8-bit road's held values
// and weights added back to a whole panel's m rows (and, with `into`, the rows then added there).
// A process runs it only once its products on a small fixed case have agreed with the scalar
// loops', checked at the first product on a vector level; code that disagrees is logged with why
// and the scalar loops are used.
struct PackedVectorCode
{
    void (*rows)(int m, int k, const float *a, size_t lda, const float *panel, const float *bias, float *c, size_t ldc,
        int width);
    int (*largestAt)(const float *x, int n);
    void (*addHeldRows)(const PackedHeld &held, const int8_t *strip, int m, const int32_t *rowColumns,
        const float *rowValues, const float *x, size_t k, float *c, size_t ldc, float *into);
};

// This build's vector code (null where it has none).
const PackedVectorCode *packedVectorCode();
// Where products on `code` differ from the scalar loops' on the fixed case beyond the rounding of
// another order of summing, in words; empty when they agree.
std::string packedCodeDisagreement(const PackedVectorCode &code);
// `code` when it agrees, else null after a warning that says why.
const PackedVectorCode *checkedPackedCode(const PackedVectorCode &code);

} // namespace velmora
