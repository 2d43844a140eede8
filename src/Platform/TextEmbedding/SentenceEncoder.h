#pragma once

#include "Platform/Speech/LinearLayer.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/TextEmbedding/PackedProduct.h"
#include "Platform/TextEmbedding/WordPieceTokenizer.h"

#include <QString>

#include <memory>
#include <vector>

namespace velmora {

namespace compute {
class ComputeThreadPool;
}

// A BERT sentence encoder of the sentence-transformers layout, on the shared kernels: the
// tokenizer, the encoder layers, the mean of the last layer's states over every token, L2
// normalised. The layers' weights are read from the mapped checkpoint once, when it opens; the word
// embeddings stay in the file and each text's rows are read from it. Many texts go through the
// layers together, their tokens one after another, as many to a pass as keep its scratch within the
// cache (some 500 at the published model's sizes): the products read each weight once for all of a
// pass's tokens, and attention stays within each text. One request at a time: callers serialise them.
class SentenceEncoder final
{
public:
    // The files it reads from a model folder.
    static QStringList modelFiles();
    // Opens the model in `folder` with its own pool of `threads` threads, its layers' products on
    // `road`. Throws Error naming the file and what is wrong with it. The f32 road by default: on
    // the published model the 8-bit road's vectors lie as far as 0.9955 in cosine from it, and give
    // 20 of 308 texts another nearest text among the rest, where the float64 reference holds the
    // f32 road within 0.9999.
    static std::unique_ptr<SentenceEncoder> open(
        const QString &folder, int threads, ProductRoad road = ProductRoad::Float);
    ~SentenceEncoder();
    Q_DISABLE_COPY_MOVE(SentenceEncoder)

    // The text's L2-normalised vector; the text is cut to the model's sequence length. None (and
    // a log line, once) when the weights give no finite vector or can no longer be read.
    std::vector<float> embed(const QString &text);
    // The same for token ids as encode() gives them ([CLS] ... [SEP]).
    std::vector<float> embedIds(const std::vector<int32_t> &ids);
    // Each text's vector as embed() gives it, in order, the texts passing through the layers
    // together; a text that gives none leaves the others theirs.
    std::vector<std::vector<float>> embedMany(const QStringList &texts);
    std::vector<std::vector<float>> embedIdsMany(const std::vector<std::vector<int32_t>> &ids);

    const WordPieceTokenizer &tokenizer() const { return m_tokenizer; }
    int dimensions() const { return m_hidden; }
    // Tokens per text, the two special ones included.
    int maxSequenceLength() const { return m_maxSequence; }

private:
    struct Layer
    {
        // As read, until packed.
        LinearLayer qkv; // query, key and value rows one after the other
        LinearLayer attentionOutput;
        NormLayer attentionNorm;
        LinearLayer intermediate;
        LinearLayer output;
        NormLayer outputNorm;
        PackedMatrix qkvPacked, attentionOutputPacked, intermediatePacked, outputPacked;
    };
    // A text's tokens within a pass: rows [first, first + tokens) of the states.
    struct Span
    {
        size_t text = 0;
        int first = 0;
        int tokens = 0;
    };
    SentenceEncoder(WordPieceTokenizer tokenizer);
    void normalize(float *rows, int count, const NormLayer &norm) const;
    void reserveRows(size_t rows);
    // Reads the texts' word rows, runs the layers over every text read and pools each one.
    void pass(const std::vector<std::vector<int32_t>> &ids, const std::vector<size_t> &texts,
        std::vector<std::vector<float>> &made);

    WordPieceTokenizer m_tokenizer;
    std::shared_ptr<const SafetensorsFile> m_file;
    std::unique_ptr<compute::ComputeThreadPool> m_pool;
    int m_hidden = 0;
    int m_heads = 0;
    int m_intermediateSize = 0;
    int m_maxSequence = 0;
    // Tokens of one pass through the layers.
    size_t m_passRows = 0;
    float m_epsilon = 1e-12f;
    const TensorView *m_words = nullptr;
    std::vector<float> m_positions; // maxSequence × hidden
    std::vector<float> m_tokenType; // the first type's row
    NormLayer m_embeddingNorm;
    std::vector<Layer> m_layers;
    bool m_toldUnusable = false;
    // Scratch, sized for the longest sequence and grown for a pass of many texts.
    std::vector<float> m_x, m_qkv, m_context, m_projected, m_inner, m_scores;
    InputCodes m_codes;
};

} // namespace velmora
