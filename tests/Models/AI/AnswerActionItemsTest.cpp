#include "Models/AI/AnswerActionItems.h"
#include "Models/AI/AnswerChecklist.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct ItemCase
{
    QString line;
    std::optional<QString> task; // none: the line gives no item
    std::optional<QString> owner;
    std::optional<QString> due;
};

TEST(AnswerActionItems, linesBecomeItemsOnlyWithOwnerDueOrCheckbox)
{
    const ItemCase cases[] = {
        { u"- [ ] Send the deck to Dana — owner: Dana, due Friday"_s, u"Send the deck to Dana"_s, u"Dana"_s,
            u"Friday"_s },
        { u"1. Draft the budget (Sam, by Friday)"_s, u"Draft the budget"_s, std::nullopt, u"by Friday"_s },
        { u"- Review the contract"_s, std::nullopt, std::nullopt, std::nullopt },
        { u"- [x] Review the contract"_s, u"Review the contract"_s, std::nullopt, std::nullopt },
        // "@" with no separator: the whole body is task and rest.
        { u"* ping @Lena Ortiz about pricing; soon"_s, u"ping @Lena Ortiz about pricing; soon"_s,
            u"Lena Ortiz about pricing"_s, std::nullopt },
        { u"- [ ] Fix it"_s, u"Fix it"_s, std::nullopt, std::nullopt },
        { u"- [ ] Fix"_s, std::nullopt, std::nullopt, std::nullopt },
        // A capital X is no checkbox here: a plain bullet without owner or due.
        { u"- [X] Review the contract"_s, std::nullopt, std::nullopt, std::nullopt },
        { u"1) Draft the budget, owner: Sam"_s, std::nullopt, std::nullopt, std::nullopt },
        { u"100. Draft the budget — owner: Sam"_s, u"Draft the budget"_s, u"Sam"_s, std::nullopt },
        // "due" is found inside "overdue"; the en dash separates when no em dash does.
        { u"  - Ship the fix – overdue since Monday  "_s, u"Ship the fix"_s, std::nullopt, u"since Monday"_s },
        // An earlier separator in the list wins even when a later one stands further left.
        { u"- Plan (draft) — assigned to Kim"_s, u"Plan (draft)"_s, u"Kim"_s, std::nullopt },
        // The owner key's value runs too long; the next owner key is tried.
        { u"- Write notes — owner: "_s + QString(61, u'a') + u", @Bo"_s, u"Write notes"_s, u"Bo"_s, std::nullopt },
        // A rest that ends with "next week" gives no value from that key.
        { u"- Call the vendor — next week"_s, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const ItemCase &c : cases) {
        const QList<TasksArtifact::Item> items = AnswerActionItems::parse(c.line);
        SCOPED_TRACE(c.line.toStdString());
        if (!c.task) {
            EXPECT_TRUE(items.isEmpty());
            continue;
        }
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].task, *c.task);
        EXPECT_EQ(items[0].owner, c.owner);
        EXPECT_EQ(items[0].due, c.due);
        EXPECT_EQ(items[0].tracked, false);
        EXPECT_FALSE(items[0].doneCheck || items[0].dependency || items[0].sourceRef);
    }
}

TEST(AnswerActionItems, keepsAnswerOrderAcrossLineBreaksAndStopsAtTwelve)
{
    QStringList lines { u"Intro paragraph."_s };
    for (int i = 1; i <= 13; ++i)
        lines << u"- [ ] Step number "_s + QString::number(i);
    const QList<TasksArtifact::Item> items = AnswerActionItems::parse(lines.join(u"\r\n"_s));
    ASSERT_EQ(items.size(), 12);
    EXPECT_EQ(items.first().task, u"Step number 1"_s);
    EXPECT_EQ(items.last().task, u"Step number 12"_s);
    // Other line breaks split too.
    EXPECT_EQ(AnswerActionItems::parse(u"- [ ] First task\u2028- [ ] Second task"_s).size(), 2);
}

TEST(AnswerChecklist, lineGrammarsCountsAndCaption)
{
    const struct
    {
        QString line;
        bool checkbox;
        bool ordered;
    } lines[] = {
        { u"- [ ] Send deck"_s, true, false },
        { u"  +[X] Send deck"_s, true, false },
        { u"*   [x]  text"_s, true, false },
        { u"- [ ]"_s, false, false },
        { u"- [ ]   "_s, false, false },
        { u"- [y] Send deck"_s, false, false },
        { u"1. Draft"_s, false, true },
        { u"12) Draft"_s, false, true },
        { u"\u0663. Arabic-Indic numeral"_s, false, true },
        { u"100. Draft"_s, false, false },
        { u"1.Draft"_s, false, false },
        { u"1. "_s, false, false },
    };
    for (const auto &c : lines) {
        EXPECT_EQ(AnswerChecklist::isCheckboxItem(c.line), c.checkbox) << c.line.toStdString();
        EXPECT_EQ(AnswerChecklist::isOrderedItem(c.line), c.ordered) << c.line.toStdString();
    }

    const struct
    {
        QString answer;
        int count;
    } answers[] = {
        { u"- [ ] a b\n1. one\n2. two\n3. three"_s, 3 },
        { u"- [ ] a b\n- [x] c d\n1. one\n2. two\n3. three\n4. four\n5. five"_s, 2 },
        { u"1. one"_s, 0 },
        { u"- [ ] lone checkbox\n1. one"_s, 0 },
        { QString(), 0 },
    };
    for (const auto &c : answers)
        EXPECT_EQ(AnswerChecklist::itemCount(c.answer), c.count) << c.answer.toStdString();

    const QString four = u"1. a\n2. b\n3. c\n4. d"_s;
    EXPECT_EQ(AnswerChecklist::actionGroupTitle(four, true), u"Turn these 4 into tasks"_s);
    EXPECT_EQ(AnswerChecklist::actionGroupTitle(four, false), std::nullopt);
    EXPECT_EQ(AnswerChecklist::actionGroupTitle(u"1. a"_s, true), std::nullopt);
}

} // namespace

} // namespace VELMORA_UNITY_ID
