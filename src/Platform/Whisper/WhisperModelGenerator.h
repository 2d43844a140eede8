#pragma once

#include "Platform/Whisper/WhisperModelFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velmora::whisper {

// The shape of a generated model: its header and how many regular (non-special) tokens it has.
struct WhisperModelShape
{
    WhisperHyperparameters hyper;
    int32_t regularTokens = 0;

    // Two layers of width 64 and a small vocabulary: fast enough for tests under sanitizers.
    static WhisperModelShape micro();
    // The published tiny (4 × 384) and base (6 × 512) shapes with the multilingual vocabulary.
    static WhisperModelShape tiny();
    static WhisperModelShape base();
};

// Writes ggml Whisper model files with random weights drawn from a fixed seed, so tests and
// benchmarks have real-shaped models without downloading any. Matrices are stored as
// `matrixType` (F32, F16 or Q8_0, the convolutions then as F16); vectors, norms and embeddings
// of positions as F32.
class WhisperModelGenerator final
{
public:
    static QByteArray generate(
        const WhisperModelShape &shape, uint64_t seed, WhisperTensorType matrixType = WhisperTensorType::F16);
    // Throws Error when the file can't be written.
    static void write(const QString &path, const WhisperModelShape &shape, uint64_t seed,
        WhisperTensorType matrixType = WhisperTensorType::F16);
    // The Slaney-style mel filter bank (n_mel × 201) of a 400-point FFT at 16 kHz.
    static std::vector<float> melFilterBank(int melBins);
};

} // namespace velmora::whisper
