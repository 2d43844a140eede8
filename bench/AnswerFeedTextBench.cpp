// One streamed delta of a live answer through the feed's answer view (restyle, splice, layout of
// the pane and its height) at 1 KB and at 20 KB of answer: the cost must not grow with the answer.
// For scale, the render of a whole 20 KB answer into a fresh view.
#include "StoreBenchMain.h"
#include "Views/ExchangeBlocks.h"
#include "Views/Live/AnswerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// An answer of about `bytes` bytes in the shapes answers take: headings, lists, a quote, code.
QString answerOf(qsizetype bytes)
{
    const QString section = u"## Launch readiness\n\n"
                            "The security review has **two open findings**; both have fixes in testing and "
                            "Bob expects them to land before Thursday's review.\n\n"
                            "- Annual stays at the current price.\n"
                            "- Monthly goes up by *two dollars*.\n"
                            "- [ ] Anna sends the note to the pricing group.\n\n"
                            "> We keep both plans under the nearest competitor.\n\n"
                            "```\nrollout: 12th\nowner: Bob\n```\n\n"_s;
    QString text;
    while (text.size() < bytes)
        text += section;
    return text + u"Still open: who signs off"_s;
}

// The feed's answer view in a pane of its width, on a window of its own.
struct ShownAnswer
{
    ShownAnswer()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addStretch(1);
        window.resize(400, 900);
        window.show();
    }

    void show(const QString &text)
    {
        view->setText(text);
        settle();
    }

    // The splice, the pane's layout and the view's height at the pane's width.
    void settle()
    {
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->markdown()->textView()->document()->documentLayout()->documentSize());
        benchmark::DoNotOptimize(view->heightForWidth(view->width()));
    }

    QWidget window;
    FormattedResponse *view = new FormattedResponse;
};

void BM_StreamedDelta(benchmark::State &bench)
{
    const QString base = answerOf(bench.range(0) * 1024);
    ShownAnswer shown;
    shown.show(base);
    QString text = base;
    int deltas = 0;
    for (auto _ : bench) {
        text += u" the pricing group"_s;
        shown.show(text);
        // Back to the answer's size every so often, off the clock.
        if (++deltas % 64 == 0) {
            bench.PauseTiming();
            text = base;
            shown.show(u"x"_s);
            shown.show(text);
            bench.ResumeTiming();
        }
    }
    bench.SetLabel(QStringLiteral("%1 bytes").arg(base.size()).toStdString());
}
BENCHMARK(BM_StreamedDelta)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_WholeAnswerRender(benchmark::State &bench)
{
    const QString text = answerOf(bench.range(0) * 1024);
    for (auto _ : bench) {
        ShownAnswer shown;
        shown.show(text);
    }
}
BENCHMARK(BM_WholeAnswerRender)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
