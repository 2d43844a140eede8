/*
 * Checks that notes written as RTF read back equal, and that the reader copes with damaged,
 * hostile and foreign RTF. A document is a list of paragraphs, each with formatted runs, a heading
 * level and a list style and level, and whole documents are compared by value. The same reader is
 * also driven through a callback that delivers bytes by offset, where it must give the same result
 * and respect a limit on the text.
 */
#include "Models/NotesRtf.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::NotesRtf;
using namespace Qt::StringLiterals;
using TextRun = velmora::NotesRtf::Run;

namespace {

// Forces the level to 0 outside a list, so that an expected paragraph doesn't differ from a read
// one by a level that has no meaning there.
Paragraph paragraph(QList<TextRun> runs, int heading = 0, ListStyle list = ListStyle::none, int level = 0)
{
    return Paragraph { std::move(runs), heading, list, list == ListStyle::none ? 0 : level };
}

CharFormat bold()
{
    return CharFormat { .bold = true };
}

} // namespace

TEST(NotesRtf, everyFormatTheEditorOffersSurvivesWritingAndReading)
{
    // RTF gives font sizes in half points, so 19.5 can be stored exactly as 39 and the equality
    // below can hold.
    const CharFormat everything { .bold = true,
        .italic = true,
        .underline = true,
        .strikeOut = true,
        .pointSize = 19.5,
        .family = u"DejaVu Serif"_s };
    // Covers what a round trip loses most easily: empty paragraphs in the middle and at the end, a
    // document that is one empty paragraph, characters that RTF uses as syntax, and a line
    // separator that must stay inside its list item instead of starting a new one.
    const Document documents[] = {
        Document { { paragraph({ TextRun { u"Plan"_s, CharFormat { .bold = true, .pointSize = 22 } } }, 1),
            paragraph({ TextRun { u"Ship in "_s, {} }, TextRun { u"May"_s, CharFormat { .italic = true } },
                TextRun { u", not June"_s, CharFormat { .strikeOut = true } } }),
            paragraph({ TextRun { u"Owner: "_s, CharFormat { .underline = true } },
                          TextRun { u"Ана {ops} \\ 5 €\tok"_s, everything } },
                0, ListStyle::bullet, 1),
            paragraph({ TextRun { u"nested 😀"_s, {} } }, 0, ListStyle::bullet, 2),
            paragraph({ TextRun { u"first"_s, bold() } }, 0, ListStyle::numbered, 1),
            paragraph({ TextRun { u"second\u2028same item"_s, {} } }, 0, ListStyle::numbered, 1), paragraph({}),
            paragraph({ TextRun { u"Sub"_s, CharFormat { .family = u"Noto Sans; Mono"_s.remove(u';') } } }, 3) } },
        Document { { paragraph({}) } },
        Document { { paragraph({ TextRun { u"a"_s, {} } }), paragraph({}), paragraph({}) } },
        // A family read from \u8232: in the font table a \line would be no character.
        Document { { paragraph({ TextRun { u"x"_s, CharFormat { .family = u"Deja\u2028Vu Sans"_s } } }) } },
    };
    for (const Document &document : documents) {
        const QByteArray rtf = write(document);
        EXPECT_FALSE(rtf.contains("\\cf")) << "no colour is written";
        // Text beyond ASCII has to be written as escapes. The cast matters where char is signed: a
        // byte such as 0xD0 would be negative there and pass as smaller than 0x80.
        for (const char byte : rtf)
            ASSERT_LT(uchar(byte), 0x80) << rtf.toStdString();
        const std::optional<Document> back = read(rtf);
        // Stops the test here on failure, because dereferencing an empty optional below would be
        // undefined behaviour.
        ASSERT_TRUE(back.has_value()) << rtf.toStdString();
        EXPECT_EQ(*back, document) << rtf.toStdString();
    }
}

