#pragma once

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <memory>
#include <vector>

namespace velmora {

// A linear layer of a checkpoint for the runtime's kernels: its matrix read in place from the
// mapping (f32, f16, q8_0 blocks or packed affine codes), rows × columns, and its bias when it
// has one. A matrix stored in a type the kernels cannot read is widened once into `owned`, which
// `weight` then points into. A runtime that multiplies 8-bit activations keeps the matrix's 8-bit
// rows in `eightBit`.
struct LinearLayer
{
    compute::kernels::Rows weight;
    int rows = 0;
    int columns = 0;
    std::vector<float> bias;
    std::shared_ptr<const std::vector<float>> owned;
    std::shared_ptr<const compute::kernels::Int8Weights> eightBit;
};

struct NormLayer
{
    std::vector<float> weight;
    std::vector<float> bias;
};

// Rows over packed affine codes in place: `words` U32, one scale per group as `scales` stores it
// ("F32", "BF16", else f16) and, when `offsets` has data, one offset per group in the same type.
inline compute::kernels::Rows affineRows(
    const TensorView &words, const TensorView &scales, const TensorView &offsets, int bits, int groupSize)
{
    namespace kernels = compute::kernels;
    kernels::Rows rows;
    rows.data = words.data;
    rows.storage = kernels::Storage::Affine;
    rows.stride = size_t(words.shape.value(1)) * 32 / size_t(bits);
    rows.scales = scales.data;
    rows.offsets = offsets.data;
    rows.scaleStorage = scales.dtype == QStringLiteral("F32") ? kernels::ScaleStorage::F32
        : scales.dtype == QStringLiteral("BF16")              ? kernels::ScaleStorage::BF16
                                                              : kernels::ScaleStorage::F16;
    rows.bits = uint8_t(bits);
    rows.groupSize = uint16_t(groupSize);
    return rows;
}

} // namespace velmora
