/*
 * Exercises the context importer from outside: each test builds a small file in a temporary
 * folder, or a byte array in memory, and compares the extracted text or the user-facing error with
 * an exact expectation. File cases mainly go through `extractText`, where the text comes back
 * unwrapped, while tests of naming, trimming and cancellation go through `importFile` on a
 * `TaskContext`. Containers are assembled by hand where a precise structure matters and produced
 * by an office converter where a realistic long or encrypted document is needed. Message texts are
 * compared literally, so a change of wording in a reader must be made here too.
 */
#include "Context/ContextImporter.h"
#include "Context/ChatExportImporter.h"
#include "Context/ContextDocumentText.h"
#include "Context/ContextTextLimit.h"
#include "Context/OfficeFormats.h"
#include "Context/OfficeImportError.h"
#include "Platform/Text/UnicodeText.h"
#include "support/OfficeConverter.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The fixture holds a temporary folder and two helpers that nearly every test chains: `write` puts
// bytes on disk and returns the path, and `refusal` turns a read of that path into a comparable
// string. GoogleTest builds a new fixture for each test, so files never carry over from one test
// to the next.
class ContextReading : public testing::Test
{
protected:
    // `relative` may contain folders, as in "Notes.rtfd/TXT.rtf"; they are created first because
    // QFile does not create parents. An existing file of the same name is truncated. The file is
    // flushed and closed when `file` leaves scope, so a reader given the returned path sees all
    // the bytes.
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
        // The extracted text is dropped here, so a test that cares about it must call
        // `extractText` itself. Only `Error` is turned into a string; an exception outside that
        // hierarchy escapes and fails the test.
        try {
            ContextImporter::extractText(path);
        } catch (const Error &error) {
            return error.userMessage();
        }
        return {};
    }

    // Deleted with its contents when the fixture is destroyed, including the FIFOs and links that
    // some tests place in it.
    QTemporaryDir dir;
};

// Numbered lines of prose, about 90 characters each, far past the text limit in all.
QByteArray longText(int lines)
{
    QByteArray text;
    for (int line = 1; line <= lines; ++line)
        text += "Line " + QByteArray::number(line) + " of the long plan, with enough words to read like prose.\n";
    return text;
}

