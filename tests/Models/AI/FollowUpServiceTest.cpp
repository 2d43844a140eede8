/*
 * Checks how follow-up chips are made, from a model's reply or without one. parse() takes the JSON
 * array out of the reply, trims and shortens its fields and drops elements that are blank or
 * merely echo the request. The text functions build the system prompt and the user message,
 * including the line that fixes the language. The fallback picks prompts from a catalogue instead,
 * led by signs in the answer, then by the prompt that produced it.
 */
#include "Models/AI/FollowUpService.h"
#include "Models/AI/FollowUpFallback.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The icon is inserted as raw JSON, so callers pass it with its quotes or as null. Title and
// prompt are put between quotes without escaping, which is why a line break in them is written as
// \\n.
QString element(const QString &icon, const QString &title, const QString &prompt)
{
    return u"{\"icon\":"_s + icon + u",\"title\":\""_s + title + u"\",\"prompt\":\""_s + prompt + u"\"}"_s;
}

QStringList ids(const QList<QuickPrompt> &prompts)
{
    QStringList result;
    for (const QuickPrompt &prompt : prompts)
        result << prompt.id;
    return result;
}

TEST(FollowUpServiceParse, chipsFromTheArrayBetweenTheOuterBrackets)
{
    // Five elements surrounded by prose and a code fence. The third has a title of whitespace only
    // and is dropped by itself; of the other four, the first three become chips and the last is
    // left out.
    const QString reply = u"Here you go:\n```json\n["_s
        + element(u"\" 🎯 \""_s, u"  Ask Dana  "_s, u" Ask Dana about the budget \\n"_s) + u","_s
        + element(u"null"_s, QString(60, u'T'), QString(100, u'p')) + u","_s
        + element(u"\"   \""_s, u" \\t "_s, u"dropped"_s) + u","_s + element(u"\"👍🏽👍🏽👍🏽\""_s, u"Three"_s, u"x"_s)
        + u","_s + u"{\"title\":\"No icon\",\"prompt\":\"y\",\"extra\":1}"_s + u"]\n```"_s;
    const QList<QuickPrompt> chips = FollowUpService::parse(reply);
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0].icon, u"🎯"_s);
    EXPECT_EQ(chips[0].title, u"Ask Dana"_s);
    EXPECT_EQ(chips[0].prompt, u"Ask Dana about the budget"_s);
    EXPECT_EQ(chips[0].shortTitle, std::nullopt);
    EXPECT_FALSE(chips[0].isCustom);
    // A null icon is replaced by the default arrow.
    EXPECT_EQ(chips[1].icon, u"↩️"_s);
    EXPECT_EQ(chips[1].title, QString(40, u'T'));
    // The tooltip is the prompt cut to 80 characters; the prompt itself keeps all 100.
    EXPECT_EQ(chips[1].tooltip, QString(80, u'p'));
    EXPECT_EQ(chips[1].prompt, QString(100, u'p'));
    // The whitespace-only title was dropped; the emoji with skin tones count one each.
    EXPECT_EQ(chips[2].title, u"Three"_s);
    // Three emoji were sent and two are kept. Cutting by UTF-16 units instead could split an emoji
    // from its skin tone.
    EXPECT_EQ(chips[2].icon, u"👍🏽👍🏽"_s);

    for (const QuickPrompt &chip : chips) {
        EXPECT_TRUE(chip.id.startsWith(u"followup-"_s));
        // Nine characters of prefix and a UUID of 36 without braces.
        EXPECT_EQ(chip.id.size(), 9 + 36);
        // Upper-cases the whole ID and restores the prefix, so the two sides match only if the
        // UUID part was in capitals already.
        EXPECT_EQ(chip.id, chip.id.toUpper().replace(u"FOLLOWUP-"_s, u"followup-"_s));
    }
    // IDs are made afresh on each parse, even for the same reply.
    EXPECT_NE(FollowUpService::parse(reply)[0].id, chips[0].id);
}

TEST(FollowUpServiceParse, badRepliesGiveNoChips)
{
    const QString good = element(u"\"🎯\""_s, u"Ask"_s, u"Ask it"_s);
    // One element with a missing or wrongly typed field rejects the whole reply, the good element
    // included, unlike a blank title, which costs only its own chip. In the last entry replace()
    // binds to the literal before it, turning "]}" into "}", so that reply has an opening bracket
    // and no closing one.
    const QString replies[] = {
        u"no brackets"_s,
        u"] before ["_s,
        u"["_s + good + u",{\"title\":\"No prompt\"}]"_s,
        u"["_s + good + u",{\"title\":3,\"prompt\":\"p\"}]"_s,
        u"["_s + good + u",{\"icon\":1,\"title\":\"t\",\"prompt\":\"p\"}]"_s,
        u"[not json]"_s,
        u"{\"items\":["_s + good + u"]}"_s.replace(u"]}"_s, u"}"_s),
    };
    for (const QString &reply : replies)
        EXPECT_TRUE(FollowUpService::parse(reply).isEmpty()) << reply.toStdString();
}

