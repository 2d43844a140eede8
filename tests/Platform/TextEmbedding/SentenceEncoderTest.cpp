#include "Platform/TextEmbedding/SentenceEncoder.h"
#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include "support/CapturedLog.h"
#include "support/NumpyReference.h"
#include "support/PublishedSentenceModel.h"
#include "support/RealWhisperModels.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

namespace kernels = compute::kernels;

// Where BERT's basic tokenization and WordPiece go wrong most easily.
const QStringList hardCases {
    u""_s,
    u"   \n\t  "_s,
    u"Héllo, WÖRLD! Naïve café façade Ångström"_s,
    u"東京は晴れ、北京は雨。"_s,
    u"I ❤️ emoji 😀 and hi😀 and 👩‍👩‍👧"_s,
    u"state-of-the-art, well-known — e-mail… re-engineered"_s,
    u"supercalifragilisticexpialidocious pneumonoultramicroscopicsilicovolcanoconiosis"_s,
    QString(120, u'a') + u" tail"_s,
    u"ΟΔΥΣΣΕΥΣ İstanbul ß straße"_s,
    u"$100 + 5% = <tag> ^caret^ `tick` |pipe| ~tilde~ don't"_s,
    u"zero\u200bwidth soft\u00adhyphen bell\u0007 nbsp\u00a0here"_s,
    u"[CLS] [SEP] [MASK] typed by a user"_s,
};

const QStringList sentences {
    u"Let's move the launch to next Tuesday."_s,
    u"We agreed that the budget for the new marketing campaign stays at forty thousand dollars."_s,
    u"How do I summarise what was decided in the meeting?"_s,
    u"Café décor, naïve résumé — 東京 and emoji 😀."_s,
    u"x"_s,
};

QString longText()
{
    QString text;
    for (int i = 0; i < 80; ++i)
        text += u"The quarterly review covered hiring, churn and the roadmap. "_s;
    return text;
}

struct Reference
{
    QList<QStringList> pieces;
    QList<std::vector<int32_t>> ids;
    QList<std::vector<double>> vectors;
};

const QString referenceScript = u"Platform/TextEmbedding/reference/sentence_encoder.py"_s;

// The float64 reference on `texts`, run once per machine: kept in the model cache under a key of
// everything it reads (its script, the model's files, the cases).
Reference reference(const QString &folder, const QStringList &texts, bool vectors)
{
    Reference made;
    const QByteArray casesJson
        = QJsonDocument(QJsonObject { { u"texts"_s, QJsonArray::fromStringList(texts) }, { u"vectors"_s, vectors } })
              .toJson();
    QCryptographicHash key(QCryptographicHash::Sha256);
    const QStringList inputs { test::testsSourceDir() + u'/' + referenceScript, folder + u"/tokenizer.json"_s,
        folder + u"/config.json"_s, folder + u"/sentence_bert_config.json"_s, folder + u"/model.safetensors"_s };
    for (const QString &path : inputs) {
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "can't read " << path.toStdString();
            return made;
        }
        key.addData(QByteArray(QFileInfo(path).fileName().toUtf8() + '\0'));
        key.addData(&input);
    }
    key.addData(casesJson);
    const QString cacheFolder = test::modelCacheRoot() + u"/sentence-embedding-reference"_s;
    QDir().mkpath(cacheFolder);
    const QString out = cacheFolder + u'/' + QString::fromLatin1(key.result().toHex()) + u".json"_s;
    if (!QFile::exists(out)) {
        QTemporaryDir dir;
        QFile cases(dir.filePath(u"cases.json"_s));
        EXPECT_TRUE(cases.open(QIODevice::WriteOnly));
        cases.write(casesJson);
        cases.close();
        // Written apart by each process and moved into place whole: another run on this machine
        // may be making the same one.
        const QString written = out + u".%1.part"_s.arg(QCoreApplication::applicationPid());
        QFile::remove(written);
        if (!test::runNumpyScript(referenceScript, { folder, cases.fileName(), written })) {
            QFile::remove(written);
            return made;
        }
        if (!test::moveIntoPlace(written, out) && !QFile::exists(out))
            return made;
    }
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue &list : result.value(u"pieces"_s).toArray()) {
        QStringList pieces;
        for (const QJsonValue &piece : list.toArray())
            pieces.append(piece.toString());
        made.pieces.append(pieces);
    }
    for (const QJsonValue &list : result.value(u"ids"_s).toArray()) {
        std::vector<int32_t> ids;
        for (const QJsonValue &id : list.toArray())
            ids.push_back(int32_t(id.toInt()));
        made.ids.append(ids);
    }
    for (const QJsonValue &list : result.value(u"vectors"_s).toArray()) {
        std::vector<double> vector;
        for (const QJsonValue &value : list.toArray())
            vector.push_back(value.toDouble());
        made.vectors.append(vector);
    }
    return made;
}

