/*
 * Checks how an Office file is routed: which reader its bytes reach, which label its name gives
 * it, and which message a refused file ends with. Packages built in memory are written to a
 * temporary folder under telling names, and outcome() reduces each read to one line, either the
 * header of the text or the refusal. Further tests cover paths that are not regular files, the
 * size limit and reading from an open descriptor. The last test checks the extension tables on
 * which the labels and advice rest.
 */
#include "Context/OfficeDocument.h"
#include "Context/OfficeFormats.h"
#include "Context/OfficeImportError.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString excelAdvice = u"In Excel choose File ▸ Save As ▸ Excel Workbook (.xlsx), or File ▸ Save As ▸ CSV for a "
                            u"single sheet, then add that file."_s;
const QString passwordAdvice = u"Remove the password (in Excel: File ▸ Info ▸ Protect Workbook) or save an "
                               u"unprotected copy, then add that file."_s;
const QString freshCopy = u"Open it in its own app, save a fresh copy, and add that instead."_s;
// The start of a compound (pre-2007 Office) file: what a binary .xls or an encrypted .xlsx holds.
const QByteArray compoundFile = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');

QByteArray workbookPackage()
{
    // The sheet element has no r:id and the package no relationships, so the reader has to find
    // sheet1.xml by its member name.
    return ZipWriter()
        .add(u"xl/workbook.xml"_s, "<workbook><sheets><sheet name=\"Plan\"/></sheets></workbook>", 8)
        .add(u"xl/worksheets/sheet1.xml"_s,
            "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Ready</t></is></c></row></sheetData></worksheet>", 8)
        .archive();
}

QByteArray deckPackage()
{
    return ZipWriter()
        .add(u"ppt/presentation.xml"_s, "<p:presentation/>", 8)
        .add(u"ppt/slides/slide1.xml"_s, "<p:sld><a:p><a:r><a:t>Kick-off</a:t></a:r></a:p></p:sld>", 8)
        .archive();
}

QString damaged(const QString &label, const QString &detail)
{
    // Spelled out by hand rather than asked of OfficeImportError, so these tests check the
    // sentence the user gets.
    return u"That "_s + label + u" could not be read ("_s + detail + u"). "_s + freshCopy;
}

// The text's first line, or the message of the refusal.
QString outcome(const QString &path)
{
    // Only the first line is kept: it holds the label and the counts, which tell a workbook from a
    // deck.
    try {
        return OfficeDocument::extractText(path).section(u'\n', 0, 0);
    } catch (const OfficeImportError &error) {
        return error.userMessage();
    }
}

} // namespace

