/*
 * Runs the notes editor and the section around it against a real store held in memory. The first
 * two tests turn documents into RTF and back without any widget. The others build a section over a
 * presentation, change notes either by input to the editor or directly through the context facade,
 * let pending events run, and then read the store, the widgets or both. Both routes end in the
 * same stored RTF, so the tests can tell the editor's own change coming back from one made
 * elsewhere.
 */
#include "Views/MeetingNotesSection.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "Models/NotesRtf.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/MeetingNotesEditor.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using NotesRun = NotesRtf::Run;

// A made-up document of everything the editor offers, from `seed`.
NotesRtf::Document randomNotes(quint32 seed)
{
    // A fixed seed gives the same sequence in each run, so a seed named in a failure rebuilds the
    // same document.
    QRandomGenerator random(seed);
    // Braces and the backslash are RTF syntax and must be escaped; the emoji takes two UTF-16
    // units; the tab, the line separator and the lone space are easily lost on the way.
    const QString words[]
        = { u"Plan"_s, u"budget {v2}"_s, u"Ана"_s, u"€ 5\tdone"_s, u"a\\b"_s, u"😀"_s, u"line\u2028break"_s, u" "_s };
    NotesRtf::Document document;
    const int paragraphs = 1 + random.bounded(6);
    for (int p = 0; p < paragraphs; ++p) {
        NotesRtf::Paragraph paragraph;
        // Values 0 and 3 both reach the default, so about half the paragraphs are plain. Heading
        // and list are separate cases, so no paragraph is both.
        switch (random.bounded(4)) {
        case 1:
            paragraph.headingLevel = 1 + random.bounded(3);
            break;
        case 2:
            paragraph.list = random.bounded(2) ? NotesRtf::ListStyle::bullet : NotesRtf::ListStyle::numbered;
            paragraph.listLevel = 1 + random.bounded(3);
            break;
        default:
            break;
        }
        // The paragraph goes in before its runs, since append below names no paragraph and adds to
        // the one just opened. With zero runs it stays empty, which covers blank lines.
        document.paragraphs.append(paragraph);
        const int runs = random.bounded(4);
        for (int r = 0; r < runs; ++r) {
            NotesRtf::CharFormat format;
            format.bold = random.bounded(2);
            format.italic = random.bounded(2);
            format.underline = random.bounded(2);
            format.strikeOut = random.bounded(3) == 0;
            // Zero means that no size is set. One time in three the size is 12 to 21 instead, as
            // bounded(10) yields 0 to 9.
            format.pointSize = random.bounded(3) == 0 ? 12 + random.bounded(10) : 0;
            format.family = random.bounded(4) == 0 ? u"DejaVu Serif"_s : QString();
            document.append(words[random.bounded(int(std::size(words)))], format);
        }
    }
    return document;
}

class MeetingNotesSectionTest : public testing::Test
{
protected:
    // Handles the events now pending, so that updates queued by a change have run before a test
    // looks at their result.
    static void turn() { QCoreApplication::processEvents(); }

    // The section has to be on screen for isVisible() to tell anything about its children, as a
    // child of an unshown widget never counts as visible.
    std::unique_ptr<MeetingNotesSection> shown(bool fillsColumn = false, bool expanded = true)
    {
        auto section = std::make_unique<MeetingNotesSection>(presentation, 180, false, fillsColumn, expanded);
        section->resize(560, 420);
        section->show();
        turn();
        return section;
    }

    // Searches all descendants by object name and type. The result is null when nothing matches,
    // which one test uses to prove that a header is absent.
    template<typename T = QAbstractButton> static T *find(QWidget &root, const QString &name)
    {
        return root.findChild<T *>(name);
    }

    // Goes past the editor to the facade, so for an open section this is a change from elsewhere
    // that it has to load.
    void storeNotes(const QByteArray &rtf)
    {
        presentation.context().updateMeetingNotes(rtf);
        turn();
    }

    // Declaration order matters: the home exists before the store is built, the presentation
    // refers to the store, and destruction runs the other way round.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

} // namespace

