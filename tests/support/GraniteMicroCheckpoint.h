#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace velmora::test {

inline constexpr int microVocabulary = 64;

// A micro speech checkpoint with random f16 weights from `seed` and a byte-level tokenizer:
// 4 layers, H 64, two heads of 32, V 64, W 4, subsampling in layers 0 and 1. Returns `folder`.
QString writeMicroCheckpoint(const QString &folder, int kernel, unsigned seed);

// The checkpoint's matrices in packed affine form: codes a little-endian bit stream per row in
// 32-bit words, f16 scales and offsets per group. A matrix whose rows do not split into whole
// groups gets groups of 32, listed as its own group size.
struct MicroQuantization
{
    int bits = 8;
    int groupSize = 64;
    QMap<QString, int> groupSizes; // per module, in place of groupSize
};
QString writeMicroCheckpoint(
    const QString &folder, int kernel, unsigned seed, const std::optional<MicroQuantization> &quantization);

} // namespace velmora::test
