// One keystroke in the custom vocabulary editor holding a 10 KB vocabulary of 200 terms, from the
// key press through the edit's coalesced write (the store's setting, the review of the
// suggestions, the term count and the left-out-terms check) to the painted field, against a bare
// plain-text editor with the same text and size in the same app, a store alive (goal: at most 1.5x). Each iteration
// types one character at the end of the last term and takes it back off the clock, so the vocabulary keeps its size.
#include "AppState/AppState.h"
#include "DesignSystem/Typo.h"
#include "Models/Glossary.h"
#include "Presentation/Presentation.h"
#include "StoreBenchMain.h"
#include "Views/GlossaryEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype vocabularySize = 10'000;

// 200 distinct terms of 49 characters, one a line, each line ended: exactly 10,000 characters.
// `dash` joins each term's parts: an ASCII hyphen, or an em dash, which takes the terms off the
// ASCII path to the Unicode case mapping.
QString vocabulary(QChar dash)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += u"Project Helios component %1 %2 Kubernetes ARR"_s.arg(i, 3, 10, QLatin1Char('0'))
                    .arg(dash)
                    .leftJustified(49, u'x')
            + u'\n';
    return text;
}

// A key press into the field, the turn of the event loop that writes it and paints what it
// changed (the field, and a caption whose text changed), then the field painted now rather than
// left to the loop, as a keystroke repaints it.
void typeAndPaint(QPlainTextEdit *field, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &release);
    QCoreApplication::processEvents();
    field->viewport()->repaint();
}

void measure(benchmark::State &bench, QPlainTextEdit *field, QWidget *window)
{
    // At the end of the last term, so each keystroke edits a term of the full list.
    field->moveCursor(QTextCursor::End);
    field->moveCursor(QTextCursor::Left);
    window->show();
    QCoreApplication::processEvents();
    for (auto _ : bench) {
        typeAndPaint(field, Qt::Key_A, u"a"_s);
        bench.PauseTiming();
        typeAndPaint(field, Qt::Key_Backspace, QString());
        bench.ResumeTiming();
    }
    if (field->toPlainText().size() != vocabularySize)
        bench.SkipWithError("the vocabulary changed size");
}

void BM_BarePlainTextEdit(benchmark::State &bench)
{
    // The same app around it: a store and its facades alive, as the settings window has them.
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    window.resize(472, 140);
    auto *field = new QPlainTextEdit(&window);
    // The editor's type and margins, so the text wraps into the same lines.
    field->setFrameShape(QFrame::NoFrame);
    field->setFont(Typo::font(FontToken { 12, QFont::Normal, FontToken::Design::monospaced }));
    field->document()->setDocumentMargin(4);
    field->setPlainText(vocabulary(u'-'));
    field->setGeometry(4, 4, 464, 88);
    field->setFocus();
    measure(bench, field, &window);
}
BENCHMARK(BM_BarePlainTextEdit)->Unit(benchmark::kMicrosecond);

void glossaryKeystroke(benchmark::State &bench, QChar dash)
{
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    window.resize(472, 140);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *editor = new GlossaryEditor(presentation.transcriptionSettings(), &window);
    layout->addWidget(editor);
    layout->addStretch(1);
    editor->seed(vocabulary(dash));
    editor->editor()->setFocus();
    measure(bench, editor->editor(), &window);
    const quint64 writes = store.userDefaults().fileWrites();
    bench.counters["terms"] = double(Glossary::terms(editor->text()).size());
    bench.counters["field_width"] = editor->editor()->width();
    // Writes reach the file a tenth of a second after a burst at most, never once per keystroke.
    bench.counters["file_writes"] = double(writes);
}
void BM_GlossaryEditorKeystroke(benchmark::State &bench)
{
    glossaryKeystroke(bench, u'-');
}
BENCHMARK(BM_GlossaryEditorKeystroke)->Unit(benchmark::kMicrosecond);

void BM_GlossaryEditorKeystrokeNonAsciiTerms(benchmark::State &bench)
{
    glossaryKeystroke(bench, QChar(0x2014));
}
BENCHMARK(BM_GlossaryEditorKeystrokeNonAsciiTerms)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks<QApplication>(argc, argv);
}