TEST(MeetingNotesEditorDocument, whatTheEditorOffersSurvivesTheStoredForm)
{
    // The baseline is what the first document reads back, not the random input. Anything that
    // setRichText normalises, such as how runs are split, is thus on both sides of the comparison
    // and only losses in the RTF step count.
    for (quint32 seed = 1; seed <= 150; ++seed) {
        QTextDocument written;
        MeetingNotesEditor::setRichText(written, randomNotes(seed));
        const NotesRtf::Document shown = MeetingNotesEditor::richText(written);
        const std::optional<QByteArray> rtf = MeetingNotesEditor::rtf(written);
        ASSERT_TRUE(rtf.has_value());
        QTextDocument read;
        MeetingNotesEditor::setRichText(read, NotesRtf::read(*rtf).value());
        ASSERT_EQ(MeetingNotesEditor::richText(read), shown) << "seed " << seed << ": " << rtf->toStdString();
        EXPECT_EQ(read.toPlainText(), written.toPlainText()) << seed;
    }
}

TEST(MeetingNotesEditorDocument, coloursAreNeverStoredAndPlainTextNeverFails)
{
    QTextDocument document;
    document.setHtml(u"<p><span style='color:#ff0000'><b>Red</b></span> and <i>blue</i></p><p>two</p>"_s);
    const QByteArray rtf = MeetingNotesEditor::rtf(document).value();
    // In RTF, \cf selects a text colour from the table that colortbl declares, so neither may be
    // left once colour is dropped.
    EXPECT_FALSE(rtf.contains("\\cf"));
    EXPECT_FALSE(rtf.contains("colortbl"));
    EXPECT_EQ(MeetingNotesEditor::plainText(rtf), u"Red and blue\ntwo"_s);
    // No value, empty bytes and bytes that are not RTF all give an empty string, so callers need
    // no check of their own.
    for (const std::optional<QByteArray> &unreadable :
        { std::optional<QByteArray>(), std::optional(QByteArray()), std::optional(QByteArray("not rtf")) })
        EXPECT_EQ(MeetingNotesEditor::plainText(unreadable), QString());

    // Stored colours are not shown: the text takes the editor's own colour.
    QTextDocument loaded;
    MeetingNotesEditor::setRichText(loaded, *NotesRtf::read(R"({\rtf1{\colortbl;\red255\green0\blue0;}\cf1 red})"));
    // Looks at the first fragment of the first block, which holds the word that was coloured. The
    // property must be absent, as any set colour would override the palette's text colour.
    EXPECT_FALSE(loaded.begin().begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
}

TEST_F(MeetingNotesSectionTest, typingReachesTheStoreAndTheStoresEchoLeavesCaretAndUndoAlone)
{
    const auto section = shown();
    MeetingNotesEditor &editor = *section->editor();
    editor.setFocus();
    QTest::keyClicks(&editor, u"Ask about pricing"_s);
    turn();
    ASSERT_TRUE(store.callContext().meetingNotesRTF().value().has_value());
    EXPECT_EQ(NotesRtf::plainText(store.callContext().meetingNotesRTF().value()), u"Ask about pricing"_s);
    // The editor remembers the bytes it last exchanged with the store; equality here is how its
    // own change coming back can be told from a foreign one.
    EXPECT_EQ(editor.lastKnown(), store.callContext().meetingNotesRTF().value());
    // The typed text has 17 characters, so the caret is still at its end. Loading the text anew
    // would have moved it and emptied the undo history.
    EXPECT_EQ(editor.textCursor().position(), 17) << "the echo did not reload the text";
    EXPECT_TRUE(editor.document()->isUndoAvailable());

    // Bold from the format bar is stored as well.
    editor.selectAll();
    find(*section, u"transcript.notes.format.bold"_s)->click();
    turn();
    const NotesRtf::Document stored = *NotesRtf::read(*store.callContext().meetingNotesRTF().value());
    ASSERT_EQ(stored.paragraphs.size(), 1);
    EXPECT_TRUE(stored.paragraphs.first().runs.first().format.bold);

    // Emptied notes are none, not an empty document.
    editor.selectAll();
    // Deleting everything must clear the optional itself. An RTF document without text would still
    // count as a value and make the call look as if it had notes.
    QTest::keyClick(&editor, Qt::Key_Delete);
    turn();
    EXPECT_FALSE(store.callContext().meetingNotesRTF().value().has_value());

    // Notes changed elsewhere (another call opened) replace the text.
    storeNotes(*NotesRtf::rtf(u"Other call"_s));
    EXPECT_EQ(editor.toPlainText(), u"Other call"_s);
    // Loading other notes drops the undo history, so undo cannot bring the previous text back into
    // the call now open.
    EXPECT_FALSE(editor.document()->isUndoAvailable());
}

TEST_F(MeetingNotesSectionTest, unreadableStoredNotesAreKeptAsStoredAndTheSectionSaysSo)
{
    // Stored before the section exists, so this covers bytes met on construction rather than a
    // later change.
    const QByteArray unreadable = "\x89PNG not notes";
    storeNotes(unreadable);
    const auto section = shown();
    MeetingNotesEditor &editor = *section->editor();
    auto *problem = find<QLabel>(*section, u"transcript.notes.problem"_s);
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().contains(u"could not be read"_s));
    EXPECT_TRUE(editor.isReadOnly());

    // Two routes are tried. Read-only stops keys in a QTextEdit, but code can still edit its
    // document, so the format button has to be held back separately.
    editor.setFocus();
    QTest::keyClicks(&editor, u"typed over"_s);
    find(*section, u"transcript.notes.format.clear"_s)->click();
    turn();
    EXPECT_EQ(store.callContext().meetingNotesRTF().value(), std::optional(unreadable))
        << "nothing replaced the stored bytes";
    EXPECT_EQ(presentation.context().meetingNotesRTF(), unreadable);

    // Readable notes from elsewhere end it.
    storeNotes(*NotesRtf::rtf(u"Fresh"_s));
    // Readable notes undo both effects, the read-only state and the message. If one of them
    // stayed, the user would be locked out or misinformed.
    EXPECT_FALSE(editor.isReadOnly());
    EXPECT_FALSE(problem->isVisible());
}