// A compound file of two streams of eight 512-byte sectors each, listed in one directory sector:
// as Office writes a password-protected package, an EncryptionInfo stream and the
// EncryptedPackage stream. `second` names the second stream, which starts with `secondStart`.
QByteArray compoundFile(const QString &second = u"EncryptedPackage"_s, const QByteArray &secondStart = {})
{
    // Special sector numbers of the compound file format: the first ends a chain of sectors, the
    // second marks an unused table slot or an absent link between directory entries.
    constexpr quint32 endOfChain = 0xFFFFFFFE;
    constexpr quint32 free = 0xFFFFFFFF;
    // Numbers in this format are little-endian, so bytes go out lowest first whatever the host
    // order: 0xFFFFFFFE becomes FE FF FF FF. The caller must have sized the array to cover `at +
    // 3`.
    const auto put32 = [](QByteArray &bytes, qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    const auto put16 = [](QByteArray &bytes, qsizetype at, quint16 value) {
        bytes[at] = char(value & 0xFF);
        bytes[at + 1] = char(value >> 8);
    };
    // The header takes the first 512 bytes and is not counted as a sector, so sector n starts at
    // byte (n + 1) * 512. Sector 0 is the allocation table, 1 the directory, 2 to 9 the first
    // stream and 10 to 17 the second.
    QByteArray header(512, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(header, 24, 0x3E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 gives the 512-byte sectors used throughout, and
    // 6 gives 64-byte mini sectors.
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, 1); // allocation-table sectors
    put32(header, 48, 1); // first directory sector
    // Streams shorter than this cutoff would live in the mini stream, which this file does not
    // have. Both streams are exactly 4096 bytes, so they stay in ordinary sectors; a smaller size
    // in the directory would send a reader to the absent mini stream.
    put32(header, 56, 4096);
    put32(header, 60, endOfChain);
    put32(header, 68, endOfChain);
    // The header lists where the allocation table's sectors are, in 109 slots from byte 76 to its
    // end at 512. Only the first is used, and it points to sector 0.
    for (int i = 0; i < 109; ++i)
        put32(header, 76 + i * 4, i == 0 ? 0 : free);

    // Filling with 0xFF marks every slot as free, so only the 18 sectors in use need an entry.
    // Slot 0 carries the marker for a sector that holds the table itself, and slot 1 ends the
    // one-sector directory chain.
    QByteArray fat(512, '\xFF');
    put32(fat, 0, 0xFFFFFFFD);
    put32(fat, 4, endOfChain);
    // Each slot names the next sector of its stream: 2 points to 3 and so on to 9, which ends the
    // first chain; 10 to 17 form the second in the same way.
    for (quint32 sector = 2; sector <= 17; ++sector)
        put32(fat, sector * 4, sector == 9 || sector == 17 ? endOfChain : sector + 1);

    QByteArray directory(512, '\0');
    // Fills one 128-byte directory entry, so four fit in the sector. `right` and `child` are entry
    // indexes, while `start` is a sector number and `size` a byte count. The left link is set to
    // absent for each entry, as the streams hang in a chain of right links.
    const auto entry
        = [&](int index, const QString &name, int type, quint32 right, quint32 child, quint32 start, quint32 size) {
              const qsizetype at = index * 128;
              // Copies the string's UTF-16 units as they lie in memory, which gives the
              // little-endian names the format needs on a little-endian host.
              const QByteArray utf16(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
              directory.replace(at, utf16.size(), utf16);
              // The stored name length is in bytes and includes the terminating zero:
              // "EncryptedPackage" has 16 characters, so (16 + 1) * 2 = 34. The terminator itself
              // is already there from the zero fill.
              put16(directory, at + 64, quint16((name.size() + 1) * 2));
              directory[at + 66] = char(type);
              directory[at + 67] = 1;
              put32(directory, at + 68, free);
              put32(directory, at + 72, right);
              put32(directory, at + 76, child);
              put32(directory, at + 116, start);
              put32(directory, at + 120, size);
          };
    // The root (type 5) reaches the first stream through its child link, and that stream (type 2)
    // reaches the second through its right link. A reader that walks these links finds both;
    // breaking either one hides a stream.
    entry(0, u"Root Entry"_s, 5, free, 1, endOfChain, 0);
    entry(1, u"EncryptionInfo"_s, 2, 2, free, 2, 4096);
    entry(2, second, 2, free, free, 10, 4096);
    // The fourth entry stays unused. Its links are still set to absent, because the zeros of the
    // fill would read as links to entry 0.
    for (int i = 3; i < 4; ++i) {
        put32(directory, i * 128 + 68, free);
        put32(directory, i * 128 + 72, free);
        put32(directory, i * 128 + 76, free);
    }
    // Sixteen sectors of filler, so neither stream holds real encryption data. The second stream
    // begins 8 * 512 = 4096 bytes in, at sector 10. The replacement overwrites as many bytes as it
    // inserts, which keeps the file at 19 * 512 bytes as long as `secondStart` fits in its stream.
    QByteArray streams(16 * 512, '\x5A');
    streams.replace(8 * 512, secondStart.size(), secondStart);
    return header + fat + directory + streams;
}

QByteArray encryptedPackage()
{
    return compoundFile();
}

// One sentence is expected for both kinds of protected Word file, the encrypted package under
// .docx and the binary document under .doc, so the two detection paths must agree on it.
const QString protectedWord = u"Could not read file: the document is password-protected. Remove the password (in Word: "
                              u"File ▸ Info ▸ Protect Document) or save an unprotected copy, then add that file."_s;

// A binary Word document's stream, starting with its file information block: the identifier,
// then the flags at offset 10, whose 0x0100 bit says the document is encrypted.
QByteArray wordDocumentStream(quint16 flags)
{
    // Twelve bytes are just enough to reach the flags at 10 and 11. They are stored low byte
    // first, so 0x0100 becomes 00 01 and the encrypted bit lands in the last byte.
    QByteArray fib(12, '\0');
    fib[0] = char(0xEC);
    fib[1] = char(0xA5);
    fib[10] = char(flags & 0xFF);
    fib[11] = char(flags >> 8);
    return fib;
}

} // namespace

TEST_F(ContextReading, theExtensionPicksTheReaderAndEachRefusalSaysWhy)
{
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString refusal; // empty: read
    };
    // Mixed-case names such as "notes.TXT" and "Report.PDF" show that the extension is matched
    // without regard to case. Byte arrays containing zeros are given an explicit length, since a
    // plain literal would end at the first one. The "\x7F" literal is split because the following
    // E would otherwise be taken as another hex digit.
    const QList<Case> cases {
        { u"notes.TXT"_s, "some text", {} },
        { u"README"_s, "some text", {} },
        { u"anything-without-extension"_s, "some text", {} },
        { u"query.sql"_s, "some text", {} },
        // Text under an archive's name is text: only a real container goes to the Office reader.
        { u"archive.zip"_s, "some text", {} },
        { u"blob.bin"_s,
            QByteArray("\x7F"
                       "ELF\x02\x01\x00\x00",
                8),
            u"Unsupported file type: .bin"_s },
        { u"Report.PDF"_s, "some text", u"Could not read file: Qt PDF could not open the document"_s },
        { u"letter.docx"_s, "some text", u"Could not read file: its content is not a document of this kind"_s },
        { u"broken.rtf"_s, "{not rtf", u"Could not read file: the file is not in RTF format"_s },
        { u"sheet.xls"_s, "some text", OfficeFormats::guidance(u"xls"_s)->userMessage() },
        { u"model.numbers"_s, "some text", OfficeFormats::guidance(u"numbers"_s)->userMessage() },
        { u"old.txt"_s, QByteArray("a\0b", 3), u"Could not read file: unknown text encoding"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // An unexpected success shows up as an empty string against the expected message, and an
        // unexpected refusal as its message against an empty string, so one comparison covers both
        // directions.
        EXPECT_EQ(refusal(write(c.name, c.bytes)).toStdString(), c.refusal.toStdString());
    }
}

TEST_F(ContextReading, textIsDecodedWithoutGuessingAnEncodingFromItsBytes)
{
    struct Case
    {
        const char *label;
        QByteArray bytes;
        std::optional<QString> text; // none: refused as "unknown text encoding"
    };
    const QString sample = u"Zoë’s plan — €5"_s;
    // The mark is written by hand in front of the raw units. The sample has 15 units, so this is 2
    // + 30 = 32 bytes, and the case that chops one byte off leaves an odd count.
    const QByteArray utf16le
        = QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(sample.utf16()), sample.size() * 2);
    // Built unit by unit with the high byte first: the euro sign U+20AC is appended as 20 AC.
    QByteArray utf16be("\xFE\xFF", 2);
    for (const QChar c : sample)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    // Without a mark, invalid UTF-8 falls back to Windows-1252, so "caf\xE9" reads as "café";
    // after a UTF-8 mark the same bytes are refused, because the mark rules the fallback out.
    // UTF-16 without a mark is refused as well: its Latin letters carry zero bytes. The UTF-32 LE
    // mark starts with the two bytes of the UTF-16 LE one, so that case guards against taking one
    // for the other.
    const QList<Case> cases {
        { "UTF-8", sample.toUtf8(), sample },
        { "UTF-8 with its mark", "\xEF\xBB\xBF" + sample.toUtf8(), sample },
        { "UTF-16 LE with its mark", utf16le, sample },
        { "UTF-16 BE with its mark", utf16be, sample },
        // Windows-1252, not Latin-1: the curly quotes and the euro sign, never control characters.
        { "Windows-1252 without a mark",
            "Zo\xEB\x92s plan \x97 \x80"
            "5",
            sample },
        { "Latin-1 letters", "caf\xE9", u"café"_s },
        { "UTF-16 LE without a mark", utf16le.mid(2), std::nullopt },
        { "a zero byte in otherwise plain text", QByteArray("plan\0notes", 10), std::nullopt },
        { "UTF-16 cut in the middle of a unit", utf16le.chopped(1), std::nullopt },
        { "UTF-32 LE with its mark", QByteArray("\xFF\xFE\0\0Z\0\0\0", 8), std::nullopt },
        { "a UTF-8 mark before bytes that are not UTF-8",
            "\xEF\xBB\xBF"
            "caf\xE9",
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const QString text = ContextImporter::decodeText(c.bytes);
            // Wrapping the result makes a case that should have been refused fail here, since a
            // present text never equals an empty optional. The mirror check in the handler fails a
            // case that should have been read.
            EXPECT_EQ(std::optional(text), c.text);
        } catch (const ContextImportError &error) {
            EXPECT_EQ(c.text, std::nullopt);
            EXPECT_EQ(error.userMessage(), u"Could not read file: unknown text encoding"_s);
        }
    }
}

TEST_F(ContextReading, onlyRegularFilesWithinTheLimitAreOpened)
{
    // A FIFO would block a plain open and a read for ever; fstat refuses it first.
    const QString fifo = dir.filePath(u"pipe.txt"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(refusal(fifo), u"Could not read file: it is not a regular file"_s);
    // With this extension the refusal names the file type, not the file's nature, though ordinary
    // text under .py does read. Either way the call must return instead of waiting for a writer to
    // open the pipe.
    const QString sourceFifo = dir.filePath(u"pipe.py"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(sourceFifo).constData(), 0600), 0);
    EXPECT_EQ(refusal(sourceFifo), u"Unsupported file type: .py"_s);
    // A folder with a text extension is refused like the FIFO. Folders are accepted as RTFD
    // packages, which another test covers.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.md"_s));
    EXPECT_EQ(refusal(dir.filePath(u"folder.md"_s)), u"Could not read file: it is not a regular file"_s);
    EXPECT_TRUE(refusal(dir.filePath(u"missing.txt"_s)).startsWith(u"Could not read file: "_s));

    // Sparse: the size is what fstat reports, and nothing is read.
    QFile huge(dir.filePath(u"huge.log"_s));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // One byte past the limit is the smallest size that must be refused; the next file, exactly at
    // the limit, shows that the bound is inclusive.
    ASSERT_TRUE(huge.resize(ContextImporter::fileByteLimit + 1));
    huge.close();
    EXPECT_EQ(refusal(huge.fileName()), u"Could not read file: the file is larger than 128 MB"_s);
    QFile atLimit(dir.filePath(u"limit.log"_s));
    ASSERT_TRUE(atLimit.open(QIODevice::WriteOnly));
    ASSERT_TRUE(atLimit.resize(ContextImporter::fileByteLimit));
    atLimit.close();
    // At the limit it is read (and, being all NUL bytes, refused as binary).
    EXPECT_EQ(refusal(atLimit.fileName()), u"Could not read file: unknown text encoding"_s);
}

TEST_F(ContextReading, webPagesAreReadAsTheirTextByAnHtmlParser)
{
    const QByteArray page = "<!DOCTYPE html><html><head><title>Hidden title</title><style>p { color: red }</style>"
                            "<script>var x = \"<p>not text</p>\";</script></head>\n<body><h1>Plan &amp; budget</h1>\n"
                            "<p>First   line<br>second line</p>\n<ul><li>One</li>\n<li>Two</li></ul>\n"
                            "<table><tr><td>A</td> <td>B</td></tr></table>\n<pre>  keep   this</pre>\n"
                            "<p>Caf&eacute; &#8212; done<img src=\"http://example.invalid/x.png\"></p></body></html>";
    // The expectation fixes the layout rules: title, style and script vanish, runs of spaces
    // collapse except inside `pre`, list items get a bullet, table cells are separated by a tab,
    // and an image adds nothing. The trailing blank lines remain because `extractText` does not
    // trim a page.
    EXPECT_EQ(ContextImporter::extractText(write(u"page.html"_s, page)).toStdString(),
        u"Plan & budget\n\nFirst line\nsecond line\n\n• One\n• Two\nA\tB\n  keep   this\nCafé — done\n\n"_s
            .toStdString());

    // A page in Windows-1252, declared or not.
    const QByteArray body = "<p>\x93quoted\x94 \x80"
                            "5</p>";
    const QString quoted = u"“quoted” €5"_s;
    EXPECT_EQ(text::trimmed(ContextImporter::extractText(write(u"plain.htm"_s, body))), quoted);
    EXPECT_EQ(text::trimmed(ContextImporter::extractText(
                  write(u"declared.htm"_s, "<html><head><meta charset=\"windows-1252\"></head><body>" + body))),
        quoted);
    EXPECT_EQ(refusal(write(u"binary.html"_s, QByteArray("<p>a\0b</p>", 10))),
        u"Could not read file: unknown text encoding"_s);
    // Nesting far past any real page ends in the text around it, not in a crash.
    QByteArray nested = "<p>before</p>";
    // None of the spans is closed, so "deep" sits 200,000 levels down and the paragraph added
    // after it is nested just as deeply. Both are lost, and only the text before the nesting is
    // expected.
    for (int level = 0; level < 200'000; ++level)
        nested += "<span>";
    nested += "deep";
    EXPECT_EQ(
        text::trimmed(ContextImporter::extractText(write(u"nested.html"_s, nested + "<p>after</p>"))), u"before"_s);
}

TEST_F(ContextReading, rtfAndRtfdPackagesAreReadByTheRtfReader)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}\\f0 Zo\\'eb\\u8217?s plan\\par "
                           "{\\b second} line\\par}";
    EXPECT_EQ(text::trimmed(ContextImporter::extractText(write(u"notes.rtf"_s, rtf))), u"Zoë’s plan\nsecond line"_s);

    write(u"Notes.rtfd/TXT.rtf"_s, rtf);
    write(u"Notes.rtfd/picture.png"_s, "\x89PNG");
    EXPECT_EQ(text::trimmed(ContextImporter::extractText(dir.filePath(u"Notes.rtfd"_s))), u"Zoë’s plan\nsecond line"_s);

    ASSERT_TRUE(QDir(dir.path()).mkdir(u"Empty.rtfd"_s));
    EXPECT_EQ(refusal(dir.filePath(u"Empty.rtfd"_s)), u"Could not read file: the RTFD package holds no TXT.rtf"_s);
    // A package whose text is a link to a file elsewhere is not followed out of the package.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"Linked.rtfd"_s));
    // The link's target is the valid notes.rtf written at the start of this test, so the refusal
    // comes from TXT.rtf being a link and not from a dangling or unreadable target.
    ASSERT_TRUE(QFile::link(dir.filePath(u"notes.rtf"_s), dir.filePath(u"Linked.rtfd/TXT.rtf"_s)));
    EXPECT_EQ(refusal(dir.filePath(u"Linked.rtfd"_s)), u"Could not read file: the RTFD package holds no TXT.rtf"_s);
}

