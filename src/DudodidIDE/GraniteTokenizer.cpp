/*
 * Turns text into token ids and ids back into text, driven by a folder's tokenizer.json. The
 * constructor parses that file into one Model and throws on a setting it does not support; encode,
 * tokenText and decode then read the Model without changing it. Encoding runs in a fixed order:
 * split out raw added tokens, normalize the stretches between, split out normalized added tokens,
 * cut the rest into words, then run Unigram or BPE on each word. Decoding joins the pieces first
 * and undoes the byte alphabet or the space marker afterwards. Both directions share the byte
 * table and the marker, so a change to either affects both.
 */
#include "DudodidIDE/GraniteTokenizer.h"

#include "DudodidIDE/GraniteJson.h"
#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Must stay a single UTF-16 unit: words() compares characters with wordMarker[0] alone.
const QString wordMarker = u"\u2581"_s;

[[noreturn]] void fail(const QString &what)
{
    throw Error(u"tokenizer.json: "_s + what);
}

// GPT-2's byte-level alphabet: every byte has a printable character standing for it.
std::array<char32_t, 256> byteCharacters()
{
    // Bytes without a printable form take code points from 256 up, in byte order. Bytes 0 to 32
    // are all such, so the space (32) becomes 256 + 32 = U+0120 and a newline (10) becomes U+010A.
    // Printable bytes stay below 256, so no two bytes share a character and decode() can invert
    // the table.
    std::array<char32_t, 256> table {};
    char32_t next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        table[size_t(byte)] = printable ? char32_t(byte) : next++;
    }
    return table;
}

// With `objectRequired` false, valid JSON of another kind, such as an array, gives an empty object
// instead of an error. Failing to open or parse the file throws in both cases.
QJsonObject readObject(const QString &path, bool objectRequired)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"%1 cannot be read: %2"_s.arg(QDir(path).dirName(), file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull())
        throw Error(u"%1 is not JSON: %2"_s.arg(QFileInfo(path).fileName(), error.errorString()));
    if (!document.isObject() && objectRequired)
        throw Error(u"%1 is not a JSON object"_s.arg(QFileInfo(path).fileName()));
    return document.object();
}

// One step of the normalizer chain. `pattern` is used by `replace` alone, `content` by `replace`
// and `prepend`; the other kinds leave both empty.
struct Normalizer
{
    enum class Kind { lowercase, nfkc, nfc, replace, prepend, strip } kind;
    QString pattern;
    QString content;
};

} // namespace

// The parsed tokenizer.json. The constructor and the three read functions fill it in; from then on
// its const methods only read it and hand their results back through `out` lists or return values.
struct GraniteTokenizer::Model
{
    enum class Type { unigram, bpe } type = Type::unigram;
    QList<QString> pieces; // by id
    QHash<QString, std::int64_t> ids;
    QList<double> scores; // unigram
    QHash<QString, int> mergeRanks; // bpe: "left right"
    std::optional<std::int64_t> unknownID;
    // This default holds for Unigram. The constructor overwrites it for BPE, where a missing
    // `fuse_unk` means false.
    bool fuseUnknown = true;
    std::vector<Normalizer> normalizers;
    // Metaspace pieces: spaces become the marker, one put in front as the scheme says: of every
    // stretch of text, only of the one at the text's start, or never.
    bool metaspace = false;
    enum class Prepend { always, first, never } prepend = Prepend::never;
    // Byte-level pieces: the text split as GPT-2 splits it, each part's UTF-8 bytes spelled in
    // the byte alphabet before merging.
    bool byteLevel = false;
    bool byteLevelPrefixSpace = true;
    bool byteLevelSplit = true;
    bool ignoreMerges = false;
    bool byteLevelDecode = false;
    bool metaspaceDecode = false;