double cosine(const std::vector<float> &a, const std::vector<double> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * double(a[i]);
        nb += b[i] * b[i];
    }
    return dot / std::sqrt(na * nb);
}

// ThreadSanitizer checks how the rows and heads are split between the threads, which is the same at
// every level; each level's values are checked in full in the other builds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_UNDER_TSAN 1
#endif
#endif
#ifdef VELMORA_UNDER_TSAN
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

class SentenceEncoderTest : public ::testing::Test
{
protected:
    void TearDown() override { kernels::setLevel(kernels::bestLevel()); }
};

TEST_F(SentenceEncoderTest, TokenizerAgreesPieceForPieceWithTheReferenceOnHardCases)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder, 1);
    QStringList texts = hardCases;
    texts.append(longText());
    const Reference expected = reference(folder, texts, false);
    ASSERT_EQ(expected.pieces.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].left(80).toStdString());
        EXPECT_EQ(encoder->tokenizer().pieces(texts[i]), expected.pieces[i]);
        EXPECT_EQ(encoder->tokenizer().encode(texts[i], encoder->maxSequenceLength()), expected.ids[i]);
    }
    // The published model reads 256 tokens; a longer text is cut, [SEP] kept last.
    EXPECT_EQ(encoder->maxSequenceLength(), 256);
    EXPECT_EQ(expected.ids.last().size(), 256u);
}

TEST_F(SentenceEncoderTest, VectorsMatchTheFloat64ReferenceAtEveryKernelLevel)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    QStringList texts = sentences;
    texts.append(longText());
    const Reference expected = reference(folder, texts, true);
    ASSERT_EQ(expected.vectors.size(), texts.size());
    for (const kernels::Level level : { kernels::Level::Scalar, kernels::Level::Avx2, kernels::Level::Avx512 }) {
        if (kernels::setLevel(level) != level)
            continue;
        SCOPED_TRACE(kernels::levelName(level));
        // Two threads: the heads and the rows of every product are split between them.
        const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder, 2);
        ASSERT_EQ(encoder->dimensions(), 384);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // Under ThreadSanitizer the long text, whose products split as the others' do, only at
            // the level the app runs: every load of the scalar level's is checked one by one.
            if (underThreadSanitizer && i == texts.size() - 1 && level != kernels::bestLevel())
                continue;
            SCOPED_TRACE(texts[i].left(80).toStdString());
            const std::vector<float> vector = encoder->embed(texts[i]);
            EXPECT_GE(cosine(vector, expected.vectors[i]), 0.9999);
            double norm = 0;
            for (const float value : vector)
                norm += double(value) * double(value);
            EXPECT_NEAR(norm, 1.0, 1e-5);
        }
    }
}

// Largest difference of two vectors' components; infinite when their lengths differ.
double farthest(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(double(a[i]) - double(b[i])));
    return largest;
}

// Texts embedded together get what each gets alone: attention and positions stay within a text,
// and a batch longer than one pass through the layers is cut between texts.
TEST_F(SentenceEncoderTest, ManyTextsAtOnceGetWhatEachGetsAlone)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const QStringList texts = sentences + hardCases;
    // Nine texts of the whole sequence length among them: more tokens than one pass holds. At the
    // level the app runs only: the scalar one's products are slow in the checked builds.
    QStringList longer = texts;
    for (int i = 0; i < 9; ++i)
        longer.insert(2 * i, longText().mid(i * 7));
    for (const kernels::Level level : { kernels::Level::Scalar, kernels::bestLevel() }) {
        if (underThreadSanitizer && level != kernels::bestLevel())
            continue;
        kernels::setLevel(level);
        SCOPED_TRACE(kernels::levelName(level));
        const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder, 2);
        const QStringList &batch = level == kernels::Level::Scalar ? texts : longer;
        const std::vector<std::vector<float>> together = encoder->embedMany(batch);
        ASSERT_EQ(together.size(), size_t(batch.size()));
        for (qsizetype i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(batch[i].left(80).toStdString());
            const std::vector<float> alone = encoder->embed(batch[i]);
            EXPECT_EQ(alone.size(), 384u);
            EXPECT_LE(farthest(together[size_t(i)], alone), 1e-6);
        }
        // One text, and none.
        EXPECT_LE(farthest(encoder->embedMany({ sentences[1] }).front(), encoder->embed(sentences[1])), 1e-6);
        EXPECT_TRUE(encoder->embedMany({}).empty());
    }
}