TEST_F(ContextReading, wordAndOpenDocumentPackagesGoToTheWordProcessorReaderByTheirContent)
{
    // Several elements here are traps. The `w:tab` inside `w:tabs` defines a tab stop and must
    // give no character, while the one in a run does. Deleted text is left out, and the box stored
    // as both choice and fallback must appear once. The space after "world" is dropped at the
    // paragraph's end.
    const QByteArray document
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"urn:w\" xmlns:mc=\"urn:mc\"><w:body>"
          "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>Hello</w:t></w:r>"
          "<w:r><w:tab/><w:t xml:space=\"preserve\">world </w:t></w:r>"
          "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>"
          "<w:p><w:r><w:t>Second</w:t><w:br/><w:t>line</w:t></w:r></w:p>"
          "<mc:AlternateContent><mc:Choice><w:p><w:r><w:t>Box</w:t></w:r></w:p></mc:Choice>"
          "<mc:Fallback><w:p><w:r><w:t>Box</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>"
          "</w:body></w:document>";
    const QByteArray docx
        = ZipWriter().add(u"[Content_Types].xml"_s, "<Types/>").add(u"word/document.xml"_s, document, 8).archive();
    EXPECT_EQ(ContextImporter::extractText(write(u"letter.docx"_s, docx)), u"Hello\tworld\nSecond\nline\nBox"_s);
    // The same package under a name of no known kind is found by its content.
    EXPECT_EQ(ContextImporter::extractText(write(u"letter.bak"_s, docx)), u"Hello\tworld\nSecond\nline\nBox"_s);

    // An undeclared prefix (x:) is not fatal: prefixes are never resolved.
    const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                               "xmlns:office=\"urn:office\" xmlns:text=\"urn:text\"><office:body><office:text>"
                               "<text:h>Agenda</text:h><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<x:mark/>"
                               "<office:annotation><text:p>comment</text:p></office:annotation></text:p>"
                               "<text:p>line<text:line-break/>two</text:p></office:text></office:body>"
                               "</office:document-content>";
    const QByteArray odt = ZipWriter()
                               .add(u"mimetype"_s, "application/vnd.oasis.opendocument.text")
                               .add(u"content.xml"_s, content, 8)
                               .archive();
    // `text:s` with a count of 3 expands to three spaces between a and b, and the comment's
    // paragraph is skipped even though it lies inside a body paragraph.
    EXPECT_EQ(ContextImporter::extractText(write(u"agenda.odt"_s, odt)), u"Agenda\na   b\tc\nline\ntwo"_s);

    EXPECT_EQ(refusal(write(u"other.docx"_s, ZipWriter().add(u"readme.txt"_s, "x").archive())),
        OfficeImportError::damaged(u"DOCX file"_s, u"no document text inside"_s).userMessage());
    // A ZIP archive keeps its directory at the end, so cutting the file in half leaves the start
    // intact but the container unreadable. That gives a different reason from the readable archive
    // above that merely lacks a document part.
    EXPECT_EQ(refusal(write(u"cut.docx"_s, docx.left(docx.size() / 2))),
        OfficeImportError::damaged(u"DOCX file"_s, u"its container is not readable"_s).userMessage());
}

