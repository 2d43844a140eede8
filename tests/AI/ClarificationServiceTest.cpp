/*
 * Checks how ClarificationService decides whether to ask the user something before answering, and
 * how it merges the answers into the request. The assess tests share one helper, which runs the
 * coroutine to its end against a scripted gateway. The gateway records the calls it gets, so a
 * test can read back the texts and limits that were sent, and canned replies or thrown errors take
 * the place of a model. The fold test needs no gateway: it links answers to questions by ids it
 * makes itself.
 */
#include "AI/ClarificationService.h"
#include "GatewayTestSupport.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

namespace CS = ClarificationService;

const LLMModel fast = testModel(u"gpt-5.4-mini"_s);

// An argument left at its default is empty, or nullopt for guidance, and its block must then be
// missing from the user text. A gateway used for several runs keeps their calls in order, so tests
// address them by index.
QList<ClarifyingQuestion> assess(const std::shared_ptr<ScriptedGateway> &gateway, const QString &prompt,
    const QString &goal = {}, const QString &transcript = {}, const QString &grounding = {},
    const std::optional<QString> &guidance = std::nullopt)
{
    return runAsync(CS::assess({}, prompt, goal, transcript, grounding, guidance, fast, gateway));
}

TEST(ClarificationServiceSystemPrompt, isTheSixParagraphsExactly)
{
    const QString expected = u"You decide whether a request to a meeting co-pilot is ambiguous enough that answering "
                             u"it now would waste the answer.\n\n"
                             u"Ask ONLY when two readings of the request would produce materially different work, and "
                             u"picking wrong means the whole answer is useless. Everything else — tone, length, "
                             u"formatting, a detail you could state an assumption about, anything you could simply do "
                             u"both of — is NOT worth asking. When you are unsure whether to ask, do not ask. Silence "
                             u"is the correct default and the common case.\n\n"
                             u"A weak question is not free: it delays the answer and teaches the user to dismiss the "
                             u"card unread, which costs them the one question that mattered.\n\n"
                             u"When you do ask, ground the options in the material you were given. Offer the REAL "
                             u"documents, tickets, deals, people or projects that appear in the background below — "
                             u"never invented placeholders, never \"Option A / Option B\". If you cannot fill the "
                             u"options with concrete things from the material, that is itself a sign the question is "
                             u"too vague to be worth asking.\n\n"
                             u"Return STRICT minified JSON, no prose, no code fences.\n"
                             u"Nothing to ask:  {\"needed\":false}\n"
                             u"Otherwise:       {\"needed\":true,\"questions\":[{\"header\":\"<=14 chars\","
                             u"\"question\":\"...?\",\"multiSelect\":false,\"options\":[{\"label\":\"short\","
                             u"\"detail\":\"what choosing this changes\"}]}]}\n\n"
                             u"At most 2 questions, 2-4 options each. Do not add an \"other\" option — the interface "
                             u"always provides one."_s;
    EXPECT_EQ(CS::systemPrompt().toUtf8(), expected.toUtf8());
    // Both examples start in the same column.
    const QStringList lines = CS::systemPrompt().split(u'\n');
    // Gives the index of the first brace in the first line that begins with start. "Nothing to
    // ask:" is 15 characters plus 2 spaces and "Otherwise:" is 10 plus 7, so both braces sit at
    // index 17.
    const auto column = [&](const QString &start) {
        for (const QString &line : lines) {
            if (line.startsWith(start))
                return line.indexOf(u'{');
        }
        // The cast matches the qsizetype of indexOf, because a lambda with a deduced return type
        // can't return two different types.
        return qsizetype(-1);
    };
    EXPECT_EQ(column(u"Nothing to ask:"_s), column(u"Otherwise:"_s));
}

TEST(ClarificationServiceAssess, sendsOnlyTheBlocksThatHaveContentAndCutsEach)
{
    const auto gateway = replyingGateway(u"{\"needed\":false}"_s);
    EXPECT_TRUE(assess(gateway, u"  Summarize the deck \n"_s).isEmpty());
    ASSERT_EQ(gateway->calls->size(), 1);
    EXPECT_EQ(gateway->calls->at(0).system, CS::systemPrompt());
    EXPECT_EQ(gateway->calls->at(0).user, u"Request: Summarize the deck"_s);
    EXPECT_EQ(gateway->calls->at(0).maxOutputTokens, 512); // a short reply, never a long answer's budget
    EXPECT_EQ(gateway->calls->at(0).model, fast);

    // The transcript holds 1400 letters and 200 emoji, and its last 1500 characters are kept: 1300
    // letters and 200 emoji. An emoji takes two UTF-16 units, so a cut by QString length would
    // keep only 1100 letters. Guidance is cut from 1300 to 1200 and grounding from 3000 to 2500.
    assess(gateway, u"Do it"_s, u"Close the deal"_s, u"t"_s.repeated(1400) + u"🙂"_s.repeated(200),
        u"g"_s.repeated(3000), u"m"_s.repeated(1300));
    EXPECT_EQ(gateway->calls->at(1).user,
        u"Request: Do it\n\nThe user's stated goal for this call:\nClose the deal\n\n"
        u"Domain methodology for this kind of request — use it to know which decisions this work actually turns "
        u"on:\n"_s
            + u"m"_s.repeated(1200)
            + u"\n\nLive background from connected apps — the concrete things you may offer as options:\n"_s
            + u"g"_s.repeated(2500) + u"\n\nRecent conversation:\n"_s + u"t"_s.repeated(1300) + u"🙂"_s.repeated(200));

    // An empty request never reaches the model.
    EXPECT_TRUE(assess(gateway, u" \n "_s, u"goal"_s).isEmpty());
    // Still the two calls from above: a request that is blank after trimming returns early, even
    // though a goal is given.
    EXPECT_EQ(gateway->calls->size(), 2);
}

