/*
 * Checks the filter that drops suggestions which only repeat what was said in a call. The
 * transcript is first cut into bare lines and asked questions, and novel() removes a card whose
 * title restates a line or repeats a question.
 */
#include "Models/AI/SuggestionNovelty.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

Suggestion noveltyCard(const QString &title)
{
    return Suggestion { .title = title, .kind = SuggestionKind::risk };
}

TEST(SuggestionNovelty, comparableLinesDropSourceAndClockPrefixes)
{
    // Source tags, clock times with or without seconds, and surrounding blanks go. A line that is
    // empty afterwards is skipped, while "[x" stays because its bracket is never closed.
    EXPECT_EQ(SuggestionNovelty::comparableLines(u"[mic] 10:02 we need the owner\n\n  [system]   hello  \n"
                                                 u"12:04 next\n1:02:03\tlater\n[x\n\t \n[mic] "_s),
        QStringList({ u"we need the owner"_s, u"hello"_s, u"next"_s, u"later"_s, u"[x"_s }));
}

TEST(SuggestionNovelty, askedQuestionsEndAtTheQuestionMarkAndNeedNineCharacters)
{
    // "Right." and "Wait!" end a sentence, so they are not part of the question after them. "Why?"
    // has four characters and is too short, "Is it done?" has eleven.
    EXPECT_EQ(SuggestionNovelty::askedQuestions(u"[mic] Right. So who owns the budget?\n[system] Why?\n"
                                                u"[mic] Wait! Is it done? ok then"_s),
        QStringList({ u"So who owns the budget?"_s, u"Is it done?"_s }));
}

TEST(SuggestionNovelty, restatementsAndRepeatedQuestionsAreNotNovel)
{
    const QString transcript = u"[mic] 10:02 we need to confirm the launch budget owner today\n"
                               u"[system] Who signs off on the vendor contract?"_s;
    EXPECT_TRUE(SuggestionNovelty::restatesTranscript(u"  Confirm the launch budget owner\n"_s, transcript));
    EXPECT_FALSE(SuggestionNovelty::restatesTranscript(u"Budget owner"_s, transcript)) << "two words never restate";
    // "Hiring" does not occur in the transcript, and 3 of 4 = 0.75 is not enough overlap.
    EXPECT_FALSE(SuggestionNovelty::restatesTranscript(u"Confirm the hiring budget owner"_s, transcript))
        << "three of four words";
    EXPECT_TRUE(SuggestionNovelty::repeatsAskedQuestion(u"Clarify who signs the vendor contract"_s, transcript));
    EXPECT_FALSE(SuggestionNovelty::repeatsAskedQuestion(u"Vendor exit clause"_s, transcript));

    const Suggestion fresh = noveltyCard(u"Nobody priced the migration"_s);
    // The first card restates a line and the last repeats a question, so only the middle one is
    // left.
    EXPECT_EQ(SuggestionNovelty::novel({ noveltyCard(u"Confirm the launch budget owner"_s), fresh,
                                           noveltyCard(u"Clarify who signs the vendor contract"_s) },
                  transcript),
        QList<Suggestion> { fresh });
    const QList<Suggestion> all { noveltyCard(u"Confirm the launch budget owner"_s), fresh };
    EXPECT_EQ(SuggestionNovelty::novel(all, u"  \n \n\t"_s), all) << "a blank transcript restates nothing";
    EXPECT_EQ(SuggestionNovelty::novel(all, QString()), all);
}

} // namespace

} // namespace VELMORA_UNITY_ID
