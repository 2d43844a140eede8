/*
 * Turns text into the token ids a BERT model reads, by the rules and vocabulary of its
 * tokenizer.json. fromJson() checks the settings once and throws on a model, id, normaliser or
 * special token it cannot use, so the const methods work on complete settings. Text then takes one
 * path: words() normalises and splits it, appendPieces() matches each word against the vocabulary,
 * and pieces() or encode() gathers the result. Word lengths and positions are counted in Unicode
 * scalars, so an emoji outside the BMP counts once; the vocabulary's keys are UTF-16 strings.
 */
#include "Platform/TextEmbedding/WordPieceTokenizer.h"

#include "Platform/Async/Errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Covers Unicode blanks such as the no-break space U+00A0 and the ideographic space U+3000 as well
// as ASCII.
bool isWhitespace(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\r' || u_isUWhiteSpace(UChar32(c));
}

// General category C (control, format, surrogate, private use, unassigned), but the three
// white-space controls.
bool isControl(char32_t c)
{
    // words() drops controls before it looks for white space, so without this exception "a<tab>b"
    // would lose its tab and become the single word "ab".
    if (c == U'\t' || c == U'\n' || c == U'\r')
        return false;
    switch (u_charType(UChar32(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return true;
    default:
        return false;
    }
}

// ASCII symbols such as "$", "+" and "^" count as punctuation too, as in BERT's own rule.
bool isPunctuation(char32_t c)
{
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
        return true;
    // Beyond ASCII only true punctuation counts: the currency sign in "5€" is a symbol, so the two
    // characters stay one word, while "5$" is split.
    return u_ispunct(UChar32(c));
}

// Kana and Hangul lie outside these ranges, so a run of them is split only at white space and
// punctuation.
bool isChineseCharacter(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF)
        || (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

icu::UnicodeString fromScalars(const std::u32string &scalars)
{
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32 *>(scalars.data()), int32_t(scalars.size()));
}

std::u32string toScalars(const icu::UnicodeString &text)
{
    std::u32string scalars;
    scalars.reserve(size_t(text.length()));
    // The step is one or two UTF-16 units, so a surrogate pair comes out as one scalar; the length
    // reserved above is therefore an upper bound.
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        scalars.push_back(char32_t(c));
        i += U16_LENGTH(c);
    }
    return scalars;
}

// The range is half-open and counted in scalars, which keeps a cut from falling inside a surrogate
// pair.
QString fromScalarRange(const std::u32string &word, size_t begin, size_t end)
{
    return QString::fromUcs4(word.data() + begin, qsizetype(end - begin));
}

// A null or a value of another type counts as unset, so "strip_accents": null takes the fallback.
bool flag(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

WordPieceTokenizer WordPieceTokenizer::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"cannot open %1: %2"_s.arg(path, file.errorString()));
    // At most 64 MiB is read; a JSON object that runs past that is cut short and refused by the
    // parser.
    return fromJson(file.read(64 << 20), path);
}