TEST_F(ContextReading, importedFilesAreTrimmedAndEmptyOnesRefused)
{
    const ImportedContextFile file
        = runAsync(ContextImporter::importFile(TaskContext(), write(u"plan.md"_s, "\n  # Plan \n")));
    EXPECT_EQ(file.name, u"plan.md"_s);
    EXPECT_EQ(file.text, u"# Plan"_s);
    EXPECT_EQ(file.origin, ImportedContextOrigin::local);
    EXPECT_FALSE(file.id.isNull());

    // The `ADD_FAILURE` line is reached only when no exception comes out of `runAsync`. Text made
    // only of white space counts as empty once trimmed.
    try {
        runAsync(ContextImporter::importFile(TaskContext(), write(u"blank.txt"_s, " \n\t \n")));
        ADD_FAILURE() << "a blank file was imported";
    } catch (const ContextImportError &error) {
        EXPECT_EQ(error.userMessage(), u"File contained no readable text."_s);
    }
    // Cancelled before it starts: the file is never opened, so a FIFO cannot hold it up.
    const QString fifo = dir.filePath(u"never.txt"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Cancelling a child context before the import is handed to it makes the order certain; the
    // expected exception type also separates this from an ordinary refusal.
    TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_THROW(runAsync(ContextImporter::importFile(cancelled, fifo)), CancellationError);
}

TEST_F(ContextReading, aChatExportBecomesOneDocumentAndOtherJsonStaysText)
{
    const QByteArray export_
        = R"([{"title":"Launch","create_time":1700000000,"mapping":{"a":{"message":)"
          R"({"author":{"role":"user"},"content":{"parts":["When do we ship?"]},"create_time":1}}}}])";
    const ImportedContextFile chat
        = runAsync(ContextImporter::importFile(TaskContext(), write(u"conversations.json"_s, export_)));
    EXPECT_EQ(chat.name, u"ChatGPT export"_s);
    // Comparing with the parser's own output checks that the importer passes the text through
    // unchanged and leaves the conversation layout to the parser's tests. The dereference relies
    // on the parser recognising this sample.
    EXPECT_EQ(chat.text, ChatExportImporter::parse(export_)->text);

    const ImportedContextFile other
        = runAsync(ContextImporter::importFile(TaskContext(), write(u"config.json"_s, " {\"a\": 1}\n")));
    EXPECT_EQ(other.name, u"config.json"_s);
    EXPECT_EQ(other.text, u"{\"a\": 1}"_s);
}

TEST_F(ContextReading, aLegacyWordReaderStopsWhenTheImportIsCancelled)
{
    if (QStandardPaths::findExecutable(u"antiword"_s).isEmpty())
        VELMORA_SKIP_OR_FAIL("antiword is needed for .doc files: run scripts/install-deps");
    // The callback reports cancellation on its first call, so the reader must give up with
    // `CancellationError` instead of reporting the document as unreadable.
    EXPECT_THROW(
        ContextDocumentText::legacyWord("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", [] { return true; }), CancellationError);
    // The compound-file signature alone is followed by filler, so nothing marks it as protected
    // and the failure must be reported as antiword's.
    EXPECT_EQ(refusal(write(u"fake.doc"_s, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, 'x'))),
        u"Could not read file: antiword could not read the document"_s);
}