TEST_F(MeetingNotesSectionTest, notesTooLargeToStoreKeepTheLastStoredNotesAndSaySo)
{
    // Not on screen: laying out megabytes of text is not what this is about.
    const auto section = std::make_unique<MeetingNotesSection>(presentation, 180, false, false);
    MeetingNotesEditor &editor = *section->editor();
    editor.setFocus();
    QTest::keyClicks(&editor, u"Kept"_s);
    turn();
    // A copy of the stored bytes, taken before the oversized insert, to prove that the failed save
    // leaves them exactly as they were.
    const std::optional<QByteArray> kept = store.callContext().meetingNotesRTF().value();
    ASSERT_TRUE(kept.has_value());

    // Each character beyond ASCII is an eight-byte escape.
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText(QString(MeetingNotesEditor::maxStoredBytes / 8 + 1, QChar(0x65E5)));
    turn();
    EXPECT_EQ(store.callContext().meetingNotesRTF().value(), kept);
    auto *problem = find<QLabel>(*section, u"transcript.notes.problem"_s);
    // isHidden() reports the label's own state. isVisible() would be false here whatever the label
    // does, because the section was never shown.
    EXPECT_FALSE(problem->isHidden());
    EXPECT_TRUE(problem->text().contains(u"too long to save"_s));

    QTextCursor cut(editor.document());
    // Position 4 is just behind "Kept", so all of the oversized text goes and the notes fit again.
    // The next save must then succeed and take the message away.
    cut.setPosition(4);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    turn();
    EXPECT_TRUE(problem->isHidden());
    EXPECT_EQ(NotesRtf::plainText(store.callContext().meetingNotesRTF().value()), u"Kept"_s);
}

