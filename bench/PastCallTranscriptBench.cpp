// A saved call of 20,000 lines opened in the past-call browser's detail: from handing the call to
// the transcript list to its first painted rows, against a bare plain-text editor given the same
// text (goal: at most 1.5x). Both are built, shown and painted off screen in each iteration.
#include "DesignSystem/Typo.h"
#include "Models/Persistence/SavedSession.h"
#include "StoreBenchMain.h"
#include "Views/PastCallTranscriptLines.h"

#include <QApplication>
#include <QLocale>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr int lineCount = 20'000;

const SavedSession &longCall()
{
    static const SavedSession call = [] {
        SavedSession made;
        made.id = QUuid::createUuid();
        made.title = u"Quarterly planning"_s;
        made.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        made.ownerAccountID = u"local-device"_s;
        const QString speakers[] = { u"Anna"_s, u"Bob"_s, u"Chen"_s };
        for (int at = 0; at < lineCount; ++at)
            made.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"Line %1: we went through the launch plan, the pricing tiers and who owns the follow-up."_s.arg(at),
                made.startedAt.addSecs(at * 3), speakers[at % 3]));
        return made;
    }();
    return call;
}

// The same lines as the list shows them: speaker and time, then the text.
QString longCallText()
{
    QStringList lines;
    lines.reserve(lineCount * 2);
    for (const TranscriptEntry &entry : longCall().entries) {
        lines.append(*entry.speaker() + u' '
            + QLocale::system().toString(entry.timestamp().toLocalTime().time(), QLocale::ShortFormat));
        lines.append(entry.text());
    }
    return lines.join(u'\n');
}

void BM_PlainTextEditFirstPaint(benchmark::State &bench)
{
    const QString text = longCallText();
    for (auto _ : bench) {
        QPlainTextEdit editor;
        editor.setReadOnly(true);
        editor.setFrameShape(QFrame::NoFrame);
        editor.setFont(Typo::font(Typo::body));
        editor.resize(610, 700);
        editor.setPlainText(text);
        editor.show();
        QCoreApplication::processEvents();
        editor.viewport()->repaint();
        benchmark::DoNotOptimize(editor.document()->blockCount());
    }
}
BENCHMARK(BM_PlainTextEditFirstPaint)->Unit(benchmark::kMillisecond);

void BM_TranscriptListFirstPaint(benchmark::State &bench)
{
    const SavedSession &call = longCall();
    for (auto _ : bench) {
        PastCallTranscriptLines view;
        view.resize(610, 700);
        view.lines().setCall(call);
        view.show();
        // Rows are placed from the event loop (measured lines correct their place after the paint).
        while (!view.indexAt(QPoint(40, 10)).isValid())
            QCoreApplication::processEvents();
        view.viewport()->repaint();
        benchmark::DoNotOptimize(view.model()->rowCount());
    }
}
BENCHMARK(BM_TranscriptListFirstPaint)->Unit(benchmark::kMillisecond);

// Placing every row again, as a painted line whose measured height differs from its estimate
// (or a resize) asks: the cost a scroll through the call pays at most once per paint.
void BM_TranscriptListRelayout(benchmark::State &bench)
{
    PastCallTranscriptLines view;
    view.resize(610, 700);
    view.lines().setCall(longCall());
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : bench) {
        view.doItemsLayout();
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_TranscriptListRelayout)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
