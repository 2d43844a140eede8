#include "Models/AI/OpportunityCitation.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

OpportunityCitation decoded(const char *text)
{
    return OpportunityCitation::fromJson(json::parse(QByteArray(text)));
}

TEST(OpportunityCitation, roundTripsItsJsonFormWithOptionalFieldsOmittedWhenAbsent)
{
    const OpportunityCitation full = decoded(R"({"sourceID":"doc-1","excerpt":"Q3 target is 12%","providerID":"notion",
        "providerName":"Notion","toolName":"search","retrievedAt":1767600000.5,"url":"https://notion.so/x",
        "staleAge":3600,"reportingWindow":"Q3 2025"})");
    EXPECT_EQ(full,
        (OpportunityCitation { u"doc-1"_s, u"Q3 target is 12%"_s, u"notion"_s, u"Notion"_s, u"search"_s, 1767600000.5,
            u"https://notion.so/x"_s, 3600.0, u"Q3 2025"_s }));
    EXPECT_EQ(OpportunityCitation::fromJson(full.toJson()), full);

    const OpportunityCitation bare = decoded(R"({"sourceID":"s","excerpt":"","providerID":"p","providerName":"P",
        "toolName":"t","retrievedAt":0,"url":null,"staleAge":null})");
    EXPECT_FALSE(bare.url || bare.staleAge || bare.reportingWindow);
    const QJsonObject written = bare.toJson();
    EXPECT_EQ(written.size(), 6);
    EXPECT_FALSE(
        written.contains(u"url"_s) || written.contains(u"staleAge"_s) || written.contains(u"reportingWindow"_s));
}

TEST(OpportunityCitation, aMissingNullOrMistypedRequiredFieldFailsTheCitation)
{
    const char *bad[] = {
        R"({"excerpt":"","providerID":"p","providerName":"P","toolName":"t","retrievedAt":0})",
        R"({"sourceID":"s","excerpt":null,"providerID":"p","providerName":"P","toolName":"t","retrievedAt":0})",
        R"({"sourceID":"s","excerpt":"","providerID":"p","providerName":"P","toolName":"t"})",
        R"({"sourceID":"s","excerpt":"","providerID":"p","providerName":"P","toolName":"t","retrievedAt":"0"})",
        R"({"sourceID":"s","excerpt":"","providerID":"p","providerName":"P","toolName":"t","retrievedAt":0,"url":5})",
        R"({"sourceID":"s","excerpt":"","providerID":"p","providerName":"P","toolName":"t","retrievedAt":0,"staleAge":"1h"})",
        R"([])",
    };
    for (const char *text : bad)
        EXPECT_THROW(decoded(text), DecodingError) << text;
}

} // namespace

} // namespace VELMORA_UNITY_ID
