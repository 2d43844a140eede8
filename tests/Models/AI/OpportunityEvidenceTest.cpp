#include "Models/AI/OpportunityEvidence.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(OpportunityEvidence, safeURLKeepsOnlyPlainCredentialFreeHttpsLinks)
{
    const char *kept[] = {
        "https://example.com",
        "https://example.com/docs/Q3-plan",
        "https://example.com:8443/a/b",
        "https://example.com/page#section-2",
        "https://docs.example.com/d/1AbC_dEf-9/edit",
    };
    for (const char *link : kept)
        EXPECT_EQ(OpportunityEvidence::safeURL(QString::fromLatin1(link)), QString::fromLatin1(link)) << link;

    const char *dropped[] = {
        "http://example.com/",
        "HTTPS://example.com/",
        "Https://example.com/",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "https:///path-only",
        "https:example.com",
        "https://user@example.com/",
        "https://user:secret@example.com/",
        "https://:secret@example.com/",
        "https://@example.com/",
        "https://example.com/?",
        "https://example.com/?q=1",
        "https://example.com/#a=b",
        "https://example.com/#a?b",
        "https://example.com/#a&b",
        "https://example.com/#a%3Db",
        "https://exa mple.com/",
        " https://example.com/",
        "https://example.com/a\nb",
        "/relative/path",
        "",
    };
    for (const char *link : dropped)
        EXPECT_FALSE(OpportunityEvidence::safeURL(QString::fromLatin1(link))) << link;
    EXPECT_FALSE(OpportunityEvidence::safeURL(std::nullopt));
}

TEST(OpportunityEvidence, safeURLReturnsTheEncodedAbsoluteForm)
{
    // A non-ASCII path is returned percent-encoded, so what is stored is one unambiguous link.
    EXPECT_EQ(OpportunityEvidence::safeURL(u"https://example.com/Проект"_s),
        u"https://example.com/%D0%9F%D1%80%D0%BE%D0%B5%D0%BA%D1%82"_s);
    EXPECT_EQ(OpportunityEvidence::safeURL(u"https://example.com/a%20b"_s), u"https://example.com/a%20b"_s);
}

OpportunityEvidenceSource evidenceSource(const QString &id, const QString &text, std::optional<QString> url = {})
{
    return { id, u"notion"_s, u"Notion"_s, u"search"_s, text, 1'767'600'000.5, std::move(url), std::nullopt,
        std::nullopt };
}

TEST(OpportunityEvidence, sourcesAndReferencesKeepTheirWireFormAndRequireTheirMembers)
{
    OpportunityEvidenceSource full = evidenceSource(u"s1"_s, u"Q3 target is 12%"_s, u"https://notion.so/x"_s);
    full.staleAge = 3600;
    full.reportingWindow = u"Q3 2025"_s;
    EXPECT_EQ(OpportunityEvidenceSource::fromJson(full.toJson()), full);
    const QJsonObject bare = evidenceSource(u"s1"_s, u"t"_s).toJson();
    EXPECT_EQ(bare.keys(),
        (QStringList { u"id"_s, u"providerID"_s, u"providerName"_s, u"retrievedAt"_s, u"text"_s, u"toolName"_s }));

    const char *badSources[] = {
        R"({"providerID":"p","providerName":"P","toolName":"t","text":"x","retrievedAt":0})",
        R"({"id":"s","providerID":"p","providerName":"P","toolName":"t","text":"x","retrievedAt":"0"})",
        R"({"id":"s","providerID":"p","providerName":"P","toolName":"t","text":"x","retrievedAt":0,"staleAge":"1"})",
    };
    for (const char *text : badSources)
        EXPECT_THROW(OpportunityEvidenceSource::fromJson(json::parse(text)), DecodingError) << text;

    EXPECT_EQ(OpportunityCitationReference::fromJson(json::parse(R"({"sourceID":"s","excerpt":"e","x":1})")),
        (OpportunityCitationReference { u"s"_s, u"e"_s }));
    for (const char *text : { R"({"sourceID":"s"})", R"({"excerpt":"e"})", R"({"sourceID":1,"excerpt":"e"})" })
        EXPECT_THROW(OpportunityCitationReference::fromJson(json::parse(text)), DecodingError) << text;

    EXPECT_EQ(CallAnalysisCompatibilityError().userMessage(),
        u"This server does not support the selected call analysis settings yet. Your previous results are still available."_s);
}