double cosine(const std::vector<float> &a, const std::vector<float> &b)
{
    return cosine(a, std::vector<double>(b.begin(), b.end()));
}

// The 8-bit road is another function than the f32 one, within its codes' rounding: on the published
// model its vectors lie within the cosine measured of the f32 road's (0.9955 at the least, for "x",
// 0.9976 over the skill library's texts and transcript paragraphs; 0.9858 and 0.9876 before each
// row's largest value and weight were held out of the codes), with room for the levels' f32 steps,
// which move a code now and then. That is still too far for the float64 reference's bound, and
// moves a text's nearest text too often, so the app keeps the f32 road. Texts together still get
// what each gets alone on it.
TEST_F(SentenceEncoderTest, TheEightBitRoadsVectorsLieWithinItsMeasuredCosineOfTheF32Roads)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(folder);
    const std::unique_ptr<SentenceEncoder> f32 = SentenceEncoder::open(folder, 2, ProductRoad::Float);
    const std::unique_ptr<SentenceEncoder> eightBit = SentenceEncoder::open(folder, 2, ProductRoad::EightBit);
    QStringList texts = sentences + hardCases.mid(2);
    texts.append(longText());
    const std::vector<std::vector<float>> together = eightBit->embedMany(texts);
    ASSERT_EQ(together.size(), size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].left(80).toStdString());
        const std::vector<float> alone = eightBit->embed(texts[i]);
        ASSERT_EQ(alone.size(), 384u);
        EXPECT_LE(farthest(together[size_t(i)], alone), 1e-6);
        EXPECT_GE(cosine(alone, f32->embed(texts[i])), 0.994);
    }
}

TEST_F(SentenceEncoderTest, RefusesAFolderWithoutTheModelNamingTheFile)
{
    QTemporaryDir empty;
    try {
        SentenceEncoder::open(empty.path(), 1);
        FAIL() << "an empty folder opened";
    } catch (const Error &error) {
        EXPECT_TRUE(error.message().contains(u"config.json"_s)) << error.message().toStdString();
    }
}

// A tokenizer.json of BERT's normaliser and these pieces beside the special ones; `longestWord`
// is written as max_input_chars_per_word (left out when none).
QByteArray tokenizerJson(const QStringList &pieces, const QJsonValue &longestWord = 100)
{
    QJsonObject vocabulary { { u"[PAD]"_s, 0 }, { u"[UNK]"_s, 1 }, { u"[CLS]"_s, 2 }, { u"[SEP]"_s, 3 } };
    for (const QString &piece : pieces)
        vocabulary.insert(piece, vocabulary.size());
    QJsonObject model { { u"type"_s, u"WordPiece"_s }, { u"vocab"_s, vocabulary }, { u"unk_token"_s, u"[UNK]"_s },
        { u"continuing_subword_prefix"_s, u"##"_s } };
    if (!longestWord.isUndefined())
        model.insert(u"max_input_chars_per_word"_s, longestWord);
    return QJsonDocument(
        QJsonObject { { u"model"_s, model }, { u"normalizer"_s, QJsonObject { { u"type"_s, u"BertNormalizer"_s } } } })
        .toJson();
}

