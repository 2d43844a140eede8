#pragma once

#include <QString>

namespace velmora::test {

inline constexpr int microVocabulary = 64;

// A micro speech checkpoint with random f16 weights from `seed` and a byte-level tokenizer:
// 4 layers, H 64, two heads of 32, V 64, W 4, subsampling in layers 0 and 1. Returns `folder`.
QString writeMicroCheckpoint(const QString &folder, int kernel, unsigned seed);

} // namespace velmora::test
