/*
 * Checks that the transcript text view keeps showing what the store holds while lines are added,
 * rewritten, renamed, polished and removed. An edit goes into the store through the test seam, the
 * model takes it up, and the view updates its document a turn later, so a test has to let the
 * event loop run before it looks. Hand-written cases cover following the newest line, selection
 * and the context menu. Generated cases run seeded random edits and compare the view with a fresh
 * view of the same model, or with the store's own lines.
 */
#include "Views/SelectableTranscriptText.h"
#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/ColorScheme.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "Presentation/TranscriptModel.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <random>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using appstate::StoreTestSeam;

namespace {

// A fixed moment in UTC, so line times do not depend on the clock or the time zone of the machine.
const QDateTime start(QDate(2026, 5, 4), QTime(14, 2, 0), Qt::UTC);

// Each call makes a new id, so two lines with the same words are still different entries.
TranscriptEntry line(int second, const QString &text, TranscriptSource source = TranscriptSource::system,
    std::optional<QString> speaker = std::nullopt)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addSecs(second), speaker);
}

// Random edits of the store's transcript as a call makes them: live lines, late chunks, earlier
// lines rewritten, renames, edits that keep a line's length, echoes removed, the provisional tail
// and polish moving. Short words that echo one another across the tracks make echoes come and go.
class TranscriptEdits
{
public:
    // The same seed gives the same run of choices, so the seed and step in a failure message are
    // enough to repeat its edits.
    explicit TranscriptEdits(unsigned seed)
        : m_random(seed)
    { }

    // Gives 0 to bound - 1. A bound below one counts as one, so pick(0) is 0 instead of a division
    // by zero.
    int pick(int bound) { return int(m_random() % unsigned(std::max(1, bound))); }

    // One store operation's worth: one to three edits.
    void apply(AppState &store)
    {
        // The number of edits is drawn once, when the loop starts.
        for (int edit = 0, edits = 1 + pick(3); edit < edits; ++edit) {
            // Read again for each edit, since the one before may have changed the number of lines.
            const QList<TranscriptEntry> &lines = store.recordingState().transcript.value();
            const int size = int(lines.size());
            // Three of the nine values add a live line, so the transcript tends to grow, as only
            // one value removes any.
            switch (pick(9)) {
            case 0:
            case 1:
            case 2: // a live line at the end, sometimes after a long pause
                // Three times in four the clock moves on by 5 to 34 seconds, otherwise by 95.
                m_second += pick(4) ? 5 + pick(30) : 95;
                StoreTestSeam::insertLine(store, size, line(m_second, phrase(), source()));
                break;
            case 3: // a late chunk before the tail
                // size + 1 allows the place after the last line too, and makes 0 the one choice in
                // an empty transcript. The line takes the current second, so it can stand before
                // lines with an earlier time.
                StoreTestSeam::insertLine(store, pick(size + 1), line(m_second, phrase(), source()));
                break;
            case 4: // an earlier line rewritten
                // An empty transcript has no row to rewrite, and pick(0) would still answer 0, so
                // the edit is skipped. The cases below need the same check.
                if (size > 0) {
                    const int row = pick(size);
                    StoreTestSeam::replaceLine(store, row, lines.at(row).replacingText(phrase()));
                }
                break;
            case 5: // a speaker rename
                if (size > 0) {
                    const int row = pick(size);
                    // Only three names exist, so neighbouring lines often end up with the same
                    // speaker.
                    StoreTestSeam::replaceLine(
                        store, row, lines.at(row).replacingSpeaker(u"Speaker %1"_s.arg(pick(3))));
                }
                break;
            case 6: // an edit that keeps the length
                if (size > 0) {
                    const int row = pick(size);
                    QString text = lines.at(row).text();
                    // The first letter becomes x, or y where it is x already, so the text does
                    // change: okay, xkay, ykay. A phrase has at least one word, so there is a
                    // first letter to replace.
                    text[0] = text.at(0) == u'x' ? u'y' : u'x';
                    StoreTestSeam::replaceLine(store, row, lines.at(row).replacingText(text));
                }
                break;
            case 7: // an echo removed
                // Takes out one line at random, whether or not it echoes another.
                if (size > 0)
                    StoreTestSeam::removeLines(store, pick(size));
                break;
            case 8: { // the provisional tail or a polish moves
                // Two times in three the tail gets a new phrase on the system track; otherwise the
                // empty map clears it.
                QMap<TranscriptSource::Value, QString> interim;
                if (pick(3) > 0)
                    interim.insert(TranscriptSource::system, phrase());
                StoreTestSeam::setProvisional(store, interim);
                if (size > 0 && pick(2)) {
                    // Works on a copy that keeps the earlier polished lines, then hands back the
                    // whole set. The number in the text makes it likely that polishing a line
                    // again changes it.
                    QHash<QUuid, QString> polished = store.livePolish().polished().value();
                    polished.insert(lines.at(pick(size)).id(), u"Polished %1."_s.arg(m_second + pick(1000)));
                    StoreTestSeam::setPolishedTranscript(store, polished);
                }
                break;
            }
            }
        }
    }

private:
    // One to seven words out of six, so repeats are frequent. One word is Cyrillic, so the text is
    // not ASCII alone.
    QString phrase()
    {
        static const QStringList words { u"okay"_s, u"thanks"_s, u"ship"_s, u"friday"_s, u"plan"_s, u"всё"_s };
        QStringList out;
        for (int i = 0, n = 1 + pick(7); i < n; ++i)
            out.append(words.at(pick(int(words.size()))));
        return out.join(u' ');
    }
    TranscriptSource source() { return pick(2) ? TranscriptSource::system : TranscriptSource::mic; }

