/*
 * Checks a tokenizer's ids, piece texts, decoding and load errors by writing a tokenizer.json and
 * a tokenizer_config.json to a temporary folder and building a GraniteTokenizer from it. Expected
 * ids come from three places: the sentencepiece command-line tools run on a freshly trained model,
 * a plain merge loop written here, and tables worked out by hand. In the sentencepiece tests the
 * model is trained first, its pieces are then rewritten as tokenizer.json, and the encoder last
 * runs the same model under the same name. Piece order matters throughout, because a piece's
 * position in a list is its id.
 */
#include "DudodidIDE/GraniteTokenizer.h"
#include "Platform/Async/Errors.h"

#include "support/RequiredPeers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// One sentence per line, as the trainer reads its input. The text opens right after the bracket,
// so there is no empty first line. It has to offer enough distinct pieces for the vocabulary size
// that train() asks for.
const char *corpus = R"(the quick brown fox jumps over the lazy dog
we met on tuesday to talk about the quarterly plan and the budget
please send the notes to everyone after the meeting
the team agreed to ship the release next week
can you share the slides from the product review
our customers asked for faster exports and better search
let us schedule a follow up call with the design team
the budget for the next quarter is still under review
she will present the roadmap at the town hall meeting
thanks everyone for joining the call today
)";

// Shared by the unigram and BPE comparisons. They cover words of the corpus, words it lacks but
// can spell from its letters, and characters it never contains (the accented letter and the two
// ideographs), which must come out as the unknown token.
const QStringList samples { u"the quick brown fox"_s, u"we will ship the roadmap next quarter"_s,
    u"zebra quixotic xylophone"_s, u"caf\u00e9 meeting \u65e5\u672c"_s, u"thanks"_s, u"a"_s };

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder and the names used in one cannot clash with those in another.
class GraniteTokenizerTest : public ::testing::Test
{
protected:
    // findExecutable gives an empty string when a tool is not on the path. The tests that need the
    // tools check both strings before training anything; the others run without them.
    void SetUp() override
    {
        m_spmTrain = QStandardPaths::findExecutable(u"spm_train"_s);
        m_spmEncode = QStandardPaths::findExecutable(u"spm_encode"_s);
    }

