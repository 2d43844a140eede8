/*
 * Drives the prompt editor sheet through real key, mouse and input method events and checks what
 * reaches the store. A test begins a draft through the composer facade, opens the sheet on it,
 * edits, then saves or cancels. The sheet works on its own copy, so the store's prompts change on
 * a successful save and not while typing. Store changes reach the facades through the event loop,
 * which is why the tests call turn() between an action and the checks on it.
 */
#include "Views/PromptEditorView.h"
#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptEditorRules.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The editor over a real store, opened on the store's draft as the copilot pane opens it.
class PromptEditorViewTest : public testing::Test
{
protected:
    static void turn()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Needs a draft begun beforehand; the first turn() lets the facade pick it up from the store.
    // The returned reference lasts until the next open(), which replaces the sheet, or the end of
    // the test.
    PromptEditorView &open()
    {
        turn();
        EXPECT_TRUE(presentation.composer().hasPromptDraft());
        editor = std::make_unique<PromptEditorView>(presentation, presentation.composer().promptDraft());
        editor->show();
        turn();
        return *editor;
    }
    // Text as an input method commits it: emoji and line breaks included.
    static void type(QWidget *field, const QString &text)
    {
        field->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(field, &commit);
    }
    QList<QuickPrompt> stored() const { return store.composer().customPrompts().value(); }
    bool drafting() const { return store.composer().promptDraft().value().has_value(); }

    // Order matters here: members are destroyed from the bottom up, so the editor goes before the
    // presentation and store it uses, and the temporary home is in place before the store is built
    // and outlives it.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    std::unique_ptr<PromptEditorView> editor;
};

