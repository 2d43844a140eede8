/*
 * Guards the stored form of quick prompts and the exact content of the built-in ones. Single
 * prompts are decoded from JSON, encoded and decoded again, and bad input must throw. The built-in
 * list is checked for order, icons and text by length and character counts, and the shortcut
 * digits are checked against its ids. The last tests read the stored list of custom prompts, where
 * elements that cannot be decoded are kept and written back, and data that is not an array blocks
 * writing so that it is not lost.
 */
#include "Models/QuickPrompt.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A second copy of the note, kept apart from the prompts, so that an edit to the wording in them
// is noticed here.
const QString languageNote = u"The section and field names above are meanings, not text to copy: write every heading "
                             u"and label you print in the language of the answer. Anything in square brackets is a "
                             u"literal marker — copy it exactly."_s;

// Lets a DecodingError pass through to the caller, which the test for malformed prompts relies on.
QuickPrompt decoded(const char *text)
{
    return QuickPrompt::fromJson(json::parse(QByteArray(text)));
}

const QuickPrompt &builtIn(const QString &id)
{
    for (const QuickPrompt &prompt : QuickPrompts::all()) {
        if (prompt.id == id)
            return prompt;
    }
    // ADD_FAILURE is used because FAIL() returns without a value and so cannot stand in a function
    // with a result. The test goes on with an empty prompt, which is static so that the returned
    // reference stays valid.
    ADD_FAILURE() << "no built-in prompt " << id.toStdString();
    static const QuickPrompt none;
    return none;
}

TEST(QuickPrompt, decodesTheStoredFormAndInfersOwnershipFromTheIdOnlyWhenIsCustomIsMissing)
{
    const QuickPrompt full = decoded(R"({"id":"custom-5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B","icon":"✨",
        "title":"Pricing pushback","shortTitle":"Pricing","tooltip":"Handle it","prompt":"Help me answer.",
        "isCustom":true,"unknown":1})");
    // The values are given by position (id, icon, title, short title, tooltip, prompt, isCustom),
    // so reordering the fields of the type breaks this. The unknown key in the input is ignored.
    EXPECT_EQ(full,
        (QuickPrompt { u"custom-5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s, u"✨"_s, u"Pricing pushback"_s, u"Pricing"_s,
            u"Handle it"_s, u"Help me answer."_s, true }));

    struct Case
    {
        const char *name;
        const char *json;
        bool isCustom;
    };
    // The id decides only when the flag is missing or null, and its "custom-" prefix must be in
    // lower case. A flag that is present wins in both directions: "custom-x" with false is not
    // custom, "agenda" with true is.
    const Case cases[] = {
        { "custom id, no flag", R"({"id":"custom-5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B","icon":"✨","title":"t",
            "tooltip":"","prompt":"p"})",
            true },
        { "custom id, null flag",
            R"({"id":"custom-x","icon":"✨","title":"t","tooltip":"","prompt":"p","isCustom":null})", true },
        { "built-in word", R"({"id":"summary","icon":"📝","title":"t","tooltip":"","prompt":"p"})", false },
        { "upper-case prefix", R"({"id":"Custom-x","icon":"✨","title":"t","tooltip":"","prompt":"p"})", false },
        { "explicit false wins over the id",
            R"({"id":"custom-x","icon":"✨","title":"t","tooltip":"","prompt":"p","isCustom":false})", false },
        { "explicit true wins over the id",
            R"({"id":"agenda","icon":"✨","title":"t","tooltip":"","prompt":"p","isCustom":true})", true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(decoded(c.json).isCustom, c.isCustom) << c.name;
}

