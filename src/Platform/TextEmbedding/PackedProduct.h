#pragma once

#include "Platform/Speech/LinearLayer.h"

#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// A linear layer's matrix repacked for products with a few dozen rows of input (a sentence's
// tokens): panels of 16 outputs, each stored input by input, so that the product broadcasts one
// input value against 16 outputs at a time and every weight is read once per six tokens.
struct PackedMatrix
{
    int outputs = 0;
    int inputs = 0;
    std::vector<float> panels; // ⌈outputs / 16⌉ panels of inputs × 16, zero past the last output
    std::vector<float> bias; // padded to whole panels
};

PackedMatrix packMatrix(const LinearLayer &layer);

// What a product does with each block of its outputs while they are in the cache, on the thread
// that made them: nothing, GELU, or add them into `sum` (of the outputs' shape).
enum class ThenProduct { Nothing, Gelu, AddInto };

// out[t][j] = Σ_q x[t][q] · W[j][q] + bias[j] for t < tokens, from the packed copy alone at every
// level (a scalar loop on the scalar one): the layer it was packed from, which may lie in a mapped
// file, is not read again. Then `then` on what it wrote.
void packedProduct(compute::ComputeThreadPool *pool, const PackedMatrix &packed, const float *x, int tokens, float *out,
    ThenProduct then = ThenProduct::Nothing, float *sum = nullptr);

} // namespace velmora
