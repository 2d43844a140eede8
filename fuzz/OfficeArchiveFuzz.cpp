// The ZIP container reader and the spreadsheet reader over any bytes. The first byte picks what
// the rest is: a whole container, or a worksheet part placed in an otherwise sound workbook.
// Reading may refuse, but only with its own error types, and never hands back more than asked.
#include "FuzzSupport.h"

#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Context/ZipArchive.h"
#include "Export/AssistantDOCXExporter.h"
#include "Export/StoredZIPWriter.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// 1,048,576 bytes, used both as the limit asked of the archive and as the bound its answer is
// checked against.
constexpr qint64 memberLimit = 1 << 20;

void readContainer(const QByteArray &bytes)
{
    // An optional lets the archive be built inside the try block, where its constructor may throw,
    // and still be used after it.
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(bytes);
    } catch (const ZipReadError &) {
        return;
    }
    for (const ZipArchive::Entry &entry : archive->entries()) {
        // Each member has its own try block, so one that is refused does not keep the following
        // ones from being read.
        try {
            const QByteArray data = archive->data(entry, memberLimit);
            fuzz::require(data.size() <= memberLimit, "a member read past the limit");
            // Method 8 is deflate. Together with the limit this means a deflated member declaring
            // 2,000,000 bytes can only be refused, since no result could meet both checks.
            if (entry.method == 8)
                fuzz::require(data.size() == entry.uncompressedSize, "a deflated member not of its declared size");
        } catch (const ZipReadError &) { }
    }
    // This runs even when members were refused above. Only OfficeImportError is caught, so a
    // ZipReadError coming out of the spreadsheet reader would escape.
    try {
        const QString text = OfficeDocument::spreadsheet(*archive, u"Excel workbook"_s);
        fuzz::require(text.startsWith(u"Excel workbook — "_s), "a sheet text without its header");
    } catch (const OfficeImportError &) { }
}

void readWorksheet(const QByteArray &xml)
{
    // The parts refer to each other: rId1 leads from the workbook through its relationships to
    // sheet1.xml. A fuzzed cell can pick shared string 0 or 1 and style 0 to 3, where style 1 is a
    // built-in date, 2 a built-in time and 3 the custom format 164.
    const QList<ZIPEntry> parts {
        { u"xl/workbook.xml"_s,
            "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets>"
            "</workbook>" },
        { u"xl/_rels/workbook.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>" },
        { u"xl/sharedStrings.xml"_s, "<sst><si><t>shared</t></si><si><r><t>a</t></r><rPh><t>b</t></rPh></si></sst>" },
        { u"xl/styles.xml"_s,
            "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts><cellXfs>"
            "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"20\"/><xf numFmtId=\"164\"/></cellXfs>"
            "</styleSheet>" },
        { u"xl/worksheets/sheet1.xml"_s, xml },
    };
    // Built outside the try block because the fuzzed XML is only the content of one part; a
    // container error here would not be an acceptable refusal.
    const ZipArchive archive(StoredZIPWriter::makeArchive(parts, AssistantDOCXExporter::zipProfile));
    try {
        const QString text = OfficeDocument::spreadsheet(archive, u"Excel workbook"_s);
        fuzz::require(text.startsWith(u"Excel workbook — 1 sheet, "_s), "a one-sheet header that says otherwise");
        fuzz::require(!text.contains(u'\r'), "a carriage return inside a sheet's text");
    } catch (const OfficeImportError &error) {
        // A worksheet may turn out to hold no text, but broken XML in it must not make the
        // workbook count as damaged.
        fuzz::require(error.kind() == OfficeImportError::Kind::noText, "a sound workbook refused as damaged");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // The first byte selects by position, so reordering these sends saved inputs to the other
    // reader.
    static const fuzz::Reader readers[] = { readContainer, readWorksheet };
    return fuzz::pickReader(data, size, readers);
}
