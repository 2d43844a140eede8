#include "Export/AssistantDOCXExporter.h"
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

TEST(StoredZIPWriter, theCRCAndTheLayoutFollowTheClassicStoredFormat)
{
    EXPECT_EQ(StoredZIPWriter::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(StoredZIPWriter::crc32({}), 0u);

    const QByteArray archive = StoredZIPWriter::makeArchive({ { u"a"_s, "abc" } });
    ASSERT_EQ(archive.size(), 30 + 1 + 3 + 46 + 1 + 22);
    EXPECT_EQ(le32(archive, 0), 0x04034B50u);
    const qsizetype end = archive.size() - 22;
    EXPECT_EQ(le32(archive, end), 0x06054B50u);
    EXPECT_EQ(quint8(archive[end + 10]), 1) << "one entry";
    EXPECT_EQ(le32(archive, end + 12), 47u) << "central directory size";
    EXPECT_EQ(le32(archive, end + 16), 34u) << "central directory offset";

    EXPECT_EQ(StoredZIPWriter::makeArchive({}).size(), 22);
}

TEST(StoredZIPWriter, tooManyPartsOrAnOverlongNameFailWithTheirTexts)
{
    const QList<ZIPEntry> many(65'536, ZIPEntry { u"x"_s, {} });
    try {
        StoredZIPWriter::makeArchive(many);
        FAIL() << "no error";
    } catch (const AssistantDOCXExporter::ExportError &error) {
        EXPECT_EQ(error.code(), AssistantDOCXExporter::ExportError::Code::tooManyParts);
        EXPECT_EQ(error.userMessage(), u"The Word document contains too many package parts."_s);
    }
    try {
        StoredZIPWriter::makeArchive({ { QString(65'536, u'n'), {} } });
        FAIL() << "no error";
    } catch (const AssistantDOCXExporter::ExportError &error) {
        EXPECT_EQ(error.userMessage(), u"The Word document is too large to package."_s);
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
    file.write(StoredZIPWriter::makeArchive(AssistantDOCXExporter::packageParts(sampleDocument())));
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
