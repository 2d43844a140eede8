/*
 * Exercises the sheets and small widgets through which context is attached, saved and removed. The
 * sheets work on a ContextFacade over a real AppState, so a button click passes through the facade
 * into the store, and the tests read back the dialog result, the store's last error and the saved
 * sets. Where a test checks how the facade or an open sheet follows a changed store, turn() has to
 * run between the change and the check. The file chip and the suggestion row need no store: they
 * are given their data and callbacks directly.
 */
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/ContextFacade.h"
#include "Views/Context/FileChip.h"
#include "Views/Context/SaveSetSheet.h"
#include "Views/Context/SourcePromptSheet.h"
#include "Views/Context/SuggestionRow.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

class ContextSheets : public testing::Test
{
protected:
    static void turn() { QCoreApplication::processEvents(); }
    // Keeps the stored order and repeated names, so a test can tell a second set of the same name
    // from a replaced one.
    QStringList savedSetNames() const
    {
        QStringList names;
        for (const ContextSet &set : store.contextState().storedContextSets.value())
            names.append(set.name);
        return names;
    }
    // std::nullopt means that the store has reported no error, which some tests check to show that
    // an action was accepted or silently declined.
    std::optional<QString> lastError() const { return store.contextState().lastError.value(); }

    // Declared from the outside in: the home is there before the store, and the facade, which
    // refers to the store, is destroyed before it.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    ContextFacade context { store };
};

TEST_F(ContextSheets, theLinkSheetOffersAddOnlyForALinkAndThePickerOnlyForGoogle)
{
    SourcePromptSheet doc(context, SourceKind::doc);
    EXPECT_EQ(doc.windowModality(), Qt::WindowModal);
    EXPECT_EQ(doc.windowTitle(), u"Attach a Google Doc"_s);
    EXPECT_FALSE(doc.addButton()->isEnabled());
    doc.linkField()->setText(u" \n "_s);
    EXPECT_FALSE(doc.addButton()->isEnabled()) << "only white space";
    EXPECT_TRUE(doc.cancelButton()->isEnabled());
    ASSERT_NE(doc.chooseFromDriveButton(), nullptr);
    // The picker does not depend on the link field: it is enabled while the field holds nothing
    // but white space and Add is still off.
    EXPECT_TRUE(doc.chooseFromDriveButton()->isEnabled());
    doc.linkField()->setText(u"https://docs.google.com/document/d/abc"_s);
    EXPECT_TRUE(doc.addButton()->isEnabled());

    SourcePromptSheet notion(context, SourceKind::notion);
    // For kinds without a Drive picker the button is not created at all, rather than hidden, so
    // code that uses it has to check for null first.
    EXPECT_EQ(notion.chooseFromDriveButton(), nullptr);
    SourcePromptSheet oneNote(context, SourceKind::oneNote);
    EXPECT_EQ(oneNote.chooseFromDriveButton(), nullptr);
}

TEST_F(ContextSheets, addForADocWithoutGoogleKeepsTheSheetOpenWithTheStoresReason)
{
    SourcePromptSheet sheet(context, SourceKind::doc);
    EXPECT_FALSE(sheet.accessNote()->isHidden()) << "no Docs access: the note shows";
    EXPECT_EQ(sheet.accessNote()->text(), u"Connect Google (Settings) with Docs access first."_s);
    sheet.show();
    sheet.linkField()->setText(u"https://docs.google.com/document/d/abc"_s);
    sheet.addButton()->click();
    // Zero is also the value of QDialog::Rejected, so this alone cannot tell an open sheet from a
    // cancelled one. The visibility check on the next line does that, which is why the sheet is
    // shown first.
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_TRUE(sheet.isVisible());
    // The store's reason is a different text from the sheet's own note, so this shows that the
    // click got as far as the store.
    EXPECT_EQ(lastError(), u"Connect Google Calendar first."_s);
    EXPECT_FALSE(sheet.accessNote()->isHidden());
}

TEST_F(ContextSheets, addForASheetWithoutAccessClosesAndReadsItAsLinkShared)
{
    SourcePromptSheet sheet(context, SourceKind::sheet);
    // The note shows here as well, but for this kind it is advice and does not block: Add goes
    // ahead and the sheet closes.
    EXPECT_FALSE(sheet.accessNote()->isHidden());
    sheet.show();
    // A Docs link in the sheet kind's field goes to the sheet importer as it is.
    sheet.linkField()->setText(u"https://docs.google.com/document/d/abc"_s);
    sheet.addButton()->click();
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    // Read straight after the click, without a turn of the event loop, so it tells that the
    // request was taken on, not how the import ends.
    EXPECT_EQ(lastError(), std::nullopt);
}