TEST_F(MeetingNotesSectionTest, theHeaderCountsWordsAndOffersItsActionsOnlyForNotesWithWords)
{
    const auto section = shown();
    auto *copy = find(*section, u"transcript.notes.copy"_s);
    auto *download = find(*section, u"transcript.notes.download"_s);
    auto *placeholder = find<QLabel>(*section, u"transcript.notes.placeholder"_s);
    ASSERT_TRUE(copy && download && placeholder);
    // One row of stored text with the count expected for it; an empty count stands for notes
    // without words.
    struct Case
    {
        QString text;
        QString count; // empty: no count, no actions, the placeholder
    };
    const Case cases[] = {
        { u" \n  \n"_s, QString() },
        { u"Ship it\nMay"_s, u"3 words"_s },
        { u"One"_s, u"1 word"_s },
    };
    for (const Case &c : cases) {
        storeNotes(*NotesRtf::rtf(c.text));
        const bool empty = c.count.isEmpty();
        EXPECT_EQ(copy->isVisible(), !empty) << c.text.toStdString();
        EXPECT_EQ(download->isVisible(), !empty) << c.text.toStdString();
        // The placeholder depends on the editor's text and not on words: even the row of spaces
        // and line breaks hides it, while that same row offers no copy or download.
        EXPECT_EQ(placeholder->isVisible(), false) << "the editor holds text: " << c.text.toStdString();
        // A line break separates words as a space does, so "Ship it\nMay" counts 3; a single word
        // takes the singular.
        if (!empty)
            EXPECT_EQ(MeetingNotesSection::wordCountText(
                          MeetingNotesEditor::plainText(store.callContext().meetingNotesRTF().value())),
                c.count);
    }
    // Empty bytes leave the editor without any text, and only now does the placeholder appear.
    storeNotes(QByteArray());
    EXPECT_TRUE(placeholder->isVisible());

    // Collapsed: only the divider and the header.
    auto *toggle = find(*section, u"transcript.notes.toggle"_s);
    // The accessible name tells what a click will do, so it has to change together with the state.
    EXPECT_EQ(toggle->accessibleName(), u"Hide notes"_s);
    toggle->click();
    turn();
    EXPECT_FALSE(section->editor()->isVisible());
    EXPECT_EQ(toggle->accessibleName(), u"Show notes"_s);
}

TEST_F(MeetingNotesSectionTest, theSwitchChangesHintPlaceholderAndWhatAsksCarry)
{
    storeNotes(*NotesRtf::rtf(u"Budget first"_s));
    const auto section = shown(true);
    EXPECT_EQ(find(*section, u"transcript.notes.toggle"_s), nullptr) << "no header when filling the column";
    auto *send = find<QCheckBox>(*section, u"transcript.notes.sendWithAsks"_s);
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isChecked());
    // The prompt gets plain text, not the stored RTF, and none at all once the switch is off.
    EXPECT_EQ(store.callContext().meetingNotesForPrompt(), std::optional(u"Budget first"_s));

    send->click();
    turn();
    EXPECT_FALSE(store.callContext().sendMeetingNotesWithAsks().value());
    EXPECT_FALSE(store.callContext().meetingNotesForPrompt().has_value());
    // Collected after the click. These labels are recognised by their text, so the search runs
    // over all of them.
    const QList<QLabel *> labels = section->findChildren<QLabel *>();
    const auto shows = [&](const QString &text) {
        return std::any_of(labels.begin(), labels.end(), [&](QLabel *label) { return label->text() == text; });
    };
    EXPECT_TRUE(shows(u"Your notes for this meeting. Saved with the call, never sent to the AI."_s));
    EXPECT_TRUE(std::any_of(
        labels.begin(), labels.end(), [](QLabel *label) { return label->text().startsWith(u"Notes stay on "_s); }));
}

