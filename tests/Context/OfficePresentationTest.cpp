/*
 * Builds PowerPoint packages in memory and checks the text, slide order, notes and refusals that
 * OfficeDocument gives for them. Small XML helpers feed deck(), which writes a ZIP; its bytes pass
 * through textOf(), which turns a refusal into a string, so that results and errors are compared
 * the same way. Tables of hand-made packages take that same path, with outline() cutting the text
 * down to headings and first lines. The notes test also calls the path and number lookups
 * directly, and the LibreOffice test reads a converted file from disk.
 */
#include "Context/OfficePresentation.h"
#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Context/ZipArchive.h"
#include "support/OfficeConverter.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString label = u"PowerPoint deck"_s;
const QString linesLine = u"One line per paragraph; speaker notes follow each slide."_s;
const QString slidesNotice = u"Slides past the 60k-character context budget are NOT included. Split the deck, or "
                             u"export it as PDF and add the pages you need."_s;

// A slide or notes page whose text body holds these paragraphs (a:p elements, given whole).
QByteArray pageXml(const QString &paragraphs)
{
    // Notes pages get the same p:sld root as slides, so the reader must not depend on the root
    // element's name for them. The argument goes in unescaped: markup is wanted here, and a bare &
    // or < in it would break the page.
    return (u"<?xml version=\"1.0\"?><p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            u"xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:sp>"
            u"<p:txBody>"_s
        + paragraphs + u"</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"_s)
        .toUtf8();
}

QString paragraph(const QString &text)
{
    return u"<a:p><a:r><a:t>"_s + text + u"</a:t></a:r></a:p>"_s;
}

QByteArray relationshipsXml(const QList<std::pair<QString, QString>> &targets)
{
    // Each relationship carries the same Type "t", so a reader can tell a notes page from a layout
    // only by its target path.
    QString xml = u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"_s;
    for (const auto &[id, target] : targets)
        xml += u"<Relationship Id=\"%1\" Type=\"t\" Target=\"%2\"/>"_s.arg(id, target);
    return (xml + u"</Relationships>"_s).toUtf8();
}

QByteArray presentationXml(const QStringList &ids)
{
    // The prefixes p and r are bound to short made-up URIs, so the lookup of r:id has to go by its
    // written name, not by its namespace.
    QString xml = u"<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>"_s;
    for (qsizetype i = 0; i < ids.size(); ++i)
        xml += u"<p:sldId id=\"%1\" r:id=\"%2\"/>"_s.arg(256 + i).arg(ids.at(i));
    return (xml + u"</p:sldIdLst></p:presentation>"_s).toUtf8();
}

// Describes one slide for deck() as ready XML, not plain text. An empty string in notes is not the
// same as no value: it still writes a notes page, one without paragraphs.
struct Slide
{
    QString paragraphs;
    // Notes page paragraphs; none: the slide has no notes page.
    std::optional<QString> notes = {};
};

// The usual deck: slide i in ppt/slides/slide<i>.xml, listed in order, with its notes page.
ZipWriter deck(const QList<Slide> &slides)
{
    ZipWriter writer;
    QStringList ids;
    QList<std::pair<QString, QString>> targets;
    for (qsizetype i = 0; i < slides.size(); ++i) {
        // Members are numbered from 1 while the list is indexed from 0: slides.at(0) becomes rId1
        // and ppt/slides/slide1.xml.
        const QString number = QString::number(i + 1);
        ids.append(u"rId"_s + number);
        targets.append({ u"rId"_s + number, u"slides/slide"_s + number + u".xml"_s });
        writer.add(u"ppt/slides/slide"_s + number + u".xml"_s, pageXml(slides.at(i).paragraphs), 8);
        if (slides.at(i).notes) {
            // The layout relationship comes first and names a member that deck() does not write,
            // so the search for notes has to pass over it. The ../ leads from ppt/slides up to
            // ppt: ../notesSlides/notesSlide1.xml is ppt/notesSlides/notesSlide1.xml.
            writer.add(u"ppt/slides/_rels/slide"_s + number + u".xml.rels"_s,
                relationshipsXml({ { u"rId1"_s, u"../slideLayouts/slideLayout1.xml"_s },
                    { u"rId2"_s, u"../notesSlides/notesSlide"_s + number + u".xml"_s } }));
            writer.add(u"ppt/notesSlides/notesSlide"_s + number + u".xml"_s, pageXml(*slides.at(i).notes), 8);
        }
    }
    // These two are written last because the loop gathers the ids and targets they list. The ids
    // must match between them, or a slide is dropped from the deck.
    writer.add(u"ppt/presentation.xml"_s, presentationXml(ids), 8);
    writer.add(u"ppt/_rels/presentation.xml.rels"_s, relationshipsXml(targets), 8);
    return writer;
}