    // Writes both files and returns the folder's path, ready for the tokenizer's constructor. The
    // settings are raw bytes rather than a JSON object so that a test can pass malformed text. A
    // name used twice in one test overwrites the earlier files.
    QString folder(const QString &name, const QJsonObject &definition, const QByteArray &settings = "{}")
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        QFile json(path + u"/tokenizer.json"_s);
        EXPECT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(QJsonDocument(definition).toJson());
        QFile config(path + u"/tokenizer_config.json"_s);
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(settings);
        // The two local QFile objects are closed, and so flushed, as the function returns, before
        // the caller can open the folder.
        return path;
    }

    // Trains a tiny model with a fixed seed; its pieces and scores by id. `name` (else the type)
    // names its files.
    std::vector<std::pair<QString, double>> train(
        const QString &type, const QString &name = {}, const QStringList &extra = {})
    {
        // The prefix names the .model and .vocab files, and oracle() must be given the same one.
        // With the name "symbols" and the type "unigram", the files are symbols.model and
        // symbols.vocab, which leaves a plain unigram model alone.
        const QString prefix = name.isEmpty() ? type : name;
        QFile input(m_dir.filePath(u"corpus.txt"_s));
        EXPECT_TRUE(input.open(QIODevice::WriteOnly));
        input.write(corpus);
        // Closing flushes the buffered text; the trainer is another process and would otherwise
        // read a file that is still short or empty.
        input.close();
        QProcess trainer;
        // The identity normalization keeps the trainer from altering the text, which matches the
        // definitions compared with it: they have no normalizer. The seed and the single thread
        // keep the pieces the same from run to run.
        trainer.start(m_spmTrain,
            QStringList { u"--input="_s + input.fileName(), u"--model_prefix="_s + m_dir.filePath(prefix),
                u"--vocab_size=90"_s, u"--model_type="_s + type, u"--random_seed=7"_s, u"--num_threads=1"_s,
                u"--normalization_rule_name=identity"_s, u"--minloglevel=2"_s }
                + extra);
        // EXPECT is used here and in the other helpers because a fatal ASSERT needs a function
        // returning void. A trainer that cannot start also makes the wait return false.
        EXPECT_TRUE(trainer.waitForFinished(60000));
        EXPECT_EQ(trainer.exitCode(), 0) << trainer.readAllStandardError().toStdString();
        QFile vocabulary(m_dir.filePath(prefix + u".vocab"_s));
        EXPECT_TRUE(vocabulary.open(QIODevice::ReadOnly));
        std::vector<std::pair<QString, double>> pieces;
        // Each line holds a piece, a tab and its score, and the line's position is the piece's id.
        // The final newline leaves one empty field at the end, which the size check drops.
        for (const QByteArray &line : vocabulary.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2)
                pieces.emplace_back(QString::fromUtf8(fields[0]), fields[1].toDouble());
        }
        return pieces;
    }

    // The ids sentencepiece itself gives for one line of text. The first argument is the prefix
    // used in train(), which is the model type only when no other name was passed.
    std::vector<std::int64_t> oracle(const QString &type, const QString &text) const
    {
        QProcess encoder;
        encoder.start(m_spmEncode, { u"--model="_s + m_dir.filePath(type + u".model"_s), u"--output_format=id"_s });
        encoder.write(text.toUtf8() + "\n");
        // Sends end of input once the text is written. Without it the encoder would go on waiting
        // for lines and the wait below would run into its timeout.
        encoder.closeWriteChannel();
        EXPECT_TRUE(encoder.waitForFinished(30000));
        std::vector<std::int64_t> ids;
        // The output is one line of ids parted by spaces; trimming takes off the newline, which
        // would otherwise stick to the last number.
        for (const QByteArray &id : encoder.readAllStandardOutput().trimmed().split(' '))
            ids.push_back(id.toLongLong());
        return ids;
    }

    // Drops the texts and keeps the order, so that tokens compare directly with oracle() and with
    // the written-out lists.
    static std::vector<std::int64_t> ids(const QList<GraniteTokenizer::Token> &tokens)
    {
        std::vector<std::int64_t> result;
        for (const GraniteTokenizer::Token &token : tokens)
            result.push_back(token.id);
        return result;
    }

    // One object serves as both pre-tokenizer and decoder. Spaces become U+2581, and the scheme
    // decides where an extra one is put in front: "always" marks the start of the text, while
    // "first" marks only a stretch that opens it, not one that follows an added token.
    static QJsonObject metaspace(const QString &scheme = u"always"_s)
    {
        return QJsonObject { { u"type"_s, u"Metaspace"_s }, { u"replacement"_s, u"\u2581"_s },
            { u"prepend_scheme"_s, scheme }, { u"split"_s, true } };
    }

    // Removed with everything in it when the fixture is destroyed, after the test's own tokenizers
    // are gone.
    QTemporaryDir m_dir;
    QString m_spmTrain;
    QString m_spmEncode;
};