TEST(OfficeRouting, routesByContentAndRefusesWithTheFormatsOwnWords)
{
    ZipWriter zip64;
    zip64.add(u"xl/workbook.xml"_s, "<workbook/>");
    // 0xFFFF is the ZIP marker for an entry count held in a Zip64 record, so the package claims
    // that format though it has one member.
    zip64.totalEntries = 0xFFFF;
    ZipWriter pastTheEnd;
    pastTheEnd.add(u"xl/workbook.xml"_s, "<workbook/>");
    // The end record stays readable but points far beyond this small file. The cut.xlsx case
    // instead damages the record itself, and the two get different details.
    pastTheEnd.directoryOffset = 1'000'000;
    // Shared by many cases below, so a different outcome for the same bytes comes from the file
    // name alone.
    const QByteArray workbook = workbookPackage();

    struct Case
    {
        const char *what;
        QString fileName;
        QByteArray bytes;
        QString expected;
    };
    // The content decides how a file is read and the name supplies the label: deck bytes named
    // kickoff.xlsx give "Excel workbook — 1 of 1 slide." Numbers, Pages and Keynote names are
    // refused even over a readable workbook. Under the legacy names .xls and .ppt a good package
    // is still read, and one that can't be read brings the conversion advice in place of the
    // damage message. An empty archive is a valid container, so it is refused for its missing
    // content, whereas an empty file counts as locked or damaged.
    const QList<Case> cases {
        { "a workbook", u"plan.xlsx"_s, workbook, u"Excel workbook — 1 sheet, 1 of 1 rows."_s },
        { "an extension in capitals", u"PLAN.XLSM"_s, workbook, u"Excel workbook — 1 sheet, 1 of 1 rows."_s },
        { "a deck", u"kickoff.pptx"_s, deckPackage(), u"PowerPoint deck — 1 of 1 slide."_s },
        { "a deck under a workbook's name", u"kickoff.xlsx"_s, deckPackage(), u"Excel workbook — 1 of 1 slide."_s },
        { "a workbook under the legacy name", u"plan.xls"_s, workbook,
            u"Excel 97–2003 workbook (.xls) — 1 sheet, 1 of 1 rows."_s },
        { "a deck under the legacy name", u"kickoff.ppt"_s, deckPackage(),
            u"PowerPoint 97–2003 deck (.ppt) — 1 of 1 slide."_s },
        { "a workbook under an unknown extension", u"plan.zip"_s, workbook, u"ZIP file — 1 sheet, 1 of 1 rows."_s },
        { "a binary legacy workbook", u"old.xls"_s, compoundFile,
            u"Excel 97–2003 workbook (.xls) is a format Brindove can’t read. "_s + excelAdvice },
        { "a damaged package under the legacy name keeps the advice", u"broken.xls"_s, workbook.left(40),
            u"Excel 97–2003 workbook (.xls) is a format Brindove can’t read. "_s + excelAdvice },
        { "a binary legacy deck", u"old.ppt"_s, compoundFile,
            u"PowerPoint 97–2003 deck (.ppt) is a format Brindove can’t read. In PowerPoint choose File ▸ Save As ▸ "
            u"PowerPoint Presentation (.pptx), or export it as PDF, then add that file."_s },
        { "a Numbers file, though it is a package", u"budget.numbers"_s, workbook,
            u"Numbers spreadsheet is a format Brindove can’t read. In Numbers choose File ▸ Export To ▸ Excel (or "
            u"CSV), then add that file."_s },
        { "a Pages file", u"letter.pages"_s, workbook,
            u"Pages document is a format Brindove can’t read. In Pages choose File ▸ Export To ▸ Word (or PDF), "
            u"then add that file."_s },
        { "a Keynote file", u"talk.key"_s, workbook,
            u"Keynote presentation is a format Brindove can’t read. In Keynote choose File ▸ Export To ▸ PDF (or "
            u"PowerPoint), then add that file."_s },
        { "a password-protected workbook", u"locked.xlsx"_s, compoundFile,
            u"That Excel workbook is password-protected or damaged. "_s + passwordAdvice },
        { "an empty file", u"empty.pptx"_s, QByteArray(),
            u"That PowerPoint deck is password-protected or damaged. "_s + passwordAdvice },
        { "a Zip64 package", u"big.xlsx"_s, zip64.archive(),
            damaged(u"Excel workbook"_s, u"it uses the Zip64 format"_s) },
        { "a package cut before its end record", u"cut.xlsx"_s, workbook.left(workbook.size() - 10),
            damaged(u"Excel workbook"_s, u"its container is not readable"_s) },
        { "a directory past the end", u"cut.pptx"_s, pastTheEnd.archive(),
            damaged(u"PowerPoint deck"_s, u"its internal structure is broken"_s) },
        { "a word-processor package", u"letter.docx"_s,
            ZipWriter().add(u"word/document.xml"_s, "<w:document/>").archive(),
            damaged(u"DOCX file"_s, u"no worksheet or slide content inside"_s) },
        { "an empty package", u"nothing.xlsx"_s, ZipWriter().archive(),
            damaged(u"Excel workbook"_s, u"no worksheet or slide content inside"_s) },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        const QString path = dir.filePath(c.fileName);
        write(path, c.bytes);
        EXPECT_EQ(outcome(path).toStdString(), c.expected.toStdString()) << c.what;
    }
}

TEST(OfficeRouting, onlyRegularFilesWithinTheSizeLimitAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString unopenable = damaged(u"Excel workbook"_s, u"the file could not be opened"_s);
    EXPECT_EQ(outcome(dir.filePath(u"missing.xlsx"_s)), unopenable);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.xlsx"_s));
    EXPECT_EQ(outcome(dir.filePath(u"folder.xlsx"_s)), unopenable);
    // A FIFO with no writer would block a plain open for ever.
    const QString fifo = dir.filePath(u"pipe.xlsx"_s);
    // This makes a real pipe at that path; if the reader waited on it, the test would hang, not
    // fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(outcome(fifo), unopenable);

    // Sparse files: the size alone refuses them, nothing is read.
    const auto sized = [&dir](const QString &name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(workbookPackage());
        EXPECT_TRUE(file.resize(size));
        return path;
    };
    EXPECT_EQ(outcome(sized(u"huge.pptx"_s, 200'000'000)).toStdString(),
        QString(u"That PowerPoint deck is over 128 MB, which is too large to read during a call. Export just the "
                u"sheet or slides you need — or save it as CSV — and add that instead."_s)
            .toStdString());
    // One byte over the limit is refused, and the limit itself, tested next, is not. left(40)
    // keeps just enough to recognise the size message, which therefore ends mid-word at "whic".
    EXPECT_EQ(outcome(sized(u"limit.xlsx"_s, OfficeDocument::fileByteLimit + 1)).left(40),
        u"That Excel workbook is over 128 MB, whic"_s);
    // At the limit the file is read (and found damaged: the zeros bury its end record).
    EXPECT_EQ(outcome(sized(u"edge.xlsx"_s, OfficeDocument::fileByteLimit)),
        damaged(u"Excel workbook"_s, u"its container is not readable"_s));
    // An oversized legacy name gets its advice, not the size.
    EXPECT_EQ(outcome(sized(u"huge.xls"_s, 200'000'000)),
        u"Excel 97–2003 workbook (.xls) is a format Brindove can’t read. "_s + excelAdvice);
}