    // Tokens the text names as they stand: split out before the model sees the rest, those not
    // `normalized` from the raw text, the others from the normalized stretches between.
    struct Added
    {
        QString content;
        std::int64_t id = 0;
        bool singleWord = false; // only where no word character touches it
        bool lstrip = false; // takes the white space before it
        bool rstrip = false; // and after it
        bool normalized = false;
    };
    std::vector<Added> added;

    // A stretch of the text: an added token's id, or text for the model.
    struct Stretch
    {
        QString text;
        std::optional<std::int64_t> id;
        // Whether the stretch begins the whole text. It matters only to Prepend::first, which
        // marks that stretch and no other.
        bool atStart = false;
    };

    static bool isWordCharacter(QChar character)
    {
        return character.isLetterOrNumber() || character.isMark() || character == u'_';
    }

    // Splits `text` by the added tokens of one kind, leftmost first and the longest at a place;
    // a single-word token inside a word stays text.
    void splitAdded(const QString &text, bool normalizedKind, bool atStart, std::vector<Stretch> &out) const
    {
        // `done` and `at` move apart while plain text is scanned, and the text between them goes
        // out as one stretch when a token is accepted or the input ends. With a token "<x>" that
        // strips on both sides, "a <x> b" gives "a", the token and "b", both spaces being
        // swallowed. Empty text gives no stretch at all.
        qsizetype done = 0; // text before this has gone out
        qsizetype at = 0;
        while (at < text.size()) {
            const Added *best = nullptr;
            for (const Added &token : added) {
                // An empty content would match everywhere with length 0, and `at` would then never
                // advance.
                if (token.normalized != normalizedKind || token.content.isEmpty())
                    continue;
                if ((!best || token.content.size() > best->content.size())
                    && QStringView(text).mid(at).startsWith(token.content))
                    best = &token;
            }
            if (!best) {
                ++at;
                continue;
            }
            qsizetype start = at;
            qsizetype stop = at + best->content.size();
            if (best->singleWord
                && ((start > 0 && isWordCharacter(text[start - 1]))
                    || (stop < text.size() && isWordCharacter(text[stop])))) {
                // `done` stays where it is, so the rejected token's characters go out with the
                // text around them.
                at = stop;
                continue;
            }
            if (best->lstrip)
                while (start > done && text[start - 1].isSpace())
                    --start;
            if (best->rstrip)
                while (stop < text.size() && text[stop].isSpace())
                    ++stop;
            if (start > done)
                out.push_back({ text.mid(done, start - done), std::nullopt, atStart && done == 0 });
            // Carries the token's own content, without the white space it swallowed. `done` is
            // above 0 from here on, so no later text stretch counts as the start.
            out.push_back({ best->content, best->id, false });
            done = at = stop;
        }
        if (done < text.size())
            out.push_back({ text.mid(done), std::nullopt, atStart && done == 0 });
    }

    // Steps run in file order, each on the result of the one before. Prepending the marker and
    // then replacing " " by it turns "a b" into "▁a▁b". encode() calls this once for each stretch
    // between raw added tokens, so a prepend step acts on every such stretch that is not empty,
    // not just on the start of the text.
    QString normalize(QString text) const
    {
        for (const Normalizer &step : normalizers) {
            switch (step.kind) {
            case Normalizer::Kind::lowercase:
                text = text.toLower();
                break;
            case Normalizer::Kind::nfkc:
                text = text.normalized(QString::NormalizationForm_KC);
                break;
            case Normalizer::Kind::nfc:
                text = text.normalized(QString::NormalizationForm_C);
                break;
            case Normalizer::Kind::replace:
                text.replace(step.pattern, step.content);
                break;
            case Normalizer::Kind::prepend:
                if (!text.isEmpty())
                    text.prepend(step.content);
                break;
            case Normalizer::Kind::strip:
                text = text.trimmed();
                break;
            }
        }
        return text;
    }