QString textOf(const QByteArray &bytes)
{
    // A refusal becomes text with the prefix "error: ", so a test compares one string whatever
    // happens and a refusal can't pass for deck text. Other exception types are not caught and
    // fail the test.
    try {
        return OfficeDocument::presentation(ZipArchive(bytes), label);
    } catch (const OfficeImportError &error) {
        return u"error: "_s + error.userMessage();
    }
}

QString noText()
{
    // Uses the same label and prefix as textOf(), so a deck refused for want of text gives an
    // equal string.
    return u"error: "_s + OfficeImportError::noText(label).userMessage();
}

// The headings of the text's sections, with the first line under each.
QStringList outline(const QString &text)
{
    QStringList found;
    const QStringList lines = text.split(u'\n');
    // The bound stops one line early because each heading is paired with the line after it. With
    // "## Slide 2" followed by "two" the entry is "Slide 2: two"; mid(3) drops the "## ". Further
    // lines of a section don't appear, so an outline can't show them missing or extra.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).startsWith(u"## "_s))
            found.append(lines.at(i).mid(3) + u": "_s + lines.at(i + 1));
    }
    return found;
}

} // namespace

TEST(OfficePresentation, slidesBecomeSectionsWithTheirNotes)
{
    const QList<Slide> slides {
        { paragraph(u"Quarterly plan"_s)
                // Runs of a paragraph join with nothing between them; a break adds nothing.
                + u"<a:p><a:r><a:t>Hello</a:t></a:r><a:br/><a:r><a:t>World</a:t></a:r></a:p>"_s
                + u"<a:p><a:r><a:t>  \n </a:t></a:r></a:p>"_s + paragraph(u"  Zoë’s budget — 1.2 M€ "_s),
            // Every text of the notes page, its slide-number field included.
            paragraph(u"Start with the numbers."_s) + paragraph(u"Then the roles."_s)
                + u"<a:p><a:fld type=\"slidenum\"><a:t>1</a:t></a:fld></a:p>"_s },
        { u"<p:pic/>"_s },
        { QString(), paragraph(u"Only notes here."_s) },
        { paragraph(u"Closing"_s), paragraph(u"  "_s) },
    };
    // Slide 2 gets no section but still counts and keeps its number, hence 3 of 4 and the jump
    // from Slide 1 to Slide 3. Notes paragraphs are joined with spaces on one line, so the number
    // field ends it as " 1". Blank notes leave no Notes line under slide 4.
    EXPECT_EQ(textOf(deck(slides).archive()).toStdString(),
        QString(u"PowerPoint deck — 3 of 4 slides.\n"_s + linesLine
            + u"\n\n## Slide 1\n"
              u"Quarterly plan\n"
              u"HelloWorld\n"
              u"Zoë’s budget — 1.2 M€\n"
              u"Notes: Start with the numbers. Then the roles. 1"
              u"\n\n## Slide 3\n"
              u"Notes: Only notes here."
              u"\n\n## Slide 4\n"
              u"Closing"_s)
            .toStdString());

    // The noun follows the total, not the number of slides written: 1 of 1 slide, but 1 of 2
    // slides.
    EXPECT_EQ(textOf(deck({ { paragraph(u"Alone"_s) } }).archive()),
        u"PowerPoint deck — 1 of 1 slide.\n"_s + linesLine + u"\n\n## Slide 1\nAlone"_s);
    EXPECT_TRUE(textOf(deck({ { paragraph(u"One"_s) }, { u"<p:pic/>"_s } }).archive())
                    .startsWith(u"PowerPoint deck — 1 of 2 slides.\n"_s));
}