// A reply that copies the request instead of answering it gives no chip for what it copied: a
// chip of a placeholder would show the template and send the instruction back as a question.
TEST(FollowUpServiceParse, echoedTemplatesAndInstructionsGiveNoChips)
{
    const QString good = element(u"\"🎯\""_s, u"Ask Dana"_s, u"Ask Dana who signs off on the budget"_s);
    struct Case
    {
        const char *name;
        QString icon, title, prompt;
    };
    // An echo in any one of the three fields is enough to drop the chip. Headers of the user
    // message count when a line break follows them, copied sentences count without the rest of the
    // instruction, and the last case shows that letter case does not matter.
    const Case cases[] = {
        { "the template as sent", u"\"<one emoji>\""_s, u"<max 4 words>"_s, u"<full instruction>"_s },
        { "a placeholder title only", u"\"📅\""_s, u"<max 4 words>"_s, u"Propose a date for the beta"_s },
        { "a placeholder icon only", u"\"<one emoji>\""_s, u"Set a date"_s, u"Propose a date for the beta"_s },
        { "a header over a placeholder", u"\"↩️\""_s, u"Follow up"_s, u"Request:\\n<full instruction>"_s },
        { "a paraphrased placeholder", u"\"↩️\""_s, u"<title here>"_s, u"Ask about the budget"_s },
        { "a header of the message", u"\"↩️\""_s, u"Recap"_s, u"Answer produced:\\nDana owns the budget"_s },
        { "a sentence of the instruction", u"\"↩️\""_s, u"Next steps"_s,
            u"Each prompt must be a self-contained instruction that works against the live transcript and "
            u"context."_s },
        { "the reply rule, in another case", u"\"↩️\""_s, u"Format"_s,
            u"return only a json array, no prose, no code fences:"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QuickPrompt> chips
            = FollowUpService::parse(u"["_s + element(c.icon, c.title, c.prompt) + u","_s + good + u"]"_s);
        // The good element after the echo survives, so an echo costs one chip and not the reply.
        ASSERT_EQ(chips.size(), 1);
        EXPECT_EQ(chips[0].title, u"Ask Dana"_s);
    }
    // Angle brackets and a header word inside the chip's own text are no echo.
    const QList<QuickPrompt> kept = FollowUpService::parse(u"["_s
        + element(u"\"📈\""_s, u"Request: a date"_s, u"Check the <5% churn claim against the Q3 numbers"_s) + u"]"_s);
    // "Request:" is followed by text on its own line here, and "<5%" has no closing bracket.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].title, u"Request: a date"_s);
}

TEST(FollowUpServiceTexts, systemUserAndLanguageLines)
{
    const QString sentence = FollowUpService::oneLanguageSentence();
    EXPECT_EQ(sentence,
        u"Write all 3 titles and prompts in ONE language — the language of the answer produced, never English merely "
        u"because this instruction is in English. Never mix languages across the suggestions or inside one."_s);
    EXPECT_TRUE(FollowUpService::systemPrompt().contains(u"propose exactly 3 follow-up actions"_s));
    EXPECT_TRUE(FollowUpService::systemPrompt().endsWith(u"context.\n"_s + sentence
        + u" The JSON keys stay exactly as written; only their values take that language.\nReturn ONLY a JSON "
          u"array, no prose, no code fences:\n[{\"icon\":\"<one emoji>\",\"title\":\"<max 4 "
          u"words>\",\"prompt\":\"<full "
          u"instruction>\"}]"_s));

    // A blank answer has no language to name, so the general sentence stands alone.
    EXPECT_EQ(FollowUpService::languageLine(u" \n "_s), sentence);
    const QString english = u"The team agreed to ship the new billing page next week after the security review."_s;
    // A detected language is named twice, before the sentence and again after it with its code.
    EXPECT_EQ(FollowUpService::languageLine(english),
        u"The answer above is in English. "_s + sentence + u" That one language is: English, en."_s);
    EXPECT_TRUE(FollowUpService::languageLine(
        u"Das Team hat beschlossen, die neue Abrechnungsseite nächste Woche nach der Sicherheitsprüfung zu "
        u"veröffentlichen."_s)
                    .startsWith(u"The answer above is in German. "_s));

    // Blank material leaves its whole section out, header included, while the request keeps its
    // outer spaces.
    const QString user = FollowUpService::userMessage(u"  What next? "_s, u"  "_s, english);
    EXPECT_EQ(user,
        u"Request:\n  What next? \n\nAnswer produced:\n"_s + english + u"\n\n"_s
            + FollowUpService::languageLine(english));
    // The material is trimmed before it is cut: were the leading line break counted, only 3999 of
    // the 4100 letters would fit into the limit of 4000. The answer has a limit of its own, 6000.
    const QString withMaterial
        = FollowUpService::userMessage(u"Q"_s, u"\n"_s + QString(4100, u'm'), QString(7000, u'a'));
    EXPECT_TRUE(withMaterial.startsWith(u"Request:\nQ\n\nMaterial used (context + connected-app grounding):\n"_s
        + QString(4000, u'm') + u"\n\nAnswer"_s));
    EXPECT_TRUE(withMaterial.contains(u"Answer produced:\n"_s + QString(6000, u'a') + u"\n\n"_s));
    EXPECT_FALSE(withMaterial.contains(QString(6001, u'a')));
}

TEST(FollowUpFallback, contentLedIdsInTheirOrder)
{
    // IDs come in a fixed order, not in that of the text: the first answer has the owner marker, a
    // percentage and an amount, a question mark and "open question", which give the four in turn.
    // The marker is case-sensitive, so "[owner?]" counts only for its question mark. A decimal
    // comma, or a space before the percent sign or after the currency sign, does not hide a
    // figure.
    const struct
    {
        QString answer;
        QStringList ids;
    } cases[] = {
        { u"Owner: [OWNER?] by 12 % of $ 5. Is it an open question?"_s,
            { u"tasks"_s, u"factcheck"_s, u"whattoask"_s, u"unresolved"_s } },
        { u"[owner?] is not the marker"_s, { u"whattoask"_s } },
        { u"TBD later"_s, { u"tasks"_s } },
        { u"We grew 12,5%"_s, { u"factcheck"_s } },
        { u"Costs €3"_s, { u"factcheck"_s } },
        { u"Blocked on legal"_s, { u"unresolved"_s } },
        { u"Plain words."_s, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(FollowUpFallback::contentLed(c.answer), c.ids) << c.answer.toStdString();
}

TEST(FollowUpFallback, candidatesWalkThenTheCatalogueInTwoPasses)
{
    const QList<QuickPrompt> &catalog = QuickPrompts::all();
    // Holds three signs: "TBD" for tasks, "30%" for factcheck and the question mark for whattoask.
    const QString answer = u"Owner TBD, up 30%, what now?"_s;
    // Content: tasks, factcheck, whattoask; origin: unresolved, risks; default: summary (the origin).
    EXPECT_EQ(ids(FollowUpFallback::suggestions(u"Summary"_s, answer, {}, catalog)),
        (QStringList { u"tasks"_s, u"factcheck"_s, u"whattoask"_s }));
    // With tasks and factcheck excluded, whattoask is all that the content leaves, and the
    // origin's own list fills the other two places.
    EXPECT_EQ(ids(FollowUpFallback::suggestions(u"summary"_s, answer, { u"tasks"_s, u"factcheck"_s }, catalog)),
        (QStringList { u"whattoask"_s, u"unresolved"_s, u"risks"_s }));
    // An unknown origin takes the default list.
    EXPECT_EQ(ids(FollowUpFallback::suggestions(u"custom-1"_s, u"Plain."_s, {}, catalog)),
        (QStringList { u"summary"_s, u"whattoask"_s, u"tasks"_s }));
    // Without summary, whattoask and tasks move up and agenda takes the third place.
    EXPECT_EQ(ids(FollowUpFallback::suggestions(std::nullopt, u"Plain."_s, { u"summary"_s }, catalog)),
        (QStringList { u"whattoask"_s, u"tasks"_s, u"agenda"_s }));

    // A small catalogue: excluded ids come back only in the second pass, never the origin.
    QList<QuickPrompt> small;
    for (const QString &id : { u"summary"_s, u"tasks"_s, u"risks"_s, u"risks"_s })
        small.append(QuickPrompt { id, u"•"_s, id.toUpper(), std::nullopt, QString(), id, false });
    // Gives the second "risks" entry a title of its own, so the result shows which of the two was
    // picked.
    small[3].title = u"second risks"_s;
    const QList<QuickPrompt> chosen
        = FollowUpFallback::suggestions(u"summary"_s, u"Plain."_s, { u"tasks"_s, u"risks"_s }, small);
    // Two prompts instead of three: the origin is barred, and a repeated ID is offered once, so
    // the catalogue has no more to give.
    EXPECT_EQ(ids(chosen), (QStringList { u"tasks"_s, u"risks"_s }));
    // The title comes from toUpper() above, which marks the first of the two entries.
    EXPECT_EQ(chosen[1].title, u"RISKS"_s);
    // An empty catalogue gives no prompts, even though the question mark in the answer asks for
    // one.
    EXPECT_TRUE(FollowUpFallback::suggestions(u"summary"_s, u"What?"_s, {}, {}).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