TEST_F(ContextSheets, whileAnotherImportRunsAddWaitsAndTheLinkStays)
{
    SourcePromptSheet sheet(context, SourceKind::sheet);
    sheet.show();
    sheet.linkField()->setText(u"https://docs.google.com/spreadsheets/d/abc"_s);
    // The link is already in place, so Add can be disabled only by the running import.
    Seam::setContextImporting(store, true);
    turn();
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    // Calls the facade directly, past the disabled button, to show that the facade itself declines
    // a second import and returns false.
    EXPECT_FALSE(context.attachLinkedSource(SourceKind::sheet, sheet.linkField()->text()));
    EXPECT_EQ(lastError(), std::nullopt) << "no message: the running import shows its own progress";
    Seam::setContextImporting(store, false);
    turn();
    // Add comes back without any typing, because the link was left in the field while the other
    // import ran.
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.linkField()->text(), u"https://docs.google.com/spreadsheets/d/abc"_s);
}

TEST_F(ContextSheets, notionWithoutTheConnectorStaysOpenAndSaysSo)
{
    // No MCP manager is set in this test, so there is no connector to ask and the store answers
    // that Notion is not available.
    SourcePromptSheet sheet(context, SourceKind::notion);
    EXPECT_FALSE(sheet.accessNote()->isHidden());
    sheet.show();
    sheet.linkField()->setText(u"https://www.notion.so/Plan-0123"_s);
    sheet.addButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(lastError(), u"Notion is not available."_s);
}

TEST_F(ContextSheets, theAccessNoteGoesAsSoonAsTheConnectorIsAuthorised)
{
    // Declared before the facade and the sheet, so it outlives both. Its settings are kept in
    // memory.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    store.assistantSettings().setMCP(&manager);
    // A facade of its own, built once the manager is in the store; the fixture's facade was built
    // before that.
    ContextFacade following { store };
    SourcePromptSheet sheet(following, SourceKind::notion);
    EXPECT_FALSE(sheet.accessNote()->isHidden());
    // The authorisation is followed by a state change signal emitted by hand, and turn() then lets
    // the facade and the open sheet catch up.
    MCPConnectionFixture::authorize(manager, u"notion"_s);
    Q_EMIT manager.publishedStateChanged();
    turn();
    EXPECT_TRUE(following.hasLinkAccess(SourceKind::notion));
    EXPECT_TRUE(sheet.accessNote()->isHidden());
    // The store belongs to the fixture and outlives this local manager, so the pointer is taken
    // back before the manager is destroyed. The checks above are EXPECTs, which do not leave the
    // test early, so this line is reached even when one fails.
    store.assistantSettings().setMCP(nullptr);
}

TEST_F(ContextSheets, chooseFromDriveClosesWhateverTheFieldHolds)
{
    // The link field is left empty, so Add could not close this sheet; the picker button accepts
    // it regardless.
    SourcePromptSheet sheet(context, SourceKind::form);
    sheet.show();
    sheet.chooseFromDriveButton()->click();
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
}

TEST_F(ContextSheets, theSaveSetSheetSavesTheTrimmedNameBesideOthersOfTheSameName)
{
    Seam::setContextNotes(store, u"Pricing questions"_s);
    {
        SaveSetSheet sheet(context);
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        sheet.nameField()->setText(u"   "_s);
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        // Stored as "Acme weekly", without the spaces around it. The next sheet enters exactly
        // that name, so the two are equal once trimmed and the second save has to add an entry,
        // not overwrite the first.
        sheet.nameField()->setText(u"  Acme weekly  "_s);
        ASSERT_TRUE(sheet.saveButton()->isEnabled());
        sheet.saveButton()->click();
        EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    }
    {
        SaveSetSheet sheet(context);
        sheet.nameField()->setText(u"Acme weekly"_s);
        sheet.saveButton()->click();
    }
    {
        SaveSetSheet sheet(context);
        sheet.nameField()->setText(u"Never saved"_s);
        sheet.cancelButton()->click();
        EXPECT_EQ(sheet.result(), int(QDialog::Rejected));
    }
    // Two equal entries and no "Never saved": cancelling leaves the sets untouched.
    EXPECT_EQ(savedSetNames(), (QStringList { u"Acme weekly"_s, u"Acme weekly"_s }));
    EXPECT_EQ(store.contextState().storedContextSets.value().first().notes, u"Pricing questions"_s);

    // Nothing attached still saves a set.
    Seam::setContextNotes(store, QString());
    // Notes are cleared and no files are attached, yet the name alone is enough: two sets and this
    // one make three.
    SaveSetSheet empty(context);
    empty.nameField()->setText(u"Blank"_s);
    empty.saveButton()->click();
    EXPECT_EQ(savedSetNames().size(), 3);
}

