#include "Platform/TextEmbedding/SentenceEncoder.h"
#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeKernels.h"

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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
} // namespace velmora
