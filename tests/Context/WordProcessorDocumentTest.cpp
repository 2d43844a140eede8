/*
 * Feeds small hand-built Word and OpenDocument packages to WordProcessorDocument::extractText and
 * compares the plain text, or the error message, that comes back. Helpers wrap XML fragments into
 * zip archives in memory, and textOf turns either outcome into one string that a table of cases
 * can check. Two tests settle which body markup counts as text, a third covers containers and
 * files that must be refused, and the last sends one letter through a real office suite in both
 * formats. The files on disk go through the overload that takes a path; the other cases pass
 * bytes.
 */
#include "Context/WordProcessorDocument.h"
#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "support/OfficeConverter.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The body goes in unescaped, so a case can pass broken markup on purpose. Only the w and mc
// prefixes are declared here, yet the text box case also uses wps and v, so its expected text is
// reached only if the reader copes with undeclared prefixes.
QByteArray wordPackage(const QString &body)
{
    const QString xml = u"<?xml version=\"1.0\"?><w:document "
                        u"xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                        u"xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>"_s
        + body + u"</w:body></w:document>"_s;
    // The content types part is an empty stub, so extraction here cannot depend on types declared
    // in it.
    return ZipWriter().add(u"[Content_Types].xml"_s, "<Types/>").add(u"word/document.xml"_s, xml.toUtf8(), 8).archive();
}

// beforeBody lands between the root element and office:body, which lets a case put text where it
// must not be picked up.
QByteArray openDocumentPackage(const QString &text, const QString &beforeBody = {})
{
    const QString xml = u"<?xml version=\"1.0\"?><office:document-content "
                        u"xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        u"xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                        u"xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                        u"xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                        u"xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
                        u"xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"_s
        + beforeBody + u"<office:body><office:text>"_s + text
        + u"</office:text></office:body></office:document-content>"_s;
    // The mimetype member comes first and is added without a compression method, following the
    // OpenDocument packaging rule that lets a reader find the type near the start of the file.
    return ZipWriter()
        .add(u"mimetype"_s, "application/vnd.oasis.opendocument.text")
        .add(u"content.xml"_s, xml.toUtf8(), 8)
        .archive();
}

// Folds text and failure into one string, so cases of both kinds compare the same way. The label
// surfaces in the error message, as in "That DOCX file could not be read". An exception of another
// type is not caught here and fails the test.
QString textOf(const QByteArray &bytes, const QString &label = u"DOCX file"_s)
{
    try {
        return WordProcessorDocument::extractText(bytes, label);
    } catch (const OfficeImportError &error) {
        return u"error: "_s + error.userMessage();
    }
}

// The text is inserted as raw XML, so it must not hold an unescaped ampersand or angle bracket.
// The xml:space attribute marks its outer blanks as content, which matters where runs join: "new "
// followed by "7" has to give "new 7".
QString run(const QString &text)
{
    return u"<w:r><w:t xml:space=\"preserve\">"_s + text + u"</w:t></w:r>"_s;
}

QString wordParagraph(const QString &content)
{
    return u"<w:p>"_s + content + u"</w:p>"_s;
}

// Each entry is the whole content of one cell, not just its text: pass paragraphs or a nested
// table, and a w:p without content for a blank cell. The empty w:trPr and w:tcPr stand where row
// and cell properties go, so the extractor has to pass over them.
QString wordRow(const QStringList &cells)
{
    QString xml = u"<w:tr><w:trPr/>"_s;
    for (const QString &cell : cells)
        xml += u"<w:tc><w:tcPr/>"_s + cell + u"</w:tc>"_s;
    return xml + u"</w:tr>"_s;
}

// What the letter in the last test must read as, in both formats. Its blank paragraph, the
// annotation and the footnote leave no trace, text:c="3" shows as three spaces after Lisbon, and
// the blank Owner cell shows as two tabs between Venue and 1250. A change to the letter's source
// needs the same change here.
const QString letterText = u"Offsite plan\n"
                           u"Dear Zoë,\n"
                           u"here is the plan for March.\n"
                           u"Venue:\tLisbon   (two nights)\n"
                           u"Flights\n"
                           u"Hotel\n"
                           u"Item\tOwner\tCost\n"
                           u"Venue\t\t1250\n"
                           u"Best — José"_s;

} // namespace