TEST(OfficePresentation, slidesAreFoundInPresentationOrder)
{
    const QByteArray one = pageXml(paragraph(u"one"_s));
    const QByteArray two = pageXml(paragraph(u"two"_s));
    const QByteArray ten = pageXml(paragraph(u"ten"_s));
    struct Case
    {
        const char *what;
        ZipWriter writer;
        QStringList outline;
        // Left empty, the header line is not compared.
        QString header = {};
    };
    // The first cases go through the slide list. An id with no relationship is dropped before
    // numbering, so rId1 becomes Slide 1 of 1; a target whose member is absent keeps its place, so
    // the next slide is Slide 2 of 2. When the list or its relationships can't be used, the
    // ppt/slides members are sorted by the number in their names: 1, 2, 10 become Slides 1, 2, 3,
    // and the .rels and slideLayouts members are not taken for slides. slide2b and slide2a both
    // yield 2, so that sort has to be stable.
    const QList<Case> cases {
        { "the list's order, not the members'",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, one)
                .add(u"ppt/slides/slide2.xml"_s, two)
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId2"_s, u"rId1"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s,
                    relationshipsXml({ { u"rId1"_s, u"slides/slide1.xml"_s }, { u"rId2"_s, u"slides/slide2.xml"_s } })),
            { u"Slide 1: two"_s, u"Slide 2: one"_s } },
        { "absolute and parent-relative targets",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, one)
                .add(u"ppt/slides/slide2.xml"_s, two)
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"a"_s, u"b"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s,
                    relationshipsXml(
                        { { u"a"_s, u"/ppt/slides/slide1.xml"_s }, { u"b"_s, u"../slides/slide2.xml"_s } })),
            { u"Slide 1: one"_s, u"Slide 2: two"_s } },
        { "an id without a relationship is dropped from the total",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, one)
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId9"_s, u"rId1"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s, relationshipsXml({ { u"rId1"_s, u"slides/slide1.xml"_s } })),
            { u"Slide 1: one"_s }, u"PowerPoint deck — 1 of 1 slide."_s },
        { "a listed slide that is missing counts and leaves a gap",
            ZipWriter()
                .add(u"ppt/slides/slide2.xml"_s, two)
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId1"_s, u"rId2"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s,
                    relationshipsXml({ { u"rId1"_s, u"slides/slide1.xml"_s }, { u"rId2"_s, u"slides/slide2.xml"_s } })),
            { u"Slide 2: two"_s }, u"PowerPoint deck — 1 of 2 slides."_s },
        { "without relationships the members are sorted by number",
            ZipWriter()
                .add(u"ppt/slides/slide2.xml"_s, two)
                .add(u"ppt/slides/slide10.xml"_s, ten)
                .add(u"ppt/slides/slide1.xml"_s, one)
                .add(u"ppt/slides/_rels/slide1.xml.rels"_s, relationshipsXml({}))
                .add(u"ppt/slideLayouts/slideLayout1.xml"_s, one)
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId1"_s })),
            { u"Slide 1: one"_s, u"Slide 2: two"_s, u"Slide 3: ten"_s } },
        { "an unreadable slide list falls back to the members",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, one)
                .add(ZipMember { .name = "ppt/presentation.xml", .data = presentationXml({ u"rId1"_s }), .method = 12 })
                .add(
                    u"ppt/_rels/presentation.xml.rels"_s, relationshipsXml({ { u"rId1"_s, u"slides/nothing.xml"_s } })),
            { u"Slide 1: one"_s } },
        { "equal numbers keep directory order",
            ZipWriter()
                .add(u"ppt/slides/slide2b.xml"_s, two)
                .add(u"ppt/slides/slide2a.xml"_s, one)
                .add(u"ppt/presentation.xml"_s, "<p:presentation/>"),
            { u"Slide 1: two"_s, u"Slide 2: one"_s } },
        { "an encrypted or damaged slide is skipped",
            ZipWriter()
                .add(ZipMember { .name = "ppt/slides/slide1.xml", .data = one, .encrypted = true })
                .add(ZipMember { .name = "ppt/slides/slide2.xml", .data = two, .method = 8, .payload = "\xff\xff" })
                .add(u"ppt/slides/slide3.xml"_s, ten, 8)
                .add(u"ppt/presentation.xml"_s, "<p:presentation/>"),
            { u"Slide 3: ten"_s }, u"PowerPoint deck — 1 of 3 slides."_s },
        { "a slide whose XML breaks off keeps its earlier paragraphs",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s,
                    pageXml(paragraph(u"kept"_s)).left(pageXml(paragraph(u"kept"_s)).indexOf("</p:txBody>"))
                        + "<a:p><a:r><a:t>lost</a:t></a:r></a:p><a:p><unclosed></a:p>")
                .add(u"ppt/presentation.xml"_s, "<p:presentation/>"),
            { u"Slide 1: kept"_s } },
        { "prefixes that are never declared",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, "<p:sld><q:p><q:r><q:t>undeclared</q:t></q:r></q:p></p:sld>")
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId1"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s, relationshipsXml({ { u"rId1"_s, u"slides/slide1.xml"_s } })),
            { u"Slide 1: undeclared"_s } },
    };
    for (const Case &c : cases) {
        const QString text = textOf(c.writer.archive());
        EXPECT_EQ(outline(text), c.outline) << c.what << "\n" << text.toStdString();
        if (!c.header.isEmpty())
            EXPECT_EQ(text.section(u'\n', 0, 0).toStdString(), c.header.toStdString()) << c.what;
    }
}