    QStringList byteLevelWords(QString text) const
    {
        static const std::array<char32_t, 256> table = byteCharacters();
        // Contractions, letters, digits and other marks each with one space in front; a run of
        // white space gives its last space to the word after it.
        static const QRegularExpression split(
            uR"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"_s,
            QRegularExpression::UseUnicodePropertiesOption);
        if (text.isEmpty())
            return {};
        // Makes the first word look like one inside a sentence, so both find the same pieces: "Hi
        // you" becomes " Hi you" and splits into " Hi" and " you". Text that already starts with a
        // space gets no second one.
        if (byteLevelPrefixSpace && !text.startsWith(u' '))
            text.prepend(u' ');
        QStringList parts;
        if (byteLevelSplit) {
            for (auto match = split.globalMatch(text); match.hasNext();)
                parts.append(match.next().captured());
        } else if (!text.isEmpty()) {
            parts.append(text);
        }
        QStringList result;
        for (const QString &part : std::as_const(parts)) {
            // Spelling works on UTF-8 bytes, not characters: "é" is C3 A9 and becomes the two
            // symbols "Ã©". The cast to unsigned char is needed because a signed char would give a
            // negative index for bytes from 0x80 up.
            std::u32string spelled;
            for (const char byte : part.toUtf8())
                spelled += table[size_t(static_cast<unsigned char>(byte))];
            result.append(QString::fromUcs4(spelled.data(), qsizetype(spelled.size())));
        }
        return result;
    }

    // Words: runs that start at a marker (the marker kept with the word that follows it). `atStart`:
    // the stretch begins the whole text (no added token before it).
    QStringList words(const QString &text, bool atStart) const
    {
        if (byteLevel)
            return byteLevelWords(text);
        QString marked = text;
        if (metaspace) {
            marked.replace(u' ', wordMarker);
            // A stretch that already starts with a marker, because the text began with a space,
            // gets no second one: under `always`, "a" and " a" both become "▁a".
            const bool prependHere = prepend == Prepend::always || (prepend == Prepend::first && atStart);
            if (prependHere && !marked.startsWith(wordMarker) && !marked.isEmpty())
                marked.prepend(wordMarker);
        }
        QStringList result;
        QString current;
        for (const QChar character : std::as_const(marked)) {
            // A marker opens a new word unless it is the first character collected. "▁a▁▁b"
            // therefore gives "▁a", "▁" and "▁b". This also splits at markers a normalizer put in
            // when `metaspace` is off.
            if (character == wordMarker[0] && !current.isEmpty()) {
                result.append(current);
                current.clear();
            }
            current += character;
        }
        if (!current.isEmpty())
            result.append(current);
        return result;
    }

    // Called only when an unknown symbol really ends up in the result, so a vocabulary without an
    // unknown token still encodes any text its pieces cover.
    std::int64_t unknown() const
    {
        if (!unknownID)
            throw Error(u"tokenizer.json: text holds a character the vocabulary lacks and there is no unknown token"_s);
        return *unknownID;
    }