TEST_F(GraniteTokenizerTest, UnigramEncodesAsSentencePieceDoes)
{
    if (m_spmTrain.isEmpty() || m_spmEncode.isEmpty())
        VELMORA_SKIP_OR_FAIL("sentencepiece (spm_train, spm_encode) is not installed");
    QJsonArray vocabulary;
    // A Unigram vocabulary is an array of piece and score pairs, so appending in file order keeps
    // the trainer's ids. The trainer puts its unknown piece at 0 by default, which is why unk_id
    // is 0 below.
    for (const auto &[piece, score] : train(u"unigram"_s))
        vocabulary.append(QJsonArray { piece, score });
    const GraniteTokenizer tokenizer(folder(u"unigram"_s,
        QJsonObject {
            { u"model"_s, QJsonObject { { u"type"_s, u"Unigram"_s }, { u"unk_id"_s, 0 }, { u"vocab"_s, vocabulary } } },
            { u"pre_tokenizer"_s, metaspace() }, { u"decoder"_s, metaspace() } }));
    for (const QString &sample : samples) {
        const QList<GraniteTokenizer::Token> tokens = tokenizer.encode(sample);
        EXPECT_EQ(ids(tokens), oracle(u"unigram"_s, sample)) << sample.toStdString();
        // Fatal, since the next line calls first(), which must not be used on an empty list.
        ASSERT_FALSE(tokens.isEmpty());
        EXPECT_TRUE(tokens.first().text.startsWith(u"\u2581"_s) || tokens.first().text == u"<unk>"_s);
    }
    QList<std::int64_t> quick;
    for (const GraniteTokenizer::Token &token : tokenizer.encode(u"the quick brown fox"_s))
        quick.append(token.id);
    // The marker put before "the" must not come back as a leading space.
    EXPECT_EQ(tokenizer.decode(quick), u"the quick brown fox"_s);
}

TEST_F(GraniteTokenizerTest, BPEEncodesAsSentencePieceDoes)
{
    if (m_spmTrain.isEmpty() || m_spmEncode.isEmpty())
        VELMORA_SKIP_OR_FAIL("sentencepiece (spm_train, spm_encode) is not installed");
    const std::vector<std::pair<QString, double>> pieces = train(u"bpe"_s);
    QJsonObject vocabulary;
    QHash<QString, int> idOf;
    // BPE vocabularies map a piece to its id instead of listing scores, so the position is written
    // out. The hash is a second copy for the quick lookups below.
    for (size_t id = 0; id < pieces.size(); ++id) {
        vocabulary.insert(pieces[id].first, int(id));
        idOf.insert(pieces[id].first, int(id));
    }
    // Merges as a converter derives them: every split of a piece into two known pieces, ranked
    // by the merged piece's id.
    std::vector<std::tuple<int, int, int, QString>> merges;
    for (size_t id = 0; id < pieces.size(); ++id) {
        // Cutting by whole code points keeps a cut from falling inside a surrogate pair. For "the"
        // the cuts give "t" + "he" and "th" + "e", and a split is kept only when both halves are
        // pieces themselves.
        const QList<uint> scalars = pieces[id].first.toUcs4();
        for (qsizetype cut = 1; cut < scalars.size(); ++cut) {
            const QString left = QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), cut);
            const QString right = QString::fromUcs4(
                reinterpret_cast<const char32_t *>(scalars.constData() + cut), scalars.size() - cut);
            if (idOf.contains(left) && idOf.contains(right))
                merges.emplace_back(int(id), idOf[left], idOf[right], left + u' ' + right);
        }
    }
    // The entries are already in order of the merged id; sorting settles the order among splits of
    // the same piece, by the left id and then the right. The position in the resulting list is the
    // merge's rank, so pieces learned earlier merge first.
    std::sort(merges.begin(), merges.end());
    QJsonArray mergeList;
    for (const auto &merge : merges)
        mergeList.append(std::get<3>(merge));
    // fuse_unk turns a run of unknown characters into one token, as sentencepiece reports it. The
    // two ideographs that end the fourth sample therefore count as a single id.
    const GraniteTokenizer tokenizer(folder(u"bpe"_s,
        QJsonObject { { u"model"_s,
                          QJsonObject { { u"type"_s, u"BPE"_s }, { u"vocab"_s, vocabulary }, { u"merges"_s, mergeList },
                              { u"unk_token"_s, u"<unk>"_s }, { u"fuse_unk"_s, true } } },
            { u"pre_tokenizer"_s, metaspace() }, { u"decoder"_s, metaspace() } }));
    for (const QString &sample : samples)
        EXPECT_EQ(ids(tokenizer.encode(sample)), oracle(u"bpe"_s, sample)) << sample.toStdString();
}

