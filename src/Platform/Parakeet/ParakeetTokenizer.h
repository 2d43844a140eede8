#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace velmora {

// The recognizer's SentencePiece model: token ids back to text.
class ParakeetTokenizer final
{
public:
    // Throws Error naming the file when it cannot be read or is no SentencePiece model.
    explicit ParakeetTokenizer(const QString &modelPath);
    ~ParakeetTokenizer();
    ParakeetTokenizer(const ParakeetTokenizer &) = delete;
    ParakeetTokenizer &operator=(const ParakeetTokenizer &) = delete;

    // How many pieces the model holds; valid ids are below it.
    int pieceCount() const;
    // The text of `tokens` as SentencePiece detokenizes it (each ▁ a space, none leading). Throws
    // Error for an id the model does not hold.
    QString decode(const std::vector<int> &tokens) const;

private:
    std::unique_ptr<sentencepiece::SentencePieceProcessor> m_processor;
};

} // namespace velmora
