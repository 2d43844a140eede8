#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

// Converts the Parakeet training archive (.nemo) once into the folder the runtime loads:
// config.json (the archive's preprocessor, encoder, decoder, joint and decoding sections, its loss
// and model_defaults when there, plus "format": 1), model.safetensors (the checkpoint's tensors under their own
// names, the encoder's matrices as 8-bit blocks, the decoder's LSTM and joint matrices as f16),
// tokenizer.model and, last, source.json (the archive's name and SHA-256). The folder is written
// beside its place and renamed into it. Folders written before the decoder's matrices were f16
// hold them as published and load the same.
class ParakeetArchiveConverter final
{
public:
    // Throws Error with a clear text (a damaged or hostile archive, weights that disagree with the
    // configuration or are not finite, a folder that exists), CancellationError once `cancelled`
    // answers true; either way no folder is left. `progress` gets the fraction done, by bytes.
    static void convert(const QString &archive, const QString &folder, const std::function<void(double)> &progress,
        const std::function<bool()> &cancelled);

    // The same folder from the form the hub serves the model in today: a folder holding the
    // published config.json, processor_config.json, tokenizer.json and model.safetensors (the
    // checkpoint's tensors under the names of that layout, no mel filters). The tensors are
    // renamed to the checkpoint's own, the configuration restated in the archive's sections, the
    // mel filters computed as the archive's preprocessor makes them (Slaney-scale, Slaney-normed)
    // and the tokenizer's pieces written as a SentencePiece model. Throws as convert() does.
    static void convertPublished(const QString &source, const QString &folder,
        const std::function<void(double)> &progress, const std::function<bool()> &cancelled);

    // The archive preprocessor's mel filters: `features` triangles over the `fftSize / 2 + 1`
    // bins from 0 Hz to half the rate, on the Slaney mel scale, each scaled to unit area.
    static std::vector<float> melFilters(int sampleRate, int fftSize, int features);

    // A SentencePiece model (serialized ModelProto, BPE) holding `pieces` in id order: id 0 the
    // unknown piece, the ids in `control` control pieces, those in `userDefined` written out
    // as they are.
    static QByteArray sentencePieceModel(
        const QStringList &pieces, const QList<int> &control, const QList<int> &userDefined);

    // Whether a tensor is stored as "<name>.q8_0": an encoder matrix (a linear layer's weight, a
    // pointwise convolution's taken as a matrix) whose column count is a multiple of 32.
    static bool storesAs8Bit(const QString &name, const std::vector<int64_t> &shape);

    // Whether a tensor is stored as f16: a matrix of the prediction network's LSTM or of the joint
    // network. One whose values f16 cannot hold is kept as published; the decoder reads either.
    static bool storesAsHalf(const QString &name, const std::vector<int64_t> &shape);

    // The q8_0 rows of a matrix: per row, blocks of 32 columns, each an f16 scale (the block's
    // largest magnitude / 127) then 32 int8 codes.
    static void quantizeRows(const float *values, int64_t rows, int64_t columns, std::byte *out);
};

} // namespace velmora
