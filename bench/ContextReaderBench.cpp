// The context readers against hostile input. The goals:
// - the small workbook whose ten sheet entries name one worksheet part that inflates to about
//   30 MB (92 KB on disk) reads, or is refused, in under 1 s;
// - 1,000 hostile entries (one part named 1,000 times) cost at most 2x what 1,000 plain entries
//   (1,000 parts of their own, the same rows in each) cost, for workbooks and decks;
// - a cancel ends any read within 100 ms (the time from the cancel to the reader's return), here
//   a workbook whose one part inflates to 60 MB and a 112 MB page of markup without text;
// - a 112 MB web page is read with a peak memory a small multiple of the text limit, not of the
//   page (run BM_LargePage alone: ru_maxrss only grows);
// - so is every other reader's large file, read from disk as the importer reads it: a package
//   part inflating to 60 MB of mostly markup, a 100 MB package of one stored picture, a 60 MB
//   worksheet and slide, a 100 MB PDF and a 100 MB RTF (peak_growth_MB: the high-water mark of
//   resident memory over what was resident before the read, the mark reset first).
#include "Context/ContextImporter.h"
#include "Context/OfficeDocument.h"
#include "Context/OfficeImportError.h"
#include "Platform/Async/Errors.h"
#include "support/HostileOffice.h"
#include "support/LargeDocuments.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString workbookLabel = u"Excel workbook"_s;

QString read(const QByteArray &bytes)
{
    try {
        return OfficeDocument::extractText(bytes, workbookLabel);
    } catch (const OfficeImportError &error) {
        return error.userMessage();
    }
}

