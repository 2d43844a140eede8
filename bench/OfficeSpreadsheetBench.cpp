// A workbook of a million rows (two cells a row, no cell references: about 61 MB of worksheet XML,
// under the 64 MiB part limit) through the spreadsheet reader, against the floor of any reader
// of it: inflating the worksheet part and a bare QXmlStreamReader loop over it, in the same run.
// The goal: the reader within 2x of the floor and under 3 s.
#include "Context/OfficeDocument.h"
#include "Context/ZipArchive.h"
#include "support/ZipWriter.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <zlib.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int rowCount = 1'000'000;
constexpr int sharedCount = 1'000;

QByteArray worksheet()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    xml.reserve(62'000'000);
    for (int row = 0; row < rowCount; ++row) {
        xml += "<row><c><v>";
        xml += QByteArray::number(1'000'000'000 + row * 7) + ".25";
        xml += "</v></c><c t=\"s\"><v>";
        xml += QByteArray::number(row % sharedCount);
        xml += "</v></c></row>";
    }
    return xml + "</sheetData></worksheet>";
}

const ZipArchive &millionRows()
{
    static const ZipArchive archive = [] {
        QByteArray shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        for (int i = 0; i < sharedCount; ++i)
            shared += "<si><t>Item " + QByteArray::number(i) + "</t></si>";
        shared += "</sst>";
        test::ZipWriter writer;
        writer.add(u"xl/workbook.xml"_s,
            "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Orders\" r:id=\"rId1\"/></sheets></workbook>", 8);
        writer.add(u"xl/_rels/workbook.xml.rels"_s,
            "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>", 8);
        writer.add(u"xl/sharedStrings.xml"_s, shared, 8);
        writer.add(u"xl/worksheets/sheet1.xml"_s, worksheet(), 8);
        return ZipArchive(writer.archive());
    }();
    return archive;
}

void BM_SpreadsheetReader(benchmark::State &state)
{
    const ZipArchive &archive = millionRows();
    for (auto _ : state)
        benchmark::DoNotOptimize(OfficeDocument::spreadsheet(archive, u"Excel workbook"_s));
    state.counters["sheet_MB"] = double(archive.entry(u"xl/worksheets/sheet1.xml"_s)->uncompressedSize) / 1e6;
}
BENCHMARK(BM_SpreadsheetReader)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: zlib's raw inflate of the worksheet member, then every token read and dropped.
void BM_InflateAndBareXmlLoop(benchmark::State &state)
{
    const ZipArchive &archive = millionRows();
    const ZipArchive::Entry entry = *archive.entry(u"xl/worksheets/sheet1.xml"_s);
    const char *payload = archive.bytes().constData() + entry.localHeaderOffset + 30 + entry.name.toUtf8().size();
    for (auto _ : state) {
        QByteArray xml(entry.uncompressedSize, Qt::Uninitialized);
        z_stream stream {};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload));
        stream.avail_in = uInt(entry.compressedSize);
        stream.next_out = reinterpret_cast<Bytef *>(xml.data());
        stream.avail_out = uInt(xml.size());
        ::inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        QXmlStreamReader reader(xml);
        reader.setNamespaceProcessing(false);
        qint64 tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}
BENCHMARK(BM_InflateAndBareXmlLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