    // Viterbi over the pieces of one word, in scalars; an unknown scalar scores below every piece.
    void encodeUnigram(const QString &word, QList<Token> &out) const
    {
        const QList<uint> scalars = word.toUcs4();
        const qsizetype n = scalars.size();
        // Starting at 0 keeps the unknown score at -10 or below even when all piece scores are
        // positive. With a lowest score of -5, an unknown scalar costs -15.
        double lowest = 0;
        for (const double score : scores)
            lowest = std::min(lowest, score);
        const double unknownScore = lowest - 10.0;
        struct Best
        {
            double score = -std::numeric_limits<double>::infinity();
            qsizetype from = -1;
            std::int64_t id = -1; // -1: unknown scalar
        };
        // best[k] describes the best way found to cover the first k scalars: its score, where its
        // last piece starts and that piece's id. Position 0 is the root and has no predecessor,
        // which is why the check below exempts it.
        std::vector<Best> best(size_t(n) + 1);
        best[0].score = 0;
        for (qsizetype start = 0; start < n; ++start) {
            if (best[size_t(start)].from < 0 && start > 0)
                continue;
            QString piece;
            bool matchedSingle = false;
            for (qsizetype end = start + 1; end <= n; ++end) {
                const uint scalar = scalars[end - 1];
                piece += QString::fromUcs4(reinterpret_cast<const char32_t *>(&scalar), 1);
                const auto found = ids.constFind(piece);
                // The unknown token's own spelling in the text is not accepted as a piece; it is
                // covered by other pieces or by the fallback below.
                if (found == ids.cend() || *found == unknownID)
                    continue;
                if (end == start + 1)
                    matchedSingle = true;
                // Scores add up along a path. With a = -2, b = -3 and ab = -4, the word "ab"
                // reaches its end with -4 as one piece against -5 as two, so the single piece
                // wins. The strict comparison keeps the first path found on a tie, which is the
                // one whose last piece starts earliest.
                const double score = best[size_t(start)].score + scores.value(*found);
                if (score > best[size_t(end)].score)
                    best[size_t(end)] = Best { score, start, *found };
            }
            // Without a one-scalar piece here, the next position might be unreachable, and the
            // walk back from the end would have no path to follow. The fallback always covers
            // exactly one scalar; runs of them are joined later by appendFused.
            if (!matchedSingle) {
                const double score = best[size_t(start)].score + unknownScore;
                if (score > best[size_t(start) + 1].score)
                    best[size_t(start) + 1] = Best { score, start, -1 };
            }
        }
        QList<Token> reversed;
        // Follows `from` back from the end of the word, so tokens come out last first and are
        // handed on through reverse iterators. An unknown step gets the text of the unknown piece,
        // not the characters it replaced.
        for (qsizetype end = n; end > 0; end = best[size_t(end)].from) {
            const Best &step = best[size_t(end)];
            const std::int64_t id = step.id >= 0 ? step.id : unknown();
            reversed.append(Token { id, pieces.value(qsizetype(id)) });
        }
        appendFused(reversed.rbegin(), reversed.rend(), out);
    }

    // Drops an unknown token that directly follows another when fusing is on. The comparison is
    // with the last token of `out`, which encode() carries through the whole text, so a run is
    // fused across words too: ids 5, unk, unk, 7 become 5, unk, 7.
    template<typename Iterator> void appendFused(Iterator begin, Iterator end, QList<Token> &out) const
    {
        for (auto token = begin; token != end; ++token) {
            if (fuseUnknown && unknownID && token->id == *unknownID && !out.isEmpty() && out.last().id == *unknownID)
                continue;
            out.append(*token);
        }
    }

