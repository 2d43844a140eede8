// One keystroke in the ask composer holding a 20,000-character draft, from the key press to the
// painted field, against a bare plain-text editor with the same text (goal: at most 1.2x). Each
// iteration types one character and takes it back off the clock, so the draft keeps its size.
#include "AppState/AppState.h"
#include "DesignSystem/Typo.h"
#include "Presentation/Presentation.h"
#include "StoreBenchMain.h"
#include "Views/Live/AskComposer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QString draft()
{
    QString text;
    const QString sentence = u"We agreed to move the launch to June and keep the pricing tiers as they are. "_s;
    while (text.size() < 20'000)
        text += sentence;
    return text.left(20'000);
}

// A key press into the field, then its painting, forced now rather than left to the loop.
void typeAndPaint(QPlainTextEdit *field, QWidget *window, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &release);
    QCoreApplication::sendPostedEvents();
    window->repaint();
}

void measure(benchmark::State &bench, QPlainTextEdit *field, QWidget *window)
{
    field->setPlainText(draft());
    field->moveCursor(QTextCursor::End);
    window->show();
    QCoreApplication::processEvents();
    for (auto _ : bench) {
        typeAndPaint(field, window, Qt::Key_A, u"a"_s);
        bench.PauseTiming();
        typeAndPaint(field, window, Qt::Key_Backspace, QString());
        bench.ResumeTiming();
    }
    if (field->toPlainText().size() != 20'000)
        bench.SkipWithError("the draft changed size");
}

// The size the composer gives its field with the draft in it; the bare editor gets the same.
QSize composerFieldSize()
{
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    window.resize(360, 220);
    auto *composer = new AskComposer(
        presentation, [](const QString &) {}, &window);
    composer->resize(360, 220);
    composer->editor()->setPlainText(draft());
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return composer->editor()->size();
}

void BM_BarePlainTextEdit(benchmark::State &bench)
{
    const QSize size = composerFieldSize();
    QWidget window;
    window.resize(360, 220);
    auto *field = new QPlainTextEdit(&window);
    // The composer's type and margins, so the text wraps into the same lines.
    field->setFrameShape(QFrame::NoFrame);
    field->setFont(Typo::font(Typo::body));
    field->document()->setDocumentMargin(2);
    field->resize(size);
    field->setFocus();
    measure(bench, field, &window);
    bench.counters["field_width"] = size.width();
}
BENCHMARK(BM_BarePlainTextEdit)->Unit(benchmark::kMicrosecond);

void BM_AskComposerKeystroke(benchmark::State &bench)
{
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    window.resize(360, 220);
    auto *composer = new AskComposer(
        presentation, [](const QString &) {}, &window);
    composer->resize(360, 220);
    composer->editor()->setFocus();
    measure(bench, composer->editor(), &window);
    bench.counters["field_width"] = composer->editor()->width();
}
BENCHMARK(BM_AskComposerKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
