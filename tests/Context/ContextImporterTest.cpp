#include "Context/ContextImporter.h"
#include "Context/ContextFolderScanner.h"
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

TEST_F(ContextReading, truncationKeepsTheMarkerWithinTheLimit)
{
    const QString text(100, u'a');
    EXPECT_EQ(ContextFolderScanner::truncated(text, 100), text);
    EXPECT_EQ(ContextFolderScanner::truncated(text, 20), QString(6, u'a') + u"\n… (truncated)"_s);
    EXPECT_EQ(ContextFolderScanner::truncated(text, 5), u"\n… (t"_s);
}

TEST_F(ContextReading, aFolderScanTakesTopFilesFirstWithinItsBudgets)
{
    write(u"b/deep.md"_s, "deep");
    write(u"Zeta.txt"_s, "zeta");
    write(u"alpha.txt"_s, "alpha");
    write(u"file10.txt"_s, "ten");
    write(u"file9.txt"_s, "nine");
    write(u"huge.log"_s, QByteArray(ContextFolderScanner::kMaximumFileBytes + 1, 'x'));
    write(u"long.txt"_s, QByteArray(ContextFolderScanner::kMaximumFileCharacters + 10, 'y'));
    write(u"build/out.txt"_s, "ignored");
    ASSERT_TRUE(QFile::link(dir.filePath(u"alpha.txt"_s), dir.filePath(u"linked.txt"_s)));

    const ContextFolderScanner::Result result = runAsync(ContextFolderScanner::scan(TaskContext(), dir.path()));

    QStringList names;
    for (const ImportedContextFile &file : result.files)
        names.append(file.name);
    EXPECT_EQ(names,
        (QStringList {
            u"alpha.txt"_s, u"file9.txt"_s, u"file10.txt"_s, u"long.txt"_s, u"Zeta.txt"_s, u"b/deep.md"_s }));
    EXPECT_EQ(result.skipped, QStringList { u"huge.log"_s });
    EXPECT_EQ(result.files[3].text.size(), ContextFolderScanner::kMaximumFileCharacters);
    EXPECT_TRUE(result.files[3].text.endsWith(u"(truncated)"_s));

    EXPECT_THROW(
        runAsync(ContextFolderScanner::scan(TaskContext(), dir.filePath(u"nowhere"_s))), ContextFolderScanError);
}

} // namespace VELMORA_UNITY_ID
