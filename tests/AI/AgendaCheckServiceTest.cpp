/*
 * Checks what AgendaCheckService sends to the model and which findings of a reply become cards,
 * with a scripted gateway in the model's place. agendaFindings() runs the asynchronous check to
 * its end and findingJson() writes one finding for a scripted reply. Quotes are matched against
 * callTranscript, except in the test of the length limit, which builds its own long transcript.
 */
#include "AI/AgendaCheckService.h"
#include "GatewayTestSupport.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The tests quote phrases from this text, and the accent in "café" is needed for the folding case,
// so a change of wording can change which findings survive.
const QString callTranscript = u"[mic] We will ship it! The budget doubled because of the café rebrand.\n"
                               u"[system] Honestly everyone agrees the old plan was a total disaster."_s;

QList<Suggestion> agendaFindings(
    const std::shared_ptr<ScriptedGateway> &gateway, const QString &transcript, const QStringList &priorTitles = {})
{
    return runAsync(
        AgendaCheckService::findings(TaskContext(), transcript, priorTitles, gateway, testModel(u"fast-audit"_s)));
}

// The values are filled in as title, kind, evidence, which is not the order of the parameters.
// They are not escaped, so a straight quotation mark in one would break the JSON.
QString findingJson(const QString &title, const QString &evidence, const QString &kind = u"agenda"_s)
{
    return u"{\"title\":\"%1\",\"detail\":\"Why it matters.\",\"kind\":\"%2\",\"evidence\":\"%3\"}"_s.arg(
        title, kind, evidence);
}

TEST(AgendaCheckService, asksTheFastModelWithTheFixedPromptAndTheRecentTail)
{
    const auto gateway = replyingGateway(u"{\"findings\":[]}"_s);
    EXPECT_TRUE(agendaFindings(gateway, callTranscript).isEmpty());
    // An assertion that stops the test, since constFirst() must not run on an empty list.
    ASSERT_EQ(gateway->calls->size(), 1);
    const ScriptedGateway::Call &call = gateway->calls->constFirst();
    EXPECT_EQ(call.model.id, u"fast-audit"_s);
    EXPECT_TRUE(call.images.isEmpty());
    EXPECT_EQ(call.user, u"Transcript so far:\n"_s + callTranscript);
    EXPECT_TRUE(call.system.startsWith(
        u"You are a silent analyst on a live call. Scan ONLY the transcript for two things:\n1. FRAMING — "_s));
    EXPECT_TRUE(call.system.contains(u"\nSurface at most 3 NEW, specific items"_s));
    EXPECT_TRUE(call.system.contains(u"(liberal/conservative/etc.) — describe the concrete framing"_s));
    EXPECT_TRUE(call.system.endsWith(u"Return ONLY JSON:\n{\"findings\":[{\"title\":\"<=8 words\",\"detail\":\"1-2 "
                                     u"sentences\",\"kind\":\"framing|agenda\",\"evidence\":\"exact transcript "
                                     u"quote\"}]}"_s));
}

TEST(AgendaCheckService, listsOnlyTheLastFortyShownTitles)
{
    QStringList shown;
    for (int i = 1; i <= 50; ++i)
        shown.append(u"Card %1"_s.arg(i));
    const QString prompt = AgendaCheckService::systemPrompt(shown);
    // Of fifty titles the last forty are Card 11 to Card 50, so Card 10 is the newest one left
    // out.
    EXPECT_FALSE(prompt.contains(u"- Card 10\n"_s));
    const qsizetype listStart = prompt.indexOf(u"\n\nAlready surfaced — do NOT repeat:\n- Card 11\n"_s);
    ASSERT_GE(listStart, 0);
    EXPECT_TRUE(prompt.endsWith(u"- Card 49\n- Card 50"_s));
    // Counting from the start of the list leaves out any bullets earlier in the prompt.
    EXPECT_EQ(prompt.mid(listStart).count(u"\n- "_s), 40);
}

TEST(AgendaCheckService, aBlankTranscriptCallsNoModel)
{
    const auto gateway = replyingGateway(u"{}"_s);
    EXPECT_TRUE(agendaFindings(gateway, u"  \n\t \n"_s).isEmpty());
    // A reply of {} gives no cards either, so only the empty call list proves that the model was
    // not asked.
    EXPECT_TRUE(gateway->calls->isEmpty());
}