// The pair-by-pair merge the tokenizer's queue must agree with: each round merges the leftmost
// pair of the lowest rank over the whole word.
std::vector<std::int64_t> mergedByRescanning(
    const QString &word, const QHash<QString, int> &ranks, const QHash<QString, int> &vocabulary)
{
    // One symbol per UTF-16 unit, which is enough for the plain letters this is called with; a
    // character outside the basic plane would be split in two.
    QStringList symbols;
    for (const QChar character : word)
        symbols.append(QString(character));
    for (;;) {
        // The largest int stands both for "nothing found yet" and for a pair that has no rank, so
        // the strict comparison below never picks an unranked pair.
        int best = std::numeric_limits<int>::max();
        qsizetype at = -1;
        for (qsizetype index = 0; index + 1 < symbols.size(); ++index) {
            const int rank = ranks.value(symbols[index] + u' ' + symbols[index + 1], std::numeric_limits<int>::max());
            // Being strict, it also keeps the leftmost of equal ranks. With the merges of the test
            // below, "aaaa" becomes "aa a a" (rank 0), then "aa aa", since "a a" (0) beats "aa a"
            // (2), and then "aaaa" (rank 4).
            if (rank < best) {
                best = rank;
                at = index;
            }
        }
        // No adjacent pair has a rank any more. Each earlier round removed one symbol, so the loop
        // must end.
        if (at < 0)
            break;
        symbols[at] += symbols[at + 1];
        symbols.removeAt(at + 1);
    }
    std::vector<std::int64_t> result;
    // A symbol outside the vocabulary becomes 0, the id the caller gives to its unknown token.
    for (const QString &symbol : std::as_const(symbols))
        result.push_back(vocabulary.value(symbol, 0));
    return result;
}

// Compares the tokenizer with mergedByRescanning() on the same ranks and ids. No pre-tokenizer is
// set, so each word reaches the model as it stands, without a marker.
TEST_F(GraniteTokenizerTest, BPEMergesAgreeWithMergingPairByPairOnEveryShortWord)
{
    // Runs of one letter merge in overlapping ways; mixed pairs compete with them by rank.
    const QStringList merges { u"a a"_s, u"b a"_s, u"aa a"_s, u"a b"_s, u"aa aa"_s, u"ab a"_s, u"b b"_s, u"ba aa"_s,
        u"c a"_s, u"aaa a"_s, u"bb b"_s, u"ca b"_s };
    QHash<QString, int> ranks;
    QHash<QString, int> vocabulary { { u"<unk>"_s, 0 }, { u"a"_s, 1 }, { u"b"_s, 2 }, { u"c"_s, 3 } };
    QJsonArray mergeList;
    for (const QString &merge : merges) {
        // The size is read before the insertion, so ranks run from 0 in list order.
        ranks.insert(merge, int(ranks.size()));
        mergeList.append(merge);
        const QString merged = QString(merge).remove(u' ');
        // Two merges can build the same piece: "aa aa" and "aaa a" both give "aaaa". The piece
        // keeps its first id, 8, and no number is left out.
        if (!vocabulary.contains(merged))
            vocabulary.insert(merged, int(vocabulary.size()));
    }
    QJsonObject vocabularyObject;
    for (auto piece = vocabulary.cbegin(); piece != vocabulary.cend(); ++piece)
        vocabularyObject.insert(piece.key(), piece.value());
    const GraniteTokenizer tokenizer(folder(u"runs"_s,
        QJsonObject { { u"model"_s,
            QJsonObject { { u"type"_s, u"BPE"_s }, { u"vocab"_s, vocabularyObject }, { u"merges"_s, mergeList },
                { u"unk_token"_s, u"<unk>"_s } } } }));

    // Every word of up to seven letters over a, b and c, then a few long runs.
    QStringList words { u""_s };
    // Each pass adds one letter to the words of the previous length, which lie between begin and
    // end. The end is fixed first because the list grows during the pass. With the empty seed this
    // gives 1 + 3 + 9 + ... + 2187 = 3280 entries.
    for (qsizetype begin = 0, length = 0; length < 7; ++length) {
        const qsizetype end = words.size();
        for (qsizetype index = begin; index < end; ++index)
            for (const QChar letter : u"abc"_s)
                words.append(words[index] + letter);
        begin = end;
    }
    // Fatal, so that a basic failure to merge stops here instead of being reported for thousands
    // of words.
    ASSERT_EQ(ids(tokenizer.encode(u"aaaa"_s)), std::vector<std::int64_t> { vocabulary.value(u"aaaa"_s) });
    words << QString(40, u'a') << QString(33, u'a') + u'b' << u"ba"_s.repeated(21) << u"caab"_s.repeated(9);
    for (const QString &word : std::as_const(words)) {
        // Skips the seed of the word list, which is not a word itself.
        if (word.isEmpty())
            continue;
        EXPECT_EQ(ids(tokenizer.encode(word)), mergedByRescanning(word, ranks, vocabulary)) << word.toStdString();
    }
}