    // Merges by rank, lowest first, over the word's scalars.
    void encodeBPE(const QString &word, QList<Token> &out) const
    {
        // With merges ignored, a word found whole in the vocabulary is one token. Any other word
        // still goes through the merges below.
        if (ignoreMerges) {
            if (const auto whole = ids.constFind(word); whole != ids.cend()) {
                out.append(Token { *whole, word });
                return;
            }
        }
        // The symbols as a linked list with a queue of candidate merges, lowest rank then leftmost
        // first: each merge costs a logarithm, so a long run of repeated merges stays near linear.
        struct Symbol
        {
            QString text;
            qsizetype previous, next;
            quint32 version = 0; // bumped when the text grows; a queued pair of an older one is stale
            bool alive = true;
        };
        struct Pair
        {
            int rank;
            qsizetype left; // the left symbol's first scalar: leftmost among equal ranks
            qsizetype right;
            quint32 leftVersion, rightVersion;
            bool operator>(const Pair &other) const
            {
                return rank != other.rank ? rank > other.rank : left > other.left;
            }
        };
        std::vector<Symbol> symbols;
        const QList<uint> scalars = word.toUcs4();
        symbols.reserve(size_t(scalars.size()));
        for (qsizetype index = 0; index < scalars.size(); ++index) {
            const uint scalar = scalars[index];
            symbols.push_back(
                Symbol { QString::fromUcs4(reinterpret_cast<const char32_t *>(&scalar), 1), index - 1, index + 1 });
        }
        const auto count = qsizetype(symbols.size());
        std::priority_queue<Pair, std::vector<Pair>, std::greater<>> queue;
        QString key;
        // Queues a neighbouring pair if the merge list knows it, with the versions both symbols
        // have now. The list ends, -1 on the left and `count` on the right, are filtered out here
        // so callers need not check.
        const auto consider = [&](qsizetype left, qsizetype right) {
            if (left < 0 || right >= count)
                return;
            key = symbols[size_t(left)].text;
            key += u' ';
            key += symbols[size_t(right)].text;
            if (const auto rank = mergeRanks.constFind(key); rank != mergeRanks.cend())
                queue.push(Pair { *rank, left, right, symbols[size_t(left)].version, symbols[size_t(right)].version });
        };
        for (qsizetype index = 0; index + 1 < count; ++index)
            consider(index, index + 1);
        // Queued pairs are never removed when a neighbour changes; they are recognized as stale
        // when popped. With ranks "b c" 0, "a b" 1 and "a bc" 2, the word "abc" first merges b and
        // c, which raises b's version to 1. The queued "a b" still expects version 0 and is
        // skipped, then "a bc" gives "abc".
        while (!queue.empty()) {
            const Pair pair = queue.top();
            queue.pop();
            Symbol &left = symbols[size_t(pair.left)];
            Symbol &right = symbols[size_t(pair.right)];
            if (!left.alive || !right.alive || left.next != pair.right || left.version != pair.leftVersion
                || right.version != pair.rightVersion)
                continue;
            // The left symbol absorbs the right one and keeps its index, so symbol 0 never dies
            // and the final walk can start there. The links must be mended before the two new
            // neighbour pairs are considered, because those read `previous` and `next`.
            left.text += right.text;
            ++left.version;
            right.alive = false;
            left.next = right.next;
            if (right.next < count)
                symbols[size_t(right.next)].previous = pair.left;
            consider(left.previous, pair.left);
            consider(pair.left, left.next);
        }
        QList<Token> tokens;
        for (qsizetype index = 0; index < count; index = symbols[size_t(index)].next) {
            const QString &symbol = symbols[size_t(index)].text;
            const auto found = ids.constFind(symbol);
            // A symbol left after merging may be a lone scalar outside the vocabulary; it becomes
            // the unknown token or, if there is none, ends the encoding with an error.
            tokens.append(
                found != ids.cend() ? Token { *found, symbol } : Token { unknown(), pieces.value(unknown()) });
        }
        appendFused(tokens.begin(), tokens.end(), out);
    }
};

