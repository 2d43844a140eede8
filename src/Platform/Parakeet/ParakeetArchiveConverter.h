#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

// Converts the Parakeet training archive (.nemo) once into the folder the runtime loads:
// config.json (the archive's preprocessor, encoder, decoder, joint and decoding sections, its loss
// and model_defaults when there, plus "format": 1), model.safetensors (the checkpoint's tensors under their own
// names, the encoder's matrices as 8-bit blocks), tokenizer.model and, last, source.json (the
// archive's name and SHA-256). The folder is written beside its place and renamed into it.
class ParakeetArchiveConverter final
{
public:
    // Throws Error with a clear text (a damaged or hostile archive, weights that disagree with the
    // configuration or are not finite, a folder that exists), CancellationError once `cancelled`
    // answers true; either way no folder is left. `progress` gets the fraction done, by bytes.
    static void convert(const QString &archive, const QString &folder, const std::function<void(double)> &progress,
        const std::function<bool()> &cancelled);

    // Whether a tensor is stored as "<name>.q8_0": an encoder matrix (a linear layer's weight, a
    // pointwise convolution's taken as a matrix) whose column count is a multiple of 32.
    static bool storesAs8Bit(const QString &name, const std::vector<int64_t> &shape);

    // The q8_0 rows of a matrix: per row, blocks of 32 columns, each an f16 scale (the block's
    // largest magnitude / 127) then 32 int8 codes.
    static void quantizeRows(const float *values, int64_t rows, int64_t columns, std::byte *out);
};

} // namespace velmora