// A model's own symbols (sentencepiece's user-defined pieces, listed as added tokens) come out of
// the text wherever it names them, even inside a word; the stretch after one gets no marker of
// its own under the "first" scheme, as the trainer's encoder has it.
TEST_F(GraniteTokenizerTest, AddedTokensSplitOutAsSentencePieceDoes)
{
    if (m_spmTrain.isEmpty() || m_spmEncode.isEmpty())
        VELMORA_SKIP_OR_FAIL("sentencepiece (spm_train, spm_encode) is not installed");
    // One symbol is the beginning of another ("[name]" and "[name]s"), so the samples also show
    // which of the two is taken where both fit.
    const std::vector<std::pair<QString, double>> pieces
        = train(u"unigram"_s, u"symbols"_s, { u"--user_defined_symbols=[name],<sep>,[name]s"_s });
    QJsonArray vocabulary;
    QJsonArray added;
    for (size_t id = 0; id < pieces.size(); ++id) {
        vocabulary.append(QJsonArray { pieces[id].first, pieces[id].second });
        // The symbols stay in the model's vocabulary and are listed again as added tokens under
        // the same id; otherwise the ids could not agree with the encoder's.
        if (QStringList { u"[name]"_s, u"<sep>"_s, u"[name]s"_s }.contains(pieces[id].first))
            added.append(QJsonObject { { u"id"_s, int(id) }, { u"content"_s, pieces[id].first },
                { u"single_word"_s, false }, { u"lstrip"_s, false }, { u"rstrip"_s, false }, { u"normalized"_s, false },
                { u"special"_s, false } });
    }
    // All three symbols must have come through training as whole pieces, or the comparison would
    // not test them.
    ASSERT_EQ(added.size(), 3);
    // Among the samples, "plan [name" holds an unfinished symbol, which has to be encoded as
    // ordinary text.
    const GraniteTokenizer tokenizer(folder(u"symbols"_s,
        QJsonObject {
            { u"model"_s, QJsonObject { { u"type"_s, u"Unigram"_s }, { u"unk_id"_s, 0 }, { u"vocab"_s, vocabulary } } },
            { u"added_tokens"_s, added }, { u"pre_tokenizer"_s, metaspace(u"first"_s) },
            { u"decoder"_s, metaspace(u"first"_s) } }));
    // (The trainer's encoder puts its marker before a symbol that opens the text and folds runs of
    // spaces; the tokenizer.json form does neither, so those cases are below.)
    for (const QString &sample : { u"thanks [name]"_s, u"the<sep>plan"_s, u"send it to [name]s team"_s,
             u"we met [name] and [name] <sep> ok"_s, u"plan [name"_s, u"a[name]b"_s })
        EXPECT_EQ(ids(tokenizer.encode(sample)), oracle(u"symbols"_s, sample)) << sample.toStdString();
}