TEST_F(MeetingNotesSectionTest, copyAndDownloadGiveTheMarkdownAndAFailedWriteIsReported)
{
    store.callContext().setMeetingTitle(u"Q3 Planning"_s);
    storeNotes(*NotesRtf::rtf(u"Ship in May"_s));
    const auto section = shown();
    find(*section, u"transcript.notes.copy"_s)->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // The line between the underscores is left unchecked; only its place between the title and the
    // notes is fixed.
    EXPECT_TRUE(copied.startsWith(u"# Q3 Planning — Notes\n_"_s)) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(u"_\n\nShip in May\n"_s)) << copied.toStdString();

    QString proposed;
    const QString folder = QDir(home.path()).filePath(u"downloads"_s);
    QDir().mkpath(folder);
    // The callback gets the proposed file name and returns the path to write, so the test picks
    // the folder without a dialog. The title "Q3 Planning" becomes q3-planning-notes.md.
    section->setSaveLocation([&](QWidget *, const QString &name) {
        proposed = name;
        return QDir(folder).filePath(name);
    });
    find(*section, u"transcript.notes.download"_s)->click();
    EXPECT_EQ(proposed, u"q3-planning-notes.md"_s);
    QFile written(QDir(folder).filePath(proposed));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Decoding as UTF-8 matters because of the dash in the heading; file and clipboard must hold
    // the same text.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), copied);

    // The folder "missing" is never created, so the file cannot be opened and the failure has to
    // reach lastError.
    section->setSaveLocation([&](QWidget *, const QString &) { return QString(folder + u"/missing/notes.md"_s); });
    find(*section, u"transcript.notes.download"_s)->click();
    turn();
    EXPECT_TRUE(store.contextState().lastError.value().value_or(QString()).startsWith(u"Couldn't save the notes: "_s));
}

TEST_F(MeetingNotesSectionTest, theFormatButtonsChangeOnlyTheSelectionAndReachTheStore)
{
    storeNotes(*NotesRtf::rtf(u"one two"_s));
    const auto section = shown();
    MeetingNotesEditor &editor = *section->editor();
    QTextCursor cursor(editor.document());
    // Positions lie between characters: 4 to 7 covers "two" and leaves "one " with its space
    // outside.
    cursor.setPosition(4);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    // Each reading also checks that the first run is still plain. It uses EXPECT because a fatal
    // assertion cannot stand in a function that returns a value.
    const auto storedFormatOfTwo = [&] {
        const NotesRtf::Document stored = *NotesRtf::read(*store.callContext().meetingNotesRTF().value());
        EXPECT_EQ(stored.paragraphs.first().runs.first(), (NotesRun { u"one "_s, {} })) << "outside the selection";
        return stored.paragraphs.first().runs.last().format;
    };
    NotesRtf::CharFormat expected;
    // The expected format builds up over the steps, so each click is also checked for keeping what
    // earlier clicks set.
    const auto step = [&](const char *button, auto change) {
        change(expected);
        find(*section, u"transcript.notes.format."_s + QLatin1String(button))->click();
        turn();
        EXPECT_EQ(storedFormatOfTwo(), expected) << button;
    };
    step("italic", [](NotesRtf::CharFormat &f) { f.italic = true; });
    step("underline", [](NotesRtf::CharFormat &f) { f.underline = true; });
    // The order counts: an unset size is taken as bodySize, so "bigger" gives one more. Going back
    // stores bodySize explicitly, not the unset 0 the text began with.
    step("bigger", [](NotesRtf::CharFormat &f) { f.pointSize = MeetingNotesEditor::bodySize + 1; });
    step("smaller", [](NotesRtf::CharFormat &f) { f.pointSize = MeetingNotesEditor::bodySize; });
    step("smaller", [](NotesRtf::CharFormat &f) { f.pointSize = MeetingNotesEditor::bodySize - 1; });
    step("italic", [](NotesRtf::CharFormat &f) { f.italic = false; });
}