TEST(AgendaCheckService, readsOnlyTheObjectBetweenTheOuterBracesAndOnlyAWellTypedOne)
{
    // Swaps in a longer quote that callTranscript also holds. Neither title nor detail contains
    // the replaced words, so only the evidence changes.
    const QString good = findingJson(u"Loaded framing"_s, u"total disaster"_s, u"framing"_s)
                             .replace(u"total disaster"_s, u"the old plan was a total disaster"_s);
    struct Case
    {
        const char *name;
        QString reply;
        qsizetype cards;
    };
    // The fifth case holds the same good finding as the first, yet one entry with a number as its
    // title costs the whole reply: 0 cards instead of 1. In the second case the last closing brace
    // comes before the first opening one, so there is no object between them.
    const Case cases[] = {
        { "prose around the object", u"Here you go: {\"findings\":["_s + good + u"]} Hope that helps."_s, 1 },
        { "only a closing then an opening brace", u"nothing }{ here"_s, 0 },
        { "no braces", u"NONE"_s, 0 },
        { "no findings member", u"{\"items\":[]}"_s, 0 },
        { "a member of the wrong type", u"{\"findings\":["_s + good + u",{\"title\":3}]}"_s, 0 },
        { "findings not a list", u"{\"findings\":{}}"_s, 0 },
        { "not JSON inside the braces", u"{findings: yes}"_s, 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(agendaFindings(replyingGateway(c.reply), callTranscript).size(), c.cards) << c.name;
}

TEST(AgendaCheckService, keepsFindingsWhoseQuoteTheTranscriptHoldsAsCardsWithoutEvidence)
{
    // Seven findings give three cards. "ship it" is in the transcript but too short, "ok ok ok" is
    // not in it, one title is blank and one finding has no quote. A missing detail or kind does
    // not cost the card.
    const QString reply = u"{\"findings\":["_s
        + QStringList {
              findingJson(u"  Shipping claim\n"_s, u"We will ship it"_s, u"Framing"_s),
              findingJson(u"Too short"_s, u"ship it"_s),
              findingJson(u"Repeated word"_s, u"ok ok ok"_s),
              // Folded both ways: accents and curly quotes match their plain forms.
              findingJson(u"Rebrand cost"_s, u"because of the “cafe” rebrand"_s, u"framing"_s),
              findingJson(u"   "_s, u"We will ship it"_s),
              u"{\"title\":\"No quote\",\"kind\":\"agenda\"}"_s,
              u"{\"title\":\"No detail\",\"evidence\":\"everyone agrees the old plan\"}"_s,
          }
              .join(u',')
        + u"]}"_s;
    const QList<Suggestion> cards = agendaFindings(replyingGateway(reply), callTranscript);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards.at(0).title, u"Shipping claim"_s);
    // "Framing" with a capital is not the known kind and falls back to advice, while "framing"
    // below becomes a risk. A missing kind also ends as advice.
    EXPECT_EQ(cards.at(0).kind, SuggestionKind::advice) << "kinds compare case-sensitively";
    EXPECT_EQ(cards.at(0).detail, u"Why it matters."_s);
    EXPECT_EQ(cards.at(1).title, u"Rebrand cost"_s);
    EXPECT_EQ(cards.at(1).kind, SuggestionKind::risk);
    EXPECT_EQ(cards.at(2).title, u"No detail"_s);
    EXPECT_EQ(cards.at(2).detail, QString());
    EXPECT_EQ(cards.at(2).kind, SuggestionKind::advice);
    EXPECT_NE(cards.at(0).id, cards.at(1).id);
    for (const Suggestion &card : cards) {
        EXPECT_FALSE(card.evidence);
        EXPECT_FALSE(card.citations);
    }
}

TEST(AgendaCheckService, seesAndChecksOnlyTheLastEightThousandCharacters)
{
    const QString early = u"[mic] The early quote about the quarterly roadmap slipping.\n"_s;
    const QString late = u"[mic] The late quote about hiring two more engineers."_s;
    // The filler brings the text to 20000 characters, with the early quote at the very start and
    // the late one at the very end. Both quotes are in the full transcript, so the loss of the
    // early card can only come from the cut to the last 8000.
    QString transcript = early + QString(20000 - early.size() - late.size(), u'x') + late;
    const QString reply = u"{\"findings\":["_s + findingJson(u"Early"_s, u"quarterly roadmap slipping"_s) + u","_s
        + findingJson(u"Late"_s, u"hiring two more engineers"_s) + u"]}"_s;
    const auto gateway = replyingGateway(reply);
    const QList<Suggestion> cards = agendaFindings(gateway, transcript);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.constFirst().title, u"Late"_s);
    EXPECT_EQ(gateway->calls->constFirst().user, u"Transcript so far:\n"_s + transcript.right(8000));
}

TEST(AgendaCheckService, aFailedRequestFailsTheCheck)
{
    const auto gateway = failingGateway(std::make_exception_ptr(LLMError::http(u"openai"_s, 503, u"busy"_s)));
    // The error has to reach the caller: an empty list would look like a check that found nothing.
    EXPECT_THROW(agendaFindings(gateway, callTranscript), LLMError);
}

} // namespace

} // namespace VELMORA_UNITY_ID
