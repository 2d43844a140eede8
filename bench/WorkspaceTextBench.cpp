// The workspace readers' text passes, each beside a bare byte loop over the same input in the same
// run. Goals: plainText of 2 MB holding 10,000 unterminated "<script" under 50 ms; the Google and
// Microsoft link scans under 10 ms per MB and at most 5 times a memchr pass; csvRows of 2 MiB under
// 30 ms.
#include "Models/Integrations/CsvText.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/Integrations/HtmlText.h"
#include "Models/Integrations/MicrosoftLinkedDocuments.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

// 2 MB of page text with 10,000 "<script" that no "</script>" and no ">" ever closes.
QString unterminatedScripts()
{
    QString html;
    const QString filler = u"Budget review notes for the quarter, owners and dates "_s;
    while (html.size() < 2 * mebibyte) {
        html += u"<p>"_s;
        for (int i = 0; i < 3; ++i)
            html += filler;
        html += u"</p>"_s;
    }
    html += u"<p>tail "_s;
    const qsizetype step = html.size() / 10'000;
    QString withScripts;
    withScripts.reserve(html.size() + 10'000 * 8);
    for (qsizetype at = 0; at < html.size(); at += step)
        withScripts += QStringView(html).mid(at, step).toString().remove(u'>') + u"<script"_s;
    return withScripts;
}

// 1 MB of meeting text with a document link every few lines.
QString linkedText()
{
    QString text;
    int i = 0;
    while (text.size() < mebibyte) {
        text += u"We went over the plan and agreed on owners for item %1. "_s.arg(i);
        if (i % 8 == 0)
            text += u"See https://docs.google.com/document/d/1AbCdEfGhIjKlMnOpQrStUvWxYz%1/edit and "
                    u"https://contoso.sharepoint.com/:w:/g/Doc%1 too.\n"_s.arg(i);
        ++i;
    }
    return text;
}

// 2 MiB of CSV with quoted fields holding commas, quotes and line breaks.
QString csv()
{
    QString text;
    int i = 0;
    while (text.size() < 2 * mebibyte)
        text += u"%1,\"Name, %1\",\"said \"\"yes\"\"\",\"two\nlines\",42.5\r\n"_s.arg(i++);
    return text;
}

// The bare loop the passes are compared with: one look at every UTF-16 unit.
void bareLoop(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        qsizetype opens = 0;
        for (const QChar c : text)
            opens += c == u'<' ? 1 : 0;
        benchmark::DoNotOptimize(opens);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_PlainTextUnterminatedScripts(benchmark::State &state)
{
    const QString html = unterminatedScripts();
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlText::plainText(html));
    state.SetBytesProcessed(state.iterations() * html.size() * 2);
}
BENCHMARK(BM_PlainTextUnterminatedScripts)->Unit(benchmark::kMillisecond);

void BM_PlainTextBareLoop(benchmark::State &state)
{
    bareLoop(state, unterminatedScripts());
}
BENCHMARK(BM_PlainTextBareLoop)->Unit(benchmark::kMillisecond);

void BM_GoogleLinkScanPerMB(benchmark::State &state)
{
    const QStringList texts { linkedText() };
    for (auto _ : state)
        benchmark::DoNotOptimize(GoogleLinkedDocuments::references(texts));
    state.SetBytesProcessed(state.iterations() * texts.first().size() * 2);
}
BENCHMARK(BM_GoogleLinkScanPerMB)->Unit(benchmark::kMillisecond);

void BM_MicrosoftLinkScanPerMB(benchmark::State &state)
{
    const QStringList texts { linkedText() };
    for (auto _ : state)
        benchmark::DoNotOptimize(MicrosoftLinkedDocuments::references(texts));
    state.SetBytesProcessed(state.iterations() * texts.first().size() * 2);
}
BENCHMARK(BM_MicrosoftLinkScanPerMB)->Unit(benchmark::kMillisecond);

void BM_LinkScanMemchr(benchmark::State &state)
{
    const QString text = linkedText();
    const QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    for (auto _ : state) {
        qsizetype found = 0;
        const char *at = bytes.constData();
        const char *end = at + bytes.size();
        while ((at = static_cast<const char *>(std::memchr(at, '/', size_t(end - at)))) != nullptr) {
            ++found;
            ++at;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_LinkScanMemchr)->Unit(benchmark::kMillisecond);

void BM_CsvRows2MiB(benchmark::State &state)
{
    const QString text = csv();
    for (auto _ : state)
        benchmark::DoNotOptimize(CsvText::rows(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_CsvRows2MiB)->Unit(benchmark::kMillisecond);

void BM_CsvBareLoop(benchmark::State &state)
{
    bareLoop(state, csv());
}
BENCHMARK(BM_CsvBareLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
