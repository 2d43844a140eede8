#include "Views/SelectableTranscriptText.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "Presentation/TranscriptModel.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;
using appstate::StoreTestSeam;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(14, 2, 0), Qt::UTC);

TranscriptEntry line(int second, const QString &text, TranscriptSource source = TranscriptSource::system,
    std::optional<QString> speaker = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addSecs(second), speaker);
}

class SelectableTranscriptTextTest : public testing::Test
{
protected:
    // Twice: the model applies the store's edits one turn, the text view the model's the next.
    void turn()
    {
        model.flush();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    void addLines(int count, TranscriptSource source = TranscriptSource::system)
    {
        for (int i = 0; i < count; ++i) {
            const int at = int(store.transcript.size());
            StoreTestSeam::insertLine(
                store, at, line(at * 100, u"line %1 of the call, said at length"_s.arg(at), source));
        }
        turn();
    }
    QString expectedText() const
    {
        const auto parts = TranscriptTextRenderer::renderParts(
            store.transcript.value(), store.provisionalLines(), store.polishedTranscript.value());
        // The document shows a block break as a line break.
        return parts.body + parts.tail;
    }
    QString shownText() const { return view->document()->toPlainText(); }
    void select(const QString &words)
    {
        const int at = int(shownText().indexOf(words));
        ASSERT_GE(at, 0) << words.toStdString();
        QTextCursor cursor(view->document());
        cursor.setPosition(at);
        cursor.setPosition(at + int(words.size()), QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }
    QScrollBar *bar() const { return view->verticalScrollBar(); }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    TranscriptModel model { store };
    QWidget window;
    SelectableTranscriptText *view = new SelectableTranscriptText(model, &window);

    void SetUp() override
    {
        window.resize(420, 300);
        view->resize(420, 300);
        window.show();
    }
};

TEST_F(SelectableTranscriptTextTest, theTextFollowsEveryEditOfTheStore)
{
    addLines(3);
    EXPECT_EQ(shownText(), expectedText());
    StoreTestSeam::setProvisional(store, { { TranscriptSource::mic, u"and then"_s } });
    turn();
    EXPECT_EQ(shownText(), expectedText());
    EXPECT_TRUE(shownText().endsWith(u"and then\n"_s));

    // An early line rewritten to a text of the same length, and a rename.
    QString text = store.transcript.value().at(0).text();
    text[0] = u'X';
    StoreTestSeam::replaceLine(store, 0, store.transcript.value().at(0).replacingText(text));
    StoreTestSeam::replaceLine(store, 1, store.transcript.value().at(1).replacingSpeaker(u"Rosa"_s));
    turn();
    EXPECT_EQ(shownText(), expectedText());
    EXPECT_TRUE(shownText().contains(text));
    EXPECT_TRUE(shownText().contains(u"Rosa"_s));

    StoreTestSeam::clearTranscript(store);
    turn();
    EXPECT_EQ(shownText(), expectedText());
}

TEST_F(SelectableTranscriptTextTest, theViewFollowsTheNewestLineUntilTheReaderScrollsAway)
{
    addLines(40);
    settle();
    ASSERT_GT(bar()->maximum(), 400);
    EXPECT_TRUE(view->followsLatest());
    EXPECT_EQ(bar()->value(), bar()->maximum());

    addLines(1);
    settle();
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "a new line while following shows the bottom";

    // A move that is not the reader's (a relayout) keeps following within 160 pixels.
    bar()->setValue(bar()->maximum() - 100);
    settle();
    EXPECT_TRUE(view->followsLatest());
    bar()->setValue(bar()->maximum() - 200);
    settle();
    EXPECT_FALSE(view->followsLatest());
    view->setFollowsLatest(true);
    settle();
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // The reader's own scroll of 30 pixels releases it.
    bar()->setSingleStep(30);
    bar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_FALSE(view->followsLatest());
    select(u"line 3 of"_s); // scrolls it into view
    settle();
    const int reading = bar()->value();
    addLines(2);
    settle();
    EXPECT_EQ(bar()->value(), reading) << "a reader scrolled up keeps the position";
    EXPECT_EQ(view->textCursor().selectedText(), u"line 3 of"_s);

    // Back within 24 pixels of the bottom, following resumes.
    bar()->setSingleStep(bar()->maximum() - bar()->value() - 20);
    bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(view->followsLatest());
}

TEST_F(SelectableTranscriptTextTest, aSelectionSurvivesARenderOfEverythingByLine)
{
    addLines(5);
    select(u"line 3 of the"_s);
    const QString quote = view->selectionQuote();
    EXPECT_TRUE(quote.endsWith(u"Them: line 3 of the"_s)) << quote.toStdString();

    // Names on earlier lines move every later character; the selection stays on its words.
    StoreTestSeam::replaceLine(store, 0, store.transcript.value().at(0).replacingSpeaker(u"Bartholomew"_s));
    turn();
    EXPECT_EQ(view->textCursor().selectedText(), u"line 3 of the"_s);
    ReadingTextScale::set(&window, 1.3);
    settle();
    EXPECT_EQ(shownText(), expectedText());
    EXPECT_EQ(view->textCursor().selectedText(), u"line 3 of the"_s);
    EXPECT_EQ(view->selectionQuote(), quote);
}

TEST_F(SelectableTranscriptTextTest, theMenuOffersAskingAndRenamingForWhatIsSelected)
{
    StoreTestSeam::insertLine(store, 0, line(0, u"we should plan it"_s, TranscriptSource::mic));
    StoreTestSeam::insertLine(store, 1, line(100, u"we can ship on Friday"_s));
    StoreTestSeam::insertLine(store, 2, line(200, u"only if tests pass"_s, TranscriptSource::system, u"Ana"_s));
    turn();
    const auto names = [this] {
        std::unique_ptr<QMenu> menu(view->contextMenu({}));
        QStringList out;
        for (QAction *action : menu->actions())
            out.append(action->isSeparator() ? u"-"_s : action->text());
        return out;
    };
    EXPECT_FALSE(names().contains(u"Ask about this"_s));

    select(u"plan it"_s);
    QStringList shown = names();
    EXPECT_EQ(shown.value(0), u"Ask about this"_s);
    EXPECT_FALSE(shown.constLast().startsWith(u"Rename"_s)) << "no rename for You and Them";

    QTextCursor cursor(view->document());
    cursor.setPosition(int(shownText().indexOf(u"Friday"_s)));
    cursor.setPosition(int(shownText().indexOf(u" if tests"_s)), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    shown = names();
    EXPECT_EQ(shown.constLast(), u"Rename \"Ana\"\u2026"_s);
    EXPECT_EQ(view->selectionQuote(),
        u"[%1] Them: Friday\n[%2] Ana: only"_s.arg(TranscriptTextRenderer::timeText(start.addSecs(100)),
            TranscriptTextRenderer::timeText(start.addSecs(200))));

    QString renamed;
    QObject::connect(
        view, &SelectableTranscriptText::renameSpeakerRequested, [&](const QString &name) { renamed = name; });
    int asked = 0;
    QObject::connect(view, &SelectableTranscriptText::askAboutSelectionRequested, [&] { ++asked; });
    std::unique_ptr<QMenu> menu(view->contextMenu({}));
    menu->findChild<QAction *>(u"transcript.menu.rename"_s)->trigger();
    menu->findChild<QAction *>(u"transcript.menu.ask"_s)->trigger();
    EXPECT_EQ(renamed, u"Ana"_s);
    EXPECT_EQ(asked, 1);
}

} // namespace