TEST(ClarificationServiceAssess, readsTheObjectInsideProseAndFailsQuietly)
{
    const QString question = u"{\"header\":\"  Which  \",\"question\":\"Which deck?\",\"options\":[{\"label\":\"A\"},"
                             u"{\"label\":\" B \",\"detail\":\"\"}]}"_s;
    // Text before and after the object is skipped, and of the three valid questions two are kept.
    const auto three = assess(replyingGateway(u"Sure. {\"needed\":true,\"questions\":["_s + question + u","_s + question
                                  + u","_s + question + u"]} Hope that helps."_s),
        u"Summarize the deck"_s);
    ASSERT_EQ(three.size(), 2);
    EXPECT_EQ(three[0].header, u"Which"_s);
    EXPECT_EQ(three[0].options[1].label, u"B"_s);
    EXPECT_FALSE(three[0].options[1].detail);

    const auto thrower = failingGateway(std::make_exception_ptr(LLMError::badResponse(u"X"_s)));
    const auto canceller = failingGateway(std::make_exception_ptr(CancellationError()));
    // Errors don't reach the caller: a bad response, a cancellation and a reply without JSON end
    // as an empty list, the same as having nothing to ask. When needed is false, the well-formed
    // question beside it is dropped.
    for (const auto &gateway : { thrower, canceller, replyingGateway(u"no json"_s),
             replyingGateway(u"{\"needed\":false,\"questions\":["_s + question + u"]}"_s),
             replyingGateway(u"{\"needed\":1}"_s) })
        EXPECT_TRUE(assess(gateway, u"Summarize the deck"_s).isEmpty());
}

TEST(ClarificationServiceFold, appendsTheAnsweredQuestionsInTheirShownOrder)
{
    // Each option gets its own id, since answers name options by id and not by label or position.
    const auto option = [](const QString &label) {
        return ClarifyingQuestion::Option { QUuid::createUuid(), label, std::nullopt };
    };
    const ClarifyingQuestion document { QUuid::createUuid(), u"Which document do you mean?"_s, u"Document"_s,
        { option(u"Q3 plan.pdf"_s), option(u"Roadmap.key"_s) }, false };
    const ClarifyingQuestion tracker { QUuid::createUuid(), u"Which tracker should this go to?"_s, u"Tracker"_s,
        { option(u"Jira"_s), option(u"Linear"_s), option(u"Asana"_s) }, true };
    const QList<ClarifyingQuestion> questions { document, tracker };

    // Answers in any order; options in their listed order, whatever the clicking order was.
    const QList<ClarificationAnswer> answers {
        { tracker.id, { tracker.options[2].id, tracker.options[0].id }, u"  "_s },
        { QUuid::createUuid(), { tracker.options[1].id }, u"stray"_s },
        { document.id, { document.options[0].id }, u" the final version \n"_s },
        { document.id, { document.options[1].id }, {} }, // only the first answer of a question counts
    };
    // The tracker answer comes first and names Asana before Jira, yet the result follows the
    // questions and their options. Typed text is trimmed and put after the labels, blank text adds
    // nothing, and the answer with an unknown question id is skipped.
    EXPECT_EQ(CS::fold(u"Summarize"_s, questions, answers),
        u"Summarize\n\nClarifications the user provided — treat these as settled, do not ask again:\n"
        u"- Which document do you mean? Q3 plan.pdf; the final version\n"
        u"- Which tracker should this go to? Jira; Asana"_s);

    const QList<ClarificationAnswer> empty { { document.id, {}, u" \n"_s }, { tracker.id, {}, {} } };
    // With nothing picked or typed the request comes back unchanged, without the heading and with
    // its trailing space kept.
    EXPECT_EQ(CS::fold(u"Summarize "_s, questions, empty), u"Summarize "_s);
    EXPECT_EQ(CS::fold(u"Summarize"_s, questions, {}), u"Summarize"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