TEST_F(PromptEditorViewTest, aNewPromptSavesOnlyOnceItHasTextAndClosesTheDraft)
{
    presentation.composer().beginNewPrompt();
    PromptEditorView &sheet = open();
    // Taken before saving, to prove that the stored prompt keeps the id the draft was given.
    const QString id = sheet.draft().id;
    EXPECT_EQ(sheet.windowTitle(), u"New prompt"_s);
    EXPECT_EQ(sheet.iconField()->text(), u"✨"_s);
    EXPECT_EQ(sheet.iconField()->placeholderText(), u"✨"_s);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_EQ(sheet.saveButton()->toolTip(), u"Write the prompt text to save it"_s);

    type(sheet.promptField(), u"  \n "_s);
    EXPECT_FALSE(sheet.saveButton()->isEnabled()) << "white space alone is nothing to send";
    QTest::keyClicks(sheet.titleField(), u"Pricing pushback"_s);
    // The commit goes in at the cursor, after the white space typed above. The stored text
    // therefore begins with two spaces, a line break and a space: blank text blocks saving, but
    // nothing is trimmed.
    type(sheet.promptField(), u"Help me answer the pricing objection"_s);
    ASSERT_TRUE(sheet.saveButton()->isEnabled());
    EXPECT_TRUE(sheet.saveButton()->toolTip().isEmpty());
    EXPECT_TRUE(stored().isEmpty()) << "typing changes only the sheet's copy";
    EXPECT_TRUE(drafting());

    // The spy has to exist before the click, or the signal would be missed.
    QSignalSpy finished(&sheet, &QDialog::finished);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    turn();
    ASSERT_EQ(stored().size(), 1);
    const QuickPrompt saved = stored().first();
    EXPECT_EQ(saved.id, id);
    EXPECT_EQ(saved.icon, u"✨"_s);
    EXPECT_EQ(saved.title, u"Pricing pushback"_s);
    EXPECT_EQ(saved.prompt, u"  \n Help me answer the pricing objection"_s) << "the text is stored as typed";
    EXPECT_TRUE(saved.isCustom);
    EXPECT_FALSE(drafting());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(PromptEditorViewTest, cancellingOrEscapeDropsTheEditsAndTheDraft)
{
    // Both ways out run against the same store, so the second pass also shows that the first left
    // no draft or prompt behind.
    for (const bool escape : { false, true }) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        presentation.composer().beginPromptFromText(u"Summarise the pricing options"_s);
        PromptEditorView &sheet = open();
        EXPECT_EQ(sheet.promptField()->toPlainText(), u"Summarise the pricing options"_s);
        QTest::keyClicks(sheet.titleField(), u"Pricing"_s);
        QSignalSpy finished(&sheet, &QDialog::finished);
        // The key goes to the title field, where the focus is while typing, and has to get from
        // there to the dialog.
        if (escape)
            QTest::keyClick(sheet.titleField(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        turn();
        EXPECT_TRUE(stored().isEmpty());
        EXPECT_FALSE(drafting());
        EXPECT_FALSE(presentation.composer().hasPromptDraft());
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST_F(PromptEditorViewTest, editingAPromptReplacesItInPlaceAndTheWorkflowLineFollowsTheDraft)
{
    const QuickPrompt first { u"custom-11111111-1111-1111-1111-111111111111"_s, u"📧"_s, u"Follow-up"_s, std::nullopt,
        u"Draft the follow-up"_s, u"Draft the follow-up"_s, true };
    const QuickPrompt second { u"custom-22222222-2222-2222-2222-222222222222"_s, u"🧭"_s, u"Next steps"_s, std::nullopt,
        u"List the next steps"_s, u"List the next steps"_s, true };
    ASSERT_TRUE(store.composer().saveCustomPrompt(first));
    ASSERT_TRUE(store.composer().saveCustomPrompt(second));
    presentation.composer().editPrompt(first);
    PromptEditorView &sheet = open();
    EXPECT_EQ(sheet.windowTitle(), u"Edit prompt"_s);
    EXPECT_EQ(sheet.iconField()->text(), u"📧"_s);
    EXPECT_EQ(sheet.titleField()->text(), u"Follow-up"_s);

    // Asks the facade afresh for the sheet's current draft at each call, so the test does not fix
    // the wording. The check for an empty line below keeps two empty strings from passing as
    // equal.
    const auto expectedLine
        = [&] { return presentation.answerFeed().workflowSummary(PromptEditor::previewPrompt(sheet.draft())); };
    EXPECT_FALSE(sheet.workflowLine().isEmpty());
    EXPECT_EQ(sheet.workflowLine(), expectedLine());
    sheet.promptField()->setPlainText(u"Check the open tickets in Linear and draft the follow-up"_s);
    EXPECT_EQ(sheet.workflowLine(), expectedLine()) << "redrawn for the text being typed";

    // Three emoji typed or pasted leave two.
    sheet.iconField()->selectAll();
    type(sheet.iconField(), u"🚀🔥✨"_s);
    EXPECT_EQ(sheet.iconField()->text(), u"🚀🔥"_s);
    // Setting the text from code is held to the same two emoji as typing. The limit counts whole
    // emoji: the two that remain take four UTF-16 units.
    sheet.iconField()->setText(u"🎯🎯🎯"_s);
    EXPECT_EQ(sheet.iconField()->text(), u"🎯🎯"_s);
    // An empty title does not block saving; the prompt is stored as "Untitled".
    sheet.titleField()->clear();

    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    turn();
    ASSERT_EQ(stored().size(), 2) << "replaced, not added";
    EXPECT_EQ(stored()[0].id, first.id);
    EXPECT_EQ(stored()[0].icon, u"🎯🎯"_s);
    EXPECT_EQ(stored()[0].title, u"Untitled"_s);
    EXPECT_EQ(stored()[0].prompt, u"Check the open tickets in Linear and draft the follow-up"_s);
    // The whole neighbour is compared, so a save that touched or reordered it would show up here.
    EXPECT_EQ(stored()[1], second);
    EXPECT_FALSE(drafting());
}

// The store refuses a prompt whose id is not a custom one: the sheet stays open with the edits.
TEST_F(PromptEditorViewTest, aPromptTheStoreRefusesKeepsTheSheetOpen)
{
    // Built by hand instead of through open(), because no draft was begun in the store. The prompt
    // has text, so the save button works and the refusal comes from the store itself.
    editor = std::make_unique<PromptEditorView>(
        presentation, PromptDraft { u"answer"_s, u"💬"_s, u"Answer"_s, u"Answer for me"_s, false });
    editor->show();
    turn();
    QSignalSpy finished(editor.get(), &QDialog::finished);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    turn();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->promptField()->toPlainText(), u"Answer for me"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