// A word is read as pieces up to the model's bound, and up to a bound of the tokenizer's own
// whatever the model allows: past it, one unknown token, however long the word.
TEST(WordPieceTokenizer, aWordPastTheBoundIsOneUnknownTokenHoweverFarTheModelSetsIt)
{
    const WordPieceTokenizer unbounded
        = WordPieceTokenizer::fromJson(tokenizerJson({ u"a"_s, u"##a"_s }, 1e9), u"tokenizer.json"_s);
    const int bound = WordPieceTokenizer::maximumWordCharacters;
    EXPECT_EQ(unbounded.pieces(QString(bound, u'a')).size(), bound);
    EXPECT_EQ(unbounded.pieces(QString(bound, u'a')).count(u"##a"_s), bound - 1);
    EXPECT_EQ(unbounded.pieces(QString(bound + 1, u'a')), QStringList { u"[UNK]"_s });
    EXPECT_EQ(unbounded.pieces(QString(100'000, u'a') + u" a"_s), (QStringList { u"[UNK]"_s, u"a"_s }));
    EXPECT_EQ(unbounded.encode(QString(100'000, u'a'), 16), (std::vector<int32_t> { 2, 1, 3 }));

    // The model's own bound, and BERT's when it names none.
    for (const QJsonValue &longest : { QJsonValue(12), QJsonValue(QJsonValue::Undefined) }) {
        const int allowed = longest.isUndefined() ? 100 : longest.toInt();
        const WordPieceTokenizer tokenizer
            = WordPieceTokenizer::fromJson(tokenizerJson({ u"a"_s, u"##a"_s }, longest), u"tokenizer.json"_s);
        EXPECT_EQ(tokenizer.pieces(QString(allowed, u'a')).size(), allowed);
        EXPECT_EQ(tokenizer.pieces(QString(allowed + 1, u'a')), QStringList { u"[UNK]"_s });
    }
    for (const QJsonValue &invalid : { QJsonValue(0), QJsonValue(-3), QJsonValue(2.5), QJsonValue(u"100"_s) })
        EXPECT_THROW(WordPieceTokenizer::fromJson(tokenizerJson({ u"a"_s }, invalid), u"tokenizer.json"_s), Error)
            << QJsonDocument(QJsonArray { invalid }).toJson().toStdString();
}

// A sentence model as small as the format allows, its weights random from `seed`: four dimensions
// in two heads, one layer, six pieces ("hello", "world" and the special ones). `poison` is written
// over the first value of the word "hello".
QString writeSmallModel(const QString &folder, unsigned seed, std::optional<float> poison = std::nullopt)
{
    constexpr int hidden = 4, inner = 8, positions = 8, pieces = 6;
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    QJsonObject header;
    QByteArray data;
    const auto tensor = [&](const QString &name, const QList<qint64> &shape, std::optional<float> all = {}) {
        const qint64 begin = data.size();
        qint64 count = 1;
        QJsonArray dimensions;
        for (const qint64 dimension : shape) {
            count *= dimension;
            dimensions.append(dimension);
        }
        for (qint64 i = 0; i < count; ++i) {
            const float value = all ? *all : normal(random);
            data.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
        header.insert(name,
            QJsonObject { { u"dtype"_s, u"F32"_s }, { u"shape"_s, dimensions },
                { u"data_offsets"_s, QJsonArray { begin, qint64(data.size()) } } });
    };
    const auto linear = [&](const QString &name, qint64 rows, qint64 columns) {
        tensor(name + u".weight"_s, { rows, columns });
        tensor(name + u".bias"_s, { rows });
    };
    const auto norm = [&](const QString &name) {
        tensor(name + u".weight"_s, { hidden }, 1.0f);
        tensor(name + u".bias"_s, { hidden }, 0.0f);
    };
    tensor(u"embeddings.position_embeddings.weight"_s, { positions, hidden });
    tensor(u"embeddings.token_type_embeddings.weight"_s, { 1, hidden });
    norm(u"embeddings.LayerNorm"_s);
    const QString layer = u"encoder.layer.0."_s;
    for (const QString &part : { u"query"_s, u"key"_s, u"value"_s })
        linear(layer + u"attention.self."_s + part, hidden, hidden);
    linear(layer + u"attention.output.dense"_s, hidden, hidden);
    norm(layer + u"attention.output.LayerNorm"_s);
    linear(layer + u"intermediate.dense"_s, inner, hidden);
    linear(layer + u"output.dense"_s, hidden, inner);
    norm(layer + u"output.LayerNorm"_s);
    // Pages of nothing the encoder reads, so that the word embeddings lie past the first pages.
    tensor(u"unused"_s, { 4096 }, 0.0f);
    tensor(u"embeddings.word_embeddings.weight"_s, { pieces, hidden });
    if (poison) {
        const qint64 words
            = header.value(u"embeddings.word_embeddings.weight"_s).toObject().value(u"data_offsets"_s)[0].toInteger();
        std::memcpy(data.data() + words + 4 * hidden * sizeof(float), &*poison, sizeof(float));
    }

    QDir().mkpath(folder + u"/1_Pooling"_s);
    // Padded as the format's writers pad it, so that the tensors start aligned.
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    json.append(QByteArray((8 - json.size() % 8) % 8, ' '));
    QByteArray length(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), length.data());
    test::write(folder + u"/model.safetensors"_s, length + json + data);
    test::write(folder + u"/config.json"_s,
        QJsonDocument(
            QJsonObject { { u"hidden_act"_s, u"gelu"_s }, { u"hidden_size"_s, hidden }, { u"num_hidden_layers"_s, 1 },
                { u"num_attention_heads"_s, 2 }, { u"intermediate_size"_s, inner },
                { u"max_position_embeddings"_s, positions }, { u"vocab_size"_s, pieces }, { u"type_vocab_size"_s, 1 } })
            .toJson());
    test::write(folder + u"/1_Pooling/config.json"_s,
        QJsonDocument(
            QJsonObject { { u"word_embedding_dimension"_s, hidden }, { u"pooling_mode_mean_tokens"_s, true } })
            .toJson());
    test::write(folder + u"/sentence_bert_config.json"_s,
        QJsonDocument(QJsonObject { { u"max_seq_length"_s, positions } }).toJson());
    test::write(folder + u"/tokenizer.json"_s, tokenizerJson({ u"hello"_s, u"world"_s }));
    return folder + u"/model.safetensors"_s;
}

// A weights file cut short while the encoder holds it (a copy replaced in place, a disk gone):
// the encoder reads nothing more from its mapping, whose pages past the end would end the
// process; a text then gets no vector, and the log says why once.
TEST_F(SentenceEncoderTest, AWeightsFileCutShortWhileOpenGivesNoVectorInsteadOfEndingTheApp)
{
    for (const kernels::Level level : { kernels::Level::Scalar, kernels::bestLevel() }) {
        kernels::setLevel(level);
        SCOPED_TRACE(kernels::levelName(kernels::activeLevel()));
        QTemporaryDir folder;
        const QString weights = writeSmallModel(folder.path(), 7);
        const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder.path(), 2);
        EXPECT_EQ(encoder->embed(u"hello world"_s).size(), 4u);
        QFile file(weights);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(64));
        file.close();
        test::CapturedLog::clear();
        test::CapturedLog log;
        EXPECT_TRUE(encoder->embed(u"hello world"_s).empty());
        EXPECT_TRUE(encoder->embed(u"world"_s).empty());
        EXPECT_EQ(log.text().count(u"event=sentence_embedding_failed reason=weights_unreadable"_s), 1)
            << log.text().toStdString();
    }
}

// Weights that are not numbers make a state that is not one: no vector for a text that reads them,
// and a word in the log; a text that does not still gets its vector.
TEST_F(SentenceEncoderTest, NonFiniteWeightsGiveNoVectorAndSaySo)
{
    for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() }) {
        SCOPED_TRACE(poison);
        QTemporaryDir folder;
        writeSmallModel(folder.path(), 7, poison);
        const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder.path(), 1);
        test::CapturedLog::clear();
        test::CapturedLog log;
        EXPECT_TRUE(encoder->embed(u"hello world"_s).empty());
        EXPECT_TRUE(encoder->embed(u"hello"_s).empty());
        EXPECT_EQ(encoder->embed(u"world"_s).size(), 4u);
        EXPECT_EQ(log.text().count(u"event=sentence_embedding_failed reason=not_finite"_s), 1)
            << log.text().toStdString();
    }
}

// On a model small enough to see every value, texts of different lengths together, in both
// orders, at every level and on both roads: each as it is alone.
TEST_F(SentenceEncoderTest, ASmallModelEmbedsTextsTogetherAsItDoesEachAlone)
{
    const QStringList texts { u"hello world hello world world"_s, u"world"_s, u""_s, u"hello"_s, u"world hello world"_s,
        u"hello hello hello hello hello hello"_s };
    QStringList reversed = texts;
    std::reverse(reversed.begin(), reversed.end());
    for (const auto &[level, road] : { std::pair { kernels::Level::Scalar, ProductRoad::Float },
             std::pair { kernels::bestLevel(), ProductRoad::Float },
             std::pair { kernels::Level::Scalar, ProductRoad::EightBit },
             std::pair { kernels::bestLevel(), ProductRoad::EightBit } }) {
        kernels::setLevel(level);
        SCOPED_TRACE(kernels::levelName(kernels::activeLevel()));
        SCOPED_TRACE(road == ProductRoad::EightBit ? "8-bit road" : "f32 road");
        QTemporaryDir folder;
        writeSmallModel(folder.path(), 11);
        const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder.path(), 2, road);
        for (const QStringList &batch : { texts, reversed }) {
            const std::vector<std::vector<float>> together = encoder->embedMany(batch);
            ASSERT_EQ(together.size(), size_t(batch.size()));
            for (qsizetype i = 0; i < batch.size(); ++i) {
                SCOPED_TRACE(batch[i].toStdString());
                const std::vector<float> alone = encoder->embed(batch[i]);
                EXPECT_EQ(alone.size(), 4u);
                EXPECT_LE(farthest(together[size_t(i)], alone), 1e-6);
            }
        }
    }
}