TEST(NotesRtf, theReaderKeepsWhatItCanOfDamagedAndForeignInput)
{
    // The braces balance, so the text after them must still be found. A reader that recursed once
    // per brace could run out of stack at this depth.
    const QByteArray bomb = QByteArray(100000, '{') + "deep" + QByteArray(100000, '}');
    struct Case
    {
        const char *what;
        // Some input starts with a zero byte, where a plain C string would end, so that row passes
        // its length of 11 explicitly.
        QByteArray rtf;
        // No value means the input was not taken for RTF at all; damaged RTF still yields the text
        // read before the damage.
        std::optional<QString> text;
    };
    const Case cases[] = {
        { "a nested depth bomb is skipped", "{\\rtf1 before " + bomb + " after}", u"before  after"_s },
        { "an unclosed depth bomb ends the text", "{\\rtf1 before " + QByteArray(200000, '{') + "x", u"before "_s },
        { "unknown ignorable destinations are skipped", R"({\rtf1 one{\*\foo secret {nested} text}{\*\bar\baz x} two})",
            u"one two"_s },
        { "pictures are skipped with their hex and binary data",
            "{\\rtf1 a{\\pict\\pngblip 89504e47}b{\\*\\shppict{\\pict\\bin4 }}{}}}c{\\nonshppict{\\pict 00}}d}",
            u"abcd"_s },
        { "binary data outside a picture is never read as text or braces", "{\\rtf1 x\\bin3 }{}y}", u"xy"_s },
        { "\\u takes its fallback's place", R"({\rtf1 Caf\u233e\uc2\u8212\'97\'97 end\uc0\u8364 !})",
            u"Café— end€!"_s },
        { "a fallback ends with its group", R"({\rtf1\uc3 {\u1040}Bcd})", u"АBcd"_s },
        { "surrogate pairs come as two escapes", R"({\rtf1 \u-10179?\u-8704?})", u"😀"_s },
        { "\\'e9 in the document's code page 1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80})", u"café €"_s },
        { "\\'e9 in code page 1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", u"Привет"_s },
        { "a font's charset overrides the document's code page",
            R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 caf\'e9 \f1\'e4\'e0})",
            u"café да"_s },
        { "a double-byte code page joins its byte pairs", R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b})", u"日本"_s },
        { "field instructions are skipped, their result kept",
            R"({\rtf1 see {\field{\*\fldinst HYPERLINK "https://x.test"}{\fldrslt the site}}.})", u"see the site."_s },
        { "tables of fonts, colours and styles carry no text",
            R"({\rtf1{\fonttbl{\f0\fnil Sans;}}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s1 Heading;}}{\info{\title T}}\cf1 text})",
            u"text"_s },
        { "truncated input reads as far as it goes", R"({\rtf1 first\par sec)", u"first\nsec"_s },
        { "truncated inside an escape", R"({\rtf1 ok\')", u"ok"_s },
        { "text after the document's end is ignored", R"({\rtf1 in}out{more})", u"in"_s },
        { "leading white space before the document", "\n  {\\rtf1 hi}", u"hi"_s },
        { "bytes that are not RTF", "plain words", std::nullopt },
        { "binary bytes", QByteArray("\x00\xff{\\rtf1 x}", 11), std::nullopt },
        { "an RTF-like prefix", "{\\rt x}", std::nullopt },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plainText(c.rtf), c.text) << c.what;
    }
}