TEST(OpportunityEvidence, resolveKeepsOnlyDistinctVerbatimExcerptsOfOneNamedSource)
{
    const QString text
        = u"Pipeline review: the Q3 target is 12% and churn rose to 4% in March. "_s + QString(500, u'x');
    OpportunityEvidenceSource stale = evidenceSource(u"s2"_s, text, u"http://plain.example.com/a"_s);
    stale.staleAge = 120;
    stale.reportingWindow = u"March"_s;
    OpportunityEvidenceSource undated = evidenceSource(u"s5"_s, text);
    undated.retrievedAt = -1;
    const QList<OpportunityEvidenceSource> sources { evidenceSource(u"s1"_s, text, u"https://notion.so/p"_s), stale,
        evidenceSource(u"twin"_s, text), evidenceSource(u"twin"_s, text), undated };

    const QString twelve = u"target is 12"_s;
    const QList<OpportunityCitationReference> references {
        { u"s1"_s, u"the Q3 target is 12%"_s }, { u"s1"_s, u"the Q3 target is 12%"_s }, // a repeat
        { u"s2"_s, twelve }, { u"twin"_s, u"churn rose to 4%"_s }, // two sources share the id
        { u"missing"_s, u"churn rose to 4%"_s }, { u"s1"_s, u"the q3 target is 12%"_s }, // case differs
        { u"s1"_s, u"target is 1"_s }, // 11 characters
        { u"s1"_s, QString(401, u'x') }, { u"s1"_s, QString(400, u'x') },
        { u"s5"_s, u"churn rose to 4%"_s }, // no usable retrieval time
    };
    const QList<OpportunityCitation> resolved = OpportunityEvidence::resolve(references, sources);
    ASSERT_EQ(resolved.size(), 3);
    EXPECT_EQ(resolved[0],
        (OpportunityCitation { u"s1"_s, u"the Q3 target is 12%"_s, u"notion"_s, u"Notion"_s, u"search"_s,
            1'767'600'000.5, u"https://notion.so/p"_s, std::nullopt, std::nullopt }));
    EXPECT_EQ(resolved[1].excerpt, twelve);
    EXPECT_FALSE(resolved[1].url) << "a plain web link is not kept";
    EXPECT_EQ(resolved[1].staleAge, 120.0);
    EXPECT_EQ(resolved[1].reportingWindow, u"March"_s);
    EXPECT_EQ(resolved[2].excerpt, QString(400, u'x'));
    EXPECT_TRUE(OpportunityEvidence::resolve(references, {}).isEmpty()) << "without sources nothing resolves";
}

TEST(OpportunityEvidence, provenanceRecordsCarryNoExcerptAndOnlyUsableCitations)
{
    OpportunityCitation citation { u"s1"_s, u"secret excerpt text"_s, u"notion"_s, u"Notion"_s, u"search"_s, 1000.0,
        u"https://notion.so/p?token=1"_s, -5.0, u"Q3"_s };
    Suggestion card;
    card.id = QUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    card.evidence = u"we will ship in May"_s;
    QList<OpportunityCitation> seven(7, citation);
    seven[1].retrievedAt = -1;
    seven[2].url = u"https://notion.so/doc#part-2"_s;
    seven[2].staleAge = 30;
    seven[2].reportingWindow = std::nullopt;
    card.citations = seven;
    Suggestion quoteless = card;
    quoteless.evidence = u""_s;
    Suggestion bare = card;
    bare.citations = std::nullopt;

    const QList<QJsonObject> records = OpportunityEvidence::syncProvenance({ quoteless, card, bare });
    ASSERT_EQ(records.size(), 4) << "five considered, one without a usable time";
    EXPECT_EQ(records[0].keys(),
        (QStringList { u"providerID"_s, u"providerName"_s, u"reportingWindow"_s, u"retrievedAt"_s, u"sourceID"_s,
            u"suggestionID"_s, u"toolName"_s }));
    EXPECT_EQ(records[0].value(u"suggestionID"_s).toString(), u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    EXPECT_EQ(records[0].value(u"retrievedAt"_s).toDouble(), 1000.0);
    EXPECT_EQ(records[1].value(u"url"_s).toString(), u"https://notion.so/doc#part-2"_s);
    EXPECT_EQ(records[1].value(u"staleAge"_s).toDouble(), 30.0);
    EXPECT_FALSE(records[1].contains(u"reportingWindow"_s));
}

TEST(OpportunityEvidence, theEvidenceTimestampIsThatOfTheOneLineHoldingTheQuote)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const auto line = [&](const QString &text, int offset) {
        return TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, text, start.addSecs(offset));
    };
    const QList<TranscriptEntry> entries { line(u"We'll ship the beta in May, if QA signs off."_s, 10),
        line(u"Budget is tight this quarter."_s, 20), line(u"Budget is TIGHT, this quarter!"_s, 30) };
    EXPECT_EQ(OpportunityEvidence::timestamp(u"ship the beta in may"_s, entries), start.addSecs(10));
    EXPECT_FALSE(OpportunityEvidence::timestamp(u"budget is tight"_s, entries)) << "said twice";
    EXPECT_FALSE(OpportunityEvidence::timestamp(u"the beta"_s, entries)) << "too short to ground";
    EXPECT_FALSE(OpportunityEvidence::timestamp(std::nullopt, entries));
    EXPECT_FALSE(OpportunityEvidence::timestamp(u"nobody said this at all"_s, entries));
}

} // namespace

} // namespace VELMORA_UNITY_ID
