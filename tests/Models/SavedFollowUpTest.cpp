/*
 * Checks how an engine follow-up is cut down, stored and read back. Results enter through make,
 * leave through toJson and return through fromJson, and the tests compare the values at both ends
 * of that path. Other tests start from hand-written JSON, so the stored format is pinned by
 * literal text and not only by the code that writes it.
 */
#include "Models/SavedFollowUp.h"

#include "Models/AI/EfficiencyFollowUp.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

TEST(SavedFollowUp, keepsTheEngineResultUnchangedButDropsFieldsModelAndReasons)
{
    // The spaces around Ben and the present but empty due would expose trimming, or empty text
    // collapsing into absent. The fields, model and reasons hold real content so that dropping
    // them is truly exercised.
    const EfficiencyFollowUp result {
        .goalType = u"launch_decision"_s,
        .label = u"Launch decision"_s,
        .actionItems
        = { { .title = u"Send the deck"_s,
                .owner = u" Ben "_s,
                .due = QString(),
                .efficiency = { .score = 0.5, .missing = { u"date"_s }, .reasons = { u"no date given"_s } } },
            { .title = u"Book a room 🚪"_s, .efficiency = { .score = 1, .reasons = { u"clear ask"_s } } } },
        .efficiencyScore = 0.75,
        .fields = QJsonObject { { u"owner"_s, u"Ana"_s } },
        .model = u"gpt"_s,
    };
    const SavedFollowUp saved = SavedFollowUp::make(result);
    EXPECT_EQ(saved,
        (SavedFollowUp {
            .goalType = u"launch_decision"_s,
            .label = u"Launch decision"_s,
            .efficiencyScore = 0.75,
            .actionItems = { { .title = u"Send the deck"_s,
                                 .owner = u" Ben "_s,
                                 .due = QString(),
                                 .score = 0.5,
                                 .missing = { u"date"_s } },
                { .title = u"Book a room 🚪"_s, .score = 1 } },
        }));

    const QJsonObject written = saved.toJson();
    EXPECT_EQ(written.keys(), (QStringList { u"actionItems"_s, u"efficiencyScore"_s, u"goalType"_s, u"label"_s }));
    // QJsonObject::keys returns sorted keys, so the expected lists are alphabetical whatever order
    // toJson inserts in. The second item has nothing missing, yet the missing key is still
    // written, because fromJson rejects an item without it.
    EXPECT_EQ(written.value(u"actionItems"_s).toArray().at(1).toObject().keys(),
        (QStringList { u"missing"_s, u"score"_s, u"title"_s }))
        << "absent owner, due and ask are left out";
    EXPECT_EQ(SavedFollowUp::fromJson(written), saved);
}

TEST(SavedFollowUp, aResultWithoutItemsWritesAnEmptyArray)
{
    const SavedFollowUp saved = SavedFollowUp::make(EfficiencyFollowUp { .goalType = u"g"_s, .label = u"l"_s });
    EXPECT_TRUE(saved.actionItems.isEmpty());
    EXPECT_EQ(
        saved.toJson(), parsed(R"({"goalType":"g","label":"l","efficiencyScore":0,"actionItems":[]})").toObject());
}

TEST(SavedFollowUp, decodesTheStoredFormAndReadsNullOptionalsAsAbsent)
{
    // The scores 62.5 and 80 come back unscaled while other tests use 0.5 and 1, so decoding does
    // not hold scores to a range of 0 to 1. The unknown key is ignored.
    const SavedFollowUp saved = SavedFollowUp::fromJson(parsed(R"({
        "goalType": "hire", "label": "Найм", "efficiencyScore": 62.5, "unknown": true,
        "actionItems": [{"title": "Post the role", "owner": null, "due": "Mon", "ask": "Approve budget",
                         "score": 80, "missing": ["owner"]}]
    })"));
    EXPECT_EQ(saved.label, u"Найм"_s);
    EXPECT_DOUBLE_EQ(saved.efficiencyScore, 62.5);
    // Calling front() on an empty list is undefined, so the test must stop here if no item was
    // decoded.
    ASSERT_EQ(saved.actionItems.size(), 1);
    EXPECT_EQ(saved.actionItems.front(),
        (SavedActionItem { .title = u"Post the role"_s,
            .due = u"Mon"_s,
            .ask = u"Approve budget"_s,
            .score = 80,
            .missing = { u"owner"_s } }));
}

TEST(SavedFollowUp, malformedFollowUpsFailToDecode)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Each row breaks one rule, so a failure names the check that was lost. In the last row a
    // valid item comes first: one number inside the second item's missing list still rejects the
    // whole follow-up.
    const Case cases[] = {
        { "score as a string", R"({"goalType":"g","label":"l","efficiencyScore":"0.5","actionItems":[]})" },
        { "no action items", R"({"goalType":"g","label":"l","efficiencyScore":0.5})" },
        { "null label", R"({"goalType":"g","label":null,"efficiencyScore":0.5,"actionItems":[]})" },
        { "item without missing",
            R"({"goalType":"g","label":"l","efficiencyScore":0,"actionItems":[{"title":"t","score":1}]})" },
        { "item score as a bool", R"({"goalType":"g","label":"l","efficiencyScore":0,
                                     "actionItems":[{"title":"t","score":true,"missing":[]}]})" },
        { "ask as a number", R"({"goalType":"g","label":"l","efficiencyScore":0,
                                "actionItems":[{"title":"t","score":1,"missing":[],"ask":2}]})" },
        { "one bad item among good ones", R"({"goalType":"g","label":"l","efficiencyScore":0,
               "actionItems":[{"title":"t","score":1,"missing":[]},{"title":"u","score":1,"missing":[3]}]})" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(SavedFollowUp::fromJson(parsed(c.json)), DecodingError) << c.name;
}

TEST(SavedFollowUp, nonFiniteScoresAreWrittenAsReadableNumbers)
{
    const SavedFollowUp saved { .goalType = u"g"_s,
        .label = u"l"_s,
        .efficiencyScore = std::numeric_limits<double>::quiet_NaN(),
        .actionItems = { { .title = u"t"_s, .score = std::numeric_limits<double>::infinity() } } };
    // JSON has no form for NaN or infinity, and Qt writes such doubles as null. toJson has to
    // replace them beforehand: NaN becomes 0, and positive infinity becomes the largest finite
    // double, which must survive the text round trip exactly.
    const QByteArray text = json::serialize(saved.toJson());
    EXPECT_FALSE(text.contains("null")) << text.constData();
    const SavedFollowUp back = SavedFollowUp::fromJson(json::parse(text));
    EXPECT_EQ(back.efficiencyScore, 0);
    EXPECT_EQ(back.actionItems.front().score, std::numeric_limits<double>::max());
}

} // namespace

} // namespace VELMORA_UNITY_ID