TEST(NotesRtf, listsAndHeadingsOfOtherWritersAreRecognised)
{
    // Word's own lists: the list text tells a numbered item from a bullet.
    const QByteArray rtf = R"({\rtf1{\*\listtable{\list\listid1{\listlevel\levelnfc23}}})"
                           R"({\listtext\'b7\tab}\pard\ls1\ilvl0 dot\par)"
                           R"({\listtext 1.\tab}\pard\ls2\ilvl1 one\par)"
                           R"(\pard\outlinelevel1\b Head\b0\par)"
                           R"({\pntext\f0 a)\tab}\pard{\*\pn\pnlvl3\pnlcltr}lettered\par)"
                           R"(\pard body})";
    // Levels in the input count from 0 for \ilvl and \outlinelevel but from 1 in the result, so
    // \ilvl1 becomes list level 2 and \outlinelevel1 becomes heading 2, whereas \pnlvl3 stays 3.
    // The item's own label, such as "1." or "a)", decides nothing but the list style and must not
    // appear in the text.
    const std::optional<Document> document = read(rtf);
    ASSERT_TRUE(document.has_value());
    // Four paragraphs end with \par and the fifth is closed by the end of the document. The count
    // is asserted before the indexing below relies on it.
    ASSERT_EQ(document->paragraphs.size(), 5);
    const auto &p = document->paragraphs;
    EXPECT_EQ(p[0], paragraph({ TextRun { u"dot"_s, {} } }, 0, ListStyle::bullet, 1));
    EXPECT_EQ(p[1], paragraph({ TextRun { u"one"_s, {} } }, 0, ListStyle::numbered, 2));
    EXPECT_EQ(p[2], paragraph({ TextRun { u"Head"_s, bold() } }, 2));
    EXPECT_EQ(p[3], paragraph({ TextRun { u"lettered"_s, {} } }, 0, ListStyle::numbered, 3));
    EXPECT_EQ(p[4], paragraph({ TextRun { u"body"_s, {} } }));
}

// Read a window at a time, a document reads as it does whole, whatever falls on a window's edge,
// and the text stops at its limit saying so.
TEST(NotesRtf, aDocumentReadAWindowAtATimeReadsAsItDoesWhole)
{
    // The document starts with a UTF-8 byte order mark and a space, which the reader has to pass
    // over. The two fonts have different charsets, so the font in force must survive the step from
    // one window to the next.
    QByteArray rtf = "\xEF\xBB\xBF {\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Helvetica;}"
                     "{\\f1\\fcharset204 Arial;}}\\f0 ";
    for (int i = 0; i < 6'000; ++i) {
        // The padding of 0 to 96 characters shifts each line against the window edges, so that
        // edges can fall inside escapes, skipped groups and binary data.
        rtf += "Line " + QByteArray::number(i) + " \\b bold\\b0 , \\u8212? \\f1\\'cf\\'f0\\'e8\\f0  and "
            + QByteArray(i % 97, 'x') + "{\\*\\unknown skipped}{\\pict\\bin4 {}{}}\\}\\par\n";
    }
    rtf += "}";
    ASSERT_GT(rtf.size(), 3 * 256 * 1024) << "several windows";
    const std::optional<Document> whole = read(rtf);
    ASSERT_TRUE(whole.has_value());
    qsizetype reads = 0;
    // Near the end mid returns fewer bytes than were asked for, so a short block is part of what
    // the reader must accept.
    const ChunkRead windows = [&](qint64 at, qint64 count) {
        ++reads;
        return rtf.mid(at, count);
    };
    // Starts as true so that the check for false below proves that the reader sets it.
    bool more = true;
    const std::optional<Document> windowed = read(windows, rtf.size(), std::numeric_limits<qsizetype>::max(), &more);
    ASSERT_TRUE(windowed.has_value());
    EXPECT_EQ(*windowed, *whole);
    EXPECT_FALSE(more);
    EXPECT_GT(reads, 3);

    const QString text = whole->plainText();
    // The limit counts characters of plain text, not bytes of RTF. A cut document must be a true
    // beginning of the whole one, and the flag tells the caller that text was left out.
    for (const qsizetype limit : { qsizetype(1), qsizetype(1000), text.size() / 2 }) {
        SCOPED_TRACE(limit);
        const std::optional<Document> cut = read(windows, rtf.size(), limit, &more);
        ASSERT_TRUE(cut.has_value());
        EXPECT_TRUE(more);
        EXPECT_LE(cut->plainText().size(), limit);
        EXPECT_TRUE(text.startsWith(cut->plainText()));
    }
    // The first five bytes are the byte order mark, the space and the opening brace, so the reader
    // sees no \rtf.
    EXPECT_FALSE(read(windows, 5, 100).has_value()) << "a start cut short is not RTF";
    const ChunkRead notRtf = [](qint64, qint64) { return QByteArray("plain text"); };
    EXPECT_FALSE(read(notRtf, 10, 100).has_value());
}

} // namespace VELMORA_UNITY_ID