// Added tokens as tokenizer.json has them beyond what sentencepiece does: raw ones before the
// normalizer, normalized ones after it, single words, white space taken on either side.
TEST_F(GraniteTokenizerTest, AddedTokensKeepTheirRules)
{
    // Ids 0 to 6 follow the order here. All scores are equal, so the split with the fewest pieces
    // wins: a marked "a" costs -1 as one piece (id 2) but -2 as marker and letter (1, 4).
    QJsonArray vocabulary;
    for (const QString &piece : { u"<unk>"_s, u"\u2581"_s, u"\u2581a"_s, u"\u2581b"_s, u"a"_s, u"b"_s, u"x"_s })
        vocabulary.append(QJsonArray { piece, -1.0 });
    // Ties "normalized" to the opposite of "special": the special tokens are looked for in the raw
    // text and the others in the lower-cased text.
    const auto token = [](int id, const QString &content, bool special, bool singleWord = false, bool lstrip = false,
                           bool rstrip = false) {
        return QJsonObject { { u"id"_s, id }, { u"content"_s, content }, { u"single_word"_s, singleWord },
            { u"lstrip"_s, lstrip }, { u"rstrip"_s, rstrip }, { u"normalized"_s, !special },
            { u"special"_s, special } };
    };
    // The ids go on from the vocabulary's last one, 6. Of these tokens, only the mask takes white
    // space on both sides and only "ab" must stand as a word of its own.
    const QJsonArray added { token(7, u"<S>"_s, true), token(8, u"<mask>"_s, true, false, true, true),
        token(9, u"ab"_s, false, true), token(10, u"<S><S>"_s, true) };
    const GraniteTokenizer tokenizer(folder(u"rules"_s,
        QJsonObject {
            { u"model"_s, QJsonObject { { u"type"_s, u"Unigram"_s }, { u"unk_id"_s, 0 }, { u"vocab"_s, vocabulary } } },
            { u"added_tokens"_s, added }, { u"normalizer"_s, QJsonObject { { u"type"_s, u"Lowercase"_s } } },
            { u"pre_tokenizer"_s, metaspace(u"first"_s) } }));
    // In "a<s>" the three unknown characters are fused into a single 0. In "xab" there is no
    // marked "x" piece, so the marker stands alone as 1. After the mask, "b" is 5 and not 3,
    // because its space went with the mask and "first" adds no marker there.
    const std::vector<std::pair<QString, std::vector<std::int64_t>>> cases {
        { u"a <S> b"_s, { 2, 1, 7, 3 } }, // the space before stays the model's, the one after starts a word
        { u"<S>a"_s, { 7, 4 } }, // no marker after a token that opens the text, under "first"
        { u"a<s>"_s, { 2, 0 } }, // a raw token is matched before lower-casing, never after
        { u"<S><S>b"_s, { 10, 5 } }, // the longest token at a place
        { u"a  <mask>  b"_s, { 2, 8, 5 } }, // its white space on both sides goes with it
        { u"AB b"_s, { 9, 3 } }, // a normalized token matches the lower-cased text
        { u"xab"_s, { 1, 6, 4, 5 } }, // a single-word token inside a word is text
        { u"x ab"_s, { 1, 6, 1, 9 } },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ids(tokenizer.encode(text)), expected) << text.toStdString();
    EXPECT_EQ(tokenizer.tokenText(8), u"<mask>"_s);
}

// The settings file here is a JSON array rather than an object, and loading must still succeed.
TEST_F(GraniteTokenizerTest, ByteLevelDecodeKeepsASingleTokensLeadingSpace)
{
    // "Ġ" stands for the space byte, "Ã©" for the two bytes of "é".
    const GraniteTokenizer tokenizer(folder(u"bytes"_s,
        QJsonObject { { u"model"_s,
                          QJsonObject { { u"type"_s, u"BPE"_s },
                              { u"vocab"_s,
                                  QJsonObject { { u"<blank>"_s, 0 }, { u"\u0120hello"_s, 1 }, { u"\u0120caf"_s, 2 },
                                      { u"\u00c3\u00a9"_s, 3 } } },
                              { u"merges"_s, QJsonArray {} } } },
            { u"pre_tokenizer"_s, QJsonObject { { u"type"_s, u"ByteLevel"_s } } },
            { u"decoder"_s, QJsonObject { { u"type"_s, u"ByteLevel"_s } } } },
        "[1, 2]"));
    // The space is kept even at the start of the text, unlike the marker of the Metaspace decoder.
    EXPECT_EQ(tokenizer.decode({ 1 }), u" hello"_s);
    EXPECT_EQ(tokenizer.decode({ 1, 2, 3 }), u" hello caf\u00e9"_s);
    // An id that is not in the vocabulary adds nothing to the text.
    EXPECT_EQ(tokenizer.decode({ 99 }), QString());
    // tokenText() gives the piece as it is spelled in the vocabulary, not the decoded bytes.
    EXPECT_EQ(tokenizer.tokenText(2), u"\u0120caf"_s);
}

