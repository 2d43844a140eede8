/*
 * Drives a TranscriptView inside a shown window: state goes in through Seam, and the tests check
 * what a reader would see. After a change a test calls turn(), so that the facades and then the
 * text view catch up, and only then reads widgets or text. User actions run the other way: a
 * selection, click or menu action on the view has to arrive in the store's navigation, composer
 * draft or transcript. The last test needs neither store nor fixture and builds a
 * SpeakerAttributionNotice by itself.
 */
#include "Views/TranscriptView.h"
#include "AppState/AppState.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptModel.h"
#include "Views/JumpToLatestButton.h"
#include "Views/SelectableTranscriptText.h"
#include "Views/SpeakerAttributionNotice.h"
#include "Views/TranscriptEmptyStateView.h"
#include "Views/TranscriptSelectionBar.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using test::waitUntil;

namespace {

// A fixed UTC moment keeps the entries independent of the clock and time zone. Offsets count from
// here, so line(200, ...) is stamped 14:05:20.
const QDateTime start(QDate(2026, 5, 4), QTime(14, 2, 0), Qt::UTC);

// Without a speaker the entry is unnamed (nullopt), which differs from an empty name. A fresh id
// per call keeps two entries with equal text apart.
TranscriptEntry line(int second, const QString &text, std::optional<QString> speaker = std::nullopt,
    TranscriptSource source = TranscriptSource::system)
{
    return TranscriptEntry(QUuid::createUuid(), source, text, start.addSecs(second), speaker);
}

class TranscriptViewTest : public testing::Test
{
protected:
    // The facades take the store's change on one turn, the text view the model's on the next.
    static void turn()
    {
        // A single pass could stop between the two hops, with the model changed and the text not
        // yet. The third pass handles events that the second one posts.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QString shownText() const { return view->text()->document()->toPlainText(); }
    void select(const QString &words)
    {
        // Takes the first occurrence, so the words must be unique in the shown text if a later
        // line is meant. toPlainText() gives one character per document position, so the index
        // serves directly as a cursor position.
        const int at = int(shownText().indexOf(words));
        // A failed ASSERT leaves this helper only; the calling test goes on without a selection.
        ASSERT_GE(at, 0) << words.toStdString();
        QTextCursor cursor(view->text()->document());
        cursor.setPosition(at);
        // KeepAnchor leaves the anchor at the first character while the position moves, which is
        // what makes this a selection and not a plain cursor move.
        cursor.setPosition(at + int(words.size()), QTextCursor::KeepAnchor);
        view->text()->setTextCursor(cursor);
    }
    void triggerMenu(const QString &identifier)
    {
        // The menu is built for this call and never popped up. The unique_ptr deletes it on
        // return, so the action has to be triggered before that.
        std::unique_ptr<QMenu> menu(view->text()->contextMenu({}));
        QAction *action = menu->findChild<QAction *>(identifier);
        ASSERT_NE(action, nullptr) << identifier.toStdString();
        action->trigger();
    }
    // Lists the speakers in transcript order, with nullopt for unnamed lines, so one comparison
    // shows both a wrong rename and a line that was named by mistake.
    QList<std::optional<QString>> speakers() const
    {
        QList<std::optional<QString>> out;
        for (const TranscriptEntry &entry : store.recordingState().transcript.value())
            out.append(entry.speaker());
        return out;
    }
    // Needs an open prompt. The field is looked up on each call because the prompt is closed and
    // opened again between uses.
    QLineEdit *renameField() const { return view->renamePrompt()->findChild<QLineEdit *>(u"transcript.rename.name"_s); }
    void press(const QString &identifier) const
    {
        auto *button = view->renamePrompt()->findChild<QAbstractButton *>(identifier);
        ASSERT_NE(button, nullptr) << identifier.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The order of these members matters: presentation is built from store and view from
    // presentation, and destruction runs in reverse. The window is the view's parent and deletes
    // it, so the raw pointer needs no cleanup.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    TranscriptView *view = new TranscriptView(presentation, &window);

    void SetUp() override
    {
        // No layout ties the view to the window, so both are sized. The window must be shown
        // because isVisible() is false for a child of a hidden window.
        window.resize(520, 480);
        view->resize(520, 480);
        window.show();
    }
};

TEST_F(TranscriptViewTest, anEmptyTranscriptSaysWhyUntilTheFirstTextEvenProvisional)
{
    Seam::setStatus(store, appstate::RecordingStatus::paused);
    turn();
    ASSERT_TRUE(view->emptyState()->isVisible());
    EXPECT_FALSE(view->text()->isVisible());
    EXPECT_EQ(view->emptyState()->presentation().title, u"Nothing captured yet"_s);

    Seam::setStatus(store, appstate::RecordingStatus::recording);
    // The failure's own words must come first in the message, followed by the advice on what to do
    // next.
    Seam::setTranscriptionState(store, appstate::TranscriptionState::makeFailed(u"The stream closed."_s));
    turn();
    EXPECT_EQ(view->emptyState()->presentation().message,
        u"The stream closed.\n\nRetry from the audio setup, or pick another on-device model in Settings → "
        u"Transcription."_s)
        << "the on-device route of a build without a backend";
    Seam::setTranscriptionState(store, appstate::TranscriptionState::ready);
    turn();
    EXPECT_EQ(view->emptyState()->presentation().title, u"Listening to the room"_s);
    EXPECT_TRUE(view->emptyState()->presentation().showsActivity);

    // No entry is committed here: provisional text alone has to swap the empty state for the text
    // view.
    Seam::setProvisional(store, { { TranscriptSource::mic, u"So the plan"_s } });
    turn();
    EXPECT_FALSE(view->emptyState()->isVisible());
    EXPECT_TRUE(view->text()->isVisible());
    EXPECT_TRUE(shownText().contains(u"So the plan"_s));
}

TEST_F(TranscriptViewTest, aStoppedCallWaitingForItsWordsSaysWhyInTheCardAndNothingIsCutOff)
{
    Seam::setPendingTranscript(store, PendingTranscript { PendingTranscript::Reason::offline }, true);
    turn();
    TranscriptEmptyStateView *empty = view->emptyState();
    // As a window's first layout passes give it: narrow first, then at once its width.
    empty->resize(100, 30);
    // The form chosen for the narrow size must not stick; at full size the view has to choose
    // again and arrive at the card.
    empty->resize(520, 480);
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->presentation().title, u"No transcript yet"_s);
    EXPECT_EQ(empty->form(), TranscriptEmptyStateView::Form::card) << "its reason is shown, not only the title";
    // heightForWidth() at the label's real width is the height its wrapped text needs, so a
    // shorter label would lose lines.
    for (QLabel *label : empty->findChildren<QLabel *>())
        if (label->isVisible())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << "every line of " << label->text().toStdString();
}

TEST_F(TranscriptViewTest, theEmptyStateShowsTheFirstFormThatFitsItsHeight)
{
    TranscriptEmptyStateView *empty = view->emptyState();
    // The heights descend from room for the whole card, through a row, to 12 pixels, where nothing
    // fits and the form is none.
    const struct
    {
        int height;
        TranscriptEmptyStateView::Form form;
    } cases[] = {
        { 480, TranscriptEmptyStateView::Form::card },
        { 60, TranscriptEmptyStateView::Form::compactRow },
        { 12, TranscriptEmptyStateView::Form::none },
    };
    for (const auto &row : cases) {
        view->resize(520, row.height);
        turn();
        SCOPED_TRACE(row.height);
        EXPECT_EQ(empty->form(), row.form);
        EXPECT_LE(empty->height(), row.height);
        // Only direct children are compared, because geometry() is in the parent's coordinates; a
        // nested widget's bottom could not be set against empty->height().
        for (QWidget *part : empty->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (part->isVisible())
                EXPECT_LE(part->geometry().bottom(), empty->height()) << "nothing is cut off";
        for (QLabel *label : empty->findChildren<QLabel *>())
            if (label->isVisible())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "every line of " << label->text().toStdString();
    }
}

TEST_F(TranscriptViewTest, aSelectionBringsUpTheBarWhoseAskMatchesTheMenusAndWhoseClearDismissesIt)
{
    ComposerFacade &composer = presentation.composer();
    Seam::setTranscript(store, { line(0, u"we can ship on Friday"_s), line(9, u"only if tests pass"_s, u"Ana"_s) });
    turn();
    TranscriptSelectionBar *bar = view->selectionBar();
    EXPECT_FALSE(bar->isVisible());

    select(u"ship on Friday"_s);
    turn();
    // The store holds the view's quote, not just the bare words, so the selected words are checked
    // as its ending.
    ASSERT_EQ(store.navigation().transcriptSelection().value(), view->text()->selectionQuote());
    EXPECT_TRUE(store.navigation().transcriptSelection().value().endsWith(u"ship on Friday"_s));
    ASSERT_TRUE(bar->isVisible());
    // The bar counts as visible while it is still sliding, so its final place has to be waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return bar->geometry().bottom() < view->height(); })) << "the bar slides in";

    QTest::mouseClick(bar->askButton(), Qt::LeftButton);
    turn();
    const QString draft = u"About this part of the call:\n\"\"\"\n"_s + store.navigation().transcriptSelection().value()
        + u"\n\"\"\"\n\n"_s;
    EXPECT_EQ(composer.composerDraft(), draft);
    EXPECT_TRUE(bar->isVisible()) << "asking leaves the selection";

    // Emptying the draft first makes the menu write it anew; otherwise the text left by the bar's
    // button would satisfy the check.
    Seam::setComposerDraft(store, std::optional<QString>());
    triggerMenu(u"transcript.menu.ask"_s);
    turn();
    EXPECT_EQ(composer.composerDraft(), draft) << "the menu's ask does what the bar's does";

    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(store.navigation().transcriptSelection().value().isEmpty());
    // The stored selection is gone after one turn, but the bar may take longer to hide, hence the
    // wait.
    EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
    EXPECT_FALSE(view->text()->textCursor().hasSelection());
    // A view that ignored a quote equal to the last one would leave the bar hidden here.
    select(u"ship on Friday"_s);
    turn();
    EXPECT_TRUE(bar->isVisible()) << "the same words selected again bring the bar back";
}

TEST_F(TranscriptViewTest, theRenamePromptRenamesTheSpeakersLinesOnlyWithANewName)
{
    // "Speaker 1" and "speaker 1" differ only in case and count as two speakers, so the second
    // line must survive the rename.
    Seam::setTranscript(store,
        { line(0, u"first"_s, u"Speaker 1"_s), line(9, u"second"_s, u"speaker 1"_s), line(18, u"third"_s),
            line(27, u"fourth"_s, u"Speaker 1"_s), line(200, u"fifth"_s, u"Bob"_s) });
    turn();
    const QList<std::optional<QString>> before = speakers();

    select(u"first"_s);
    triggerMenu(u"transcript.menu.rename"_s);
    ASSERT_NE(view->renamePrompt(), nullptr);
    EXPECT_EQ(view->renamePrompt()->windowTitle(), u"Rename speaker"_s);
    EXPECT_EQ(renameField()->text(), u"Speaker 1"_s) << "the field opens with the current name";
    EXPECT_EQ(view->renamePrompt()->findChild<QLabel *>(u"transcript.rename.message"_s)->text(),
        u"Every \"Speaker 1\" line becomes this name — in the transcript and in what the AI sees."_s);

    // Cancelled, blank or the same name: the prompt closes and nothing changes.
    press(u"transcript.rename.cancel"_s);
    EXPECT_EQ(view->renamePrompt(), nullptr);
    // The first input is blank once trimmed, and the second trims to the current name, so neither
    // is a new name.
    for (const QString &typed : { u"   "_s, u" Speaker 1 "_s }) {
        view->beginRenaming(u"Speaker 1"_s);
        renameField()->setText(typed);
        press(u"transcript.rename.confirm"_s);
        EXPECT_EQ(view->renamePrompt(), nullptr) << typed.toStdString();
    }
    turn();
    EXPECT_EQ(speakers(), before);

    // Reopened for another speaker, it holds that name; Return renames.
    view->beginRenaming(u"Bob"_s);
    EXPECT_EQ(renameField()->text(), u"Bob"_s);
    // Called while the prompt for Bob is still open: the prompt must switch speaker, or the rename
    // below would hit Bob's line.
    view->beginRenaming(u"Speaker 1"_s);
    // The spaces and the line break around the name must not reach the transcript; "Anna" is
    // stored.
    renameField()->setText(u"  Anna \n"_s);
    QTest::keyClick(renameField(), Qt::Key_Return);
    turn();
    EXPECT_EQ(view->renamePrompt(), nullptr);
    EXPECT_EQ(
        speakers(), (QList<std::optional<QString>> { u"Anna"_s, u"speaker 1"_s, std::nullopt, u"Anna"_s, u"Bob"_s }));
    EXPECT_TRUE(shownText().contains(u"Anna"_s));
}

TEST(SpeakerAttributionNotice, wrapsWithoutCuttingOffAndReadsAsOneElementWithItsIdentifier)
{
    const QString text = u"Your own lines are unnamed while the far side is audible on the speakers, so Brindove "
                         u"will not guess which of them are yours."_s;
    QWidget window;
    auto *notice = new SpeakerAttributionNotice(
        text, u"person.crop.circle.badge.questionmark"_s, u"polish.speakers.microphone"_s, &window);
    notice->setContentsMargins(32, 0, 32, 12);
    window.show();
    EXPECT_EQ(notice->objectName(), u"polish.speakers.microphone"_s);
    const int wide = notice->heightForWidth(2000);
    const int narrow = notice->heightForWidth(260);
    EXPECT_GT(narrow, wide) << "a narrow column wraps the text onto more lines";
    const QFontMetrics metrics(notice->font());
    // From the 260 pixels come off the two side margins of 32 and the label's indent, which leaves
    // the width the text can wrap in.
    const int textWidth = 260 - 64 - notice->indent();
    // The 12 taken off is the bottom margin. The 10000-pixel rectangle gives the text height
    // without a limit, so the comparison covers all wrapped lines.
    EXPECT_GE(narrow - 12, metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text).height())
        << "every wrapped line has its room";

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(notice);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->childCount(), 0) << "symbol and text are one element";
    EXPECT_EQ(accessible->text(QAccessible::Name), text);

    // With no text the height must still hold the symbol plus the 12-pixel bottom margin.
    notice->setText(QString());
    EXPECT_GE(notice->sizeHint().height(), SpeakerAttributionNotice::symbolSide + 12) << "the symbol alone still shows";
}

} // namespace

} // namespace VELMORA_UNITY_ID
