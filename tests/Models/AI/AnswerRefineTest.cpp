/*
 * Pins down which answers may be rewritten, how a rewrite's kind and target are identified, and
 * how a chosen style alters a prompt. Raw values act as stored identities, so their exact spelling
 * and letter case are checked along with their order. Target is also used as a hash key, which
 * ties its equality to its hash.
 */
#include "Models/AI/AnswerRefine.h"
#include "Models/AI/AnswerStyle.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(AnswerRefine, structuredPromptsAreNotRefinableInAnyLetterCase)
{
    // A missing or empty id and an unknown one such as custom-1 are refinable; refusal comes from
    // a fixed set, matched without regard to case.
    const std::pair<std::optional<QString>, bool> cases[] = {
        { std::nullopt, true },
        { u""_s, true },
        { u"summary"_s, true },
        { u"risks"_s, true },
        { u"custom-1"_s, true },
        { u"tasks"_s, false },
        { u"TASKS"_s, false },
        { u"coachme"_s, false },
        { u"LogDecision"_s, false },
        { u"factcheck"_s, false },
        { u"agenda"_s, false },
        { u"commitments"_s, false },
        { u"dispute"_s, false },
    };
    for (const auto &[id, refinable] : cases)
        EXPECT_EQ(AnswerRefine::canRefine(id), refinable) << id.value_or(u"<none>"_s).toStdString();
    // The refused rows above name seven different ids, "TASKS" being a repeat. An id added to the
    // set breaks this count until a row is added for it.
    EXPECT_EQ(AnswerRefine::structuredPromptIDs().size(), 7);
}

TEST(AnswerRefine, kindsAndTargetsHaveTheirIdentities)
{
    using Kind = AnswerRefine::Kind;
    EXPECT_EQ(Kind::allCases(), (QList<Kind> { Kind::condense, Kind::elaborate }));
    for (const Kind kind : Kind::allCases())
        EXPECT_EQ(Kind::fromRawValue(kind.id()), kind);
    // The raw value matches exactly: "Condense" gives no kind, in contrast to the prompt ids
    // above, where case is ignored.
    EXPECT_EQ(Kind(Kind::condense).rawValue(), u"condense"_s);
    EXPECT_EQ(Kind::fromRawValue(u"Condense"_s), std::nullopt);

    using Target = AnswerRefine::Target;
    const QUuid id = QUuid::createUuid();
    // The id plays no part in a live target, so two with different random ids are equal. For an
    // exchange the id decides, and even a null id does not make it live.
    EXPECT_EQ(Target::makeLive(), (Target { Target::live, QUuid::createUuid() }));
    EXPECT_EQ(Target::makeExchange(id), Target::makeExchange(id));
    EXPECT_NE(Target::makeExchange(id), Target::makeExchange(QUuid::createUuid()));
    EXPECT_NE(Target::makeExchange(QUuid()), Target::makeLive());
    // Equal targets must hash alike, or the third insert would add an entry. As it is, it replaces
    // the value 1 with 3, and three inserts leave two entries.
    QHash<Target, int> undo;
    undo.insert(Target::makeLive(), 1);
    undo.insert(Target::makeExchange(id), 2);
    undo.insert(Target { Target::live, id }, 3); // the same live target
    EXPECT_EQ(undo.size(), 2);
    EXPECT_EQ(undo.value(Target::makeLive()), 3);
}

TEST(AnswerStyle, appendsItsInstructionToTheTrimmedPrompt)
{
    const QString concise = u"Write as briefly as the question allows. Keep every required section and every "
                            u"required field — shorten the wording inside them, never the structure."_s;
    const QString explanatory = u"Show the reasoning that leads to each conclusion, not only the conclusion. Keep the "
                                u"required structure exactly; add the explanation inside it rather than around it."_s;
    const QString formal = u"Use a neutral professional register: no contractions, no asides, no rhetorical "
                           u"questions. Do not change the required structure or drop any required field."_s;
    struct Case
    {
        AnswerStyle style;
        QString prompt;
        QString expected;
    };
    // The standard style returns the prompt untouched, outer spaces included. The others trim it
    // and add a blank line and the instruction: "  Ask \n\n" becomes "Ask", two newlines and the
    // text. A blank prompt is returned as it came, so an instruction is never sent without a
    // question.
    const Case cases[] = {
        { AnswerStyle::standard, u"  Ask \n\n"_s, u"  Ask \n\n"_s },
        { AnswerStyle::concise, u"  Ask \n\n"_s, u"Ask\n\n"_s + concise },
        { AnswerStyle::explanatory, u"Why?"_s, u"Why?\n\n"_s + explanatory },
        { AnswerStyle::formal, u"Draft it"_s, u"Draft it\n\n"_s + formal },
        { AnswerStyle::concise, u" \n\t"_s, u" \n\t"_s },
        { AnswerStyle::formal, u""_s, u""_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.style.applied(c.prompt), c.expected) << c.style.rawValue().toStdString();
}

TEST(AnswerStyle, codesAsItsExactRawValue)
{
    const QStringList raws { u"standard"_s, u"concise"_s, u"explanatory"_s, u"formal"_s };
    // Stops the test on a mismatch, because the loop indexes allCases() by positions taken from
    // raws.
    ASSERT_EQ(AnswerStyle::allCases().size(), raws.size());
    for (qsizetype i = 0; i < raws.size(); ++i) {
        const AnswerStyle style = AnswerStyle::allCases()[i];
        EXPECT_EQ(style.rawValue(), raws[i]);
        EXPECT_EQ(style.id(), raws[i]);
        EXPECT_EQ(style.toJson(), QJsonValue(raws[i]));
        EXPECT_EQ(AnswerStyle::fromJson(raws[i]), style);
    }
    // Wrong letter case is reported in two ways: an empty optional from fromRawValue and an
    // exception from fromJson, which also refuses a number.
    EXPECT_EQ(AnswerStyle::fromRawValue(u"Concise"_s), std::nullopt);
    EXPECT_THROW(AnswerStyle::fromJson(u"Formal"_s), DecodingError);
    EXPECT_THROW(AnswerStyle::fromJson(1), DecodingError);
    EXPECT_EQ(AnswerStyle().value, AnswerStyle::standard);
}

} // namespace

} // namespace VELMORA_UNITY_ID
