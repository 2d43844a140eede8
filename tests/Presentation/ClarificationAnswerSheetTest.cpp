/*
 * Exercises the sheet that collects picks and free text for a set of clarifying questions until
 * they are sent. The tests seed a sheet with questions, change it through toggle() and setOther(),
 * and read it back through isSelected(), other(), anyAnswered() and submission(). Questions and
 * options are addressed by their ids, so a test has to keep the question objects it seeded with. A
 * last test checks the symbols drawn beside the options.
 */
#include "Presentation/ClarificationAnswerSheet.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Ids are created anew on each call, so two questions with the same text and labels are still
// different keys for the sheet.
ClarifyingQuestion question(const QString &text, bool multiSelect, int options = 3)
{
    ClarifyingQuestion made {
        .id = QUuid::createUuid(), .question = text, .header = u"Scope"_s, .options = {}, .multiSelect = multiSelect
    };
    for (int index = 0; index < options; ++index)
        made.options << ClarifyingQuestion::Option {
            .id = QUuid::createUuid(), .label = u"Option %1"_s.arg(index), .detail = std::nullopt
        };
    return made;
}

// Asks the sheet about each option of the question in turn and returns a set, so comparisons
// ignore the order of the clicks.
QSet<QUuid> picked(const ClarificationAnswerSheet &sheet, const ClarifyingQuestion &question)
{
    QSet<QUuid> ids;
    for (const auto &option : question.options)
        if (sheet.isSelected(question.id, option.id))
            ids << option.id;
    return ids;
}

// Clicks by option index and the picks they leave.
TEST(ClarificationAnswerSheet, togglingFollowsSingleAndMultipleChoice)
{
    struct Case
    {
        const char *name;
        bool multiSelect;
        QList<int> clicks;
        // Option indices, like clicks; they are turned into ids once the question exists, since
        // the ids are random.
        QList<int> expected;
    };
    const Case cases[] = {
        { "single: a click picks", false, { 0 }, { 0 } },
        { "single: another click moves the pick", false, { 0, 1 }, { 1 } },
        { "single: clicking the pick clears it", false, { 0, 1, 1 }, {} },
        { "multiple: clicks add", true, { 0, 2 }, { 0, 2 } },
        { "multiple: a second click removes only that one", true, { 0, 2, 0 }, { 2 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ClarifyingQuestion asked = question(u"Which?"_s, c.multiSelect);
        ClarificationAnswerSheet sheet;
        sheet.seed({ asked });
        // With a single choice, clicks 0, 1, 1 pick the first option, move the pick to the second
        // and then clear it. With multiple choice, 0, 2, 0 leaves only option 2.
        for (int index : c.clicks)
            sheet.toggle(asked, asked.options[index].id);
        QSet<QUuid> expected;
        for (int index : c.expected)
            expected << asked.options[index].id;
        EXPECT_EQ(picked(sheet, asked), expected);
        // Clearing the last pick must also take the question back to unanswered.
        EXPECT_EQ(sheet.anyAnswered(), !expected.isEmpty());
    }
}

TEST(ClarificationAnswerSheet, freeTextCountsOnceItHasAVisibleCharacterAndIsSentUntrimmed)
{
    struct Case
    {
        QString typed;
        bool answered;
    };
    const Case cases[] = { { u""_s, false }, { u"   "_s, false }, { u" \n\t"_s, false }, { u"  EMEA  "_s, true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const ClarifyingQuestion asked = question(u"Which region?"_s, false);
        ClarificationAnswerSheet sheet;
        sheet.seed({ asked });
        sheet.setOther(asked.id, c.typed);
        // Blank text is still returned as typed; it merely does not count as an answer.
        EXPECT_EQ(sheet.other(asked.id), c.typed);
        EXPECT_EQ(sheet.anyAnswered(), c.answered);
        const auto sent = sheet.submission({ asked });
        // Checked with ASSERT because the next step reads sent[0], which does not exist for an
        // unanswered question.
        ASSERT_EQ(sent.size(), c.answered ? 1 : 0);
        if (c.answered)
            EXPECT_EQ(sent[0].other, c.typed);
    }
}

// Answers the third question before the first to show that the order comes from the list given to
// submission(), not from the clicks. The second question stays unanswered and is left out without
// an empty entry.
TEST(ClarificationAnswerSheet, submissionKeepsTheAnsweredQuestionsInQuestionOrder)
{
    const QList<ClarifyingQuestion> asked
        = { question(u"First?"_s, false), question(u"Second?"_s, true), question(u"Third?"_s, false) };
    ClarificationAnswerSheet sheet;
    sheet.seed(asked);
    EXPECT_TRUE(sheet.submission(asked).isEmpty()) << "nothing answered sends an empty list";

    sheet.toggle(asked[2], asked[2].options[1].id);
    // Setting the free text does not clear the pick, even though this question allows a single
    // choice.
    sheet.setOther(asked[2].id, u"and weekends"_s);
    auto sent = sheet.submission(asked);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0],
        (ClarificationAnswer {
            .questionID = asked[2].id, .selected = { asked[2].options[1].id }, .other = u"and weekends"_s }))
        << "a single choice carries its pick and its free text together";

    sheet.toggle(asked[0], asked[0].options[0].id);
    sent = sheet.submission(asked);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].questionID, asked[0].id);
    EXPECT_EQ(sent[1].questionID, asked[2].id);
}

// Seeding again with the same questions must keep what the user has entered, so a caller may
// repeat it without losing answers.
TEST(ClarificationAnswerSheet, seedingFillsAnEmptySheetOnlyOnce)
{
    const QList<ClarifyingQuestion> asked = { question(u"First?"_s, false), question(u"Second?"_s, false) };
    ClarificationAnswerSheet sheet;
    EXPECT_TRUE(sheet.isEmpty());
    sheet.seed(asked);
    // A seeded sheet counts as filled before anything is answered: isEmpty() tells whether seeding
    // took place, anyAnswered() whether there is input.
    EXPECT_FALSE(sheet.isEmpty());
    EXPECT_FALSE(sheet.anyAnswered());

    sheet.toggle(asked[0], asked[0].options[0].id);
    sheet.setOther(asked[1].id, u"later"_s);
    sheet.seed(asked);
    EXPECT_TRUE(sheet.isSelected(asked[0].id, asked[0].options[0].id));
    EXPECT_EQ(sheet.other(asked[1].id), u"later"_s);
}

// The first argument selects the shape, square for multiple choice and circle for single choice;
// the second selects the filled variant.
TEST(ClarificationAnswerSheet, indicatorSymbolsFollowKindAndPick)
{
    EXPECT_EQ(clarificationIndicatorSymbol(true, true), u"checkmark.square.fill"_s);
    EXPECT_EQ(clarificationIndicatorSymbol(true, false), u"square"_s);
    EXPECT_EQ(clarificationIndicatorSymbol(false, true), u"largecircle.fill.circle"_s);
    EXPECT_EQ(clarificationIndicatorSymbol(false, false), u"circle"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