// A paragraph becomes a line when it ends, with the blanks at both ends trimmed: " second " gives
// "second", and a paragraph of three spaces gives no line. That order also puts "Boxed" ahead of
// "Before after", since the text box paragraph closes inside the paragraph that holds it.
TEST(WordProcessorDocument, wordBodyBecomesOneLinePerParagraph)
{
    struct Case
    {
        const char *what;
        QString body;
        QString expected;
    };
    // Tab and newline separate cells and rows, so inside a cell they turn into spaces: paragraphs
    // "12" and "50" read "12 50", and a nested row of x and y reads "x y". A blank cell keeps its
    // column, hence two tabs after Venue, but a row of blank cells gives no line. w:tab has two
    // roles: in a run it is a tab character, under w:pPr only a layout stop.
    const QList<Case> cases {
        { "runs join, blank paragraphs are left out",
            wordParagraph(run(u"Hello"_s) + run(u"World"_s)) + wordParagraph(run(u"   "_s)) + u"<w:p/>"_s
                + wordParagraph(run(u" second "_s)),
            u"HelloWorld\nsecond"_s },
        { "tabs and breaks inside runs; tab stops are layout",
            wordParagraph(u"<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                          u"<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t>"
                          u"<w:noBreakHyphen/><w:t>e</w:t></w:r>"_s),
            u"a\tb\nc\nd-e"_s },
        { "deleted text and field codes are not text; inserted text and field results are",
            wordParagraph(u"<w:del><w:r><w:delText>old</w:delText></w:r></w:del><w:ins>"_s + run(u"new "_s)
                + u"</w:ins><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE "
                  u"</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"_s
                + run(u"7"_s) + u"<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"_s),
            u"new 7"_s },
        { "a table row on one line, cells tab-separated",
            u"<w:tbl><w:tblGrid/>"_s
                + wordRow(
                    { wordParagraph(run(u"Item"_s)), wordParagraph(run(u"Owner"_s)), wordParagraph(run(u"Cost"_s)) })
                + wordRow({ wordParagraph(run(u"Venue"_s)), u"<w:p/>"_s,
                    wordParagraph(run(u"12"_s)) + wordParagraph(run(u"50"_s)) })
                + wordRow({ u"<w:p/>"_s, u"<w:p/>"_s })
                + wordRow({ wordParagraph(u"<w:r><w:t>tab</w:t><w:tab/><w:t>in</w:t><w:br/><w:t>cell</w:t></w:r>"_s) })
                + u"</w:tbl>"_s + wordParagraph(run(u"after"_s)),
            u"Item\tOwner\tCost\nVenue\t\t12 50\ntab in cell\nafter"_s },
        { "a table inside a cell",
            u"<w:tbl>"_s
                + wordRow({ wordParagraph(run(u"outer"_s)),
                    u"<w:tbl>"_s + wordRow({ wordParagraph(run(u"x"_s)), wordParagraph(run(u"y"_s)) })
                        + u"</w:tbl><w:p/>"_s })
                + u"</w:tbl>"_s,
            u"outer\tx y"_s },
        { "a text box is read once, from its preferred rendering",
            wordParagraph(run(u"Before"_s)
                + u"<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>"_s
                + wordParagraph(run(u"Boxed"_s))
                + u"</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>"
                  u"<w:txbxContent>"_s
                + wordParagraph(run(u"Boxed"_s))
                + u"</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>"_s
                + run(u" after"_s)),
            u"Boxed\nBefore after"_s },
        { "XML that breaks off keeps the paragraphs before it",
            wordParagraph(run(u"kept"_s)) + u"<w:p><w:r><w:t>half</w:t></w:r><w:p><broken"_s, u"kept"_s },
        { "no paragraph at all", u"<w:sectPr/>"_s, QString() },
    };
    // Broken XML and a body without paragraphs are not errors: the first yields the paragraphs
    // completed before the break ("kept" but not "half"), the second an empty string.
    for (const Case &c : cases)
        EXPECT_EQ(textOf(wordPackage(c.body)).toStdString(), c.expected.toStdString()) << c.what;
}

