#include "Context/ContextImporter.h"
#include "Context/OfficeFormats.h"
#include "Context/OfficeImportError.h"
#include "support/OfficeConverter.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Long enough for antiword, which refuses a Word document whose text stream is very short.
const QString briefText = [] {
    QString text = u"Quarterly plan\nZoë owns the venue — due in March.\n"_s;
    for (int action = 1; action <= 30; ++action)
        text += u"Action %1: confirm the catering numbers.\n"_s.arg(action);
    return text;
}();

// Documents made by LibreOffice from known text, one launch per format for the whole suite.
class ContextImportOfLibreOfficeFiles : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!OfficeConverter::available())
            return;
        const QList<OfficeSource> text { { u"brief.txt"_s, briefText.toUtf8() }, { u"blank.txt"_s, " " } };
        const QString textFilter = u"Text (encoded):UTF8,LF,,,"_s;
        for (const QString &format : { u"pdf"_s, u"docx"_s, u"odt"_s, u"doc"_s }) {
            QString error;
            const QStringList paths = OfficeConverter::convert(text, format, textFilter, &error);
            if (paths.size() == text.size()) {
                converted->insert(format, paths[0]);
                converted->insert(u"blank."_s + format, paths[1]);
            } else {
                failures->append(format + u": "_s + error);
            }
        }
        QString error;
        const QStringList workbook = OfficeConverter::convert(
            { { u"budget.csv"_s, "Item,Owner\nVenue,Zoë\n"_ba } }, u"xlsx"_s, u"CSV:44,34,76,1"_s, &error);
        if (workbook.size() == 1)
            converted->insert(u"xlsx"_s, workbook[0]);
        else
            failures->append(u"xlsx: "_s + error);
    }

    void SetUp() override
    {
        VELMORA_REQUIRE_OFFICE();
        ASSERT_TRUE(failures->isEmpty()) << failures->join(u"; "_s).toStdString();
    }

    // The converted file copied under a name of the test's choosing.
    QString copy(const QString &format, const QString &name)
    {
        const QString path = dir.filePath(name);
        write(path, contentsOf(converted->value(format)));
        return path;
    }
    static ImportedContextFile import(const QString &path)
    {
        return runAsync(ContextImporter::importFile(TaskContext(), path));
    }
    static QString refusal(const QString &path)
    {
        try {
            import(path);
        } catch (const Error &error) {
            return error.userMessage();
        }
        return {};
    }

    static inline QHash<QString, QString> *converted = new QHash<QString, QString>;
    static inline QStringList *failures = new QStringList;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ContextImportOfLibreOfficeFiles, documentsOfEveryWordProcessorKindGiveTheirText)
{
    const QString expected = briefText.trimmed();
    for (const QString &format : { u"docx"_s, u"odt"_s, u"pdf"_s }) {
        SCOPED_TRACE(format.toStdString());
        const ImportedContextFile file = import(copy(format, u"Brief."_s + format.toUpper()));
        EXPECT_EQ(file.name, u"Brief."_s + format.toUpper());
        EXPECT_EQ(file.text.toStdString(), expected.toStdString());
    }
    if (QStandardPaths::findExecutable(u"antiword"_s).isEmpty())
        VELMORA_SKIP_OR_FAIL("antiword is needed for .doc files: run scripts/install-deps");
    EXPECT_EQ(import(copy(u"doc"_s, u"brief.doc"_s)).text.toStdString(), expected.toStdString());
    // A Word document under a name of no known kind is found by its content.
    EXPECT_EQ(import(copy(u"doc"_s, u"brief.wbk"_s)).text.toStdString(), expected.toStdString());
}

TEST_F(ContextImportOfLibreOfficeFiles, documentsWithoutTextAreRefusedAsEmpty)
{
    for (const QString &format : { u"docx"_s, u"odt"_s, u"pdf"_s }) {
        SCOPED_TRACE(format.toStdString());
        EXPECT_EQ(refusal(copy(u"blank."_s + format, u"blank."_s + format)), u"File contained no readable text."_s);
    }
}

TEST_F(ContextImportOfLibreOfficeFiles, workbooksGoToTheOfficeReaderWhateverTheirName)
{
    const QString text = import(copy(u"xlsx"_s, u"budget.xlsx"_s)).text;
    EXPECT_TRUE(text.startsWith(u"Excel workbook — 1 sheet"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Venue\tZoë"_s)) << text.toStdString();
    // A modern workbook under the legacy name is read under the legacy label; under a name of no
    // known kind it is found by its ZIP signature.
    EXPECT_TRUE(import(copy(u"xlsx"_s, u"budget.xls"_s)).text.startsWith(u"Excel 97–2003 workbook (.xls) — 1 sheet"_s));
    EXPECT_TRUE(import(copy(u"xlsx"_s, u"budget.dat"_s)).text.contains(u"Venue\tZoë"_s));
    // A binary workbook gets the conversion advice, not its bytes as text.
    write(dir.filePath(u"legacy.xls"_s), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(512, 'x'));
    EXPECT_EQ(refusal(dir.filePath(u"legacy.xls"_s)), OfficeFormats::guidance(u"xls"_s)->userMessage());
}

} // namespace VELMORA_UNITY_ID