// The path serves only to name the file in error messages; nothing is read from it here.
WordPieceTokenizer WordPieceTokenizer::fromJson(const QByteArray &json, const QString &path)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        throw Error(u"%1 is not a JSON object"_s.arg(path));
    const QJsonObject model = document.object().value(u"model"_s).toObject();
    if (model.value(u"type"_s).toString() != u"WordPiece"_s)
        throw Error(u"%1 describes no WordPiece model"_s.arg(path));
    WordPieceTokenizer made;
    // A missing "vocab" reads as an empty object and is refused further down, where the unknown
    // piece is not found.
    const QJsonObject vocabulary = model.value(u"vocab"_s).toObject();
    made.m_vocabulary.reserve(vocabulary.size());
    for (auto entry = vocabulary.constBegin(); entry != vocabulary.constEnd(); ++entry) {
        const double id = entry.value().toDouble(-1);
        if (!entry.value().isDouble() || id < 0 || id != double(int32_t(id)))
            throw Error(u"%1 gives the piece \"%2\" no valid id"_s.arg(path, entry.key()));
        made.m_vocabulary.insert(entry.key(), int32_t(id));
        // Bounds the first try at each position in appendPieces(). It is at least 5, since a
        // vocabulary without "[CLS]" is refused below.
        made.m_longestPiece = std::max(made.m_longestPiece, entry.key().size());
    }
    made.m_unknownPiece = model.value(u"unk_token"_s).toString(u"[UNK]"_s);
    made.m_continuation = model.value(u"continuing_subword_prefix"_s).toString(u"##"_s);
    // A longer word is one unknown token. The model's own bound is taken up to a limit of ours: the
    // greedy match looks up a piece for every start and end in the word, and a word of 100 kB
    // under a bound that lets it through ran for minutes.
    const QJsonValue longest = model.value(u"max_input_chars_per_word"_s);
    const double longestWord = longest.toDouble(100);
    if (!longest.isUndefined() && !longest.isNull()
        && (!longest.isDouble() || longestWord < 1 || longestWord != std::floor(longestWord)))
        throw Error(u"%1 gives no valid max_input_chars_per_word"_s.arg(path));
    // With the limit at 1000, a model's 100 stays 100 and 100000 becomes 1000; an absent or null
    // bound has already become 100.
    made.m_maxWordCharacters = int(std::min(longestWord, double(maximumWordCharacters)));
    for (const auto &[piece, slot] : { std::pair { made.m_unknownPiece, &made.m_unknown },
             std::pair { u"[CLS]"_s, &made.m_classify }, std::pair { u"[SEP]"_s, &made.m_separator } }) {
        const auto found = made.m_vocabulary.constFind(piece);
        if (found == made.m_vocabulary.constEnd())
            throw Error(u"%1 has no %2 in its vocabulary"_s.arg(path, piece));
        *slot = *found;
    }
    // Without a normaliser the object is empty and the four flags below take their defaults, all
    // true.
    const QJsonObject normalizer = document.object().value(u"normalizer"_s).toObject();
    if (!normalizer.isEmpty() && normalizer.value(u"type"_s).toString() != u"BertNormalizer"_s)
        throw Error(u"%1 names a normaliser other than BERT's"_s.arg(path));
    made.m_cleanText = flag(normalizer, u"clean_text"_s, true);
    made.m_chineseCharacters = flag(normalizer, u"handle_chinese_chars"_s, true);
    made.m_lowercase = flag(normalizer, u"lowercase"_s, true);
    // Unset, accents go with lower case.
    made.m_stripAccents = flag(normalizer, u"strip_accents"_s, made.m_lowercase);
    return made;
}

// The order of steps matters: cleaning and the blanks around ideographs come first, then accents,
// then lower case, and the split sees only the finished text.
std::vector<std::u32string> WordPieceTokenizer::words(const QString &text) const
{
    std::u32string cleaned;
    const QList<uint> scalars = text.toUcs4();
    cleaned.reserve(size_t(scalars.size()));
    for (const uint scalar : scalars) {
        const auto c = char32_t(scalar);
        if (m_cleanText) {
            if (c == 0 || c == 0xFFFD || isControl(c))
                continue;
            if (isWhitespace(c)) {
                cleaned.push_back(U' ');
                continue;
            }
        }
        // The blanks make each ideograph a word of its own: "ab中c" becomes "ab 中 c" and splits
        // into three words.
        if (m_chineseCharacters && isChineseCharacter(c)) {
            cleaned.push_back(U' ');
            cleaned.push_back(c);
            cleaned.push_back(U' ');
            continue;
        }
        cleaned.push_back(c);
    }
    if (m_stripAccents || m_lowercase) {
        icu::UnicodeString unicode = fromScalars(cleaned);
        if (m_stripAccents) {
            UErrorCode status = U_ZERO_ERROR;
            // NFD parts a letter from its accent: "é" becomes "e" and U+0301, and the loop drops
            // the mark. The text is not composed again, so Hangul syllables stay as their separate
            // jamo. If ICU reports a failure, the accents stay and the text goes on to lower case.
            const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
            if (U_SUCCESS(status)) {
                const icu::UnicodeString decomposed = nfd->normalize(unicode, status);
                if (U_SUCCESS(status)) {
                    std::u32string kept;
                    for (const char32_t c : toScalars(decomposed))
                        if (u_charType(UChar32(c)) != U_NON_SPACING_MARK)
                            kept.push_back(c);
                    unicode = fromScalars(kept);
                }
            }
        }
        // The root locale keeps the result the same on every machine; under Turkish rules "I"
        // would become a dotless "ı" and miss its vocabulary entry.
        if (m_lowercase)
            unicode.toLower(icu::Locale::getRoot());
        cleaned = toScalars(unicode);
    }
    std::vector<std::u32string> found;
    std::u32string word;
    // Empty words are skipped, so runs of blanks leave no trace. The clear() is needed because a
    // moved-from string has no specified content.
    const auto finish = [&] {
        if (!word.empty())
            found.push_back(std::move(word));
        word.clear();
    };
    // A mark ends the word before it and is a word itself: "don't" gives "don", "'" and "t". White
    // space is tested in full here because tabs and line breaks are still present when m_cleanText
    // is off.
    for (const char32_t c : cleaned) {
        if (isWhitespace(c)) {
            finish();
        } else if (isPunctuation(c)) {
            finish();
            found.push_back(std::u32string(1, c));
        } else {
            word.push_back(c);
        }
    }
    finish();
    return found;
}