// A text whose state is not finite, among texts together, loses its vector alone: the others keep
// theirs, as they are alone, and the log says why once. A weights file cut short gives none to any.
TEST_F(SentenceEncoderTest, ATextWithoutAVectorAmongManyLeavesTheOthersTheirs)
{
    QTemporaryDir folder;
    const QString weights = writeSmallModel(folder.path(), 7, std::numeric_limits<float>::quiet_NaN());
    const std::unique_ptr<SentenceEncoder> encoder = SentenceEncoder::open(folder.path(), 2);
    const QStringList texts { u"world"_s, u"hello world"_s, u"world world"_s, u"world hello"_s, u"world"_s };
    test::CapturedLog::clear();
    test::CapturedLog log;
    const std::vector<std::vector<float>> together = encoder->embedMany(texts);
    ASSERT_EQ(together.size(), size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(together[size_t(i)].empty(), texts[i].contains(u"hello"_s));
        EXPECT_LE(farthest(together[size_t(i)], encoder->embed(texts[i])), 1e-6);
    }
    EXPECT_EQ(log.text().count(u"event=sentence_embedding_failed reason=not_finite"_s), 1) << log.text().toStdString();

    QFile file(weights);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(64));
    file.close();
    const std::vector<std::vector<float>> cut = encoder->embedMany(texts);
    ASSERT_EQ(cut.size(), size_t(texts.size()));
    EXPECT_TRUE(std::all_of(cut.begin(), cut.end(), [](const std::vector<float> &vector) { return vector.empty(); }));
}