TEST_F(ContextSheets, whatASaveWouldCarryLeavesOutPastCallExcerptsAndBlankNotes)
{
    ImportedContextFile doc;
    doc.id = QUuid::createUuid();
    doc.name = u"Agenda"_s;
    doc.origin = ImportedContextOrigin::local;
    ImportedContextFile excerpt;
    excerpt.id = QUuid::createUuid();
    excerpt.name = u"Past call"_s;
    excerpt.origin = ImportedContextOrigin::local;
    // The session id is what sets this file apart from the plain one above; origin is the same for
    // both.
    excerpt.sourceSessionID = QUuid::createUuid();
    Seam::setContextFiles(store, { doc, excerpt });
    Seam::setContextNotes(store, u" \n "_s);
    turn();
    // Two files and blank notes count as one: the excerpt and the white space are left out. Real
    // notes add one more, giving two, and with files and notes removed the count is zero.
    EXPECT_EQ(context.savableContextSourceCount(), 1);
    Seam::setContextNotes(store, u"Ask about pricing"_s);
    turn();
    EXPECT_EQ(context.savableContextSourceCount(), 2);
    Seam::setContextFiles(store, {});
    Seam::setContextNotes(store, QString());
    turn();
    EXPECT_EQ(context.savableContextSourceCount(), 0);
}

TEST_F(ContextSheets, aFileChipRemovesAtRestAndKeepsTheWholeNameInItsTooltip)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = u"Master services agreement — Acme Corporation, signed copy with all annexes.pdf"_s;
    int removed = 0;
    FileChip chip(file, [&] { ++removed; });
    // The width is far too small for the long name, which forces the label to shorten it; the
    // height follows the chip's own hint.
    chip.resize(220, chip.sizeHint().height());
    chip.show();
    turn();
    EXPECT_EQ(chip.toolTip(), file.name);
    EXPECT_EQ(chip.removeButton()->accessibleName(), u"Remove "_s + file.name);
    EXPECT_EQ(chip.removeButton()->toolTip(), u"Remove"_s);
    const QString shown = chip.nameLabel()->shownText();
    EXPECT_TRUE(shown.contains(u'…')) << qPrintable(shown);
    EXPECT_TRUE(shown.startsWith(u"Master"_s) && shown.endsWith(u".pdf"_s)) << "cut in the middle";

    // Hovering is set by hand, so the result does not hang on where the pointer is. At rest the
    // button is drawn at 0.4 opacity but stays enabled.
    chip.setHovering(false);
    EXPECT_DOUBLE_EQ(chip.buttonOpacity(), 0.4);
    chip.removeButton()->click();
    EXPECT_EQ(removed, 1) << "the faded button still acts";
    chip.setHovering(true);
    EXPECT_DOUBLE_EQ(chip.buttonOpacity(), 1.0);
}

TEST_F(ContextSheets, aSuggestionRowShowsItsKindAndRunsItsTwoActions)
{
    struct Case
    {
        ContextSuggestionEngine::Kind::Case kind;
        QString symbol;
    };
    // The set has a symbol of its own, while a meeting document and an earlier file share one.
    for (const Case &each : { Case { ContextSuggestionEngine::Kind::contextSet, u"square.stack.3d.up"_s },
             Case { ContextSuggestionEngine::Kind::meetingDocument, u"doc.text"_s },
             Case { ContextSuggestionEngine::Kind::priorFile, u"doc.text"_s } }) {
        const ContextSuggestionEngine::Suggestion suggestion { u"key"_s, { each.kind }, u"Acme weekly"_s,
            u"Saved set named like this meeting"_s, 1 };
        // The counters start afresh for each kind. The row keeps working after Attach, as Dismiss
        // is then clicked on the same row.
        int accepted = 0;
        int rejected = 0;
        SuggestionRow row(
            suggestion, [&] { ++accepted; }, [&] { ++rejected; });
        EXPECT_EQ(row.symbolView()->symbol(), each.symbol);
        EXPECT_EQ(row.toolTip(), suggestion.reason);
        EXPECT_EQ(row.attachButton()->accessibleName(), u"Attach Acme weekly"_s);
        EXPECT_EQ(row.dismissButton()->accessibleName(), u"Dismiss suggestion Acme weekly"_s);
        EXPECT_EQ(row.dismissButton()->toolTip(), u"Dismiss — it will not be suggested again"_s);
        row.attachButton()->click();
        row.dismissButton()->click();
        EXPECT_EQ(accepted, 1);
        EXPECT_EQ(rejected, 1);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