namespace {

// Flattens nested sequences into one list in file order. A missing or null normalizer adds no
// step. An unknown kind, or a Replace whose pattern is not a plain string, fails instead of being
// skipped, since skipping it would silently give other ids.
void readNormalizer(const QJsonValue &value, std::vector<Normalizer> &steps)
{
    if (value.isNull() || value.isUndefined())
        return;
    const QJsonObject object = value.toObject();
    const QString type = object.value(u"type"_s).toString();
    if (type == u"Sequence") {
        for (const QJsonValue &step : object.value(u"normalizers"_s).toArray())
            readNormalizer(step, steps);
    } else if (type == u"Lowercase") {
        steps.push_back({ Normalizer::Kind::lowercase, {}, {} });
    } else if (type == u"NFKC") {
        steps.push_back({ Normalizer::Kind::nfkc, {}, {} });
    } else if (type == u"NFC") {
        steps.push_back({ Normalizer::Kind::nfc, {}, {} });
    } else if (type == u"Strip") {
        steps.push_back({ Normalizer::Kind::strip, {}, {} });
    } else if (type == u"Prepend") {
        steps.push_back({ Normalizer::Kind::prepend, {}, object.value(u"prepend"_s).toString() });
    } else if (type == u"Replace" && object.value(u"pattern"_s).toObject().value(u"String"_s).isString()) {
        steps.push_back(
            { Normalizer::Kind::replace, object.value(u"pattern"_s).toObject().value(u"String"_s).toString(),
                object.value(u"content"_s).toString() });
    } else {
        fail(u"unsupported normalizer \"%1\""_s.arg(type));
    }
}

void readPreTokenizer(const QJsonValue &value, GraniteTokenizer::Model &model)
{
    if (value.isNull() || value.isUndefined())
        return;
    const QJsonObject object = value.toObject();
    const QString type = object.value(u"type"_s).toString();
    if (type == u"Sequence") {
        for (const QJsonValue &step : object.value(u"pretokenizers"_s).toArray())
            readPreTokenizer(step, model);
    } else if (type == u"Metaspace") {
        // The two exclude each other, whichever comes first in a sequence: words() takes the
        // byte-level path before it looks at `metaspace`, so the marker settings would be ignored.
        if (model.byteLevel)
            fail(u"Metaspace and ByteLevel pre-tokenizers together are not supported"_s);
        if (object.value(u"replacement"_s).toString(wordMarker) != wordMarker)
            fail(u"unsupported Metaspace replacement"_s);
        model.metaspace = true;
        const QString scheme = object.value(u"prepend_scheme"_s).toString();
        using Prepend = GraniteTokenizer::Model::Prepend;
        // Without a scheme, `add_prefix_space` decides, and its absence counts as true.
        if (scheme.isEmpty())
            model.prepend = object.value(u"add_prefix_space"_s).toBool(true) ? Prepend::always : Prepend::never;
        else if (scheme == u"first")
            model.prepend = Prepend::first;
        else if (scheme == u"never")
            model.prepend = Prepend::never;
        else if (scheme == u"always")
            model.prepend = Prepend::always;
        else
            fail(u"unsupported Metaspace prepend_scheme \"%1\""_s.arg(scheme));
    } else if (type == u"ByteLevel") {
        if (model.metaspace)
            fail(u"Metaspace and ByteLevel pre-tokenizers together are not supported"_s);
        model.byteLevel = true;
        model.byteLevelPrefixSpace = object.value(u"add_prefix_space"_s).toBool(true);
        model.byteLevelSplit = object.value(u"use_regex"_s).toBool(true);
    } else {
        fail(u"unsupported pre-tokenizer \"%1\""_s.arg(type));
    }
}

// Fuse needs no setting because decode() joins all pieces anyway. ByteFallback and Strip are
// accepted and set nothing, and Replace switches on the same marker-to-space step as Metaspace.
void readDecoder(const QJsonValue &value, GraniteTokenizer::Model &model)
{
    if (value.isNull() || value.isUndefined())
        return;
    const QJsonObject object = value.toObject();
    const QString type = object.value(u"type"_s).toString();
    if (type == u"Sequence") {
        for (const QJsonValue &step : object.value(u"decoders"_s).toArray())
            readDecoder(step, model);
    } else if (type == u"ByteLevel") {
        model.byteLevelDecode = true;
    } else if (type == u"Metaspace") {
        model.metaspaceDecode = true;
    } else if (type != u"Fuse" && type != u"ByteFallback" && type != u"Strip" && type != u"Replace") {
        fail(u"unsupported decoder \"%1\""_s.arg(type));
    } else if (type == u"Replace") {
        model.metaspaceDecode = true;
    }
}

} // namespace

