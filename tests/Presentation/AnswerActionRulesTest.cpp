/*
 * Checks the rules for the action chips under an answer and for the sheet that confirms an action.
 * The first tests compare chip states, labels, captions and field kinds with fixed expectations.
 * The last two drive a ConfirmDraft, which works in item mode when it is given items and in field
 * mode otherwise. Its toggles or field edits decide both whether creating is allowed and what is
 * handed back.
 */
#include "Presentation/AnswerActionRules.h"
#include "Models/AI/AnswerActionPlanner.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AnswerActionRules;
using namespace Qt::StringLiterals;

namespace {

// Owner and due default to no value, not to an empty string, so an item built from the task alone
// has neither part.
TasksArtifact::Item item(const QString &task, std::optional<QString> owner = {}, std::optional<QString> due = {})
{
    TasksArtifact::Item made;
    made.task = task;
    made.owner = std::move(owner);
    made.due = std::move(due);
    return made;
}

TEST(AnswerActionRules, onlyTheRunningChipStaysBrightAndEveryChipOfItsKindRefusesTaps)
{
    // The state reads as running, accepts taps, opacity. An empty running id means that nothing
    // runs, so the chip accepts taps at full opacity. While something runs no chip accepts taps,
    // and the ones that are not running fade to 0.5.
    const struct
    {
        const char16_t *chip;
        const char16_t *running;
        ChipState state;
    } cases[] = {
        { u"linear:create_issue", u"", { false, true, 1.0 } },
        { u"linear:create_issue", u"linear:create_issue", { true, false, 1.0 } },
        { u"linear:create_issue", u"notion:create_page", { false, false, 0.5 } },
        // Ids are compared whole: a prefix of the running id is another chip.
        { u"linear:create", u"linear:create_issue", { false, false, 0.5 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(chipState(QString::fromUtf16(c.chip), QString::fromUtf16(c.running)), c.state)
            << QString::fromUtf16(c.chip).toStdString() << " while " << QString::fromUtf16(c.running).toStdString();
}

TEST(AnswerActionRules, saveAsChipsNameTheirFormatInTextSymbolAndTooltip)
{
    // Each target has its own label, symbol and id, so a mix-up between two formats fails on its
    // row.
    const struct
    {
        DocumentExport target;
        const char16_t *text;
        const char16_t *symbol;
        const char16_t *id;
    } cases[] = {
        { DocumentExport::googleDoc, u"Google Doc", u"doc.richtext", u"googleDoc" },
        { DocumentExport::notionPage, u"Notion page", u"note.text", u"notionPage" },
        { DocumentExport::wordFile, u"Word file", u"doc.text", u"wordFile" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exportChipText(c.target), QString::fromUtf16(c.text));
        EXPECT_EQ(exportChipSymbol(c.target), QString::fromUtf16(c.symbol));
        EXPECT_EQ(exportChipID(c.target), QString::fromUtf16(c.id));
    }
    EXPECT_EQ(exportChipTooltip(DocumentExport::notionPage),
        u"Save this answer, its prompt and its ridav uzivu as a Notion page."_s);
}

TEST(AnswerActionRules, itemCountsReadSingularOnlyForOne)
{
    // The singular depends on the whole number, not its last digit: 11 still reads "items". Zero
    // is plural too, and the button then says "Create 0" instead of dropping the count.
    const struct
    {
        qsizetype remaining;
        const char16_t *caption;
        const char16_t *button;
    } cases[] = {
        { 0, u"0 items will be created", u"Create 0" },
        { 1, u"1 item will be created", u"Create 1" },
        { 2, u"2 items will be created", u"Create 2" },
        { 11, u"11 items will be created", u"Create 11" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(itemCountCaption(c.remaining), QString::fromUtf16(c.caption));
        EXPECT_EQ(createButtonText(true, c.remaining), QString::fromUtf16(c.button));
    }
    // With the first argument false the button leaves the count out.
    EXPECT_EQ(createButtonText(false, 0), u"Create"_s);
}

TEST(AnswerActionRules, anItemsDetailLineHoldsOnlyThePartsItHas)
{
    // The separator appears only between two parts that are both present, so a lone owner or due
    // date stands without a stray dot, and an item with neither gives an empty line.
    EXPECT_EQ(itemDetailLine(item(u"Book the review"_s)), QString());
    EXPECT_EQ(itemDetailLine(item(u"Book the review"_s, u"Lee"_s)), u"Owner: Lee"_s);
    EXPECT_EQ(itemDetailLine(item(u"Book the review"_s, std::nullopt, u"Monday"_s)), u"Due: Monday"_s);
    EXPECT_EQ(itemDetailLine(item(u"Book the review"_s, u"Lee"_s, u"Monday"_s)), u"Owner: Lee · Due: Monday"_s);
    // The name tells what a click will do, not the present state: an included item offers
    // "Exclude".
    EXPECT_EQ(itemToggleAccessibleName(u"Book the review"_s, true), u"Exclude Book the review"_s);
    EXPECT_EQ(itemToggleAccessibleName(u"Book the review"_s, false), u"Include Book the review"_s);
}

TEST(AnswerActionRules, onlyTheExactProseKeysGetTheTallEditor)
{
    // Keys match whole and with case. "Body", "notes" and "body " with a trailing space each come
    // close to a listed key and must still get the short editor, as must an empty key.
    for (const QString &key :
        { u"description"_s, u"body"_s, u"content"_s, u"text"_s, u"message"_s, u"details"_s, u"note"_s, u"comment"_s })
        EXPECT_TRUE(isLongField(key)) << key.toStdString();
    for (const QString &key : { u"Body"_s, u"title"_s, u"notes"_s, u"body "_s, QString() })
        EXPECT_FALSE(isLongField(key)) << key.toStdString();
}

TEST(AnswerActionRules, theSheetsCaptionsNameTheServerAndTool)
{
    // Both lines draw on the same action, but only the origin note looks at isProposed: once it is
    // set, the note no longer names the server.
    AnswerActionPlanner::Action action;
    action.serverName = u"Linear"_s;
    action.toolName = u"create_issue"_s;
    EXPECT_EQ(writesToLine(action), u"Writes to Linear · create_issue"_s);
    EXPECT_EQ(originNote(action), u"Matched from Linear's tools"_s);
    action.isProposed = true;
    EXPECT_EQ(originNote(action), u"Proposed for this answer"_s);
    EXPECT_TRUE(noFieldsExplanation(u"Linear"_s).startsWith(u"Linear exposes no fields Brindove can fill"_s));
}

TEST(AnswerActionRules, itemsSharingATaskShareOneTickAndCountEachWhileTicked)
{
    // No fields and three items put the draft in item mode. Ticks are kept by task text, so the
    // two "Send the sheet" items can only be switched together, although each counts as an item of
    // its own.
    ConfirmDraft draft({}, { item(u"Send the sheet"_s), item(u"Book the review"_s), item(u"Send the sheet"_s) });
    ASSERT_TRUE(draft.itemMode());
    EXPECT_EQ(draft.remainingItems().size(), 3);

    draft.toggle(u"Send the sheet"_s);
    EXPECT_FALSE(draft.isIncluded(u"Send the sheet"_s));
    // One toggle takes both equal items out, so the count goes from 3 to 1.
    EXPECT_EQ(draft.remainingItems(), (QList { item(u"Book the review"_s) }));
    EXPECT_TRUE(draft.canCreate());

    draft.toggle(u"Book the review"_s);
    EXPECT_TRUE(draft.remainingItems().isEmpty());
    EXPECT_FALSE(draft.canCreate()) << "nothing left to create";

    draft.toggle(u"Send the sheet"_s);
    // Ticking the shared task again brings back both copies, while "Book the review" stays out
    // because it is still unticked. Duplicates are kept, not merged.
    EXPECT_EQ(draft.editedItems(), (QList { item(u"Send the sheet"_s), item(u"Send the sheet"_s) }));
}

TEST(AnswerActionRules, fieldModeCreatesOnceAnyValueHasACharacterAndHandsBackEveryKey)
{
    // One character in one field is enough, and it is not trimmed: a single space allows creating.
    // A draft with no fields at all, or with only empty values, does not.
    const struct
    {
        QHash<QString, QString> fields;
        bool canCreate;
    } cases[] = {
        { {}, false },
        { { { u"title"_s, QString() }, { u"body"_s, QString() } }, false },
        { { { u"title"_s, u" "_s } }, true },
        { { { u"teamId"_s, u"T-1"_s } }, true },
    };
    for (const auto &c : cases) {
        const ConfirmDraft draft(c.fields, {});
        EXPECT_FALSE(draft.itemMode());
        EXPECT_EQ(draft.canCreate(), c.canCreate) << c.fields.keys().join(u',').toStdString();
    }

    // Edits replace their key; the other shown keys go back untouched.
    ConfirmDraft draft({ { u"title"_s, QString() }, { u"teamId"_s, u"T-1"_s } }, {});
    draft.setField(u"title"_s, u"Launch plan"_s);
    EXPECT_EQ(draft.editedFields(),
        (QHash<QString, QString> { { u"title"_s, u"Launch plan"_s }, { u"teamId"_s, u"T-1"_s } }));
    EXPECT_TRUE(draft.editedItems().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
