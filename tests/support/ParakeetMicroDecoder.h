#pragma once

#include <QString>

#include <vector>

namespace velmora::test {

// The sizes of a Parakeet TDT decoder the writer makes; the defaults are a micro model.
struct ParakeetDecoderShape
{
    int vocabulary = 12; // without the blank
    int predictionWidth = 16;
    int layers = 2;
    int jointWidth = 20;
    int encoderWidth = 24;
    std::vector<int> durations { 0, 1, 2, 3, 4 };
    int maxSymbols = 3;
    QString matrixType = QStringLiteral("F32"); // "F32", "F16" or "BF16"; vectors stay F32

    // The published model's decoder.
    static ParakeetDecoderShape published();
};

// What the writer spoils, for the loader's refusals.
enum class ParakeetDecoderDamage { none, missingTensor, wrongShape, integerTensor, notFinite };

// Writes config.json (NeMo's decoder, joint, decoding and loss sections) and
// model.safetensors with the decoder's and joint's tensors, random from `seed`, into `folder`
// (made when missing); returns `folder`. Throws std::runtime_error when it cannot write.
QString writeParakeetDecoder(const QString &folder, unsigned seed, const ParakeetDecoderShape &shape = {},
    ParakeetDecoderDamage damage = ParakeetDecoderDamage::none);

} // namespace velmora::test