    std::mt19937 m_random;
    int m_second = 0;
};

// What a document draws: each paragraph's layout, then its text in runs of one look (fragments
// of the same look joined, since how the text was spliced may split them).
std::string drawing(const QTextDocument &document)
{
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat paragraph = block.blockFormat();
        QStringList tabs;
        for (const QTextOption::Tab &tab : paragraph.tabPositions())
            tabs.append(u"%1/%2"_s.arg(tab.position).arg(int(tab.type)));
        out.append(u"¶ left %1 bottom %2 line %3/%4 tabs %5"_s.arg(paragraph.leftMargin())
                       .arg(paragraph.bottomMargin())
                       .arg(paragraph.lineHeight())
                       .arg(paragraph.lineHeightType())
                       .arg(tabs.join(u',')));
        // Starts empty in each paragraph, so the first fragment always opens a run of its own.
        QString look;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Colour, font and baseline offset together make up a look; two fragments that agree
            // in all three are drawn alike.
            const QString next = format.foreground().color().name(QColor::HexArgb) + u" "_s + format.font().key()
                + u" "_s + QString::number(format.doubleProperty(QTextFormat::TextBaselineOffset));
            // A fragment with an unchanged look is added to the run before it: "ab" and "cd" in
            // one look give the single entry "abcd", just as one fragment "abcd" would.
            if (next != look || out.constLast().startsWith(u"¶"_s))
                out.append(next + u" | "_s);
            look = next;
            out.last().append(it.fragment().text());
        }
    }
    return out.join(u'\n').toStdString();
}