TEST_F(ContextReading, pickerVocabulary)
{
    // A fixed count makes an accidental addition or loss visible; whoever adds an extension on
    // purpose has to raise it.
    EXPECT_EQ(ContextImporter::supportedExtensions().size(), 62);
    EXPECT_TRUE(ContextImporter::supportedExtensions().contains(u"pptm"_s));
    EXPECT_EQ(ContextImporter::pickerSummary(),
        u"Text, PDF, Word, Excel, PowerPoint, CSV, JSON and source files. .key, .numbers, .pages, .ppt, .xls can be "
        u"picked too — Brindove says how to convert them."_s);
    const QStringList &types = ContextImporter::allowedTypes();
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.mid(0, 3), (QStringList { u"text/plain"_s, u"application/pdf"_s, u"text/rtf"_s }));
    // A set drops duplicates, so equal sizes prove that no type is listed twice, even where
    // several extensions share one.
    EXPECT_EQ(QSet<QString>(types.cbegin(), types.cend()).size(), types.size());
    EXPECT_TRUE(types.contains(u"text/markdown"_s));
    EXPECT_TRUE(types.contains(u"text/csv"_s));
    EXPECT_TRUE(types.contains(u"application/json"_s));
}

// Every reader stops at the context text limit and says so after what it kept: a long text
// file, web page, Word document and PDF.
TEST_F(ContextReading, everyReaderStopsAtTheTextLimitAndSaysItCut)
{
    VELMORA_REQUIRE_OFFICE();
    // These 2,000 lines come to about 131,000 characters, more than twice the 60k budget, so each
    // format made from them has to be cut.
    const QByteArray text = longText(2'000);
    QString error;
    const QStringList docx = OfficeConverter::convert({ { u"long.txt"_s, text } }, u"docx"_s, {}, &error);
    ASSERT_EQ(docx.size(), 1) << error.toStdString();
    const QStringList pdf = OfficeConverter::convert({ { u"long.txt"_s, text } }, u"pdf"_s, {}, &error);
    ASSERT_EQ(pdf.size(), 1) << error.toStdString();
    const QStringList doc = OfficeConverter::convert({ { u"long.txt"_s, text } }, u"doc:MS Word 97"_s, {}, &error);
    ASSERT_EQ(doc.size(), 1) << error.toStdString();
    QByteArray rtf = "{\\rtf1\\ansi ";
    // The text ends in a newline, so the split yields one last empty piece and thus an empty
    // closing paragraph. It lies far past the cut and does not affect the result.
    for (const QByteArray &line : text.split('\n'))
        rtf += line + "\\par\n";
    rtf += "}";
    QByteArray page = "<html><body>";
    for (const QByteArray &line : text.split('\n'))
        page += "<p>" + line + "</p>\n";
    page += "</body></html>";

    struct Case
    {
        const char *name;
        QString path;
        QString unit;
    };
    // The expected opening of the notice differs by format: lines, parts of the page, paragraphs
    // or pages. It includes the blank line before it, so that separator is not counted as kept
    // text.
    const Case cases[] = {
        { "text", write(u"long.txt"_s, text), u"\n\nLines past the 60k-character context budget"_s },
        { "source", write(u"long.py"_s, text), u"\n\nLines past the 60k-character context budget"_s },
        { "web page", write(u"long.html"_s, page), u"\n\nParts of the page past the 60k-character context budget"_s },
        { "Word", docx.first(), u"\n\nParagraphs past the 60k-character context budget"_s },
        { "PDF", pdf.first(), u"\n\nPages past the 60k-character context budget"_s },
        { "binary Word", doc.first(), u"\n\nParagraphs past the 60k-character context budget"_s },
        { "RTF", write(u"long.rtf"_s, rtf), u"\n\nParagraphs past the 60k-character context budget"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString read = ContextImporter::extractText(c.path);
        const qsizetype notice = read.lastIndexOf(c.unit);
        ASSERT_GE(notice, 0) << read.right(200).toStdString();
        const QString kept = read.left(notice);
        EXPECT_LE(text::characterCount(kept), ContextTextLimit::characters);
        // The lower bound catches a reader that gives up much too early: with a limit of 60,000,
        // the kept text must have from 59,801 to 60,000 characters.
        EXPECT_GT(text::characterCount(kept), ContextTextLimit::characters - 200);
        EXPECT_TRUE(text::trimmed(kept).startsWith(u"Line 1 of the long plan"_s)) << kept.left(60).toStdString();
        EXPECT_TRUE(read.endsWith(u"and add that."_s)) << read.right(120).toStdString();
    }

    // Within the limit nothing is said.
    EXPECT_EQ(ContextImporter::extractText(write(u"short.txt"_s, longText(3))), QString::fromUtf8(longText(3)));
}

// A page's charset is its byte-order mark's, else its own declaration's, decoded through ICU.
TEST_F(ContextReading, aPageIsReadInTheCharsetItDeclares)
{
    const QString greeting = u"Привет, мир"_s;
    const QString japanese = u"日本語の会議メモ"_s;
    const QString chinese = u"会议纪要"_s;
    // Builds the page's text in the charset under test. The encoder adds no byte-order mark by
    // default, so the UTF-16 cases prepend theirs.
    const auto encoded = [](const QString &text, const char *charset) {
        QStringEncoder encoder(charset);
        return QByteArray(encoder.encode(text));
    };
    struct Case
    {
        const char *name;
        QByteArray page;
        QString text;
    };
    // Only the text between the tags is in the named charset in the single-declaration cases; the
    // markup is ASCII, which lets the declaration be found before the charset is known. The UTF-16
    // pages carry no declaration and depend wholly on their mark.
    const Case cases[] = {
        { "windows-1251 meta charset",
            "<html><head><meta charset=\"windows-1251\"></head><body><p>" + encoded(greeting, "windows-1251")
                + "</p></body></html>",
            greeting },
        { "Shift_JIS http-equiv",
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head><body><p>"
                + encoded(japanese, "Shift_JIS") + "</p></body></html>",
            japanese },
        { "GB18030, declaration after a comment",
            "<!-- gb --><html><head><META CHARSET=gb18030></head><body><p>" + encoded(chinese, "GB18030")
                + "</p></body></html>",
            chinese },
        { "UTF-16LE with its mark",
            "\xFF\xFE" + encoded(u"<html><body><p>"_s + greeting + u"</p></body></html>"_s, "UTF-16LE"), greeting },
        { "UTF-16BE with its mark",
            "\xFE\xFF" + encoded(u"<html><body><p>"_s + japanese + u"</p></body></html>"_s, "UTF-16BE"), japanese },
        { "a UTF-8 mark wins over a stale declaration",
            "\xEF\xBB\xBF<html><head><meta charset=\"windows-1251\"></head><body><p>" + greeting.toUtf8()
                + "</p></body></html>",
            greeting },
        { "windows-1252, declared", "<html><head><meta charset=\"windows-1252\"></head><body><p>\x93quoted\x94</p>",
            u"“quoted”"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases reuse one file name, which works because `write` truncates the previous page
        // before the next is read.
        EXPECT_EQ(text::trimmed(ContextImporter::extractText(write(u"page.html"_s, c.page))).toStdString(),
            c.text.toStdString());
    }
}

// A password-protected PDF (made by LibreOffice) and a password-protected Word file say so.
TEST_F(ContextReading, protectedFilesSayTheyAreProtected)
{
    VELMORA_REQUIRE_OFFICE();
    QString error;
    // The filter options after the format name ask the converter to encrypt the PDF with a
    // password for opening it, so the reader meets a genuinely locked file.
    const QStringList pdf = OfficeConverter::convert({ { u"locked.txt"_s, "A secret plan.\n" } },
        u"pdf:writer_pdf_Export:{\"EncryptFile\":{\"type\":\"boolean\",\"value\":\"true\"},"
        u"\"DocumentOpenPassword\":{\"type\":\"string\",\"value\":\"secret\"}}"_s,
        {}, &error);
    ASSERT_EQ(pdf.size(), 1) << error.toStdString();
    EXPECT_EQ(refusal(pdf.first()),
        u"Could not read file: the PDF is password-protected. Save a copy without the password (or print it to a "
        u"new PDF), then add that file."_s);
    // The name says .docx but the content is a compound file, not a ZIP archive. It must be
    // reported as protected, not as a damaged container.
    EXPECT_EQ(refusal(write(u"locked.docx"_s, encryptedPackage())), protectedWord);
}

// A binary Word document saved with a password says so as the package does, in memory and in a
// file, instead of antiword's failure.
TEST_F(ContextReading, aPasswordProtectedWordDocumentSaysItIsProtected)
{
    // The flags sit at the start of the second stream, at byte (10 + 1) * 512 = 5632 of the file,
    // so a reader must follow the directory to find them.
    const QByteArray lockedWord = compoundFile(u"WordDocument"_s, wordDocumentStream(0x0100));
    EXPECT_EQ(refusal(write(u"locked.doc"_s, lockedWord)).toStdString(), protectedWord.toStdString());
    try {
        ContextDocumentText::document(lockedWord, u"doc"_s);
        ADD_FAILURE() << "read without an error";
    } catch (const ContextImportError &error) {
        EXPECT_EQ(error.userMessage().toStdString(), protectedWord.toStdString());
    }
    // One without the flag goes to antiword, which finds no document in this one.
    EXPECT_EQ(refusal(write(u"plain.doc"_s, compoundFile(u"WordDocument"_s, wordDocumentStream(0)))).toStdString(),
        "Could not read file: antiword could not read the document");
}

} // namespace VELMORA_UNITY_ID