// The 8-bit road keeps the weights' codes alone, and each row's outputs are the same bits whatever
// rows are beside it, whether the rows are coded on the calling thread or the pool's. A matrix with
// a weight that is not a number stays f32, so that its products still show it.
TEST(PackedProduct, theEightBitRoadKeepsOnlyCodesAndEachRowsOutputsStandAlone)
{
    constexpr int outputs = 40, inputs = 96, tokens = 100;
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> weights(size_t(outputs) * inputs), x(size_t(tokens) * inputs);
    LinearLayer layer;
    layer.rows = outputs;
    layer.columns = inputs;
    for (float &value : weights)
        value = normal(random);
    for (float &value : x)
        value = normal(random);
    for (int j = 0; j < outputs; ++j)
        layer.bias.push_back(normal(random));
    layer.weight = { weights.data(), kernels::Storage::F32, size_t(inputs) };
    compute::ComputeThreadPool pool(2);
    InputCodes codes;
    const auto product = [&](const PackedMatrix &packed, const float *rows, int count) {
        std::vector<float> out(size_t(count) * outputs);
        packedProduct(&pool, packed, rows, count, out.data(), codes);
        return out;
    };

    const PackedMatrix f32 = packMatrix(layer, ProductRoad::Float);
    const PackedMatrix eightBit = packMatrix(layer, ProductRoad::EightBit);
    EXPECT_FALSE(f32.eightBitRoad());
    EXPECT_TRUE(eightBit.eightBitRoad());
    EXPECT_TRUE(eightBit.panels.empty());
    const std::vector<float> exact = product(f32, x.data(), tokens);
    const std::vector<float> coded = product(eightBit, x.data(), tokens);
    for (int t = 0; t < tokens; ++t) {
        SCOPED_TRACE(t);
        const auto row = [&](const std::vector<float> &all) {
            return std::vector<float>(all.begin() + t * outputs, all.begin() + (t + 1) * outputs);
        };
        EXPECT_EQ(product(eightBit, x.data() + size_t(t) * inputs, 1), row(coded));
        EXPECT_GE(cosine(row(coded), row(exact)), 0.999);
    }

    for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() }) {
        SCOPED_TRACE(poison);
        weights[size_t(7) * inputs + 3] = poison;
        const PackedMatrix kept = packMatrix(layer, ProductRoad::EightBit);
        EXPECT_FALSE(kept.eightBitRoad());
        const std::vector<float> out = product(kept, x.data(), tokens);
        for (int t = 0; t < tokens; ++t)
            EXPECT_FALSE(std::isfinite(out[size_t(t) * outputs + 7]));
    }
}