TEST_F(GraniteTokenizerTest, ByteLevelEncodesWithGPT2SplitsAndMerges)
{
    // Ids 0-255 spell the bytes in order ("\u0120" is the space byte, "\u00c3\u00a9" the bytes of "é");
    // the merges follow from 256 on.
    QJsonObject vocabulary;
    // Bytes without a visible character take the next free scalar from 256 up. Bytes 0 to 32 are
    // the first 33 of them, so the space (32) gets 256 + 32 = 288, which is U+0120.
    char32_t next = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        const char32_t scalar = printable ? char32_t(byte) : next++;
        vocabulary.insert(QString::fromUcs4(&scalar, 1), byte);
    }
    const QStringList merges { u"\u0120 t"_s, u"h e"_s, u"\u0120t he"_s, u"\u0120 c"_s, u"a f"_s, u"\u0120c af"_s,
        u"\u00c3 \u00a9"_s, u"' s"_s, u"1 2"_s };
    QJsonArray mergeList;
    for (const QString &merge : merges) {
        const QString merged = QString(merge).remove(u' ');
        // The list's size is read before the merge is appended, so each merged piece gets 256 plus
        // its rank: "he" is 257 and "12", the last, is 264.
        if (!vocabulary.contains(merged))
            vocabulary.insert(merged, 256 + int(mergeList.size()));
        mergeList.append(merge);
    }
    // Captures the vocabulary by reference, so each call writes it as it stands at that moment.
    // Each call needs its own folder name.
    const auto tokenizer = [&](const QString &name, bool prefixSpace, bool ignoreMerges = false) {
        return GraniteTokenizer(folder(name,
            QJsonObject { { u"model"_s,
                              QJsonObject { { u"type"_s, u"BPE"_s }, { u"vocab"_s, vocabulary },
                                  { u"merges"_s, mergeList }, { u"ignore_merges"_s, ignoreMerges } } },
                { u"pre_tokenizer"_s,
                    QJsonObject { { u"type"_s, u"ByteLevel"_s }, { u"add_prefix_space"_s, prefixSpace },
                        { u"trim_offsets"_s, true }, { u"use_regex"_s, true } } },
                { u"decoder"_s, QJsonObject { { u"type"_s, u"ByteLevel"_s } } } }));
    };
    const GraniteTokenizer prefixed = tokenizer(u"prefixed"_s, true);
    const GraniteTokenizer bare = tokenizer(u"bare"_s, false);
    const GraniteTokenizer whole = tokenizer(u"whole"_s, false, true);
    // Has to come after the "whole" tokenizer is built and before the next one. With ignore_merges
    // a word found whole is taken at once, giving 300; the earlier tokenizer lacks the piece and
    // merges its letters to 257, 108, 108, 111.
    vocabulary.insert(u"hello"_s, 300);
    const GraniteTokenizer wholeWords = tokenizer(u"wholewords"_s, false, true);

    // "the cat's" is split into " the", " cat" and "'s". The first merges fully to 258, the second
    // stops at 259, 97, 116 since no merge joins " c" with "at", and the last is 263. Without the
    // prefix space, "the" can only reach 116, 257.
    const std::vector<std::tuple<const GraniteTokenizer *, QString, std::vector<std::int64_t>>> cases {
        { &prefixed, u"the"_s, { 258 } },
        { &prefixed, u" the"_s, { 258 } }, // a leading space is not doubled
        { &prefixed, u"the cat's"_s, { 258, 259, 97, 116, 263 } },
        { &prefixed, u"caf\u00e9"_s, { 261, 262 } },
        { &prefixed, u"a  b"_s, { 32, 97, 32, 32, 98 } }, // a run of spaces gives its last to the word after it
        { &prefixed, u"12 apples!?"_s, { 32, 264, 32, 97, 112, 112, 108, 101, 115, 33, 63 } },
        { &prefixed, u"hi\n"_s, { 32, 104, 105, 10 } },
        { &prefixed, u"\U0001F600"_s, { 32, 240, 159, 152, 128 } },
        { &prefixed, QString(), {} },
        { &bare, u"the"_s, { 116, 257 } },
        { &bare, u"it's"_s, { 105, 116, 263 } },
        { &whole, u"hello"_s, { 257, 108, 108, 111 } },
        { &wholeWords, u"hello"_s, { 300 } },
    };
    for (const auto &[encoder, text, expected] : cases)
        EXPECT_EQ(ids(encoder->encode(text)), expected) << text.toStdString();

    // Decoding gives the text back, with the space put in front.
    for (const QString &text : { u"the cat's caf\u00e9"_s, u"12 apples!?\n"_s, u"\U0001F600 a  b"_s }) {
        QList<std::int64_t> tokenIDs;
        for (const GraniteTokenizer::Token &token : prefixed.encode(text))
            tokenIDs.append(token.id);
        // Holds because none of these texts starts with a space; one that did would get no second
        // space.
        EXPECT_EQ(prefixed.decode(tokenIDs), u' ' + text);
    }
}

