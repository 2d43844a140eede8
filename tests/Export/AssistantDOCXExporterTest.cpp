#include "Export/AssistantDOCXExporter.h"
#include "Export/AnswerTableExport.h"
#include "Export/StoredZIPWriter.h"
#include "support/RequiredPeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

AssistantAnswerDocument sampleDocument()
{
    AIExchange earlier;
    earlier.prompt = u"Who owns the budget?"_s;
    earlier.answer = u"Dana owns it."_s;
    return AssistantAnswerDocument { u"Plan <Q3> & \"launch\""_s, u"What did we decide?"_s,
        u"# Decisions\n- Ship in **March**\n\nBell \x07 and lone \xD800 surrogate are dropped. \u00E9t\u00E9 \U0001F680"_s,
        QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC), { u"Nobody asked about cost."_s }, { earlier } };
}

// Runs a tool on the machine; none when it is not installed.
std::optional<std::pair<int, QString>> runTool(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000))
        return std::nullopt;
    return std::pair { process.exitCode(), QString::fromUtf8(process.readAll()) };
}

quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

TEST(StoredZIPWriter, theCRCAndTheLayoutFollowTheClassicStoredFormat)
{
    EXPECT_EQ(StoredZIPWriter::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(StoredZIPWriter::crc32({}), 0u);

    const QByteArray archive = StoredZIPWriter::makeArchive({ { u"a"_s, "abc" } }, AssistantDOCXExporter::zipProfile);
    ASSERT_EQ(archive.size(), 30 + 1 + 3 + 46 + 1 + 22);
    EXPECT_EQ(le32(archive, 0), 0x04034B50u);
    EXPECT_EQ(le32(archive, 34), 0x02014B50u);
    EXPECT_EQ(le32(archive, 34 + 16), StoredZIPWriter::crc32("abc"));
    EXPECT_EQ(le32(archive, 34 + 42), 0u) << "the entry's local header is at 0";
    const qsizetype end = archive.size() - 22;
    EXPECT_EQ(le32(archive, end), 0x06054B50u);
    EXPECT_EQ(le16(archive, end + 8), 1) << "one entry on this disk";
    EXPECT_EQ(le16(archive, end + 10), 1) << "one entry";
    EXPECT_EQ(le32(archive, end + 12), 47u) << "central directory size";
    EXPECT_EQ(le32(archive, end + 16), 34u) << "central directory offset";

    for (const ZIPProfile *profile : { &AssistantDOCXExporter::zipProfile, &AnswerTableExport::zipProfile }) {
        const QByteArray empty = StoredZIPWriter::makeArchive({}, *profile);
        EXPECT_EQ(empty, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        const QByteArray blank = StoredZIPWriter::makeArchive({ { QString(), {} } }, *profile);
        EXPECT_EQ(blank.size(), 30 + 46 + 22) << "an empty name and no bytes are an entry like any other";
    }
}

// Word wants UTF-8 names and a valid MS-DOS date; the workbook carries neither.
TEST(StoredZIPWriter, eachProfileWritesItsFlagsAndDateInBothHeaders)
{
    const struct
    {
        const ZIPProfile *profile;
        quint16 flags;
        quint16 date;
    } cases[] = {
        { &AssistantDOCXExporter::zipProfile, 0x0800, 0x0021 },
        { &AnswerTableExport::zipProfile, 0, 0 },
    };
    for (const auto &c : cases) {
        const QByteArray archive = StoredZIPWriter::makeArchive({ { u"\u00E9"_s, "x" } }, *c.profile);
        const qsizetype central = 30 + 2 + 1;
        EXPECT_EQ(le16(archive, 4), 20);
        EXPECT_EQ(le16(archive, 6), c.flags);
        EXPECT_EQ(le16(archive, 8), 0) << "stored";
        EXPECT_EQ(le16(archive, 10), 0) << "midnight";
        EXPECT_EQ(le16(archive, 12), c.date);
        EXPECT_EQ(archive.mid(30, 2), QByteArray("\xC3\xA9")) << "names are written as UTF-8";
        EXPECT_EQ(le16(archive, central + 4), 20);
        EXPECT_EQ(le16(archive, central + 6), 20);
        EXPECT_EQ(le16(archive, central + 8), c.flags);
        EXPECT_EQ(le16(archive, central + 12), 0);
        EXPECT_EQ(le16(archive, central + 14), c.date);
    }
}

// Each package says what failed in its own words; nothing partial comes back.
TEST(StoredZIPWriter, crossingALimitFailsWithThePackagesOwnError)
{
    QList<ZIPEntry> many(65'535, ZIPEntry { u"x"_s, {} });
    EXPECT_EQ(le16(StoredZIPWriter::makeArchive(many, AnswerTableExport::zipProfile).right(22), 10), 65'535);
    many.append(ZIPEntry { u"x"_s, {} });
    const QList<ZIPEntry> longName { { QString(65'536, u'n'), {} } };
    EXPECT_EQ(StoredZIPWriter::makeArchive({ { QString(65'535, u'n'), {} } }, AssistantDOCXExporter::zipProfile).size(),
        30 + 46 + 2 * 65'535 + 22);

    using Code = AssistantDOCXExporter::ExportError::Code;
    const struct
    {
        QList<ZIPEntry> entries;
        Code code;
        ZIPLimit limit;
        QString word;
        QString workbook;
    } cases[] = {
        { many, Code::tooManyParts, ZIPLimit::tooManyParts, u"The Word document contains too many package parts."_s,
            u"The spreadsheet contains too many package parts."_s },
        { longName, Code::archiveTooLarge, ZIPLimit::archiveTooLarge, u"The Word document is too large to package."_s,
            u"The spreadsheet is too large to package."_s },
    };
    for (const auto &c : cases) {
        try {
            StoredZIPWriter::makeArchive(c.entries, AssistantDOCXExporter::zipProfile);
            ADD_FAILURE() << "no Word error";
        } catch (const AssistantDOCXExporter::ExportError &error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.userMessage(), c.word);
        }
        try {
            StoredZIPWriter::makeArchive(c.entries, AnswerTableExport::zipProfile);
            ADD_FAILURE() << "no workbook error";
        } catch (const AnswerTableExport::WorkbookError &error) {
            EXPECT_EQ(error.limit(), c.limit);
            EXPECT_EQ(error.userMessage(), c.workbook);
        }
    }
}

// The package is checked by the machine's own ZIP and XML readers, not by ours.
TEST(AssistantDOCXExporter, thePackageIsAValidZipOfWellFormedPartsThatCarryTheAnswer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"answer.docx"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AssistantDOCXExporter::package(sampleDocument()));
    file.close();

    const auto tested = runTool(u"unzip"_s, { u"-t"_s, path });
    if (!tested)
        VELMORA_SKIP_OR_FAIL("unzip is not installed");
    EXPECT_EQ(tested->first, 0) << tested->second.toStdString();
    EXPECT_TRUE(tested->second.contains(u"word/document.xml"_s));

    const QString script = uR"(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for name in z.namelist():
    ET.fromstring(z.read(name))
body = ''.join(t.text or '' for t in ET.fromstring(z.read('word/document.xml')).iter('{http://schemas.openxmlformats.org/wordprocessingml/2006/main}t'))
print(z.namelist()[0])
print('title' if 'Plan <Q3> & "launch"' in body else 'no title')
print('answer' if 'Ship in **March**' in body and '\u00e9t\u00e9 \U0001F680' in body else 'no answer')
print('earlier' if 'Who owns the budget?' in body and 'Nobody asked about cost.' in body else 'no earlier')
)"_s;
    const auto read = runTool(u"python3"_s, { u"-c"_s, script, path });
    if (!read)
        VELMORA_SKIP_OR_FAIL("python3 is not installed");
    EXPECT_EQ(read->first, 0) << read->second.toStdString();
    EXPECT_EQ(read->second.split(u'\n', Qt::SkipEmptyParts),
        QStringList({ u"[Content_Types].xml"_s, u"title"_s, u"answer"_s, u"earlier"_s }));
}

// The workbook's own profile (no flags, no date) is read by the machine's ZIP readers too.
TEST(AnswerTableExport, theWorkbookIsAValidZipForStandardTools)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"table.xlsx"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AnswerTableExport::xlsx({ { u"a"_s, u"\u00E9"_s }, { { u"1"_s } } }, u"Plan"_s));
    file.close();
    const auto tested = runTool(u"unzip"_s, { u"-t"_s, path });
    if (!tested)
        VELMORA_SKIP_OR_FAIL("unzip is not installed");
    EXPECT_EQ(tested->first, 0) << tested->second.toStdString();
    const auto read = runTool(u"python3"_s,
        { u"-c"_s,
            u"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(len(z.namelist()))"_s,
            path });
    if (!read)
        VELMORA_SKIP_OR_FAIL("python3 is not installed");
    EXPECT_EQ(read->first, 0) << read->second.toStdString();
    EXPECT_EQ(read->second.trimmed(), u"5"_s);
}

TEST(AssistantDOCXExporter, theProposedNameIsTheCleanedTitleWithTheDay)
{
    const QDateTime day(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    EXPECT_EQ(AssistantDOCXExporter::suggestedFilename(u"  Q3: plan / risks?  "_s, day),
        u"Q3 plan risks \u2014 2026-01-05.docx"_s);
    EXPECT_EQ(AssistantDOCXExporter::suggestedFilename(u" ./:. "_s, std::nullopt), u"Brindove Assistant Answer.docx"_s);
    EXPECT_EQ(
        AssistantDOCXExporter::suggestedFilename(QString(100, u'a'), std::nullopt), QString(80, u'a') + u".docx"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