// What the 8-bit road's codes hold out, added back at the vector level as at the scalar one, and so
// are what the product does after, rows added into a sum or through GELU: over whole panels and a
// part of one, blocks of rows coded on the calling thread and on the pool's.
TEST(PackedProduct, theEightBitRoadAddsBackWhatItsCodesHoldOutAtEveryLevelWhateverFollows)
{
    constexpr int outputs = 40, inputs = 96;
    std::mt19937 random(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> weights(size_t(outputs) * inputs);
    for (float &value : weights)
        value = normal(random);
    for (int j = 0; j < outputs; ++j)
        weights[size_t(j) * inputs + size_t(j * 11 % inputs)] *= 30.0f;
    LinearLayer layer;
    layer.rows = outputs;
    layer.columns = inputs;
    for (int j = 0; j < outputs; ++j)
        layer.bias.push_back(normal(random));
    layer.weight = { weights.data(), kernels::Storage::F32, size_t(inputs) };
    const PackedMatrix packed = packMatrix(layer, ProductRoad::EightBit);
    ASSERT_TRUE(packed.eightBitRoad());
    compute::ComputeThreadPool pool(2);
    // A failed check below leaves the level the rest of the suite expects.
    const auto restore = qScopeGuard([] { kernels::setLevel(kernels::bestLevel()); });
    for (const int tokens : { 5, 100 }) {
        std::vector<float> x(size_t(tokens) * inputs), start(size_t(tokens) * outputs);
        for (float &value : x)
            value = normal(random);
        for (int t = 0; t < tokens; ++t)
            x[size_t(t) * inputs + size_t(t * 5 % inputs)] *= 40.0f;
        for (float &value : start)
            value = normal(random);
        for (const ThenProduct then : { ThenProduct::Nothing, ThenProduct::Gelu, ThenProduct::AddInto }) {
            SCOPED_TRACE(testing::Message() << tokens << " tokens, then " << int(then));
            const auto product = [&] {
                InputCodes codes;
                std::vector<float> out(start.size(), -9.0f), sum = start;
                packedProduct(&pool, packed, x.data(), tokens, out.data(), codes, then, sum.data());
                return std::pair { out, sum };
            };
            kernels::setLevel(kernels::Level::Scalar);
            const auto [scalarOut, scalarSum] = product();
            for (const kernels::Level level :
                { kernels::Level::Avx2, kernels::Level::Avx512, kernels::Level::Avx512Vnni, kernels::Level::Amx }) {
                if (kernels::setLevel(level) != level)
                    continue;
                SCOPED_TRACE(kernels::levelName(level));
                const auto [vectorOut, vectorSum] = product();
                for (size_t at = 0; at < start.size(); ++at) {
                    ASSERT_NEAR(vectorOut[at], scalarOut[at], 1e-5 * (std::abs(scalarOut[at]) + 1)) << at;
                    ASSERT_NEAR(vectorSum[at], scalarSum[at], 1e-5 * (std::abs(scalarSum[at]) + 1)) << at;
                    if (then != ThenProduct::AddInto)
                        ASSERT_EQ(vectorSum[at], start[at]) << at;
                }
            }
            if (then == ThenProduct::AddInto)
                for (size_t at = 0; at < start.size(); ++at)
                    ASSERT_NEAR(scalarSum[at], start[at] + scalarOut[at], 1e-5 * (std::abs(scalarSum[at]) + 1));
        }
    }
}

// The products' vector code whose products disagree with the scalar loops' beyond rounding is not
// used, and the log says what disagreed; a difference within rounding is no disagreement. Each
// case is this build's vector code with one piece perturbed.
const PackedVectorCode *genuineCode = nullptr;

TEST(PackedProduct, vectorCodeThatDisagreesWithTheScalarLoopsIsNotUsedAndTheLogSaysWhy)
{
    if (kernels::bestLevel() < kernels::Level::Avx2)
        GTEST_SKIP() << "this CPU has no AVX2 with FMA and F16C";
    genuineCode = packedVectorCode();
    ASSERT_NE(genuineCode, nullptr);
    struct Case
    {
        const char *perturbation;
        void (*perturb)(PackedVectorCode &);
        const char *why; // null: within rounding, the code is used
    };
    const Case cases[] = {
        { "f32 rows whose partial panel's last output is off",
            [](PackedVectorCode &code) {
                code.rows = [](int m, int k, const float *a, size_t lda, const float *panel, const float *bias,
                                float *c, size_t ldc, int width) {
                    genuineCode->rows(m, k, a, lda, panel, bias, c, ldc, width);
                    if (width < 16)
                        c[width - 1] += 0.25f;
                };
            },
            "f32 products: row 0, output 23 is" },
        { "f32 rows each a unit in the last place off",
            [](PackedVectorCode &code) {
                code.rows = [](int m, int k, const float *a, size_t lda, const float *panel, const float *bias,
                                float *c, size_t ldc, int width) {
                    genuineCode->rows(m, k, a, lda, panel, bias, c, ldc, width);
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < width; ++j)
                            c[size_t(i) * ldc + size_t(j)] = std::nextafter(c[size_t(i) * ldc + size_t(j)], INFINITY);
                };
            },
            nullptr },
        { "a row's largest value looked for in its first half only",
            [](PackedVectorCode &code) {
                code.largestAt = [](const float *x, int n) { return genuineCode->largestAt(x, n / 2); };
            },
            "8-bit products with what their codes hold out: row" },
        { "held values multiplied by the next column's weight codes",
            [](PackedVectorCode &code) {
                code.addHeldRows
                    = [](const PackedHeld &held, const int8_t *strip, int m, const int32_t *rowColumns,
                          const float *rowValues, const float *x, size_t k, float *c, size_t ldc, float *into) {
                          std::vector<int32_t> next(rowColumns, rowColumns + m);
                          for (int32_t &column : next)
                              column = int32_t((size_t(column) + 1) % k);
                          genuineCode->addHeldRows(held, strip, m, next.data(), rowValues, x, k, c, ldc, into);
                      };
            },
            "8-bit products with what their codes hold out: row 0, output 0 is" },
        { "a whole panel's rows not added into the sum",
            [](PackedVectorCode &code) {
                code.addHeldRows
                    = [](const PackedHeld &held, const int8_t *strip, int m, const int32_t *rowColumns,
                          const float *rowValues, const float *x, size_t k, float *c, size_t ldc, float *) {
                          genuineCode->addHeldRows(held, strip, m, rowColumns, rowValues, x, k, c, ldc, nullptr);
                      };
            },
            "8-bit products added into a sum: row 0, output 0 is" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.perturbation);
        PackedVectorCode perturbed = *genuineCode;
        c.perturb(perturbed);
        test::CapturedLog log;
        log.clear();
        const PackedVectorCode *used = checkedPackedCode(perturbed);
        if (!c.why) {
            EXPECT_EQ(used, &perturbed);
            EXPECT_EQ(log.count(), 0) << log.text().toStdString();
            continue;
        }
        EXPECT_EQ(used, nullptr);
        ASSERT_EQ(log.count(), 1) << log.text().toStdString();
        const std::string line = log.text().toStdString();
        EXPECT_EQ(line.find("velmora.embedding: the vector code of the sentence products is not used on this "
                            "processor, its products disagree with the scalar loops': "),
            0u)
            << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
    }
}

