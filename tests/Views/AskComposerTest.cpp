#include "Views/Live/AskComposer.h"

#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/Conversation/Conversation.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigSelection.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Views/Live/AttachmentChips.h"
#include "support/FileDialogs.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using velmora::test::waitUntil;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;
using Phase = ComposerAttachmentFeedback::Phase;

namespace {

class AskComposerTest : public testing::Test
{
protected:
    AskComposerTest()
    {
        // Questions go straight to the answer: no clarification round in between.
        UserDefaults::standard().setBool(u"copilot.clarify"_s, false);
        window.resize(380, 200);
        composer = new AskComposer(
            presentation, [this](const QString &text) { savedAsPrompt = text; }, &window);
        composer->resize(380, 200);
        window.show();
        composer->editor()->setFocus();
        turn();
    }
    ~AskComposerTest() override { UserDefaults::standard().removeObject(u"copilot.clarify"_s); }

    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QPlainTextEdit *field() const { return composer->editor(); }
    void type(const QString &text)
    {
        field()->setPlainText(text);
        turn();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(field(), key, modifiers);
        turn();
    }
    // The question the store took up, waiting or already answering.
    std::optional<QString> asked() const
    {
        const auto &answer = store.liveAnswer().answer().value();
        if (answer.submittedPromptPreview)
            return answer.submittedPromptPreview;
        return answer.prompt.isEmpty() ? std::nullopt : std::optional(answer.prompt);
    }
    QList<ComposerAttachmentStatusChip *> statusChips() const
    {
        // Chips taken out are hidden at once and deleted a turn later.
        QList<ComposerAttachmentStatusChip *> shown;
        for (ComposerAttachmentStatusChip *chip :
            composer->attachmentStrip()->findChildren<ComposerAttachmentStatusChip *>())
            if (!(chip->isHidden() && chip->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                shown.append(chip);
        return shown;
    }

    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget window;
    AskComposer *composer = nullptr;
    QString savedAsPrompt;
};

TEST_F(AskComposerTest, theOneLinePlaceholderEndsInAnEllipsisWhereItWouldBeCut)
{
    const QString full = u"Ask anything, attach, or start from a prompt…"_s;
    const auto fits = [this] {
        return field()->fontMetrics().horizontalAdvance(field()->placeholderText()) <= field()->viewport()->width();
    };
    window.resize(900, 200);
    composer->resize(900, 200);
    turn();
    EXPECT_EQ(field()->placeholderText(), full) << "room enough: the whole text";
    for (const int width : { 300, 240 }) {
        window.resize(width, 200);
        composer->resize(width, 200);
        turn();
        const QString shown = field()->placeholderText();
        EXPECT_NE(shown, full) << width;
        EXPECT_TRUE(shown.endsWith(u"…"_s)) << shown.toStdString();
        EXPECT_TRUE(fits()) << width << " " << shown.toStdString();
        EXPECT_EQ(field()->accessibleDescription(), full) << "the whole text stays readable";
    }
}

TEST_F(AskComposerTest, returnAsksAndShiftReturnBreaksTheLine)
{
    type(u" Who owns"_s);
    field()->moveCursor(QTextCursor::End);
    press(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field(), u"hiring? "_s);
    EXPECT_EQ(field()->toPlainText(), u" Who owns\nhiring? "_s) << "a plain line break, nothing sent";
    EXPECT_FALSE(asked());

    press(Qt::Key_Return);
    EXPECT_EQ(asked(), u"Who owns\nhiring?"_s);
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    EXPECT_EQ(presentation.composer().composerText(), QString());

    // Nothing to ask: Return keeps the text and sends nothing.
    store.conversation().stopAnswer();
    turn();
    type(u"  \n  "_s);
    EXPECT_FALSE(composer->send()->isEnabled());
    EXPECT_EQ(composer->send()->toolTip(), u"Attach or type a message"_s);
    press(Qt::Key_Return);
    EXPECT_EQ(field()->toPlainText(), u"  \n  "_s);
}

TEST_F(AskComposerTest, nothingIsSentWhileAnInputMethodComposes)
{
    type(u"Summarise "_s);
    field()->moveCursor(QTextCursor::End);
    QInputMethodEvent composing(u"にほ"_s, {});
    QCoreApplication::sendEvent(field(), &composing);
    press(Qt::Key_Return);
    EXPECT_FALSE(asked()) << "Return during a composition is the input method's";

    QInputMethodEvent commit;
    commit.setCommitString(u"日本"_s);
    QCoreApplication::sendEvent(field(), &commit);
    EXPECT_EQ(field()->toPlainText(), u"Summarise 日本"_s);
    press(Qt::Key_Return);
    EXPECT_EQ(asked(), u"Summarise 日本"_s);
}

TEST_F(AskComposerTest, escapeStopsOnlyAStreamingAnswer)
{
    type(u"Draft"_s);
    press(Qt::Key_Escape);
    EXPECT_EQ(field()->toPlainText(), u"Draft"_s);
    EXPECT_EQ(composer->send()->accessibleName(), u"Send"_s);

    Seam::setAnswerStreaming(store, true);
    turn();
    EXPECT_EQ(composer->send()->accessibleName(), u"Stop the answer"_s);
    EXPECT_EQ(composer->send()->toolTip(), u"Stop this answer (esc)"_s);
    EXPECT_TRUE(composer->send()->isEnabled());
    press(Qt::Key_Escape);
    EXPECT_FALSE(store.liveAnswer().streaming().value());
    EXPECT_EQ(composer->send()->accessibleName(), u"Send"_s);
    EXPECT_EQ(field()->toPlainText(), u"Draft"_s) << "stopping leaves the text alone";
}

TEST_F(AskComposerTest, imagesAloneForAModelWithoutVisionAreRefusedAndStay)
{
    const QList<Attachment> whiteboard { { QUuid::createUuid(), u"whiteboard.png"_s, QByteArray("not a picture") } };
    ASSERT_TRUE(Config::setSelectedModelID(u"kimi-k2.6"_s, UserDefaults::standard()));
    Seam::setPendingImages(store, whiteboard);
    turn();
    type(u"  "_s);
    EXPECT_TRUE(composer->send()->isEnabled()) << "images alone may be asked about";
    EXPECT_EQ(composer->send()->toolTip(), u"Ask (↵)"_s);
    press(Qt::Key_Return);
    EXPECT_EQ(store.composer().pendingImages().value(), whiteboard);
    EXPECT_EQ(field()->toPlainText(), u"  "_s) << "a refused question keeps the field";
    EXPECT_TRUE(store.contextState().lastError.value());
    const QList<ImageChip *> chips = composer->attachmentStrip()->findChildren<ImageChip *>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_FALSE(chips[0]->hasThumbnail()) << "undecodable data draws the sunken square";
    EXPECT_EQ(chips[0]->toolTip(), u"whiteboard.png"_s);
    EXPECT_EQ(chips[0]->removeButton()->currentOpacity(), 0.0) << "the remove control shows on hover only";
    Config::setSelectedModelID(u"gpt-5.4"_s, UserDefaults::standard());
}

TEST_F(AskComposerTest, handedDraftsAndFocusRequestsArriveThroughTheStore)
{
    type(u"  A  "_s);
    field()->clearFocus();
    store.composer().handText(u"B"_s);
    turn();
    EXPECT_EQ(field()->toPlainText(), u"A\n\nB"_s);
    EXPECT_FALSE(store.composer().draft().value()) << "taken up";
    EXPECT_TRUE(field()->hasFocus());

    // Handed while the composer is hidden: taken up when it shows; an empty one counts as taken.
    composer->hide();
    store.composer().replaceDraft(QString());
    turn();
    composer->show();
    turn();
    EXPECT_FALSE(store.composer().draft().value());
    EXPECT_EQ(field()->toPlainText(), u"A\n\nB"_s);

    field()->clearFocus();
    EXPECT_FALSE(field()->hasFocus());
    store.navigation().focusComposer();
    turn();
    EXPECT_TRUE(field()->hasFocus());
}

TEST_F(AskComposerTest, theAttachMenuOffersKindsPromptsAndSaving)
{
    QMenu *menu = composer->attachMenu();
    QStringList titles;
    for (const QAction *action : menu->actions())
        titles << (action->isSeparator() ? u"—"_s : action->text());
    EXPECT_EQ(titles,
        (QStringList { u"Image"_s, u"File — PDF, Word, Excel, PowerPoint…"_s, u"Folder…"_s, u"Audio"_s, u"Video"_s,
            u"—"_s, u"Start from a prompt"_s, u"Save as a prompt…"_s }));

    type(u"   "_s);
    EXPECT_FALSE(composer->saveAsPromptAction()->isVisible());
    type(u"  Summarise the pricing  "_s);
    ASSERT_TRUE(composer->saveAsPromptAction()->isVisible());
    composer->saveAsPromptAction()->trigger();
    EXPECT_EQ(savedAsPrompt, u"  Summarise the pricing  "_s) << "as typed";

    QMetaObject::invokeMethod(menu, "aboutToShow");
    const QList<QAction *> prompts = composer->startingPromptsMenu()->actions();
    ASSERT_FALSE(prompts.isEmpty());
    prompts.first()->trigger();
    turn();
    EXPECT_NE(field()->toPlainText(), u"  Summarise the pricing  "_s) << "the prompt replaces the text";
    EXPECT_FALSE(field()->toPlainText().isEmpty());
    EXPECT_FALSE(asked()) << "nothing is sent";

    // The folder picker takes one folder.
    menu->actions().at(2)->trigger();
    turn();
    auto *picker = window.findChild<QFileDialog *>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    picker->reject();
    turn();
}

// The file entry opens Qt's own dialog on every readable kind at once; a file picked there and
// accepted is imported into the call.
TEST_F(AskComposerTest, aFilePickedInTheDialogIsImportedFromAPickerThatShowsEveryReadableKind)
{
    QTemporaryDir folder;
    QFile notes(folder.filePath(u"launch notes.txt"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Launch moves to June; Dana owns the budget.\n");
    notes.close();

    composer->attachMenu()->actions().at(1)->trigger();
    turn();
    auto *picker = window.findChild<QFileDialog *>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(
        picker->nameFilters().join(u'\n').toStdString(), ComposerFacade::fileImportFilters().join(u'\n').toStdString());
    // The dialog shows filter titles only, so the one it opens on reads as the first's title.
    EXPECT_TRUE(picker->nameFilters().first().startsWith(picker->selectedNameFilter() + u" ("_s));
    const QStringList shown = test::patternsOf(picker->nameFilters().first());
    for (const QString &pattern : { u"*.pdf"_s, u"*.docx"_s, u"*.xlsx"_s, u"*.pptx"_s, u"*.txt"_s, u"*.md"_s })
        EXPECT_TRUE(shown.contains(pattern)) << "the picker opens hiding " << pattern.toStdString();

    ASSERT_TRUE(test::acceptFiles(picker, folder.path(), { u"launch notes.txt"_s }));
    ASSERT_TRUE(waitUntil([&] { return store.contextState().contextFiles.value().size() == 1; }));
    EXPECT_EQ(store.contextState().contextFiles.value().first().name, u"launch notes.txt"_s);
    ASSERT_TRUE(waitUntil([&] { return !composer->attachmentFeedback().hasImportingItems(); }));
    turn();
    const QList<ComposerAttachmentStatusChip *> chips = statusChips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->statusLabel()->text(), u"Ready"_s);
}

// Two documents picked together; one is taken back while the batch imports.
TEST_F(AskComposerTest, removingOneItemOfABatchCancelsOnlyThatItem)
{
    QTemporaryDir folder;
    const auto write = [&](const QString &name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Budget owner: Dana. Launch: June.\n");
        return QUrl::fromLocalFile(file.fileName());
    };
    // An NFD name on disk: the chip still settles, by the item's id.
    const QList<QUrl> picked { write(u"Re\u0301sume\u0301.txt"_s), write(u"Q3 & plan.txt"_s) };
    type(u"What changed?"_s);
    composer->importPicked(AttachKind::file, picked);
    QList<ComposerAttachmentStatusChip *> chips = statusChips();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_FALSE(composer->send()->isEnabled());
    EXPECT_EQ(composer->send()->toolTip(), u"Wait for attachments to finish"_s);
    EXPECT_EQ(chips[1]->removeButton()->accessibleName(), u"Cancel Q3 & plan.txt"_s);
    EXPECT_EQ(chips[1]->statusLabel()->text(), u"Importing…"_s);
    EXPECT_TRUE(chips[1]->spinner());

    QTest::mouseClick(chips[0]->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !composer->attachmentFeedback().hasImportingItems(); }));
    turn();
    const ComposerAttachmentFeedback &feedback = composer->attachmentFeedback();
    ASSERT_EQ(feedback.items.size(), 1);
    EXPECT_EQ(feedback.items[0].name, u"Q3 & plan.txt"_s);
    ASSERT_EQ(feedback.items[0].phase.value, Phase::ready);
    const QList<ImportedContextFile> files = store.contextState().contextFiles.value();
    ASSERT_EQ(files.size(), 1) << "the removed item brought nothing";
    EXPECT_EQ(files[0].id, feedback.items[0].phase.contextFileID);
    EXPECT_TRUE(composer->send()->isEnabled());

    chips = statusChips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->statusLabel()->text(), u"Ready"_s);
    EXPECT_FALSE(chips[0]->spinner());
    EXPECT_EQ(chips[0]->removeButton()->accessibleName(), u"Remove Q3 & plan.txt"_s);
    // Removing a ready item takes its file out of the call.
    QTest::mouseClick(chips[0]->removeButton(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(store.contextState().contextFiles.value().isEmpty());
    EXPECT_TRUE(composer->attachmentFeedback().items.isEmpty());
    EXPECT_FALSE(composer->attachmentStrip()->isVisible());
}

TEST_F(AskComposerTest, aFileThatCannotBeReadFailsItsChip)
{
    composer->importPicked(AttachKind::file, { QUrl::fromLocalFile(u"/nonexistent/<b>notes.txt"_s) });
    ASSERT_TRUE(waitUntil([&] { return !composer->attachmentFeedback().hasImportingItems(); }));
    turn();
    const QList<ComposerAttachmentStatusChip *> chips = statusChips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->statusLabel()->text(), u"Importing failed"_s);
    EXPECT_EQ(chips[0]->statusLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(chips[0]->toolTip(), u"<qt>&lt;b&gt;notes.txt — Importing failed</qt>"_s);
    QTest::mouseClick(chips[0]->removeButton(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(statusChips().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