TEST(OfficePresentation, decksWithoutTextAreRefused)
{
    struct Case
    {
        const char *what;
        ZipWriter writer;
    };
    // A deck with nothing to quote is refused, not returned as a bare header. The second case has
    // a notes page too, but an empty one. The entity case shows that declared entities are not
    // expanded into text, and the last that characters inside a:p count only within an a:t
    // element.
    const QList<Case> cases {
        { "no slide at all", ZipWriter().add(u"ppt/presentation.xml"_s, "<p:presentation/>") },
        { "only pictures", deck({ { u"<p:pic/>"_s }, { u"<a:p><a:r><a:t> </a:t></a:r></a:p>"_s, QString() } }) },
        { "only relationships to missing slides",
            ZipWriter()
                .add(u"ppt/presentation.xml"_s, presentationXml({ u"rId1"_s }))
                .add(u"ppt/_rels/presentation.xml.rels"_s,
                    relationshipsXml({ { u"rId1"_s, u"slides/slide1.xml"_s } })) },
        { "text only through a declared entity",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s,
                    "<!DOCTYPE p:sld [<!ENTITY e \"many "
                    "words\">]><p:sld><a:p><a:r><a:t>&e;&e;</a:t></a:r></a:p></p:sld>")
                .add(u"ppt/presentation.xml"_s, "<p:presentation/>") },
        { "text outside the text elements",
            ZipWriter()
                .add(u"ppt/slides/slide1.xml"_s, "<p:sld><a:p>loose text</a:p></p:sld>")
                .add(u"ppt/presentation.xml"_s, "<p:presentation/>") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(textOf(c.writer.archive()), noText()) << c.what;
}

TEST(OfficePresentation, notesPagesAreFoundThroughTheSlidesRelationships)
{
    // slide4 has relationships but none to a notes page, the XML of slide6 breaks off inside a
    // tag, and slide7, asked for below, has no relationships member.
    const ZipArchive archive(
        ZipWriter()
            .add(u"ppt/slides/_rels/slide3.xml.rels"_s,
                relationshipsXml({ { u"rId1"_s, u"../slideLayouts/slideLayout2.xml"_s },
                    { u"rId2"_s, u"../notesSlides/notesSlide3.xml"_s } }))
            .add(u"ppt/slides/_rels/slide4.xml.rels"_s, relationshipsXml({ { u"rId1"_s, u"../media/image1.png"_s } }))
            .add(u"ppt/slides/_rels/slide5.xml.rels"_s,
                relationshipsXml({ { u"rId1"_s, u"/ppt/notesSlides/notesSlide5.xml"_s } }))
            .add(u"ppt/slides/_rels/slide6.xml.rels"_s, "<Relationships><Relationship Id=\"rId1\" Target=")
            .archive());
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide3.xml"_s), u"ppt/notesSlides/notesSlide3.xml"_s);
    // A trailing slash does not change which relationships member is looked up.
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide3.xml/"_s), u"ppt/notesSlides/notesSlide3.xml"_s);
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide4.xml"_s), std::nullopt);
    // An absolute target names its member, as a slide's does.
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide5.xml"_s), u"ppt/notesSlides/notesSlide5.xml"_s);
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide6.xml"_s), std::nullopt);
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"ppt/slides/slide7.xml"_s), std::nullopt);
    EXPECT_EQ(OfficeDocument::notesPath(archive, u"/"_s), std::nullopt);

    // A missing or unreadable notes page is left out without a word.
    ZipWriter missingNotes = deck({ { paragraph(u"Agenda"_s), paragraph(u"kept"_s) } });
    missingNotes.add(u"ppt/slides/_rels/slide1.xml.rels"_s,
        relationshipsXml({ { u"rId2"_s, u"../notesSlides/notesSlide1.xml"_s } }));
    EXPECT_EQ(outline(textOf(missingNotes.archive())), QStringList { u"Slide 1: Agenda"_s });

    // The digits of the file name are joined, wherever they stand: s1lide2 gives 12. Zero means no
    // usable number, which covers a name without digits as well as the long run of nines, too
    // large for qint64.
    const QList<std::pair<QString, qint64>> numbers {
        { u"ppt/slides/slide12.xml"_s, 12 },
        { u"ppt/slides/slide.xml"_s, 0 },
        { u"ppt/slides/s1lide2.xml"_s, 12 },
        // Only an ASCII decimal number counts: other numeric characters spoil it.
        { u"ppt/slides/slide²1.xml"_s, 0 },
        { u"ppt/slides/slide٣.xml"_s, 0 },
        { u"ppt/slides/slide99999999999999999999.xml"_s, 0 },
    };
    for (const auto &[name, number] : numbers)
        EXPECT_EQ(OfficeDocument::slideNumber(name), number) << name.toStdString();

    // Elements match by local name, as p:sldId and x:sldId show, while the attribute must be
    // written r:id exactly.
    AttributeListParser ids(u"sldId"_s, "r:id"_L1);
    OfficeXmlParser::parse("<p:presentation><p:sldId r:id=\"rId1\"/><sldId id=\"2\"/><x:sldId r:id=\"\"/>"
                           "<p:sldIdLst r:id=\"no\"/><p:sldId R:id=\"no\"/></p:presentation>",
        ids);
    // Five elements below the root give two values. sldIdLst is a different name, the sldId with
    // only an id has no r:id, and R:id differs in case; the empty r:id is still reported, as an
    // empty string.
    EXPECT_EQ(ids.values, (QStringList { u"rId1"_s, QString() }));
}