TEST(QuickPrompt, encodingOmitsAnAbsentShortTitleButAlwaysWritesIsCustom)
{
    const QuickPrompt prompt = decoded(R"({"id":"custom-x","icon":"✨","title":"t","tooltip":"tip","prompt":"p"})");
    EXPECT_FALSE(prompt.shortTitle);
    const QJsonObject object = prompt.toJson();
    EXPECT_FALSE(object.contains(u"shortTitle"_s));
    // The input had no flag, so this true was inferred from the id. Once written, it no longer has
    // to be inferred on the next read.
    EXPECT_EQ(object.value(u"isCustom"_s), QJsonValue(true));
    // QJsonObject returns its keys sorted, so this checks which keys are present and not the order
    // in which they were written.
    EXPECT_EQ(
        object.keys(), (QStringList { u"icon"_s, u"id"_s, u"isCustom"_s, u"prompt"_s, u"title"_s, u"tooltip"_s }));
    EXPECT_EQ(QuickPrompt::fromJson(object), prompt);
}

TEST(QuickPrompt, malformedPromptsFailToDecode)
{
    // The tooltip may be empty but neither missing nor null. Optional fields are strict once
    // present: a number as shortTitle or a string as isCustom fails instead of being taken as
    // absent. The last two rows are valid JSON but no objects.
    const char *bad[] = {
        R"({"id":"x","title":"t","tooltip":"","prompt":"p"})", // no icon
        R"({"id":"x","icon":"i","title":"t","prompt":"p"})", // no tooltip
        R"({"id":"x","icon":"i","title":"t","tooltip":null,"prompt":"p"})",
        R"({"icon":"i","title":"t","tooltip":"","prompt":"p"})",
        R"({"id":7,"icon":"i","title":"t","tooltip":"","prompt":"p"})",
        R"({"id":"x","icon":"i","title":"t","shortTitle":3,"tooltip":"","prompt":"p"})",
        R"({"id":"x","icon":"i","title":"t","tooltip":"","prompt":"p","isCustom":"yes"})",
        R"(["x"])",
        R"("x")",
    };
    for (const char *text : bad)
        EXPECT_THROW(decoded(text), DecodingError) << text;
}

TEST(QuickPrompts, theSixteenBuiltInsAreInOrderWithDistinctIdsAndNoneIsCustom)
{
    // The order is part of the contract, so the ids are compared as a list. Distinct ids follow
    // from the match.
    const QStringList expected { u"agenda"_s, u"brainstorm"_s, u"unresolved"_s, u"whattoask"_s, u"factcheck"_s,
        u"rhetoric"_s, u"answer"_s, u"dispute"_s, u"risks"_s, u"advice"_s, u"tasks"_s, u"logdecision"_s, u"summary"_s,
        u"steelman"_s, u"commitments"_s, u"coachme"_s };
    QStringList ids;
    for (const QuickPrompt &prompt : QuickPrompts::all()) {
        ids.append(prompt.id);
        EXPECT_FALSE(prompt.isCustom) << prompt.id.toStdString();
        EXPECT_FALSE(prompt.title.isEmpty() || prompt.tooltip.isEmpty() || prompt.icon.isEmpty());
    }
    EXPECT_EQ(ids, expected);
    // A prompt without a short title has none at all, rather than a copy of its title.
    EXPECT_FALSE(builtIn(u"factcheck"_s).shortTitle);
    EXPECT_FALSE(builtIn(u"coachme"_s).shortTitle);
    EXPECT_EQ(builtIn(u"whattoask"_s).shortTitle, u"What to ask"_s);
    // Icons are emoji with their variation selectors, never symbol names.
    EXPECT_EQ(builtIn(u"agenda"_s).icon, QString::fromUcs4(U"\U0001F5D3\uFE0F"));
    // U+FE0F requests the colour emoji form, since U+26A0 alone may be drawn as a plain text sign.
    // The mirror of "coachme" needs no selector because it is an emoji by default.
    EXPECT_EQ(builtIn(u"risks"_s).icon, QString::fromUcs4(U"\u26A0\uFE0F"));
    EXPECT_EQ(builtIn(u"steelman"_s).icon, QString::fromUcs4(U"\u2694\uFE0F"));
    EXPECT_EQ(builtIn(u"coachme"_s).icon, QString::fromUcs4(U"\U0001FA9E"));
}

