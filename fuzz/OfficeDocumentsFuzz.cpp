// The Office routing, the presentation reader and the word-processor reader over any bytes. The
// first byte picks what the rest is: a whole package, a slide and notes page in an otherwise sound
// deck, or the body part of a Word or OpenDocument text package. Reading may refuse, but only
// with its own error, and a sound package around a broken part is never refused.
#include "FuzzSupport.h"

#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Context/WordProcessorDocument.h"
#include "Export/AssistantDOCXExporter.h"
#include "Export/StoredZIPWriter.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void readPackage(const QByteArray &bytes)
{
    try {
        const QString text = OfficeDocument::extractText(bytes, u"PowerPoint deck"_s);
        fuzz::require(text.startsWith(u"PowerPoint deck — "_s), "a package text without its header");
    } catch (const OfficeImportError &) { }
    try {
        WordProcessorDocument::extractText(bytes, u"DOCX file"_s);
    } catch (const OfficeImportError &error) {
        fuzz::require(error.kind() == OfficeImportError::Kind::damaged, "a document refused other than as damaged");
    }
}

void readSlide(const QByteArray &xml)
{
    const QList<ZIPEntry> parts {
        { u"ppt/presentation.xml"_s,
            "<p:presentation xmlns:r=\"r\"><p:sldIdLst><p:sldId r:id=\"rId1\"/><p:sldId r:id=\"rId2\"/>"
            "</p:sldIdLst></p:presentation>" },
        { u"ppt/_rels/presentation.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/>"
            "<Relationship Id=\"rId2\" Target=\"/ppt/slides/slide2.xml\"/></Relationships>" },
        { u"ppt/slides/slide1.xml"_s, xml },
        { u"ppt/slides/slide2.xml"_s, "<p:sld><a:p><a:r><a:t>fixed</a:t></a:r></a:p></p:sld>" },
        { u"ppt/slides/_rels/slide2.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"../notesSlides/notesSlide2.xml\"/></Relationships>" },
        { u"ppt/notesSlides/notesSlide2.xml"_s, xml },
    };
    try {
        const QString text = OfficeDocument::extractText(
            StoredZIPWriter::makeArchive(parts, AssistantDOCXExporter::zipProfile), u"PowerPoint deck"_s);
        fuzz::require(
            text.startsWith(u"PowerPoint deck — "_s) && text.section(u'\n', 0, 0).endsWith(u" of 2 slides."_s),
            "a two-slide header that says otherwise");
        fuzz::require(text.contains(u"\n\n## Slide 2\nfixed"_s) || text.contains(u"Slides past the 60k"_s),
            "the sound slide was lost within the budget");
    } catch (const OfficeImportError &error) {
        // Only a first slide over the whole budget leaves nothing to write.
        fuzz::require(error.kind() == OfficeImportError::Kind::noText && xml.size() > 60'000,
            "a deck with a sound slide refused");
    }
}

void readBody(const QString &part, const QByteArray &xml)
{
    const QList<ZIPEntry> parts { { part, xml } };
    try {
        const QString text = WordProcessorDocument::extractText(
            StoredZIPWriter::makeArchive(parts, AssistantDOCXExporter::zipProfile), u"DOCX file"_s);
        // A repeated-space element is the most a byte can grow by.
        fuzz::require(text.size() <= 4 * xml.size() + 64, "a body that grew far past its part");
    } catch (const OfficeImportError &) {
        fuzz::fail("a sound package refused for its body");
    }
}

void readWordBody(const QByteArray &xml)
{
    readBody(u"word/document.xml"_s, xml);
}

void readOpenDocumentBody(const QByteArray &xml)
{
    readBody(u"content.xml"_s, xml);
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { readPackage, readSlide, readWordBody, readOpenDocumentBody };
    return fuzz::pickReader(data, size, readers);
}
