#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::test {

inline constexpr int punctuationMicroMaxLength = 24; // windows of 22 text tokens

// A micro punctuation model with random f16 weights from `seed`: 2 layers, H 64, two heads,
// intermediate 96, 5 post labels, punctuation embedding 4 wide, 24 positions, and a Unigram
// tokenizer with "▁" word starts whose pieces are punctuationMicroPieces() in id order. With
// `bits`, every matrix whose inputs split into groups of `groupSize` is packed (affine codes,
// f16 scales and offsets). Returns `folder`.
QString writePunctuationMicroModel(
    const QString &folder, unsigned seed, std::optional<int> bits = std::nullopt, int groupSize = 32);

// The same writer at other sizes (the tokenizer stays the micro one).
struct PunctuationModelShape
{
    int layers = 2;
    int hidden = 64;
    int heads = 2;
    int inner = 96;
    int maxLength = punctuationMicroMaxLength;
    int headWidth = 32; // of each head's first layer
};
QString writePunctuationModel(const QString &folder, unsigned seed, const PunctuationModelShape &shape,
    std::optional<int> bits = std::nullopt, int groupSize = 32);
QStringList punctuationMicroPieces();

} // namespace velmora::test