// Chains a real store, its model and the view under test. Members are destroyed in reverse order,
// so the window and the view it owns go before the model, and the model before the store it reads.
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
    // Handling one event can post another, as when a scroll is repeated after layout, so several
    // passes are made.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Numbers go on from the lines already there, so each text is unique, and the lines stand 100
    // seconds apart.
    void addLines(int count, TranscriptSource source = TranscriptSource::system)
    {
        for (int i = 0; i < count; ++i) {
            const int at = int(store.recordingState().transcript.size());
            StoreTestSeam::insertLine(
                store, at, line(at * 100, u"line %1 of the call, said at length"_s.arg(at), source));
        }
        turn();
    }
    // Renders everything from the store in one go, without the view, as the text that piecemeal
    // updates have to arrive at.
    QString expectedText() const
    {
        const auto parts = TranscriptTextRenderer::renderParts(store.recordingState().transcript.value(),
            store.recording().provisionalLines(), store.livePolish().polished().value());
        // The document shows a block break as a line break.
        return parts.body + parts.tail;
    }
    QString shownText() const { return view->document()->toPlainText(); }
    // Plain text has one character for each document position, so an index into it can be used as
    // a cursor position. A failed assertion leaves only this helper, and the calling test goes on.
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

    // Declared first, so that it is in place before the store is built and goes only after the
    // store.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    TranscriptModel model { store };
    QWidget window;
    SelectableTranscriptText *view = new SelectableTranscriptText(model, &window);

    void SetUp() override
    {
        window.resize(420, 300);
        // The view is not in a layout, so it needs its own size. At 300 pixels high, forty lines
        // are far more than it can show.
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
    QString text = store.recordingState().transcript.value().at(0).text();
    // With the length unchanged, a view that compared only lengths would miss this edit.
    text[0] = u'X';
    StoreTestSeam::replaceLine(store, 0, store.recordingState().transcript.value().at(0).replacingText(text));
    StoreTestSeam::replaceLine(store, 1, store.recordingState().transcript.value().at(1).replacingSpeaker(u"Rosa"_s));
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
    // The steps below move up to 200 pixels away from the bottom, which needs a document well
    // longer than the view.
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
    // 200 pixels is beyond the 160 allowed, so even a move the reader did not make ends following.
    bar()->setValue(bar()->maximum() - 200);
    settle();
    EXPECT_FALSE(view->followsLatest());
    view->setFollowsLatest(true);
    settle();
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // The reader's own scroll of 30 pixels releases it.
    bar()->setSingleStep(30);
    // triggerAction emits actionTriggered, which setValue does not; this is how a scroll by the
    // reader can be told from any other move. The 30 pixels would have been well inside the 160
    // allowed for those.
    bar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_FALSE(view->followsLatest());
    select(u"line 3 of"_s); // scrolls it into view
    settle();
    // Noted only after selecting, because placing the cursor moves the view.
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

TEST_F(SelectableTranscriptTextTest, aWheelWhileTheJumpToTheBottomSettlesLeavesTheReaderWhereTheyScrolled)
{
    addLines(40);
    settle();
    // 400 pixels is more than the 160 allowed, so following is off before the jump is asked for.
    bar()->setValue(bar()->maximum() - 400);
    settle();
    ASSERT_FALSE(view->followsLatest());

    // The jump is applied at once and again a turn later; the reader's wheel comes in between.
    view->setFollowsLatest(true);
    ASSERT_EQ(bar()->value(), bar()->maximum());
    // An angle of 120 is one notch, and a positive one scrolls towards the top. The event is sent
    // before the loop runs again, while the second half of the jump is still to come.
    QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    const int read = bar()->value();
    ASSERT_LT(read, bar()->maximum());
    // The repeated jump would run in here; the position read after the wheel has to survive it.
    settle();
    EXPECT_EQ(bar()->value(), read);
    EXPECT_FALSE(view->followsLatest());
}

TEST_F(SelectableTranscriptTextTest, aSelectionSurvivesARenderOfEverythingByLine)
{
    addLines(5);
    select(u"line 3 of the"_s);
    const QString quote = view->selectionQuote();
    // The line has no speaker and came over the system track, so the quote calls it Them.
    EXPECT_TRUE(quote.endsWith(u"Them: line 3 of the"_s)) << quote.toStdString();

    // Names on earlier lines move every later character; the selection stays on its words.
    StoreTestSeam::replaceLine(
        store, 0, store.recordingState().transcript.value().at(0).replacingSpeaker(u"Bartholomew"_s));
    turn();
    EXPECT_EQ(view->textCursor().selectedText(), u"line 3 of the"_s);
    // A new reading scale changes the font of the whole text, so everything is drawn again, not
    // just one line.
    ReadingTextScale::set(&window, 1.3);
    settle();
    EXPECT_EQ(shownText(), expectedText());
    EXPECT_EQ(view->textCursor().selectedText(), u"line 3 of the"_s);
    EXPECT_EQ(view->selectionQuote(), quote);
}

TEST_F(SelectableTranscriptTextTest, theMenuOffersAskingAndRenamingForWhatIsSelected)
{
    // Three kinds of line: one on the microphone track, one from the other side without a name,
    // and one with the name Ana. Only the last has a name that can be changed.
    StoreTestSeam::insertLine(store, 0, line(0, u"we should plan it"_s, TranscriptSource::mic));
    StoreTestSeam::insertLine(store, 1, line(100, u"we can ship on Friday"_s));
    StoreTestSeam::insertLine(store, 2, line(200, u"only if tests pass"_s, TranscriptSource::system, u"Ana"_s));
    turn();
    const auto names = [this] {
        // The caller owns the menu, and each call builds a new one for the selection of that
        // moment.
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

    // The selection runs from Friday in the second line to only in the third, across Ana's header
    // between them. The quote therefore has two rows, each with its own time and speaker.
    QTextCursor cursor(view->document());
    cursor.setPosition(int(shownText().indexOf(u"Friday"_s)));
    cursor.setPosition(int(shownText().indexOf(u" if tests"_s)), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    shown = names();
    // Of the two lines touched only one has a named speaker, so Ana is the one offered.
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
    // The actions are found by object name, so this does not depend on their order. trigger() runs
    // the connected handlers at once, so the results can be read straight after.
    menu->findChild<QAction *>(u"transcript.menu.rename"_s)->trigger();
    menu->findChild<QAction *>(u"transcript.menu.ask"_s)->trigger();
    EXPECT_EQ(renamed, u"Ana"_s);
    EXPECT_EQ(asked, 1);
}

TEST_F(SelectableTranscriptTextTest, generatedEditsDrawTheSameDocumentAsARenderOfEverything)
{
    for (const unsigned seed : { 21u, 22u, 23u, 24u, 25u }) {
        // All seeds share one store, so the lines, the tail and the polish are cleared before each
        // run.
        StoreTestSeam::clearTranscript(store);
        StoreTestSeam::setProvisional(store, {});
        StoreTestSeam::setPolishedTranscript(store, {});
        turn();
        TranscriptEdits edits(seed);
        ColorScheme scheme = ColorScheme::light;
        for (int step = 0; step < 80; ++step) {
            edits.apply(store);
            // Now and then the appearance or the reading scale changes between two edits.
            if (edits.pick(20) == 0) {
                scheme = scheme == ColorScheme::light ? ColorScheme::dark : ColorScheme::light;
                setWindowColorScheme(&window, &scheme);
            } else if (edits.pick(30) == 0) {
                ReadingTextScale::set(&window, edits.pick(2) ? 1.3 : 1.0);
            }
            turn();
            // Built on the same model and in the same window, so it has the same scheme and scale
            // but no history of edits. It is destroyed at the end of each step, before the window
            // that is its parent.
            SelectableTranscriptText fresh(model, &window);
            ASSERT_EQ(drawing(*view->document()), drawing(*fresh.document())) << "seed " << seed << " step " << step;
            // Segments are compared as well, because two documents can look alike while their
            // ranges point to different lines.
            ASSERT_EQ(view->segments(), fresh.segments()) << "seed " << seed << " step " << step;
        }
    }
}

TEST_F(SelectableTranscriptTextTest, generatedEditsShowEveryLineAsTheStoreHasIt)
{
    for (const unsigned seed : { 31u, 32u, 33u, 34u, 35u }) {
        StoreTestSeam::clearTranscript(store);
        StoreTestSeam::setProvisional(store, {});
        StoreTestSeam::setPolishedTranscript(store, {});
        turn();
        TranscriptEdits edits(seed);
        for (int step = 0; step < 120; ++step) {
            edits.apply(store);
            turn();
            const QString shown = shownText();
            const QList<TranscriptEntry> &lines = store.recordingState().transcript.value();
            // Taken after the edits, so it holds the polish that the view should now be showing.
            const QHash<QUuid, QString> polished = store.livePolish().polished().value();
            const QList<TranscriptTextRenderer::Segment> &segments = view->segments();
            // Every line that is not an echo of its neighbour shows, in the store's order, with
            // its text as the store has it and under a header naming its speaker as it is now.
            qsizetype next = 0;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const TranscriptEntry &line = lines.at(i);
                // The first line has no line before it and the last none after it, so null stands
                // in for the missing neighbour.
                if (TranscriptTextRenderer::isCrossTrackEcho(
                        line, i > 0 ? &lines.at(i - 1) : nullptr, i + 1 < lines.size() ? &lines.at(i + 1) : nullptr))
                    continue;
                ASSERT_LT(next, segments.size()) << "seed " << seed << " step " << step;
                // Moves on only for lines that are shown. With a line, its echo and another line,
                // the segments used are 0 and 1, and next ends at 2.
                const TranscriptTextRenderer::Segment &segment = segments.at(next++);
                ASSERT_EQ(segment.entryID, line.id()) << "seed " << seed << " step " << step;
                // A polished text takes the place of the line's own; a line without one shows as
                // it was said.
                ASSERT_EQ(shown.mid(segment.bodyRange.start, segment.bodyRange.length),
                    polished.value(line.id(), line.text()))
                    << "seed " << seed << " step " << step;
                QTextBlock header = view->document()->findBlock(int(segment.bodyRange.start));
                // Headers start with a tab and the generated phrases do not. Several lines can
                // stand under one header, so the search goes back until it meets one.
                while (header.isValid() && !header.text().startsWith(u'\t'))
                    header = header.previous();
                ASSERT_TRUE(header.isValid());
                // A line without a label gives nothing to compare, so only the presence of a
                // header is checked for it.
                if (const std::optional<QString> label = line.attributionLabel())
                    ASSERT_TRUE(header.text().endsWith(u" "_s + *label))
                        << "seed " << seed << " step " << step << ": " << header.text().toStdString();
            }
            // Catches segments left over from lines that have been removed or have become echoes.
            ASSERT_EQ(next, segments.size()) << "seed " << seed << " step " << step;
            // Provisional lines close the text, each with its own line break. With none the tail
            // is empty and the check passes for any text.
            QString tail;
            for (const ProvisionalLine &provisional : store.recording().provisionalLines())
                tail += provisional.text + u"\n"_s;
            ASSERT_TRUE(shown.endsWith(tail)) << "seed " << seed << " step " << step;
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
