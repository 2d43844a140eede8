// The sentence model's tokenizer: a tokenizer.json it accepts, and any text (user text reaches it
// unchecked). Every piece it gives is in the vocabulary or the unknown token, and the ids the
// encoder reads start with [CLS], end with [SEP] and stay within the length asked for.
#include "FuzzSupport.h"

#include "Platform/Async/Errors.h"
#include "Platform/TextEmbedding/WordPieceTokenizer.h"

#include <optional>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A small vocabulary in the published file's layout: words, continuations, CJK, punctuation.
const QByteArray vocabulary = R"({"normalizer": {"type": "BertNormalizer", "lowercase": true},
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
    "max_input_chars_per_word": 20,
    "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "a": 4, "##b": 5, "ab": 6, "cafe": 7, "東": 8,
      "-": 9, ",": 10, "##s": 11, "the": 12, "##e": 13, "e": 14, "!": 15}}})";

const WordPieceTokenizer &fixed()
{
    static const WordPieceTokenizer made = WordPieceTokenizer::fromJson(vocabulary, u"fixed"_s);
    return made;
}

void check(const WordPieceTokenizer &tokenizer, const QString &text)
{
    for (const QString &piece : tokenizer.pieces(text))
        fuzz::require(
            piece == u"[UNK]"_s || tokenizer.id(piece) != tokenizer.id(u"[UNK]"_s), "a piece outside the vocabulary");
    for (const int maxLength : { 2, 5, 256 }) {
        const std::vector<int32_t> ids = tokenizer.encode(text, maxLength);
        fuzz::require(ids.size() >= 2 && ids.size() <= size_t(maxLength), "ids of the wrong length");
        fuzz::require(ids.front() == tokenizer.id(u"[CLS]"_s) && ids.back() == tokenizer.id(u"[SEP]"_s),
            "ids without their special tokens");
    }
}

void readText(const QByteArray &bytes)
{
    check(fixed(), QString::fromUtf8(bytes));
}

void readFile(const QByteArray &bytes)
{
    std::optional<WordPieceTokenizer> tokenizer;
    try {
        tokenizer = WordPieceTokenizer::fromJson(bytes, u"fuzzed"_s);
    } catch (const Error &) {
        return;
    }
    check(*tokenizer, u"Héllo, wörld! 東京 state-of-the-art 😀"_s);
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static constexpr fuzz::Reader readers[] { readText, readFile };
    return fuzz::pickReader(data, size, readers);
}