TEST(QuickPrompts, promptTextsAreCopiedWhole)
{
    // UTF-16 lengths, line breaks and em dashes of each text, the language note included.
    struct Case
    {
        const char *id;
        qsizetype length;
        qsizetype lineBreaks;
        qsizetype emDashes;
        bool hasNote;
    };
    // The counts catch a text that was shortened, joined wrongly or had its dashes replaced,
    // without repeating it here. An intended edit to a prompt means updating its row: adding one
    // em dash raises both the length and the dash count by 1.
    const Case cases[] = {
        { "agenda", 415, 0, 0, false },
        { "brainstorm", 330, 0, 0, false },
        { "unresolved", 670, 0, 1, true },
        { "whattoask", 1923, 13, 5, true },
        { "factcheck", 565, 0, 1, true },
        { "rhetoric", 509, 0, 0, false },
        { "answer", 393, 0, 0, false },
        { "dispute", 416, 0, 0, false },
        { "risks", 744, 0, 2, true },
        { "advice", 310, 0, 0, false },
        { "tasks", 687, 3, 1, true },
        { "logdecision", 205, 0, 2, false },
        { "summary", 656, 0, 2, true },
        { "steelman", 693, 0, 2, false },
        { "commitments", 611, 0, 1, false },
        { "coachme", 2679, 15, 9, true },
    };
    for (const Case &c : cases) {
        const QString text = builtIn(QString::fromLatin1(c.id)).prompt;
        EXPECT_EQ(text.size(), c.length) << c.id;
        EXPECT_EQ(text.count(u'\n'), c.lineBreaks) << c.id;
        EXPECT_EQ(text.count(u'—'), c.emDashes) << c.id;
        // Exactly one note or none, so a note appended twice fails as well.
        EXPECT_EQ(text.count(languageNote), c.hasNote ? 1 : 0) << c.id;
        // A double space is the usual trace of two string pieces that both carry the space at
        // their joint.
        EXPECT_FALSE(text.contains(u"  "_s)) << c.id;
    }

    const QString unresolved = builtIn(u"unresolved"_s).prompt;
    EXPECT_TRUE(unresolved.endsWith(u"for a follow-up meeting. "_s + languageNote));
    // With "unresolved" above and "coachme" below, this covers the placement of the note in all
    // seven prompts that have it.
    for (const char *id : { "whattoask", "factcheck", "risks", "tasks", "summary" })
        EXPECT_TRUE(builtIn(QString::fromLatin1(id)).prompt.endsWith(u". "_s + languageNote)) << id;

    const QString coach = builtIn(u"coachme"_s).prompt;
    // The line breaks matter here: each field stands on its own line, and an empty line follows
    // the evidence.
    EXPECT_TRUE(coach.contains(u"<say next>: \"<the exact words to use, under 20 words, on this one line>\"\n"
                               u"<evidence>: <timestamp> \"<a short phrase of mine that shows it>\"\n\n"_s));
    // The one prompt where the note sits inside the text, with more instructions following it.
    // Checking its end, as for the others, would fail.
    EXPECT_TRUE(coach.contains(u"never print them as written. "_s + languageNote + u" A clock time may appear"_s));
    EXPECT_TRUE(coach.startsWith(u"Every other button reads the room; this one reads me — not the meeting."_s));
    EXPECT_TRUE(coach.endsWith(u"never as something to read out."_s));
    EXPECT_TRUE(builtIn(u"brainstorm"_s).prompt.contains(u"Generate 5–7 ideas"_s)); // en dash
    EXPECT_TRUE(builtIn(u"tasks"_s).prompt.contains(u"produce:\nA) DACI"_s));
}