void BM_SmallHostileWorkbook(benchmark::State &state)
{
    static const QByteArray bytes = HostileOffice::repeatedSheetWorkbook(10, 30LL * 1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(read(bytes));
    state.counters["file_KB"] = double(bytes.size()) / 1024;
}
BENCHMARK(BM_SmallHostileWorkbook)->Unit(benchmark::kMillisecond)->Iterations(5);

// 1,000 entries over 64 KB worksheets: hostile when they all name one part, plain when each has
// its own.
void BM_ThousandSheetEntries(benchmark::State &state)
{
    const bool hostile = state.range(0) == 1;
    static const QByteArray repeated = HostileOffice::repeatedSheetWorkbook(1'000, 64 * 1024);
    static const QByteArray distinct = HostileOffice::distinctSheetWorkbook(1'000, 64 * 1024);
    const QByteArray &bytes = hostile ? repeated : distinct;
    for (auto _ : state)
        benchmark::DoNotOptimize(read(bytes));
    state.SetLabel(hostile ? "hostile" : "plain");
}
BENCHMARK(BM_ThousandSheetEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ThousandSlideEntries(benchmark::State &state)
{
    const bool hostile = state.range(0) == 1;
    static const QByteArray repeated = HostileOffice::repeatedSlideDeck(1'000, 16 * 1024);
    static const QByteArray distinct = HostileOffice::distinctSlideDeck(1'000, 16 * 1024);
    const QByteArray &bytes = hostile ? repeated : distinct;
    for (auto _ : state)
        benchmark::DoNotOptimize(OfficeDocument::extractText(bytes, u"PowerPoint deck"_s));
    state.SetLabel(hostile ? "hostile" : "plain");
}
BENCHMARK(BM_ThousandSlideEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The time from a cancel, made 50 ms into the read, to the reader's return, timed by hand: a
// workbook whose one part inflates to 60 MB, and a 112 MB web page.
template<class Read> void cancelLatency(benchmark::State &state, Read readWith)
{
    for (auto _ : state) {
        std::atomic<bool> cancelled = false;
        std::atomic<qint64> returnedAt = 0;
        std::thread reader([&] {
            try {
                readWith([&cancelled] { return cancelled.load(); });
            } catch (const CancellationError &) {
            } catch (const Error &) { }
            returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const qint64 cancelAt = std::chrono::steady_clock::now().time_since_epoch().count();
        cancelled = true;
        reader.join();
        state.SetIterationTime(double(std::max<qint64>(returnedAt - cancelAt, 0)) / 1e9);
    }
}

void BM_CancelHostileWorkbook(benchmark::State &state)
{
    static const QByteArray bytes = HostileOffice::repeatedSheetWorkbook(10, 60LL * 1024 * 1024);
    cancelLatency(state,
        [](const std::function<bool()> &cancelled) { OfficeDocument::extractText(bytes, workbookLabel, cancelled); });
}
BENCHMARK(BM_CancelHostileWorkbook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A page of about 112 MB: `block` over and over inside its body, in a folder that lasts the run.
QString pageFile(const QString &name, const QByteArray &block)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(name);
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write("<html><head><title>Large</title></head><body>");
    while (out.size() < 112LL * 1000 * 1000)
        out.write(block);
    out.write("</body></html>");
    return file;
}

const QString &largePage()
{
    static const QString path = pageFile(u"large.html"_s,
        QByteArray("<div><p>A paragraph of a very long page, with <b>bold</b> words and a "
                   "<a href=\"https://example.invalid\">link</a>.</p></div>\n")
            .repeated(1'000));
    return path;
}

// 112 MB of markup without a word of text: the reader goes through all of it.
const QString &emptyPage()
{
    static const QString path = pageFile(
        u"empty.html"_s, QByteArray("<div class=\"row\"><span></span><img src=\"x.png\"></div>").repeated(2'000));
    return path;
}

void BM_CancelLargePage(benchmark::State &state)
{
    const QString &path = emptyPage();
    cancelLatency(state, [&path](const std::function<bool()> &cancelled) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        ContextImporter::extractText(int(file.handle()), u"large.html"_s, cancelled);
    });
}
BENCHMARK(BM_CancelLargePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

qint64 peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LargePage(benchmark::State &state)
{
    const QString &path = largePage();
    const qint64 before = peakKilobytes();
    qsizetype characters = 0;
    for (auto _ : state)
        characters = ContextImporter::extractText(path).size();
    state.counters["page_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["text_units"] = double(characters);
    state.counters["peak_growth_MB"] = double(peakKilobytes() - before) / 1024;
}
BENCHMARK(BM_LargePage)->Unit(benchmark::kMillisecond)->Iterations(3);

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:").
qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The high-water mark of resident memory starts again from what is resident now.
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A file of the run's folder, made once.
QString largeFile(const QString &name, const std::function<QByteArray()> &make)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!QFileInfo::exists(path)) {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(make());
    }
    return path;
}

void readLargeFile(benchmark::State &state, const QString &path, double inflatedMB)
{
    qint64 growth = 0;
    qsizetype units = 0;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = statusKilobytes("VmRSS:");
        units = ContextImporter::extractText(path).size();
        growth = std::max(growth, statusKilobytes("VmHWM:") - before);
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    if (inflatedMB > 0)
        state.counters["inflated_MB"] = inflatedMB;
    state.counters["text_units"] = double(units);
    state.counters["peak_growth_MB"] = double(growth) / 1024;
}

constexpr qint64 largePart = 60LL * 1000 * 1000;
constexpr qint64 largeWhole = 100LL * 1000 * 1000;

void BM_LargeDocumentPart(benchmark::State &state)
{
    static const QString path = largeFile(u"report.docx"_s,
        [] { return LargeDocuments::wordPackage(LargeDocuments::markupParagraphs(2'300, 25 * 1024)); });
    readLargeFile(state, path, double(largePart) / 1e6);
}
BENCHMARK(BM_LargeDocumentPart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargePackage(benchmark::State &state)
{
    static const QString path = largeFile(u"brief.docx"_s, [] {
        return LargeDocuments::wordPackage(
            "<w:p><w:r><w:t>Venue booked.</w:t></w:r></w:p>", QByteArray(largeWhole, '\x89'));
    });
    readLargeFile(state, path, 0);
}
BENCHMARK(BM_LargePackage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeWorksheet(benchmark::State &state)
{
    static const QString path
        = largeFile(u"rows.xlsx"_s, [] { return HostileOffice::distinctSheetWorkbook(1, largePart); });
    readLargeFile(state, path, double(largePart) / 1e6);
}
BENCHMARK(BM_LargeWorksheet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeSlide(benchmark::State &state)
{
    static const QString path
        = largeFile(u"deck.pptx"_s, [] { return LargeDocuments::deckWithLargeSecondSlide(largePart); });
    readLargeFile(state, path, double(largePart) / 1e6);
}
BENCHMARK(BM_LargeSlide)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargePdf(benchmark::State &state)
{
    static const QString path = largeFile(u"scan.pdf"_s, [] {
        return LargeDocuments::pdfFile(60, "of the quarterly report, one line of plain words to read", largeWhole);
    });
    readLargeFile(state, path, 0);
}
BENCHMARK(BM_LargePdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeRtf(benchmark::State &state)
{
    static const QString path = largeFile(u"notes.rtf"_s, [] { return LargeDocuments::rtfNotes(largeWhole); });
    readLargeFile(state, path, 0);
}
BENCHMARK(BM_LargeRtf)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