TEST(OfficePresentation, theBudgetStopsAtTheFirstSlideThatOverflows)
{
    // 29,980 characters of two UTF-16 units each: two sections (with their 13-character headings)
    // fit the budget only when characters, not units, are counted.
    const QString wide = QString(u"e\u0301"_s).repeated(29'980);
    // Each wide section counts 29,980 + 13 = 29,993 characters, so two come to 59,986 of 60,000.
    // The section for "third" needs 5 + 13 = 18 and would reach 60,004, which ends the text there.
    const QList<Slide> slides { { paragraph(wide) }, { paragraph(wide) }, { paragraph(u"third"_s) },
        { paragraph(u"x"_s) }, { paragraph(u"y"_s) } };
    const QString text = textOf(deck(slides).archive());
    EXPECT_EQ(text.section(u'\n', 0, 1).toStdString(),
        QString(u"PowerPoint deck — 2 of 5 slides.\n"_s + linesLine).toStdString());
    // The notice takes the third line, ahead of the first section, and is expected here because
    // slides were left out.
    EXPECT_EQ(text.section(u'\n', 2, 2).toStdString(), slidesNotice.toStdString());
    EXPECT_EQ(text.count(u"## Slide"_s), 2);
    EXPECT_FALSE(text.contains(u"third"_s));
    // Slide 4 needs only 1 + 13 = 14 characters and would fit exactly, 59,986 + 14 = 60,000. It is
    // absent because writing stops at the first section that overflows instead of going on to look
    // for smaller ones.
    EXPECT_FALSE(text.contains(u"## Slide 4"_s));

    // A section that would reach one character past the budget is left out.
    const QString exact = QString(u'a').repeated(60'000 - 13);
    // One section of 59,987 + 13 = 60,000 characters is accepted, so the limit is inclusive and
    // the header lines are not charged to it.
    EXPECT_EQ(textOf(deck({ { paragraph(exact) } }).archive()).count(u"## Slide"_s), 1);
    // With the budget used up, the 14 characters of a second section no longer fit, yet that slide
    // still counts in the total.
    EXPECT_EQ(textOf(deck({ { paragraph(exact) }, { paragraph(u"b"_s) } }).archive()).section(u'\n', 0, 0),
        u"PowerPoint deck — 1 of 2 slides."_s);
}

TEST(OfficePresentation, readsADeckWrittenByLibreOffice)
{
    VELMORA_REQUIRE_OFFICE();
    // A flat OpenDocument presentation, turned into a PowerPoint deck by the office suite.
    const QByteArray source = QStringLiteral(uR"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="page1">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Quarterly plan</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="20cm" svg:height="10cm"><draw:text-box><text:p>Budget: 1.2 M€</text:p><text:p>Hiring — two roles</text:p></draw:text-box></draw:frame>
   <presentation:notes><draw:frame presentation:class="notes" svg:x="2cm" svg:y="15cm" svg:width="17cm" svg:height="10cm"><draw:text-box><text:p>Start with the numbers.</text:p><text:p>Then the roles.</text:p></draw:text-box></draw:frame></presentation:notes>
  </draw:page>
  <draw:page draw:name="page2"><draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Zoë’s timeline</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="page3"><presentation:notes><draw:frame presentation:class="notes" svg:x="2cm" svg:y="15cm" svg:width="17cm" svg:height="10cm"><draw:text-box><text:p>Only notes here.</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>
  <draw:page draw:name="page4"/>
 </office:presentation></office:body>
</office:document>)")
                                  .toUtf8();
    QString error;
    const QStringList converted = OfficeConverter::convert({ { u"plan.fodp"_s, source } }, u"pptx"_s, {}, &error);
    // The assertion ends the test on a failed conversion, which keeps converted.first() from
    // running on an empty list.
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    // Read through the routing, under a legacy name, as a file picked by the user would be.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The .ppt name decides only the label; the content is a pptx package, so it is read as a deck
    // instead of being turned away.
    const QString path = dir.filePath(u"plan.ppt"_s);
    write(path, contentsOf(converted.first()));
    // Page 4 has no text, so it counts in the total without a section, and page 3 is there for its
    // notes alone.
    EXPECT_EQ(OfficeDocument::extractText(path).toStdString(),
        QString(u"PowerPoint 97–2003 deck (.ppt) — 3 of 4 slides.\n"_s + linesLine
            + u"\n\n## Slide 1\n"
              u"Quarterly plan\n"
              u"Budget: 1.2 M€\n"
              u"Hiring — two roles\n"
              u"Notes: Start with the numbers. Then the roles."
              u"\n\n## Slide 2\n"
              u"Zoë’s timeline"
              u"\n\n## Slide 3\n"
              u"Notes: Only notes here."_s)
            .toStdString());
}

} // namespace VELMORA_UNITY_ID