TEST_F(GraniteTokenizerTest, UnknownComponentsAndBadFilesAreLoadErrors)
{
    // Gives the error's message, or an empty string when loading succeeds, so a definition
    // accepted by mistake shows up as a failed comparison. The static counter gives each attempt a
    // folder of its own.
    const auto message = [&](const QJsonObject &definition, const QByteArray &settings = "{}") {
        static int count = 0;
        try {
            GraniteTokenizer tokenizer(folder(u"bad%1"_s.arg(++count), definition, settings));
            return QString();
        } catch (const Error &error) {
            return error.message();
        }
    };
    // (Braces around one array would copy it, not nest it.)
    QJsonArray vocabulary;
    vocabulary.append(QJsonArray { u"a"_s, 0.0 });
    // Valid on its own, so in the cases below the error can only come from the component or file
    // under test. It names no unknown token, which the last check relies on.
    const QJsonObject unigram { { u"type"_s, u"Unigram"_s }, { u"vocab"_s, vocabulary } };
    EXPECT_EQ(message(QJsonObject { { u"model"_s, QJsonObject { { u"type"_s, u"WordPiece"_s } } } }),
        u"tokenizer.json: unsupported model \"WordPiece\""_s);
    EXPECT_EQ(message(QJsonObject {
                  { u"model"_s, unigram }, { u"normalizer"_s, QJsonObject { { u"type"_s, u"Precompiled"_s } } } }),
        u"tokenizer.json: unsupported normalizer \"Precompiled\""_s);
    EXPECT_EQ(message(QJsonObject {
                  { u"model"_s, unigram }, { u"pre_tokenizer"_s, QJsonObject { { u"type"_s, u"Whitespace"_s } } } }),
        u"tokenizer.json: unsupported pre-tokenizer \"Whitespace\""_s);
    // Only part of the message is compared, which leaves the rest of its wording free.
    EXPECT_TRUE(
        message(QJsonObject { { u"model"_s, unigram } }, "{not json").contains(u"tokenizer_config.json is not JSON"_s));
    // A vocabulary without an unknown token cannot encode what it lacks.
    const GraniteTokenizer tokenizer(folder(u"nounk"_s, QJsonObject { { u"model"_s, unigram } }));
    EXPECT_EQ(tokenizer.encode(u"a"_s).size(), 1);
    // Loading such a vocabulary is allowed; the error comes only when a text needs a piece that is
    // not there.
    EXPECT_THROW(tokenizer.encode(u"b"_s), Error);
}

} // namespace
} // namespace velmora