GraniteTokenizer::GraniteTokenizer(const QString &directory)
{
    const QDir folder(directory);
    // The settings file must be JSON; only its tokenizer class would matter, and it is always GPT-2's.
    QJsonObject settings = readObject(folder.filePath(u"tokenizer_config.json"_s), false);
    settings.insert(u"tokenizer_class"_s, u"GPT2Tokenizer"_s);
    const QJsonObject definition = readObject(folder.filePath(u"tokenizer.json"_s), true);

    auto model = std::make_shared<Model>();
    const QJsonObject modelObject = definition.value(u"model"_s).toObject();
    const QString type = modelObject.value(u"type"_s).toString();
    const QJsonValue unknown = modelObject.value(u"unk_id"_s);
    if (type == u"Unigram") {
        model->type = Model::Type::unigram;
        for (const QJsonValue &entry : modelObject.value(u"vocab"_s).toArray()) {
            const QJsonArray pair = entry.toArray();
            if (pair.size() != 2 || !pair[0].isString() || !pair[1].isDouble())
                fail(u"a Unigram vocabulary entry is not [piece, score]"_s);
            // A Unigram id is the entry's place in the list, so the size must be read before the
            // piece is appended. If a piece appears twice, the later id is the one encoding finds.
            model->ids.insert(pair[0].toString(), model->pieces.size());
            model->pieces.append(pair[0].toString());
            model->scores.append(pair[1].toDouble());
        }
        if (!unknown.isNull() && !unknown.isUndefined()) {
            model->unknownID = granite_json::integer<std::int64_t>(unknown);
            if (!model->unknownID || *model->unknownID < 0 || *model->unknownID >= model->pieces.size())
                fail(u"unk_id lies outside the vocabulary"_s);
        }
    } else if (type == u"BPE" || (type.isEmpty() && modelObject.contains(u"merges"_s))) {
        model->type = Model::Type::bpe;
        const QJsonObject vocabulary = modelObject.value(u"vocab"_s).toObject();
        for (auto entry = vocabulary.begin(); entry != vocabulary.end(); ++entry) {
            const std::optional<std::int64_t> id = granite_json::integer<std::int64_t>(entry.value());
            // The limit bounds the resize below, since a single entry with a huge id would
            // otherwise allocate that many strings.
            if (!id || *id < 0 || *id > 10'000'000)
                fail(u"a BPE vocabulary id is not a small non-negative integer"_s);
            // Ids come in the order of the object's keys, not in numeric order, and may have gaps.
            // The list grows as needed, and ids nobody claims keep an empty piece.
            if (model->pieces.size() <= *id)
                model->pieces.resize(qsizetype(*id) + 1);
            model->pieces[qsizetype(*id)] = entry.key();
            model->ids.insert(entry.key(), *id);
        }
        // The place in the list is the rank: the first merge has rank 0 and wins over all others.
        int rank = 0;
        for (const QJsonValue &merge : modelObject.value(u"merges"_s).toArray()) {
            const QString text = merge.isArray()
                ? merge.toArray().at(0).toString() + u' ' + merge.toArray().at(1).toString()
                : merge.toString();
            // Exactly one space keeps the key unambiguous, because encodeBPE builds its lookup key
            // as left, space, right.
            if (text.count(u' ') != 1)
                fail(u"a BPE merge is not two pieces"_s);
            model->mergeRanks.insert(text, rank++);
        }
        model->fuseUnknown = modelObject.value(u"fuse_unk"_s).toBool(false);
        model->ignoreMerges = modelObject.value(u"ignore_merges"_s).toBool(false);
        const QJsonValue unknownToken = modelObject.value(u"unk_token"_s);
        if (unknownToken.isString()) {
            const auto found = model->ids.constFind(unknownToken.toString());
            if (found == model->ids.cend())
                fail(u"unk_token is not in the vocabulary"_s);
            model->unknownID = *found;
        }
    } else {
        fail(u"unsupported model \"%1\""_s.arg(type));
    }
    // Added tokens come after the vocabulary so that their content replaces whatever piece held
    // the same id. They are not entered in `ids`: the text reaches them through splitAdded, not
    // through the models.
    for (const QJsonValue &added : definition.value(u"added_tokens"_s).toArray()) {
        const QJsonObject token = added.toObject();
        const std::optional<std::int64_t> id = granite_json::integer<std::int64_t>(token.value(u"id"_s));
        if (!id || *id < 0 || *id > 10'000'000 || !token.value(u"content"_s).isString())
            fail(u"an added token lacks its id or content"_s);
        if (model->pieces.size() <= *id)
            model->pieces.resize(qsizetype(*id) + 1);
        const QString content = token.value(u"content"_s).toString();
        model->pieces[qsizetype(*id)] = content;
        // When `normalized` is missing it is the opposite of `special`, so a special token is
        // matched in the raw text, before lowercasing or other steps can alter it.
        model->added.push_back({ content, *id, token.value(u"single_word"_s).toBool(false),
            token.value(u"lstrip"_s).toBool(false), token.value(u"rstrip"_s).toBool(false),
            token.value(u"normalized"_s).toBool(!token.value(u"special"_s).toBool(false)) });
    }
    readNormalizer(definition.value(u"normalizer"_s), model->normalizers);
    readPreTokenizer(definition.value(u"pre_tokenizer"_s), *model);
    readDecoder(definition.value(u"decoder"_s), *model);
    m_model = std::move(model);
}