// The line rules match those for Word, but here spaces, tabs and breaks are elements of their own,
// and notes and annotations sit in the middle of the paragraph they belong to. Dropping them must
// not split the line: "Best" and " regards" still join.
TEST(WordProcessorDocument, openDocumentBodyBecomesOneLinePerParagraph)
{
    struct Case
    {
        const char *what;
        QString text;
        QString expected;
        // Defaulted so that only the case with text outside the body has to give it.
        QString beforeBody = {};
    };
    // A text:s is one space unless text:c gives a count: "3" gives three, the unreadable "x" falls
    // back to one, and 2000000000 is held to 64, so a few bytes of markup cannot ask for gigabytes
    // of text. A covered cell, hidden under a merged one, still counts as a column, which is why
    // Item and Cost are two tabs apart.
    const QList<Case> cases {
        { "headings, paragraphs and spans",
            u"<text:h text:outline-level=\"1\">Plan</text:h><text:p>Hello <text:span>World</text:span></text:p>"
            u"<text:p/><text:p>  </text:p>"_s,
            u"Plan\nHello World"_s },
        { "spaces, tabs and line breaks",
            u"<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/>e<text:s text:c=\"x\"/>f"
            u"</text:p>"_s,
            u"a b   c\td\ne f"_s },
        { "a huge space count is held to a few spaces", u"<text:p>a<text:s text:c=\"2000000000\"/>b</text:p>"_s,
            u"a"_s + QString(64, u' ') + u"b"_s },
        { "comments, notes and deleted text are left out",
            u"<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p></text:deletion>"
            u"</text:changed-region></text:tracked-changes>"
            u"<text:p>Best<office:annotation><dc:creator>Ann</dc:creator><text:p>check</text:p></office:annotation>"
            u" regards<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>Booked."
            u"</text:p></text:note-body></text:note></text:p>"_s,
            u"Best regards"_s },
        { "a frame's title is not text, its text box is",
            u"<text:p>Logo<draw:frame><svg:title>Company logo</svg:title><svg:desc>A red square</svg:desc>"
            u"<draw:text-box><text:p>Boxed</text:p></draw:text-box></draw:frame> here</text:p>"_s,
            u"Boxed\nLogo here"_s },
        { "a table row on one line",
            u"<table:table><table:table-column/><table:table-row><table:table-cell><text:p>Item</text:p>"
            u"</table:table-cell><table:covered-table-cell/><table:table-cell><text:p>Cost</text:p>"
            u"<text:p>net</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell/>"
            u"</table:table-row></table:table>"_s,
            u"Item\t\tCost net"_s },
        { "text outside the body is not the document's", u"<text:p>Body</text:p>"_s, u"Body"_s,
            u"<office:automatic-styles><text:p>style text</text:p></office:automatic-styles>"_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(textOf(openDocumentPackage(c.text, c.beforeBody), u"OpenDocument text document"_s).toStdString(),
            c.expected.toStdString())
            << c.what;
    }
}

TEST(WordProcessorDocument, brokenPackagesGetAClearError)
{
    // Builds the full expected string, including the prefix that textOf adds; only the detail in
    // brackets differs between the cases.
    const auto damaged = [](const QString &detail) -> QString {
        return u"error: That DOCX file could not be read ("_s + detail
            + u"). Open it in its own app, save a fresh copy, and add that instead."_s;
    };
    // This archive and the next both hold a document part under the right name, so what gets them
    // refused is the encryption flag in one and the entry count in the other.
    ZipWriter encrypted;
    encrypted.add(ZipMember { .name = "word/document.xml", .data = "<w:document/>", .encrypted = true });
    ZipWriter zip64;
    zip64.add(u"word/document.xml"_s, "<w:document/>");
    // In a zip end record 0xFFFF is the marker that the true count is in a ZIP64 record, so it
    // must not be taken as 65535 members.
    zip64.totalEntries = 0xFFFF;
    // The details tell the stages apart: bytes that are no zip at all, a zip of an unsupported
    // kind, a document part that is present but cannot be read, and a readable zip that has no
    // document part.
    const QList<std::pair<QByteArray, QString>> cases {
        // What an encrypted Word file is: a compound file, no package.
        { QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0'),
            damaged(u"its container is not readable"_s) },
        { QByteArray(), damaged(u"its container is not readable"_s) },
        { zip64.archive(), damaged(u"it uses the Zip64 format"_s) },
        { encrypted.archive(), damaged(u"unreadable document part"_s) },
        { ZipWriter().add(u"xl/workbook.xml"_s, "<workbook/>").archive(), damaged(u"no document text inside"_s) },
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(textOf(bytes).toStdString(), expected.toStdString());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(u"pipe.odt"_s);
    // Nothing opens the other end of this pipe, so a plain blocking open for reading would hang
    // the test. Mode 0600 gives the owner access, so permissions are not the reason for the
    // refusal.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    try {
        WordProcessorDocument::extractText(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const OfficeImportError &error) {
        // No label is passed with a path; the expected one goes with the .odt suffix, just as
        // huge.docx below is reported as a DOCX file.
        EXPECT_EQ(
            error, OfficeImportError::damaged(u"OpenDocument text document"_s, u"the file could not be opened"_s));
    }
    const QString huge = dir.filePath(u"huge.docx"_s);
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused. The file holds only
    // zeros, so an error about a damaged container would mean that the size was checked too late.
    ASSERT_TRUE(file.resize(OfficeDocument::fileByteLimit + 1));
    file.close();
    try {
        WordProcessorDocument::extractText(huge);
        ADD_FAILURE() << "an oversized file was read";
    } catch (const OfficeImportError &error) {
        // The figure is written out as 128, not computed from fileByteLimit, so a new limit calls
        // for a look here too.
        EXPECT_EQ(error, OfficeImportError::tooLarge(u"DOCX file"_s, 128));
    }
}

TEST(WordProcessorDocument, readsDocumentsWrittenByLibreOffice)
{
    VELMORA_REQUIRE_OFFICE();
    // A flat OpenDocument text, turned into a Word file and an OpenDocument package by the suite.
    const QByteArray source = QStringLiteral(uR"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:h text:outline-level="1">Offsite plan</text:h>
  <text:p>Dear Zoë,<text:line-break/>here is the plan<office:annotation><dc:creator>Ann</dc:creator><text:p>check dates</text:p></office:annotation> for March.</text:p>
  <text:p/>
  <text:p>Venue:<text:tab/>Lisbon<text:s text:c="3"/>(two nights)</text:p>
  <text:list><text:list-item><text:p>Flights</text:p></text:list-item><text:list-item><text:p>Hotel</text:p></text:list-item></text:list>
  <table:table table:name="Costs"><table:table-column table:number-columns-repeated="3"/>
   <table:table-row><table:table-cell><text:p>Item</text:p></table:table-cell><table:table-cell><text:p>Owner</text:p></table:table-cell><table:table-cell><text:p>Cost</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell><text:p>Venue</text:p></table:table-cell><table:table-cell/><table:table-cell><text:p>1250</text:p></table:table-cell></table:table-row>
  </table:table>
  <text:p>Best — José<text:note text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Booked already.</text:p></text:note-body></text:note></text:p>
 </office:text></office:body>
</office:document>)")
                                  .toUtf8();
    // Both conversions of the one source must match the same text, so a difference between the
    // Word and OpenDocument readings shows as a failure in one format.
    for (const QString &format : { u"docx"_s, u"odt"_s }) {
        QString error;
        const QStringList converted = OfficeConverter::convert({ { u"letter.fodt"_s, source } }, format, {}, &error);
        // This has to be an ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(converted.size(), 1) << error.toStdString();
        EXPECT_EQ(WordProcessorDocument::extractText(converted.first()).toStdString(), letterText.toStdString())
            << format.toStdString();
    }
}

} // namespace VELMORA_UNITY_ID
