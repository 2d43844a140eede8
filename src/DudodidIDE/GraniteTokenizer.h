#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace velmora {

// A tokenizer read from a model folder's tokenizer.json (Hugging Face form) and
// tokenizer_config.json: Unigram or BPE models, Metaspace or byte-level pieces. A component
// this reader does not know is a load error, never guessed at.
class GraniteTokenizer final
{
public:
    // Throws Error naming the file and what is wrong.
    explicit GraniteTokenizer(const QString &directory);

    struct Token
    {
        std::int64_t id;
        QString text; // the piece as the vocabulary spells it ("▁" marks a word start)
    };

    // The pieces of `text`, no special tokens added. The added tokens of tokenizer.json that the
    // text names come out first as their own ids (with their single-word and strip rules); the
    // stretches between go through the normalizer, the pieces and the model. Unknown characters
    // become the model's unknown token (one per run); throws Error when the model has none.
    QList<Token> encode(const QString &text) const;
    // The text of the ids; a single id keeps its leading space. Unknown ids add nothing.
    QString decode(const QList<std::int64_t> &ids) const;
    std::optional<QString> tokenText(std::int64_t id) const;

    struct Model;

private:
    std::shared_ptr<const Model> m_model;
};

} // namespace velmora
