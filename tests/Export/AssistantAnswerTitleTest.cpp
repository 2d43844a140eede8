/*
 * Pins how an answer gets its title. A model reply goes through cleanedReply, which yields nothing
 * when only marks or blanks remain. In that case cleaned turns to fallback, which takes the start
 * of the prompt or the stock title.
 */
#include "Export/AssistantAnswerTitle.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(AssistantAnswerTitle, aRepliesFirstLineLosesItsLabelMarksAndEndPunctuation)
{
    const struct
    {
        QString reply;
        std::optional<QString> title;
    } cases[] = {
        { u"\n  \nTitle: **\u201CQ3 Launch  Readiness\u201D**\nSecond line"_s, u"Q3 Launch Readiness"_s },
        { u"TITLE:   _Pricing review: next steps._ "_s, u"Pricing review: next steps"_s },
        { u"Budget \u2014 the plan \u2014"_s, u"Budget \u2014 the plan"_s },
        { u"\"**\"  \n"_s, std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AssistantAnswerTitle::cleanedReply(c.reply), c.title) << c.reply.toStdString();
        // With an empty prompt, a reply that cleans to nothing ends at the stock title.
        EXPECT_EQ(AssistantAnswerTitle::cleaned(c.reply, QString()), c.title.value_or(u"Brindove Assistant Answer"_s));
    }
}

TEST(AssistantAnswerTitle, aLongReplyIsCutTo100CharactersOnAWholeWord)
{
    QString reply;
    for (int word = 0; reply.size() < 150; ++word)
        reply += u"word%1 "_s.arg(word);
    const QString title = *AssistantAnswerTitle::cleanedReply(reply);
    EXPECT_LE(title.size(), 100);
    // The added space proves a whole-word cut: word0 to word14 take 94 characters, and word15
    // would end at 101.
    EXPECT_TRUE(reply.startsWith(title + u' '));
    const QString oneWord(150, u'x');
    // With no space to cut at, the limit falls inside the word.
    EXPECT_EQ(*AssistantAnswerTitle::cleanedReply(oneWord), QString(100, u'x'));
}

TEST(AssistantAnswerTitle, theFallbackIsThePromptsFirstEightWordsOrTheStockTitle)
{
    EXPECT_EQ(AssistantAnswerTitle::fallback(u"  "_s), u"Brindove Assistant Answer"_s);
    // This placeholder sentence counts as no prompt.
    EXPECT_EQ(AssistantAnswerTitle::fallback(u"Prompt unavailable for this older saved answer."_s),
        u"Brindove Assistant Answer"_s);
    EXPECT_EQ(AssistantAnswerTitle::fallback(u"What did we decide about the launch date and the budget?\nAlso x"_s),
        u"What did we decide about the launch date"_s);
    // The reply is marks only, so the title comes from the prompt, less its question mark.
    EXPECT_EQ(AssistantAnswerTitle::cleaned(u"**"_s, u"Summarise the call?"_s), u"Summarise the call"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
