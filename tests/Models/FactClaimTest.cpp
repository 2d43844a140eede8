/*
 * Checks how a fact claim travels between JSON and its typed form. The two helpers turn literal
 * text into a JSON value and then into a claim, so the decoding tests read as input text against
 * expected fields. The id needs care: it is drawn anew on decoding and left out of the written
 * object, so a test that compares claims must deal with it first. The last test covers the other
 * path, in which bad input ends in a DecodingError instead of a claim.
 */
#include "Models/FactClaim.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

FactClaim decoded(const char *text)
{
    return FactClaim::fromJson(parsed(text));
}

TEST(FactClaim, rawValuesAreExactAndListedInDeclarationOrder)
{
    QStringList statuses;
    for (const auto status : FactClaim::Status::allCases())
        statuses << status.rawValue();
    EXPECT_EQ(statuses,
        (QStringList { u"verified"_s, u"contradicted"_s, u"needs_context"_s, u"unverifiable"_s, u"inconsistent"_s }));
    EXPECT_EQ(FactClaim::Status::fromRawValue(u"needs_context"_s), FactClaim::Status::needsContext);
    // Lookup by raw value is exact: the case name, a capital letter, a trailing space and a null
    // string each give an empty result rather than a near match.
    for (const QString &bad : { u"needsContext"_s, u"Verified"_s, u"verified "_s, QString() })
        EXPECT_FALSE(FactClaim::Status::fromRawValue(bad)) << qPrintable(bad);

    QStringList confidences;
    for (const auto confidence : FactClaim::Confidence::allCases())
        confidences << confidence.rawValue();
    EXPECT_EQ(confidences, (QStringList { u"high"_s, u"medium"_s, u"low"_s }));
    EXPECT_FALSE(FactClaim::Confidence::fromRawValue(u"HIGH"_s));
    // Two equal elements collapse to one, which needs the hash and the equality of the type to
    // agree.
    EXPECT_EQ((QSet<FactClaim::Confidence> { FactClaim::Confidence::low, FactClaim::Confidence::low }).size(), 1);
}

TEST(FactClaim, decodesEveryFieldAndIgnoresAnIdKey)
{
    const FactClaim claim = decoded(R"({
        "id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "text": "Revenue grew 40% — у нас рост", "status": "needs_context",
        "explanation": "", "source": "Q3 deck", "confidence": "medium", "counterQuestion": "Versus which quarter?",
        "provenance": "web", "sourceUrl": "https://example.com/q3", "sourceTitle": "Q3 results", "extra": 1
    })");
    // The id in the input is a well-formed UUID, so a difference here means the key was ignored,
    // not that it failed to parse.
    EXPECT_NE(claim.id, QUuid::fromString(u"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s));
    EXPECT_EQ(claim.text, u"Revenue grew 40% — у нас рост"_s);
    EXPECT_EQ(claim.status, FactClaim::Status::needsContext);
    EXPECT_EQ(claim.explanation, QString());
    EXPECT_EQ(claim.confidence, FactClaim::Confidence::medium);
    EXPECT_EQ(claim.provenance, u"web"_s);
    EXPECT_EQ(claim.sourceTitle, u"Q3 results"_s);

    const QJsonObject written = claim.toJson();
    EXPECT_FALSE(written.contains(u"id"_s));
    EXPECT_FALSE(written.contains(u"extra"_s));
    EXPECT_EQ(written.value(u"status"_s), QJsonValue(u"needs_context"_s));
    EXPECT_EQ(written.value(u"explanation"_s), QJsonValue(QString())) << "an empty explanation is written, not dropped";
    // Eleven keys come in; without id and extra, nine go out, so no known field is lost and
    // nothing else is added.
    EXPECT_EQ(written.size(), 9);
}

TEST(FactClaim, aRoundTripKeepsTheValuesButDrawsANewId)
{
    const FactClaim original { .text = u"We have 12 customers"_s,
        .status = FactClaim::Status::inconsistent,
        .explanation = u"Earlier: 10"_s,
        .source = u"we have ten customers"_s };
    const QJsonObject written = original.toJson();
    // Comparing whole objects also proves that unset optionals, such as confidence and provenance,
    // leave no key behind, not even a null one.
    EXPECT_EQ(written,
        parsed(R"({"text":"We have 12 customers","status":"inconsistent","explanation":"Earlier: 10",
                                 "source":"we have ten customers"})")
            .toObject());
    FactClaim copy = FactClaim::fromJson(written);
    EXPECT_NE(copy, original) << "the id differs";
    EXPECT_NE(copy.id, FactClaim::fromJson(written).id) << "each decode draws a fresh id";
    // Equality covers the id, so it has to be aligned before the remaining fields can be compared.
    copy.id = original.id;
    EXPECT_EQ(copy, original);
}

TEST(FactClaim, absentOrNullOptionalsReadAsAbsent)
{
    const FactClaim claim
        = decoded(R"({"text": "t", "status": "verified", "explanation": "e", "confidence": null, "source": null})");
    EXPECT_FALSE(claim.confidence);
    EXPECT_FALSE(claim.source);
    EXPECT_EQ(claim.toJson(), parsed(R"({"text": "t", "status": "verified", "explanation": "e"})").toObject());
}

TEST(FactClaim, malformedClaimsFailToDecode)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Each row breaks one rule in an otherwise valid claim, apart from the last, whose root is an
    // array. A wrong type or an unknown value in an optional field is an error too; it isn't
    // treated as absent the way null is.
    const Case cases[] = {
        { "no text", R"({"status": "verified", "explanation": "e"})" },
        { "null explanation", R"({"text": "t", "status": "verified", "explanation": null})" },
        { "no status", R"({"text": "t", "explanation": "e"})" },
        { "status as the case name", R"({"text": "t", "status": "needsContext", "explanation": "e"})" },
        { "status in another case", R"({"text": "t", "status": "Verified", "explanation": "e"})" },
        { "unknown confidence", R"({"text": "t", "status": "verified", "explanation": "e", "confidence": "certain"})" },
        { "confidence as a number", R"({"text": "t", "status": "verified", "explanation": "e", "confidence": 0.9})" },
        { "source as a number", R"({"text": "t", "status": "verified", "explanation": "e", "source": 3})" },
        { "sourceUrl as an object", R"({"text": "t", "status": "verified", "explanation": "e", "sourceUrl": {}})" },
        { "not an object", R"(["t"])" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

} // namespace

} // namespace VELMORA_UNITY_ID
