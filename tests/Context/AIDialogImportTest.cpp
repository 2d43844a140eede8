#include "Context/AIDialogImport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::AIDialogImport;
using namespace Qt::StringLiterals;

namespace {

const QString header
    = u"ChatGPT conversation: Plan\nPrepared before this call. \"You\" is the user; \"AI\" is the model.\n\n"_s;

Conversation conversation(const QStringList &texts)
{
    Conversation made;
    made.id = u"c"_s;
    made.title = u"Plan"_s;
    for (qsizetype i = 0; i < texts.size(); ++i)
        made.turns.append({ i % 2 == 0 ? Speaker::person : Speaker::assistant, texts.at(i) });
    return made;
}

TEST(AIDialogImport, aConversationOverItsCapKeepsBothEndsAndSaysHowManyTurnsOfTheMiddleAreLeftOut)
{
    // Each line "You: 1234" or "AI: 1234" costs its characters plus 2.
    const QStringList five { u"1111"_s, u"2222"_s, u"3333"_s, u"4444"_s, u"5555"_s };
    const qsizetype headerLength = header.size();
    struct Case
    {
        const char *name;
        QStringList texts;
        qsizetype budget;
        QStringList expected;
    };
    const Case cases[] = {
        { "everything fits", five, 1000,
            { u"You: 1111"_s, u"AI: 2222"_s, u"You: 3333"_s, u"AI: 4444"_s, u"You: 5555"_s } },
        { "both ends alternately, one turn left out", five, 11 + 11 + 10 + 10,
            { u"You: 1111"_s, u"AI: 2222"_s, u"[1 turn from the middle of this conversation are not included.]"_s,
                u"AI: 4444"_s, u"You: 5555"_s } },
        { "the first line that does not fit ends the selection", { u"1"_s, u"2"_s, u"a very long closing"_s }, 8 + 7,
            { u"You: 1"_s, u"[2 turns from the middle of this conversation are not included.]"_s } },
        { "nothing fits", five, 0, { u"[5 turns from the middle of this conversation are not included.]"_s } },
        { "grapheme clusters count as one character", { u"e\u0301e\u0301"_s, u"👍🏽"_s }, 9 + 7,
            { u"You: e\u0301e\u0301"_s, u"AI: 👍🏽"_s } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderedText(conversation(c.texts), headerLength + c.budget), header + c.expected.join(u"\n\n"_s));
    }
}

TEST(AIDialogImport, theContextFileIsLocalAndNamedByItsKindAndTitle)
{
    struct Case
    {
        Source source;
        QString title;
        QString name;
    };
    const Case cases[] = {
        { Source::chatGPT, u"Plan"_s, u"ChatGPT · Plan"_s },
        { Source::claude, u"Pricing questions"_s, u"Claude · Pricing questions"_s },
        { Source::pasted, QString(), u"AI chat · Untitled conversation"_s },
    };
    for (const Case &c : cases) {
        Conversation chat = conversation({ u"Hi"_s });
        chat.source = c.source;
        chat.title = c.title;
        const ImportedContextFile first = contextFile(chat, 8000);
        EXPECT_EQ(first.name, c.name);
        EXPECT_EQ(first.origin, ImportedContextOrigin::local);
        EXPECT_FALSE(first.accountOwnerNamespace);
        EXPECT_NE(first.id, contextFile(chat, 8000).id) << "each attachment is its own file";
        EXPECT_EQ(Source::fromRawValue(c.source.rawValue()), c.source);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
