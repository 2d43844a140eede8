/*
 * Checks the record of decisions saved with a call: how it is taken from the ledger, and how it is
 * stored as JSON. snapshot() copies a subset of each ledger entry and marks those whose id is
 * among the ones filed on this call. The optional fields have three states, absent, false and
 * true, and both copying and coding must keep them apart.
 */
#include "Models/SavedDecision.h"

#include "Models/AI/LedgerDecision.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

// The result follows the ledger's order and size. The id "other" matches no entry and adds no row.
// Goal type, creation date, rationale and outcome are given for d1 but have no place in the saved
// form.
TEST(SavedDecision, snapshotCopiesTheReadFieldsAndAlwaysSaysWhetherFiledThisCall)
{
    const QList<LedgerDecision> ledger {
        { .id = u"d1"_s,
            .title = u"Ship in May"_s,
            .statement = u"We ship the beta in May — решено"_s,
            .status = u"decided"_s,
            .goalType = u"launch"_s,
            .decidedAt = u"2026-03-04T10:00:00Z"_s,
            .createdAt = u"2026-03-01"_s,
            .rationale = u"Budget"_s,
            .outcome = u"Shipped"_s,
            .isLocal = false },
        { .id = u"d2"_s, .title = u"Hire a PM"_s, .status = u"proposed"_s },
    };
    const QList<SavedDecision> saved = SavedDecision::snapshot(ledger, { u"d2"_s, u"other"_s });
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0],
        (SavedDecision { .id = u"d1"_s,
            .title = u"Ship in May"_s,
            .statement = u"We ship the beta in May — решено"_s,
            .status = u"decided"_s,
            .decidedAt = u"2026-03-04T10:00:00Z"_s,
            .isLocal = false,
            .filedOnThisCall = false }));
    // filedOnThisCall is set to true or false by a snapshot, while isLocal stays absent when the
    // ledger did not give it.
    EXPECT_EQ(saved[1],
        (SavedDecision { .id = u"d2"_s, .title = u"Hire a PM"_s, .status = u"proposed"_s, .filedOnThisCall = true }))
        << "absent statement, date and flag stay absent";
    EXPECT_TRUE(SavedDecision::snapshot({}, { u"d1"_s }).isEmpty());
}

// Unknown keys such as "rationale" are ignored on reading. Absent fields are left out on writing,
// so the minimal object comes back with just its three keys.
TEST(SavedDecision, decodesTheStoredFormAndEncodesOnlyPresentFields)
{
    const SavedDecision full = SavedDecision::fromJson(parsed(R"({
        "id": "d1", "title": "t", "statement": "s", "status": "decided", "decidedAt": "2026-03-04",
        "isLocal": true, "filedOnThisCall": false, "rationale": "ignored"
    })"));
    EXPECT_EQ(full, (SavedDecision { u"d1"_s, u"t"_s, u"s"_s, u"decided"_s, u"2026-03-04"_s, true, false }));
    EXPECT_EQ(SavedDecision::fromJson(full.toJson()), full);

    const QJsonObject minimal = parsed(R"({"id": "d1", "title": "t", "status": "proposed"})").toObject();
    const SavedDecision bare = SavedDecision::fromJson(minimal);
    EXPECT_FALSE(bare.statement || bare.decidedAt || bare.isLocal || bare.filedOnThisCall);
    EXPECT_EQ(bare.toJson(), minimal);
    // An explicit null for an optional flag reads the same as a missing key.
    EXPECT_FALSE(
        SavedDecision::fromJson(parsed(R"({"id": "d1", "title": "t", "status": "s", "isLocal": null})")).isLocal);
}

// Code that compares decisions must not treat a missing flag as false, since equality does not.
TEST(SavedDecision, anAbsentFlagDiffersFromFalse)
{
    const SavedDecision absent { .id = u"d"_s, .title = u"t"_s, .status = u"decided"_s };
    SavedDecision local = absent;
    local.isLocal = false;
    EXPECT_NE(absent, local);
}

// Id, title and status are required and may not be null. Optional fields may be missing, but a
// value of the wrong type is an error: neither the text "true" nor the number 1 is converted to a
// flag.
TEST(SavedDecision, malformedDecisionsFailToDecode)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    const Case cases[] = {
        { "no id", R"({"title": "t", "status": "s"})" },
        { "null title", R"({"id": "d", "title": null, "status": "s"})" },
        { "no status", R"({"id": "d", "title": "t"})" },
        { "numeric id", R"({"id": 7, "title": "t", "status": "s"})" },
        { "flag as text", R"({"id": "d", "title": "t", "status": "s", "isLocal": "true"})" },
        { "flag as a number", R"({"id": "d", "title": "t", "status": "s", "filedOnThisCall": 1})" },
        { "statement as an array", R"({"id": "d", "title": "t", "status": "s", "statement": ["a"]})" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(SavedDecision::fromJson(parsed(c.json)), DecodingError) << c.name;
}

} // namespace

} // namespace VELMORA_UNITY_ID
