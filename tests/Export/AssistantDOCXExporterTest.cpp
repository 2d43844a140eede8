/*
 * Tests the Word export from its ZIP bytes up to what a word processor reads back. The archive
 * tests look at raw header fields at fixed offsets, and hold the Word and workbook profiles
 * against each other. The content tests build packages from one sample document and reduce them to
 * small comparable records, either by parsing word/document.xml directly or by converting the
 * package to flat ODF and plain text. Checks that need an outside program write the package to a
 * temporary folder first and are cut short when the program gives no result.
 */
#include "Export/AssistantDOCXExporter.h"
#include "Export/AnswerTableExport.h"
#include "Export/StoredZIPWriter.h"
#include "support/OfficeConverter.h"
#include "support/RequiredPeers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Reads four bytes, lowest first, as ZIP headers store them. The cast to quint8 comes before
// widening because a plain char of 0x80 or more may be negative and would fill the upper bits. The
// caller must keep at + 3 inside the array.
quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

// Each field carries something the export can get wrong: XML special characters in the title, a
// control character and a lone surrogate in the answer, bold text that splits a sentence into
// runs, and a fixed UTC time. The earlier exchange makes the export number its prompts and
// answers; tests that want the plain headings clear it.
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
    // Error output joins normal output, so an unzip message or a Python traceback shows up in the
    // text the tests print on failure. The mode has to be set before start to apply to this run.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that cannot start or runs past 60 seconds also gives none, so an exit code in the
    // result means the process ended within the limit.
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
    // The digits 1 to 9 are the customary check input for CRC-32, and this is its published
    // result.
    EXPECT_EQ(StoredZIPWriter::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(StoredZIPWriter::crc32({}), 0u);

    const QByteArray archive = StoredZIPWriter::makeArchive({ { u"a"_s, "abc" } }, AssistantDOCXExporter::zipProfile);
    // Local header 30, name 1, data 3, central header 46, name 1, end record 22: 103 bytes. The
    // central directory therefore starts at 30 + 1 + 3 = 34 and the end record at 81. It must be
    // an ASSERT, as the reads below index into the array.
    ASSERT_EQ(archive.size(), 30 + 1 + 3 + 46 + 1 + 22);
    EXPECT_EQ(le32(archive, 0), 0x04034B50u);
    EXPECT_EQ(le32(archive, 34), 0x02014B50u);
    // Offset 16 of a central header is the CRC of the data, which has to match the bytes stored
    // under the local header.
    EXPECT_EQ(le32(archive, 34 + 16), StoredZIPWriter::crc32("abc"));
    EXPECT_EQ(le32(archive, 34 + 42), 0u) << "the entry's local header is at 0";
    const qsizetype end = archive.size() - 22;
    EXPECT_EQ(le32(archive, end), 0x06054B50u);
    EXPECT_EQ(le16(archive, end + 8), 1) << "one entry on this disk";
    EXPECT_EQ(le16(archive, end + 10), 1) << "one entry";
    // The size counts the 46-byte header plus its one-byte name, without the end record.
    EXPECT_EQ(le32(archive, end + 12), 47u) << "central directory size";
    EXPECT_EQ(le32(archive, end + 16), 34u) << "central directory offset";

    for (const ZIPProfile *profile : { &AssistantDOCXExporter::zipProfile, &AnswerTableExport::zipProfile }) {
        const QByteArray empty = StoredZIPWriter::makeArchive({}, *profile);
        // With no entries only the end record is left: its signature and 18 zero bytes for counts,
        // sizes, offset and comment length. The array length is given because the text holds
        // control bytes.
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
        // The name is one character but two bytes in UTF-8, and the data is one byte, so the
        // central header starts at 33. Counting characters here would put each later read one byte
        // off.
        const qsizetype central = 30 + 2 + 1;
        EXPECT_EQ(le16(archive, 4), 20);
        EXPECT_EQ(le16(archive, 6), c.flags);
        EXPECT_EQ(le16(archive, 8), 0) << "stored";
        EXPECT_EQ(le16(archive, 10), 0) << "midnight";
        // 0x0021 packs year 0, month 1 and day 1, which is 1 January 1980, the earliest day the
        // format can hold. A plain 0 has month 0 and day 0.
        EXPECT_EQ(le16(archive, 12), c.date);
        EXPECT_EQ(archive.mid(30, 2), QByteArray("\xC3\xA9")) << "names are written as UTF-8";
        EXPECT_EQ(le16(archive, central + 4), 20);
        // The central header has one more version field than the local one, so needed version,
        // flags, time and date each sit two bytes further in: flags are at 6 in the local header
        // and at 8 here.
        EXPECT_EQ(le16(archive, central + 6), 20);
        EXPECT_EQ(le16(archive, central + 8), c.flags);
        EXPECT_EQ(le16(archive, central + 12), 0);
        EXPECT_EQ(le16(archive, central + 14), c.date);
    }
}

