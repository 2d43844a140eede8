#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora {

// A BERT tokenizer as a model's tokenizer.json describes it: the normaliser (control characters
// dropped, white space read as a blank, CJK ideographs set apart, accents stripped, lower case),
// the split at white space and at every punctuation mark, then greedy longest-match WordPiece
// over the vocabulary, a word with no match or longer than the model allows being one unknown
// token. Text that spells a special token ("[SEP]") is read as words: user text never steers the
// model with control tokens. Immutable once read; safe from any thread.
class WordPieceTokenizer final
{
public:
    // Throws Error naming what is wrong with the file.
    static WordPieceTokenizer fromFile(const QString &path);
    static WordPieceTokenizer fromJson(const QByteArray &json, const QString &path);

    // The pieces of the text, without the special tokens, as the vocabulary spells them.
    QStringList pieces(const QString &text) const;
    // The ids the encoder reads: [CLS], the pieces' ids cut to fit, [SEP]; at most maxLength
    // (at least 2) in all.
    std::vector<int32_t> encode(const QString &text, int maxLength) const;

    // The longest word read as pieces, whatever the model allows; a longer one is one unknown token.
    static constexpr int maximumWordCharacters = 1000;

    qsizetype vocabularySize() const { return m_vocabulary.size(); }
    int32_t id(const QString &piece) const { return m_vocabulary.value(piece, m_unknown); }

private:
    WordPieceTokenizer() = default;
    // The normalised words of the text, in order.
    std::vector<std::u32string> words(const QString &text) const;
    void appendPieces(const std::u32string &word, std::vector<int32_t> &ids, QStringList *spelled) const;

    QHash<QString, int32_t> m_vocabulary;
    QString m_unknownPiece;
    int32_t m_unknown = 0;
    int32_t m_classify = 0;
    int32_t m_separator = 0;
    QString m_continuation;
    int m_maxWordCharacters = 100;
    qsizetype m_longestPiece = 0;
    bool m_cleanText = true;
    bool m_chineseCharacters = true;
    bool m_stripAccents = true;
    bool m_lowercase = true;
};

} // namespace velmora