QList<GraniteTokenizer::Token> GraniteTokenizer::encode(const QString &text) const
{
    // Added tokens out of the raw text, then out of each normalized stretch between them; what is
    // left goes through the pieces and the model stretch by stretch.
    std::vector<Model::Stretch> raw;
    m_model->splitAdded(text, false, true, raw);
    std::vector<Model::Stretch> stretches;
    for (const Model::Stretch &stretch : raw) {
        // Tokens found in the raw pass go through untouched. Only text is normalized and searched
        // again, keeping its `atStart` flag so that a stretch after a leading token is not taken
        // for the start of the text.
        if (stretch.id)
            stretches.push_back(stretch);
        else
            m_model->splitAdded(m_model->normalize(stretch.text), true, stretch.atStart, stretches);
    }
    QList<Token> tokens;
    for (const Model::Stretch &stretch : stretches) {
        if (stretch.id) {
            tokens.append(Token { *stretch.id, stretch.text });
            continue;
        }
        for (const QString &word : m_model->words(stretch.text, stretch.atStart)) {
            if (m_model->type == Model::Type::unigram)
                m_model->encodeUnigram(word, tokens);
            else
                m_model->encodeBPE(word, tokens);
        }
    }
    return tokens;
}

// An id outside the list gives nullopt, while a gap inside it gives an empty string.
std::optional<QString> GraniteTokenizer::tokenText(std::int64_t id) const
{
    if (id < 0 || id >= m_model->pieces.size())
        return std::nullopt;
    return m_model->pieces[qsizetype(id)];
}

QString GraniteTokenizer::decode(const QList<std::int64_t> &ids) const
{
    // Ids outside the vocabulary add nothing. The pieces must be joined before bytes are turned
    // into text, because one character may be spread over tokens: "Ã" and "©" are only together
    // the bytes C3 A9 of "é".
    QString joined;
    for (const std::int64_t id : ids)
        joined += tokenText(id).value_or(QString());
    if (m_model->byteLevelDecode) {
        static const std::array<char32_t, 256> table = byteCharacters();
        static const std::map<char32_t, char> reverse = [] {
            std::map<char32_t, char> map;
            for (int byte = 0; byte < 256; ++byte)
                map.emplace(table[size_t(byte)], char(byte));
            return map;
        }();
        QByteArray bytes;
        for (const char32_t scalar : joined.toUcs4()) {
            const auto found = reverse.find(scalar);
            // Characters outside the byte alphabet, such as a plain space in an added token's
            // content, keep their own UTF-8 bytes.
            if (found != reverse.end())
                bytes.append(found->second);
            else
                bytes.append(QString::fromUcs4(&scalar, 1).toUtf8());
        }
        return QString::fromUtf8(bytes);
    }
    if (m_model->metaspaceDecode) {
        joined.replace(wordMarker, u" "_s);
        // The marker put in front of the text is no space of its own.
        if (m_model->prepend != Model::Prepend::never && joined.startsWith(u' ') && ids.size() > 1)
            joined.remove(0, 1);
    }
    return joined;
}

} // namespace velmora