TEST_F(MeetingNotesSectionTest, clearFormattingResetsTheSelectionOrWithOnlyACaretAllOfTheNotes)
{
    const auto section = shown();
    MeetingNotesEditor &editor = *section->editor();
    QAbstractButton *clear = find(*section, u"transcript.notes.format.clear"_s);
    editor.setFocus();
    clear->click();
    turn();
    EXPECT_FALSE(store.callContext().meetingNotesRTF().value().has_value()) << "empty notes stay none";
    EXPECT_TRUE(editor.document()->isEmpty());

    NotesRtf::Document notes;
    // Paragraph takes its runs, heading level, list style and list level in this order; the runs
    // are left empty and filled by append.
    notes.paragraphs.append(NotesRtf::Paragraph { {}, 1 });
    notes.append(u"Agenda"_s, NotesRtf::CharFormat { .bold = true, .pointSize = 20 });
    notes.paragraphs.append(NotesRtf::Paragraph { {}, 0, NotesRtf::ListStyle::bullet, 1 });
    notes.append(u"ship it"_s, NotesRtf::CharFormat { .italic = true, .underline = true });
    storeNotes(NotesRtf::write(notes));
    const auto stored = [&] { return *NotesRtf::read(*store.callContext().meetingNotesRTF().value()); };

    // A selection: it and its paragraph lose their formatting, nothing else does.
    const int ship = int(editor.toPlainText().indexOf(u"ship"_s));
    // "Agenda" and its line break take positions 0 to 6, so "ship" covers 7 to 11.
    QTextCursor cursor(editor.document());
    cursor.setPosition(ship);
    cursor.setPosition(ship + 4, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    clear->click();
    turn();
    NotesRtf::Document after = stored();
    ASSERT_EQ(after.paragraphs.size(), 2);
    EXPECT_EQ(after.paragraphs.at(0).headingLevel, 1);
    EXPECT_TRUE(after.paragraphs.at(0).runs.first().format.bold);
    // The list belongs to the whole paragraph and goes although only four letters are selected,
    // whereas character formats go only inside the selection.
    EXPECT_EQ(after.paragraphs.at(1).list, NotesRtf::ListStyle::none);
    EXPECT_EQ(after.paragraphs.at(1).runs.first(), (NotesRun { u"ship"_s, {} }));
    EXPECT_TRUE(after.paragraphs.at(1).runs.last().format.italic) << "past the selection";

    // Only a caret: all of it.
    cursor.clearSelection();
    // clearSelection changed only the local copy of the cursor; the editor keeps its old selection
    // until it is handed back.
    editor.setTextCursor(cursor);
    clear->click();
    turn();
    after = stored();
    EXPECT_EQ(after.plainText(), u"Agenda\nship it"_s);
    for (const NotesRtf::Paragraph &paragraph : after.paragraphs) {
        EXPECT_EQ(paragraph.headingLevel, 0);
        EXPECT_EQ(paragraph.list, NotesRtf::ListStyle::none);
        for (const NotesRun &run : paragraph.runs)
            EXPECT_EQ(run.format, NotesRtf::CharFormat {}) << run.text.toStdString();
    }
}

TEST_F(MeetingNotesSectionTest, aHiddenSectionDrawsNothingNotEvenItsBackground)
{
    storeNotes(*NotesRtf::rtf(u"Private"_s));
    QWidget window;
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::magenta);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    // Without margins the column reaches the window's edges, so a section that painted anything
    // would leave no border to hide behind.
    column->setContentsMargins(0, 0, 0, 0);
    // The third argument is true here and false in the other tests, and it is what hides the
    // section. addWidget gives it to the window, which deletes it.
    auto *section = new MeetingNotesSection(presentation, 180, true, false);
    column->addWidget(section);
    window.resize(400, 300);
    window.show();
    turn();
    EXPECT_FALSE(section->isVisible());
    const QImage drawn = window.grab().toImage();
    // Every seventh pixel is enough to hit a filled area: 58 by 43 points for 400 by 300 at a
    // scale of one.
    for (int y = 0; y < drawn.height(); y += 7) {
        for (int x = 0; x < drawn.width(); x += 7)
            ASSERT_EQ(drawn.pixelColor(x, y), QColor(Qt::magenta)) << x << "," << y;
    }
}

} // namespace VELMORA_UNITY_ID
