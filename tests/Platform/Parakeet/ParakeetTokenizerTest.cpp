#include "Platform/Parakeet/ParakeetTokenizer.h"
#include "Platform/Async/Errors.h"

#include "support/RequiredPeers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

const char *corpus = R"(guten morgen zusammen und willkommen zum treffen
bonjour à tous et merci d'être venus à la réunion
the quarterly plan is ready and the budget was approved
we will ship the release next week after the review
das budget für das nächste quartal steht noch nicht fest
le prochain appel est prévu pour jeudi matin
)";

// A tiny model trained at test time, as the recognizer's is: a unigram model over several
// languages, its vocabulary's ▁ marking the start of each word.
class ParakeetTokenizerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString train = QStandardPaths::findExecutable(u"spm_train"_s);
        m_encode = QStandardPaths::findExecutable(u"spm_encode"_s);
        if (train.isEmpty() || m_encode.isEmpty())
            VELMORA_SKIP_OR_FAIL("sentencepiece (spm_train, spm_encode) is not installed");
        QFile input(m_dir.filePath(u"corpus.txt"_s));
        ASSERT_TRUE(input.open(QIODevice::WriteOnly));
        input.write(corpus);
        input.close();
        QProcess trainer;
        trainer.start(train,
            { u"--input="_s + input.fileName(), u"--model_prefix="_s + m_dir.filePath(u"tokenizer"_s),
                u"--vocab_size=70"_s, u"--model_type=unigram"_s, u"--random_seed=5"_s, u"--num_threads=1"_s,
                u"--character_coverage=1.0"_s, u"--minloglevel=2"_s });
        ASSERT_TRUE(trainer.waitForFinished(60000));
        ASSERT_EQ(trainer.exitCode(), 0) << trainer.readAllStandardError().toStdString();
        m_model = m_dir.filePath(u"tokenizer.model"_s);
    }

    // SentencePiece's own ids for `text`.
    std::vector<int> encode(const QString &text) const
    {
        QProcess encoder;
        encoder.start(m_encode, { u"--model="_s + m_model, u"--output_format=id"_s });
        encoder.write(text.toUtf8() + "\n");
        encoder.closeWriteChannel();
        EXPECT_TRUE(encoder.waitForFinished(30000));
        std::vector<int> ids;
        for (const QByteArray &id : encoder.readAllStandardOutput().trimmed().split(' '))
            if (!id.isEmpty())
                ids.push_back(id.toInt());
        return ids;
    }

    QTemporaryDir m_dir;
    QString m_encode, m_model;
};

// Token ids come back as the text they were made from: words joined by single spaces, none
// leading, letters beyond ASCII intact.
TEST_F(ParakeetTokenizerTest, DecodesTheTextSentencePieceEncoded)
{
    const ParakeetTokenizer tokenizer(m_model);
    EXPECT_EQ(tokenizer.pieceCount(), 70);
    const QString texts[] = {
        u"the budget was approved"_s,
        u"guten morgen zusammen"_s,
        u"bonjour à tous et merci d'être venus"_s,
        u"das nächste quartal"_s,
        u"release"_s,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::vector<int> ids = encode(text);
        ASSERT_GT(ids.size(), 1u);
        EXPECT_EQ(tokenizer.decode(ids), text);
    }
    EXPECT_EQ(tokenizer.decode({}), QString());
}

TEST_F(ParakeetTokenizerTest, RefusesIdsOutsideTheModel)
{
    const ParakeetTokenizer tokenizer(m_model);
    for (const int id : { -1, 70, 8192 }) {
        SCOPED_TRACE(id);
        try {
            tokenizer.decode({ 5, id });
            ADD_FAILURE() << "decoded";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), u"token %1 is outside the tokenizer's 70 pieces"_s.arg(id));
        }
    }
}

TEST_F(ParakeetTokenizerTest, RefusesMissingAndDamagedFilesNamingThem)
{
    QFile model(m_model);
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray bytes = model.readAll();
    struct Case
    {
        const char *name;
        QByteArray contents; // empty: no file
        QString text;
    };
    const Case cases[] = {
        { "missing", {}, u"cannot be opened"_s },
        { "truncated", bytes.left(bytes.size() / 2), u"is no SentencePiece model"_s },
        { "not a model", QByteArray("{\"model\": \"BPE\"}"), u"is no SentencePiece model"_s },
        { "empty", QByteArray(""), u"is no SentencePiece model"_s },
    };
    for (const Case &bad : cases) {
        SCOPED_TRACE(bad.name);
        const QString path = m_dir.filePath(QString::fromUtf8(bad.name) + u".model"_s);
        if (!bad.contents.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bad.contents);
        }
        try {
            const ParakeetTokenizer tokenizer(path);
            ADD_FAILURE() << "loaded";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().startsWith(path + u": "_s)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(bad.text)) << error.message().toStdString();
        }
    }
}

} // namespace
} // namespace velmora