// Each package says what failed in its own words; nothing partial comes back.
TEST(StoredZIPWriter, crossingALimitFailsWithThePackagesOwnError)
{
    // The end record holds the entry count in 16 bits, so 65,535 is the largest count that fits.
    // The list is tested at that size first and then grown by one to cross the limit.
    QList<ZIPEntry> many(65'535, ZIPEntry { u"x"_s, {} });
    EXPECT_EQ(le16(StoredZIPWriter::makeArchive(many, AnswerTableExport::zipProfile).right(22), 10), 65'535);
    many.append(ZIPEntry { u"x"_s, {} });
    // Name lengths are 16-bit as well. One character more than 65,535 has to fail, while the exact
    // limit below still packs.
    const QList<ZIPEntry> longName { { QString(65'536, u'n'), {} } };
    // The name is written twice, in the local and in the central header, which is why its length
    // counts double.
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
    // The same entries go through both profiles, so the profile alone decides which exception type
    // and wording come out. ADD_FAILURE is reached only when makeArchive returns without throwing.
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
            // The workbook error exposes the ZIP limit itself, where the Word error has a code of
            // its own, hence the two columns in the table.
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
    // Closing flushes the buffered bytes; the tools below open the path in processes of their own
    // and would otherwise see a short file.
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
print('answer' if 'Ship in March' in body and '\u00e9t\u00e9 \U0001F680' in body else 'no answer')
print('earlier' if 'Who owns the budget?' in body and 'Nobody asked about cost.' in body else 'no earlier')
)"_s;
    // With -c, Python sets argv[0] to the option itself, so the path arrives as argv[1].
    const auto read = runTool(u"python3"_s, { u"-c"_s, script, path });
    if (!read)
        VELMORA_SKIP_OR_FAIL("python3 is not installed");
    EXPECT_EQ(read->first, 0) << read->second.toStdString();
    // The first line is the first archive member, so this also fixes [Content_Types].xml at the
    // front; the other three say which texts were found.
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
    // The single row is shorter than the header, and one header cell is not ASCII, so the check
    // goes beyond a plain full table.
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

// One paragraph of word/document.xml: its style, list level and numbering instance, and its
// runs as text with the marks b, i and c (code) and e (East Asian fonts).
struct WordParagraph
{
    QString style;
    // -1 means the paragraph has no list level, since 0 is a real one; instance 0 likewise means
    // no numbering was given.
    int level = -1;
    int instance = 0;
    // Each run reads as marks, a bar, then text: "b|bold" is bold, "|One" is unmarked, and "ec|"
    // starts code in East Asian fonts.
    QStringList runs;
    bool operator==(const WordParagraph &) const = default;
};

QList<WordParagraph> answerParagraphs(const QString &answer)
{
    AssistantAnswerDocument document = sampleDocument();
    document.answer = answer;
    // With blind spots and earlier exchanges gone, five paragraphs stand before the answer and
    // none after it. The cut at the end depends on that count.
    document.blindSpots.clear();
    document.earlierExchanges.clear();
    QByteArray xmlText;
    for (const ZIPEntry &entry : AssistantDOCXExporter::packageParts(document))
        if (entry.name == u"word/document.xml"_s)
            xmlText = entry.data;
    QList<WordParagraph> paragraphs;
    QXmlStreamReader xml(xmlText);
    QString marks;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        // The element name comes without its prefix, but attributes are looked up by their full
        // name, so "w:" is needed here and not in the comparisons below.
        const auto value = [&xml] { return xml.attributes().value(u"w:val"_s).toString(); };
        // Each w:p opens a new record and later elements fill the last one, so a paragraph must
        // have started before its style, level or text arrives. Marks are cleared at each w:r, or
        // bold would leak into the next run. They are kept in document order, which is why East
        // Asian code gives "ec".
        if (name == u"p")
            paragraphs.append(WordParagraph());
        else if (name == u"pStyle")
            paragraphs.last().style = value();
        else if (name == u"ilvl")
            paragraphs.last().level = value().toInt();
        else if (name == u"numId")
            paragraphs.last().instance = value().toInt();
        else if (name == u"r")
            marks.clear();
        else if (name == u"b" || name == u"i")
            marks += name.toString();
        else if (name == u"shd")
            marks += u'c';
        else if (name == u"rFonts" && xml.attributes().value(u"w:hint"_s) == u"eastAsia")
            marks += u'e';
        else if (name == u"t")
            paragraphs.last().runs.append(marks + u'|' + xml.readElementText());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Title, metadata, the prompt's heading and text, the answer's heading.
    return paragraphs.mid(5);
}

TEST(AssistantDOCXExporter, markdownBecomesStyledParagraphsListsAndRuns)
{
    using P = WordParagraph;
    // Headings deeper than three use Heading3, and "#word" without a space stays text. Bullets
    // share instance 1, while numbered lists start at 2: a blank line keeps "3. c" in the same
    // list, but a heading ends it, so the next list gets 3. Two spaces or half a tab make one
    // level, and 20 spaces stop at level 8 instead of 10. Fence markers and rules vanish, while
    // blank lines inside a fence stay. An answer with nothing left to show becomes a stock
    // sentence.
    const struct
    {
        QString markdown;
        QList<WordParagraph> paragraphs;
    } cases[] = {
        { u"# One\n## Two\n#### Four\n#word"_s,
            { P { u"Heading1"_s, -1, 0, { u"|One"_s } }, P { u"Heading2"_s, -1, 0, { u"|Two"_s } },
                P { u"Heading3"_s, -1, 0, { u"|Four"_s } }, P { u"Normal"_s, -1, 0, { u"|#word"_s } } } },
        { u"**bold** plain *it* and `code` [link](https://x.example) ~~gone~~"_s,
            { P { u"Normal"_s, -1, 0,
                { u"b|bold"_s, u"| plain "_s, u"i|it"_s, u"| and "_s, u"c|code"_s, u"| "_s, u"|link"_s, u"| "_s,
                    u"|gone"_s } } } },
        { u"1. a\n2. b\n\n3. c\n# H\n1. d\n5. e"_s,
            { P { u"Normal"_s, 0, 2, { u"|a"_s } }, P { u"Normal"_s, 0, 2, { u"|b"_s } },
                P { u"Normal"_s, 0, 2, { u"|c"_s } }, P { u"Heading1"_s, -1, 0, { u"|H"_s } },
                P { u"Normal"_s, 0, 3, { u"|d"_s } }, P { u"Normal"_s, 0, 3, { u"|e"_s } } } },
        { u"- a\n  * b\n\t+ c\n" + QString(20, u' ') + u"\u2022 d"_s,
            { P { u"Normal"_s, 0, 1, { u"|a"_s } }, P { u"Normal"_s, 1, 1, { u"|b"_s } },
                P { u"Normal"_s, 2, 1, { u"|c"_s } }, P { u"Normal"_s, 8, 1, { u"|d"_s } } } },
        { u"```py\n  x = 1\n\n# not a heading\n```\n---\n* * *\n___\n--\n> quoted\n| a | b |"_s,
            { P { u"CodeBlock"_s, -1, 0, { u"|  x = 1"_s } }, P { u"CodeBlock"_s, -1, 0, { u"|"_s } },
                P { u"CodeBlock"_s, -1, 0, { u"|# not a heading"_s } }, P { u"Normal"_s, -1, 0, { u"|--"_s } },
                P { u"Quote"_s, -1, 0, { u"|quoted"_s } }, P { u"CodeBlock"_s, -1, 0, { u"|| a | b |"_s } } } },
        { u"a\rb\u2028c\u0085d\x0B"
          u"e\x0C"
          u"f\u2029g"_s,
            { P { u"Normal"_s, -1, 0, { u"|a"_s } }, P { u"Normal"_s, -1, 0, { u"|b"_s } },
                P { u"Normal"_s, -1, 0, { u"|c"_s } }, P { u"Normal"_s, -1, 0, { u"|d"_s } },
                P { u"Normal"_s, -1, 0, { u"|e"_s } }, P { u"Normal"_s, -1, 0, { u"|f"_s } },
                P { u"Normal"_s, -1, 0, { u"|g"_s } } } },
        { u"\u4F1A\u8BAE `\u4EE3\u7801` \uD55C"_s,
            { P { u"Normal"_s, -1, 0, { u"e|\u4F1A\u8BAE "_s, u"ec|\u4EE3\u7801"_s, u"e| \uD55C"_s } } } },
        { u"\n```\n```\n---\n"_s, { P { u"Normal"_s, -1, 0, { u"|No answer text was available."_s } } } },
    };
    // The literal with the line separators is split after \x0B and \x0C because the letters e and
    // f that follow are hex digits and would be read as part of the escape.
    for (const auto &c : cases) {
        const QList<WordParagraph> paragraphs = answerParagraphs(c.markdown);
        EXPECT_EQ(paragraphs.size(), c.paragraphs.size()) << c.markdown.toStdString();
        // The size check above does not stop the test, so the loop runs only over the indexes both
        // lists have.
        for (qsizetype i = 0; i < qMin(paragraphs.size(), c.paragraphs.size()); ++i) {
            const WordParagraph &got = paragraphs.at(i);
            const WordParagraph &want = c.paragraphs.at(i);
            EXPECT_EQ(got.style, want.style) << c.markdown.toStdString() << " #" << i;
            EXPECT_EQ(got.level, want.level) << c.markdown.toStdString() << " #" << i;
            EXPECT_EQ(got.instance, want.instance) << c.markdown.toStdString() << " #" << i;
            EXPECT_EQ(got.runs, want.runs) << c.markdown.toStdString() << " #" << i;
        }
    }

    QString lists;
    // Each round gives one list item and one heading, so list n is at index 2 * n. The heading
    // ends the list, which forces a new instance per round. List 0 gets 2 and list 255 gets 257;
    // list 257 would need 259 but stays at 257.
    for (int n = 0; n < 258; ++n)
        lists += u"1. item\n# break\n"_s;
    const QList<WordParagraph> many = answerParagraphs(lists);
    EXPECT_EQ(many.at(0).instance, 2);
    EXPECT_EQ(many.at(2 * 255).instance, 257);
    EXPECT_EQ(many.at(2 * 257).instance, 257) << "lists past the last instance share it";
}

// What a word processor made of the package: each paragraph's text with its outline level (0 for
// body text) and list depth, each span's text with its text properties, and the header and footer.
struct FlatText
{
    struct Paragraph
    {
        QString text;
        int outline = 0;
        int listDepth = 0;
    };
    QList<Paragraph> paragraphs;
    // Keyed by the span's text, so two spans with equal text leave only the later one's
    // properties. A test should look up texts that occur once.
    QHash<QString, QString> spanProperties;
    QString header;
    QString footer;
};

// Reads flat ODF, where styles and content share one XML file, in a single pass. Styles stand
// before the body, so the map is filled by the time a span names one. Characters go to the open
// header or footer when there is one, else to the current paragraph; pieces of pure white space,
// such as indentation between elements, are skipped.
FlatText readFlatText(const QByteArray &fodt)
{
    FlatText flat;
    QHash<QString, QString> styles;
    QString styleName;
    QString spanStyle;
    QString spanText;
    QString text;
    // Points at the header or footer text while inside one of them and is null in the body. It is
    // what keeps their paragraphs out of the paragraph list.
    QString *target = nullptr;
    int listDepth = 0;
    QXmlStreamReader xml(fodt);
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.isStartElement()) {
            // The reader gives names without prefixes, so the namespace tells a real style element
            // from another one called "style".
            if (name == u"style" && xml.namespaceUri().endsWith(u"style:1.0")) {
                styleName = attributes.value(u"style:name"_s).toString();
            } else if (name == u"text-properties" && !styleName.isEmpty()) {
                // Properties are appended as "name=value;", for example "fo:font-weight=bold;", so
                // tests can search for one without knowing the rest. Text properties outside a
                // named style do not get here.
                for (const QXmlStreamAttribute &attribute : attributes)
                    styles[styleName]
                        += attribute.qualifiedName().toString() + u'=' + attribute.value().toString() + u';';
            } else if (name == u"header") {
                target = &flat.header;
            } else if (name == u"footer") {
                target = &flat.footer;
            } else if (name == u"list") {
                ++listDepth;
            } else if ((name == u"p" || name == u"h") && xml.namespaceUri().endsWith(u"text:1.0")) {
                if (!target) {
                    // Plain paragraphs have no outline level, and the missing value converts to 0,
                    // the mark for body text. The list depth is the number of lists open at this
                    // point.
                    flat.paragraphs.append({ QString(), attributes.value(u"text:outline-level"_s).toInt(), listDepth });
                    text.clear();
                }
            } else if (name == u"span") {
                spanStyle = attributes.value(u"text:style-name"_s).toString();
                spanText.clear();
            } else if (name == u"tab") {
                (target ? *target : text) += u'\t';
            }
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            (target ? *target : text) += xml.text();
            // The span's text is collected beside the paragraph's, since the same characters
            // belong to both.
            if (!spanStyle.isEmpty())
                spanText += xml.text();
        } else if (xml.isEndElement()) {
            if (name == u"style")
                styleName.clear();
            else if (name == u"header" || name == u"footer")
                target = nullptr;
            else if (name == u"list")
                --listDepth;
            else if (name == u"span") {
                // The properties are joined to the text only here, when the span's text is
                // complete. An unknown style gives an empty string.
                flat.spanProperties.insert(spanText, styles.value(spanStyle));
                spanStyle.clear();
            } else if ((name == u"p" || name == u"h") && !target && !flat.paragraphs.isEmpty())
                flat.paragraphs.last().text = text;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return flat;
}

// A file that cannot be opened records a test failure and yields an empty text, so the caller goes
// on and its own comparisons fail too.
QString readText(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST(AssistantDOCXExporter, thePackageHasElevenPartsAndNamesThePromptsAndAnswers)
{
    AssistantAnswerDocument document = sampleDocument();
    QStringList names;
    QHash<QString, QByteArray> parts;
    for (const ZIPEntry &entry : AssistantDOCXExporter::packageParts(document)) {
        names.append(entry.name);
        parts.insert(entry.name, entry.data);
        // The XML declaration must be the very first bytes of a part, hence startsWith and not
        // contains.
        EXPECT_TRUE(entry.data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"))
            << entry.name.toStdString();
    }
    // The order counts, not just the set: later checks take word/document.xml by its index, 4.
    EXPECT_EQ(names,
        QStringList({ u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"docProps/core.xml"_s, u"docProps/app.xml"_s,
            u"word/document.xml"_s, u"word/styles.xml"_s, u"word/numbering.xml"_s, u"word/settings.xml"_s,
            u"word/header1.xml"_s, u"word/footer1.xml"_s, u"word/_rels/document.xml.rels"_s }));
    const QByteArray core = parts.value(u"docProps/core.xml"_s);
    // The sample's moment appears twice, written in UTC with a closing Z.
    EXPECT_EQ(core.count("2025-03-04T05:06:07Z"), 2);
    EXPECT_TRUE(core.contains("<dc:subject>Brindove assistant answer export</dc:subject>"));
    EXPECT_TRUE(core.contains("<dc:title>Plan &lt;Q3&gt; &amp; &quot;launch&quot;</dc:title>"));

    EXPECT_TRUE(parts.value(u"word/document.xml"_s)
                    .contains("<w:t xml:space=\"preserve\">Plan &lt;Q3&gt; &amp; &quot;launch&quot;</w:t>"));
    document.prompt = u"it's"_s;
    // Apostrophes are escaped in element text too, like the quotes above.
    EXPECT_TRUE(AssistantDOCXExporter::packageParts(document).at(4).data.contains(">it&apos;s<"));

    // Lists the headings as level digit and text, so style Heading2 over "Prompt 1" gives "2
    // Prompt 1". The style is cleared at each new paragraph, so one without a style of its own
    // does not count as a heading.
    const auto headings = [](const AssistantAnswerDocument &document) {
        QStringList found;
        const QList<ZIPEntry> entries = AssistantDOCXExporter::packageParts(document);
        QXmlStreamReader xml(entries.at(4).data);
        QString style;
        // readNextStartElement also returns false at an end element, so the loop goes on until the
        // document ends and skips those stops.
        while (xml.readNextStartElement() || !xml.atEnd()) {
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"pStyle")
                style = xml.attributes().value(u"w:val"_s).toString();
            else if (xml.name() == u"t" && style.startsWith(u"Heading"_s))
                found.append(style.right(1) + u' ' + xml.readElementText());
            else if (xml.name() == u"p")
                style.clear();
        }
        return found;
    };
    // One earlier exchange makes two, so prompts and answers are numbered. "1 Decisions" is a
    // heading from the answer's own Markdown and sits at the same level as "Answer 2".
    EXPECT_EQ(headings(document),
        QStringList({ u"2 Prompt 1"_s, u"1 Answer 1"_s, u"2 Prompt 2"_s, u"1 Answer 2"_s, u"1 Decisions"_s,
            u"1 Ridav uzivu"_s }));
    document.earlierExchanges.clear();
    document.blindSpots.clear();
    // A lone exchange uses unnumbered names, and without blind spots their heading is left out.
    EXPECT_EQ(headings(document), QStringList({ u"2 Original prompt"_s, u"1 Assistant answer"_s, u"1 Decisions"_s }));
}

// A real word processor reads the headings, lists, runs, header and footer back.
TEST(AssistantDOCXExporter, opensInLibreOfficeWithItsHeadingsListsAndRuns)
{
    VELMORA_REQUIRE_OFFICE();
    AssistantAnswerDocument document = sampleDocument();
    // Holds a list that goes on after a blank line, a second one after a heading, a nested bullet
    // and one run of each kind.
    document.answer = u"# Plan\n1. a\n2. b\n\n3. c\n## Next\n1. d\n2. e\n- dot\n  - nested\n**bold** *it* `code`"_s;
    const QByteArray docx = AssistantDOCXExporter::package(document);
    QString error;
    const QStringList flat = test::OfficeConverter::convert({ { u"answer.docx"_s, docx } }, u"fodt"_s, {}, &error);
    ASSERT_EQ(flat.size(), 1) << error.toStdString();
    // The flat ODF keeps structure but not the printed numbers, and plain text shows the numbers
    // but no styles, so the same package is converted twice.
    const QStringList plain = test::OfficeConverter::convert({ { u"answer.docx"_s, docx } }, u"txt:Text"_s, {}, &error);
    ASSERT_EQ(plain.size(), 1) << error.toStdString();

    QStringList lines;
    // Removes a byte order mark, empty lines and indentation, leaving just the words and the
    // generated labels to compare.
    for (const QString &line : readText(plain.first()).remove(QChar(0xFEFF)).split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    // The "1." and bullet labels are made by the word processor from the numbering, as the
    // paragraphs themselves hold only "a" or "dot". This is the proof that instances and levels
    // work when rendered.
    EXPECT_EQ(lines,
        QStringList({ u"Plan <Q3> & \"launch\""_s, u"Assistant export \u2022 2025-03-04 05:06 UTC"_s, u"Prompt 1"_s,
            u"Who owns the budget?"_s, u"Answer 1"_s, u"Dana owns it."_s, u"Prompt 2"_s, u"What did we decide?"_s,
            u"Answer 2"_s, u"Plan"_s, u"1. a"_s, u"2. b"_s, u"3. c"_s, u"Next"_s, u"1. d"_s, u"2. e"_s, u"\u2022 dot"_s,
            u"\u25E6 nested"_s, u"bold it code"_s, u"Ridav uzivu"_s, u"\u2022 Nobody asked about cost."_s }))
        << "numbering restarts with each list";

    const FlatText text = readFlatText(readText(flat.first()).toUtf8());
    // Keyed by text, so a repeated paragraph would keep only its last levels; the table below
    // names texts that occur once.
    QHash<QString, std::pair<int, int>> levels;
    for (const FlatText::Paragraph &paragraph : text.paragraphs)
        levels.insert(paragraph.text, { paragraph.outline, paragraph.listDepth });
    const struct
    {
        QString text;
        int outline;
        int depth;
    } paragraphs[] = {
        { u"Plan"_s, 1, 0 },
        { u"Next"_s, 2, 0 },
        { u"Prompt 1"_s, 2, 0 },
        { u"Answer 2"_s, 1, 0 },
        { u"a"_s, 0, 1 },
        { u"dot"_s, 0, 1 },
        { u"nested"_s, 0, 2 },
        { u"Ridav uzivu"_s, 1, 0 },
        { u"Nobody asked about cost."_s, 0, 1 },
        { u"Dana owns it."_s, 0, 0 },
    };
    for (const auto &p : paragraphs) {
        // Must stop the test here: a missing text would read as outline 0 and depth 0, and "Dana
        // owns it." would pass without being there.
        ASSERT_TRUE(levels.contains(p.text)) << p.text.toStdString();
        EXPECT_EQ(levels.value(p.text), std::pair(p.outline, p.depth)) << p.text.toStdString();
    }
    EXPECT_TRUE(text.spanProperties.value(u"bold"_s).contains(u"fo:font-weight=bold"_s));
    EXPECT_TRUE(text.spanProperties.value(u"it"_s).contains(u"fo:font-style=italic"_s));
    EXPECT_TRUE(text.spanProperties.value(u"code"_s).contains(u"style:font-name=Menlo"_s));
    // The tab between the two header texts is kept by the reader, which turns a tab element into a
    // tab character.
    EXPECT_EQ(text.header, u"Brindove\tAssistant export"_s);
    EXPECT_EQ(text.footer, u"Page 1"_s);
}

// Slashes, colons and the question mark drop out and the gaps they leave close to one space. A
// title of nothing but such marks gives the stock name, and without a day no date is added. The
// 80-character limit applies to the title, before the extension.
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