TEST(PromptShortcuts, digitsFollowTheFixedOrderAndMatchExactly)
{
    struct Case
    {
        const char *id;
        std::optional<int> digit;
    };
    // Digits 1 to 6 belong to six ids, and {} means no shortcut. Ids must match exactly, so
    // neither the capital in "Answer" nor the trailing space in "answer " is forgiven.
    const Case cases[] = { { "answer", 1 }, { "whattoask", 2 }, { "unresolved", 3 }, { "agenda", 4 }, { "tasks", 5 },
        { "brainstorm", 6 }, { "summary", {} }, { "Answer", {} }, { "answer ", {} }, { "", {} },
        { "custom-5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", {} } };
    for (const Case &c : cases)
        EXPECT_EQ(PromptShortcuts::digit(QString::fromLatin1(c.id)), c.digit) << c.id;
    // A digit assigned to an id that is no built-in prompt fails here, through the lookup helper
    // as well as the comparison.
    for (const QString &id : PromptShortcuts::digitOrder())
        EXPECT_EQ(builtIn(id).id, id);
}

TEST(StoredCustomPrompts, oneUndecodableElementKeepsTheOthersAndSurvivesWritingBack)
{
    // The middle element lacks its prompt text and cannot be decoded. The third lacks only the
    // flag, which is inferred from its id.
    const QByteArray stored = R"([
        {"id":"custom-A","icon":"✨","title":"First","tooltip":"","prompt":"p1","isCustom":true},
        {"id":"custom-B","icon":"✨","title":"Broken, no prompt","tooltip":""},
        {"id":"custom-C","icon":"✨","title":"Third","tooltip":"","prompt":"p3"}
    ])";
    StoredCustomPrompts list = StoredCustomPrompts::read(stored);
    // ASSERT rather than EXPECT, because the lines below index into the list.
    ASSERT_EQ(list.prompts().size(), 2);
    EXPECT_EQ(list.prompts()[0].title, u"First"_s);
    EXPECT_EQ(list.prompts()[1].title, u"Third"_s);
    EXPECT_EQ(list.undecodable().size(), 1);
    ASSERT_TRUE(list.isWritable());

    // The user deletes "First"; the broken element is written back untouched.
    list.setPrompts({ list.prompts()[1] });
    const std::optional<QByteArray> written = list.write();
    ASSERT_TRUE(written);
    // Decoded prompts are written first and the undecodable ones after them, so the stored A, B, C
    // becomes C, B once A is deleted. The broken element therefore ends up at the back and does
    // not keep its place between neighbours.
    const QJsonArray array = QJsonDocument::fromJson(*written).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value(u"id"_s).toString(), u"custom-C"_s);
    // Compared with the stored object as a whole, so that no key of the broken element is dropped
    // or filled in.
    EXPECT_EQ(array[1].toObject(), QJsonDocument::fromJson(stored).array()[1].toObject());

    // Reading back what was written gives the same list again.
    const StoredCustomPrompts again = StoredCustomPrompts::read(*written);
    // Both halves must survive a second read, otherwise repeated saves would slowly change or lose
    // elements.
    EXPECT_EQ(again.prompts(), list.prompts());
    EXPECT_EQ(again.undecodable(), list.undecodable());
}

TEST(StoredCustomPrompts, aDocumentThatIsNotAnArrayIsNeverOverwritten)
{
    // An object, plain text, a truncated array and a number. Each reads as an empty list, but one
    // that refuses to write: write() returns nothing, so a caller has no bytes with which to
    // replace the stored data.
    for (const char *text : { "{\"id\":\"custom-A\"}", "not json", "[{\"id\":", "42" }) {
        const StoredCustomPrompts list = StoredCustomPrompts::read(QByteArray(text));
        EXPECT_TRUE(list.prompts().isEmpty()) << text;
        EXPECT_FALSE(list.isWritable()) << text;
        EXPECT_FALSE(list.write()) << text;
    }
    // Empty data is the normal state before a prompt is saved. Unlike the broken input above, it
    // is writable and gives an empty array.
    const StoredCustomPrompts nothing = StoredCustomPrompts::read({});
    EXPECT_TRUE(nothing.isWritable());
    EXPECT_EQ(nothing.write(), QByteArray("[]"));
    // Prompts already saved are found under this key, so a changed key would leave them unread.
    EXPECT_EQ(StoredCustomPrompts::settingsKey(), u"prompts.custom"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
