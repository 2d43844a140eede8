/*
 * Checks a workflow step on its way through JSON and as a value. Decoding is strict: an absent
 * required key or a value of the wrong type raises DecodingError, while app, tool and detail may
 * be absent. The remaining tests fix the raw strings of two enumerations and make sure that
 * equality and hashing look beyond the id.
 */
#include "Models/WorkflowStep.h"

#include <gtest/gtest.h>

#include <QSet>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

WorkflowStep decoded(const char *text)
{
    return WorkflowStep::fromJson(json::parse(QByteArray(text)));
}

TEST(WorkflowStep, decodesAFullStepAndAStepWithoutOptionalsWritingNoNulls)
{
    const WorkflowStep full = decoded(R"({"id":3,"label":"Checking Notion","status":"noResults",
        "app":{"id":"mcp:notion","name":"Notion","symbol":"doc.text","kind":"mcp"},"tool":"search","detail":"Nothing found"})");
    // The expected value is built by position, so its order follows the declaration of
    // WorkflowStep: id, label, status, app, tool, detail.
    EXPECT_EQ(full,
        (WorkflowStep { 3, u"Checking Notion"_s, WorkflowStep::Status::noResults,
            WorkflowApp { u"mcp:notion"_s, u"Notion"_s, u"doc.text"_s, WorkflowConnectionKind::mcp }, u"search"_s,
            u"Nothing found"_s }));
    EXPECT_EQ(WorkflowStep::fromJson(full.toJson()), full);

    // Absent keys and explicit nulls read the same, and writing the result back gives just the
    // three required keys, in the sorted order QJsonObject uses.
    for (const char *text : { R"({"id":0,"label":"Writing the answer","status":"running"})",
             R"({"id":0,"label":"Writing the answer","status":"running","app":null,"tool":null})" }) {
        const WorkflowStep bare = decoded(text);
        EXPECT_FALSE(bare.app || bare.tool || bare.detail) << text;
        EXPECT_EQ(bare.toJson().keys(), (QStringList { u"id"_s, u"label"_s, u"status"_s })) << text;
    }
}

// The app is optional as a whole, but once present it must be complete: a missing or null symbol
// fails the step instead of yielding a step without an app. An id of 1.5 is refused rather than
// cut to 1.
TEST(WorkflowStep, rejectsUnknownTextsWrongTypesAndBrokenApps)
{
    const char *bad[] = {
        R"({"id":1,"label":"x","status":"Running"})",
        R"({"id":1,"label":"x","status":"done"})",
        R"({"id":1,"label":"x"})",
        R"({"id":"1","label":"x","status":"running"})",
        R"({"id":1.5,"label":"x","status":"running"})",
        R"({"label":"x","status":"running"})",
        R"({"id":1,"label":null,"status":"running"})",
        R"({"id":1,"label":"x","status":"running","tool":7})",
        R"({"id":1,"label":"x","status":"running","app":{"id":"a","name":"n","symbol":"s","kind":"MCP"}})",
        R"({"id":1,"label":"x","status":"running","app":{"id":"a","name":"n","kind":"api"}})",
        R"({"id":1,"label":"x","status":"running","app":{"id":"a","name":"n","symbol":null,"kind":"api"}})",
        R"({"id":1,"label":"x","status":"running","app":"mcp:notion"})",
    };
    for (const char *text : bad)
        EXPECT_THROW(decoded(text), DecodingError) << text;
}

TEST(WorkflowStep, enumerationsListTheirCasesInOrderAndReadOnlyExactRawValues)
{
    QStringList statuses;
    for (const WorkflowStep::Status status : WorkflowStep::Status::allCases()) {
        statuses.append(status.rawValue());
        EXPECT_EQ(WorkflowStep::Status::fromRawValue(status.rawValue()), status);
    }
    EXPECT_EQ(statuses,
        (QStringList {
            u"pending"_s, u"running"_s, u"succeeded"_s, u"skipped"_s, u"failed"_s, u"cancelled"_s, u"noResults"_s }));
    QStringList kinds;
    for (const WorkflowConnectionKind kind : WorkflowConnectionKind::allCases())
        kinds.append(kind.rawValue());
    EXPECT_EQ(kinds, (QStringList { u"mcp"_s, u"api"_s, u"ai"_s, u"local"_s }));
    // Differs from noResults only in the case of one letter, and must not be found.
    EXPECT_FALSE(WorkflowStep::Status::fromRawValue(u"noresults"_s));
    EXPECT_FALSE(WorkflowConnectionKind::fromRawValue(u"Local"_s));
}

TEST(WorkflowStep, everyFieldTakesPartInEqualityAndTheAppHash)
{
    const WorkflowApp app { u"api:ledger"_s, u"Decision ledger"_s, u"list.bullet"_s, WorkflowConnectionKind::api };
    WorkflowApp otherSymbol = app;
    otherSymbol.symbol = u"checklist"_s;
    EXPECT_NE(app, otherSymbol);
    // Equality alone would allow two different apps to share a hash; this asks for the symbol to
    // take part in it.
    EXPECT_NE(qHash(app), qHash(otherSymbol));
    // A copy must hash like its source, or the set below could hold app twice.
    EXPECT_EQ(qHash(app), qHash(WorkflowApp(app)));
    QSet<WorkflowApp> apps { app, otherSymbol, app };
    EXPECT_EQ(apps.size(), 2);

    const WorkflowStep step { 1, u"Reading the ledger"_s, WorkflowStep::Status::succeeded, app, std::nullopt, u"a"_s };
    WorkflowStep otherDetail = step;
    otherDetail.detail = u"b"_s;
    EXPECT_NE(step, otherDetail);
}

} // namespace

} // namespace VELMORA_UNITY_ID
