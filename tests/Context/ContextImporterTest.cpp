#include "Context/ContextImporter.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class ContextReading : public testing::Test
{
protected:
    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The error's text, or empty when the file reads.
    static QString refusal(const QString &path)
    {
        try {
            ContextImporter::extractText(path);
        } catch (const ContextImportError &error) {
            return error.userMessage();
        }
        return {};
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ContextReading, extensionsDecideWhatIsReadAndWhatIsRefused)
{
    struct Case
    {
        QString name;
        QString refusal;
    };
    const QList<Case> cases {
        { u"notes.TXT"_s, {} },
        { u"README"_s, {} },
        { u"anything-without-extension"_s, {} },
        { u"query.sql"_s, {} },
        { u"Report.PDF"_s, u"Unsupported file type: .pdf"_s },
        { u"letter.docx"_s, u"Unsupported file type: .docx"_s },
        { u"sheet.xls"_s, u"Unsupported file type: .xls"_s },
        { u"archive.zip"_s, u"Unsupported file type: .zip"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(refusal(write(c.name, "some text")), c.refusal);
    }
}

TEST_F(ContextReading, importedFilesAreTrimmedAndEmptyOnesRefused)
{
    const ImportedContextFile file
        = runAsync(ContextImporter::importFile(TaskContext(), write(u"plan.md"_s, "\n  # Plan \n")));
    EXPECT_EQ(file.name, u"plan.md"_s);
    EXPECT_EQ(file.text, u"# Plan"_s);
    EXPECT_FALSE(file.id.isNull());

    EXPECT_THROW(
        runAsync(ContextImporter::importFile(TaskContext(), write(u"blank.txt"_s, " \n\t "))), ContextImportError);
    TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_THROW(runAsync(ContextImporter::importFile(cancelled, write(u"ok.txt"_s, "x"))), CancellationError);
}

TEST_F(ContextReading, pickerVocabulary)
{
    EXPECT_EQ(ContextImporter::pickerSummary(),
        u"Text, PDF, Word, Excel, PowerPoint, CSV, JSON and source files. .key, .numbers, .pages, .ppt, .xls can be "
        u"picked too — Brindove says how to convert them."_s);
    const QStringList &types = ContextImporter::allowedTypes();
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.mid(0, 3), (QStringList { u"text/plain"_s, u"application/pdf"_s, u"text/rtf"_s }));
    EXPECT_EQ(QSet<QString>(types.cbegin(), types.cend()).size(), types.size());
    EXPECT_TRUE(types.contains(u"text/markdown"_s));
    EXPECT_TRUE(types.contains(u"text/csv"_s));
    EXPECT_TRUE(types.contains(u"application/json"_s));
}

} // namespace VELMORA_UNITY_ID