TEST(OfficeRouting, anOpenedDescriptorIsReadFromItsStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"plan.bin"_s);
    write(path, workbookPackage());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char skipped[4];
    // Moves the file position to byte 4, so a reader that went on from there would miss the start
    // of the archive.
    ASSERT_EQ(::read(fd, skipped, sizeof skipped), 4);
    // The label follows the name passed in, Plan.XLSX, and not plan.bin on disk.
    EXPECT_TRUE(OfficeDocument::extractText(fd, u"Plan.XLSX"_s).startsWith(u"Excel workbook — 1 sheet"_s));
    ::close(fd);
    try {
        OfficeDocument::extractText(-1, u"plan.xlsx"_s);
        ADD_FAILURE() << "a bad descriptor was read";
    } catch (const OfficeImportError &error) {
        EXPECT_EQ(error, OfficeImportError::damaged(u"Excel workbook"_s, u"the file could not be opened"_s));
    }
}

TEST(OfficeFormats, labelsAndGuidanceByExtension)
{
    // Lookups ignore case, as XLSM and Pages show. An extension without a label of its own becomes
    // its capitals plus " file": csv gives "CSV file".
    const QList<std::pair<QString, QString>> labels {
        { u"xlsx"_s, u"Excel workbook"_s },
        { u"XLSM"_s, u"Excel workbook"_s },
        { u"xls"_s, u"Excel 97–2003 workbook (.xls)"_s },
        { u"pptx"_s, u"PowerPoint deck"_s },
        { u"pptm"_s, u"PowerPoint deck"_s },
        { u"ppt"_s, u"PowerPoint 97–2003 deck (.ppt)"_s },
        { u"ods"_s, u"OpenDocument spreadsheet"_s },
        { u"odp"_s, u"OpenDocument presentation"_s },
        { u"odt"_s, u"OpenDocument text document"_s },
        { u"numbers"_s, u"Numbers spreadsheet"_s },
        { u"Pages"_s, u"Pages document"_s },
        { u"key"_s, u"Keynote presentation"_s },
        { u"csv"_s, u"CSV file"_s },
        { u"zip"_s, u"ZIP file"_s },
    };
    for (const auto &[extension, label] : labels)
        EXPECT_EQ(OfficeFormats::label(extension).toStdString(), label.toStdString()) << extension.toStdString();

    // No guidance means only that there is no fixed advice: odt and csv have none either, though
    // they are not among the readable extensions below.
    for (const QString &read : { u"xlsx"_s, u"pptm"_s, u"odt"_s, u"csv"_s })
        EXPECT_FALSE(OfficeFormats::guidance(read).has_value()) << read.toStdString();
    const std::optional<OfficeImportError> numbers = OfficeFormats::guidance(u"NUMBERS"_s);
    ASSERT_TRUE(numbers.has_value());
    EXPECT_EQ(numbers->kind(), OfficeImportError::Kind::needsConversion);
    EXPECT_EQ(numbers->format(), u"Numbers spreadsheet"_s);

    EXPECT_EQ(OfficeFormats::readableExtensions(), (QSet<QString> { u"xlsx"_s, u"xlsm"_s, u"pptx"_s, u"pptm"_s }));
    EXPECT_EQ(
        OfficeFormats::guidedExtensions(), (QSet<QString> { u"xls"_s, u"ppt"_s, u"numbers"_s, u"pages"_s, u"key"_s }));
    // These are the guided extensions whose content is still tried, as plan.xls and kickoff.ppt
    // are in the routing table; numbers, pages and key are refused by name.
    EXPECT_EQ(OfficeFormats::mislabelCandidates(), (QSet<QString> { u"xls"_s, u"ppt"_s }));

    // Only the part after the last dot of the file name counts, in lower case; the dot in the
    // folder a.b is ignored.
    EXPECT_EQ(OfficeFormats::pathExtension(u"/a.b/Deck.Final.PPTX"_s), u"pptx"_s);
    // A name that merely starts with a dot has no extension, and a trailing dot has nothing after
    // it, so both give an empty string.
    EXPECT_EQ(OfficeFormats::pathExtension(u"/home/me/.profile"_s), QString());
    EXPECT_EQ(OfficeFormats::pathExtension(u"/home/me/notes."_s), QString());
    EXPECT_EQ(OfficeFormats::pathExtension(u"Makefile"_s), QString());
}

} // namespace VELMORA_UNITY_ID