// Adds to ids, and to spelled unless it is null, either all pieces of the word or one unknown
// token. With only "un", "##aff" and "##able" to match, "unaffable" shrinks from the right to
// "un", goes on at 2 to find "##aff", and at 5 finds "##able".
void WordPieceTokenizer::appendPieces(const std::u32string &word, std::vector<int32_t> &ids, QStringList *spelled) const
{
    const auto unknown = [&] {
        ids.push_back(m_unknown);
        if (spelled)
            spelled->append(m_unknownPiece);
    };
    if (word.size() > size_t(m_maxWordCharacters)) {
        unknown();
        return;
    }
    // Marks where this word begins, so that a failure midway can take back its own pieces and
    // leave those of earlier words.
    const size_t firstPiece = ids.size();
    const qsizetype firstSpelled = spelled ? spelled->size() : 0;
    size_t start = 0;
    while (start < word.size()) {
        // No piece of the vocabulary is longer (in UTF-16 units, never fewer than its scalars).
        size_t end = std::min(word.size(), start + size_t(m_longestPiece));
        bool matched = false;
        while (end > start) {
            QString piece = fromScalarRange(word, start, end);
            if (start > 0)
                piece.prepend(m_continuation);
            if (const auto found = m_vocabulary.constFind(piece); found != m_vocabulary.constEnd()) {
                ids.push_back(*found);
                if (spelled)
                    spelled->append(piece);
                matched = true;
                break;
            }
            // Shortening one scalar at a time from the longest candidate makes the first hit the
            // longest match.
            --end;
        }
        // One gap spoils the whole word: if "un" matched but nothing fits after it, "un" is
        // removed again and the word gives a single unknown token.
        if (!matched) {
            ids.resize(firstPiece);
            if (spelled)
                spelled->resize(firstSpelled);
            unknown();
            return;
        }
        // The match holds at least one scalar, so start moves forward and the loop ends.
        start = end;
    }
}

// Nothing is cut to a length here; the ids are gathered only because appendPieces() writes them.
QStringList WordPieceTokenizer::pieces(const QString &text) const
{
    QStringList spelled;
    std::vector<int32_t> ids;
    for (const std::u32string &word : words(text))
        appendPieces(word, ids, &spelled);
    return spelled;
}

std::vector<int32_t> WordPieceTokenizer::encode(const QString &text, int maxLength) const
{
    // Two places are kept for [CLS] and [SEP]. A maxLength of 8 leaves room for 6 pieces; anything
    // below 2 is treated as 2 and leaves none.
    const size_t room = size_t(std::max(maxLength, 2) - 2);
    std::vector<int32_t> ids { m_classify };
    for (const std::u32string &word : words(text)) {
        appendPieces(word, ids, nullptr);
        // Stops once the room is filled, sparing the lookups for the rest of a long text.
        if (ids.size() - 1 >= room)
            break;
    }
    // The last word may have overshot, so the cut can fall inside it. It comes before [SEP] is
    // added, so the separator is kept; for 8 it leaves 7 ids and [SEP] is the eighth.
    ids.resize(std::min(ids.size(), room + 1));
    ids.push_back(m_separator);
    return ids;
}

} // namespace velmora