// A row of input with one value far larger than the rest, as the encoder's states have in a few
// channels, and a row of weights with one such weight: the 8-bit road holds each out of its codes,
// so the rest keep a fine code step. Coded with the large ones, the outputs lay 1.5 to 4 times as
// far from the f32 ones as in the plain case, 0.021.
TEST(PackedProduct, aValueOrWeightFarLargerThanTheRestOfItsRowCostsTheOthersNoPrecision)
{
    constexpr int outputs = 48, inputs = 384, tokens = 40;
    struct Case
    {
        const char *name;
        float largeValue;
        float largeWeight;
    };
    for (const Case &test : { Case { "plain", 1, 1 }, Case { "a large value", 60, 1 }, Case { "a large weight", 1, 40 },
             Case { "both", 60, 40 } }) {
        SCOPED_TRACE(test.name);
        std::mt19937 random(9);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> weights(size_t(outputs) * inputs), x(size_t(tokens) * inputs);
        for (float &value : weights)
            value = normal(random);
        for (float &value : x)
            value = normal(random);
        // The large values lie in a few channels; each output's large weight in a column of its own.
        for (int t = 0; t < tokens; ++t)
            x[size_t(t) * inputs + size_t(7 + 5 * (t % 3))] *= test.largeValue;
        for (int j = 0; j < outputs; ++j)
            weights[size_t(j) * inputs + size_t(j * 7 % inputs)] *= test.largeWeight;
        LinearLayer layer;
        layer.rows = outputs;
        layer.columns = inputs;
        layer.bias.assign(outputs, 0.0f);
        layer.weight = { weights.data(), kernels::Storage::F32, size_t(inputs) };
        compute::ComputeThreadPool pool(2);
        InputCodes codes;
        std::vector<float> exact(size_t(tokens) * outputs), coded(exact.size());
        packedProduct(&pool, packMatrix(layer, ProductRoad::Float), x.data(), tokens, exact.data(), codes);
        packedProduct(&pool, packMatrix(layer, ProductRoad::EightBit), x.data(), tokens, coded.data(), codes);
        double error = 0, size = 0;
        for (size_t i = 0; i < exact.size(); ++i) {
            error += (double(coded[i]) - exact[i]) * (double(coded[i]) - exact[i]);
            size += double(exact[i]) * exact[i];
        }
        EXPECT_LE(std::sqrt(error / size), 0.025);
    }
}

} // namespace
} // namespace velmora
