/*
 * Checks the suggestion card: its kinds, its JSON form, its one-line export text and the rule for
 * a testable hypothesis. Cards are decoded from literal JSON, written again and compared, so a
 * change to a stored key or raw value shows up here. The export tests build cards directly and
 * compare the whole line, spaces and line breaks included.
 */
#include "Models/Suggestion.h"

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

Suggestion decoded(const char *text)
{
    return Suggestion::fromJson(parsed(text));
}

// Fills in the citation fields that the export tests do not vary. Only the provider name, the
// excerpt and the link differ between their expected lines.
OpportunityCitation citation(const QString &provider, const QString &excerpt, std::optional<QString> url)
{
    return OpportunityCitation { .sourceID = u"s1"_s,
        .excerpt = excerpt,
        .providerID = u"p"_s,
        .providerName = provider,
        .toolName = u"search"_s,
        .retrievedAt = 1700000000,
        .url = std::move(url),
        .staleAge = std::nullopt,
        .reportingWindow = std::nullopt };
}

TEST(SuggestionKind, rawValuesLabelsAndOrderAreFixed)
{
    QStringList raw;
    QStringList labels;
    for (const SuggestionKind kind : SuggestionKind::allCases()) {
        raw << kind.rawValue();
        labels << kind.exportLabel();
        EXPECT_EQ(SuggestionKind::fromRawValue(kind.rawValue()), kind);
    }
    // The lists are compared in the order allCases gives, so reordering the kinds fails here just
    // as renaming one does.
    EXPECT_EQ(raw, (QStringList { u"question"_s, u"risk"_s, u"missing_info"_s, u"advice"_s, u"hypothesis"_s }));
    EXPECT_EQ(labels, (QStringList { u"Ask"_s, u"Risk"_s, u"Missing"_s, u"Advice"_s, u"Hunch"_s }));
    // Lookup is exact: the stored form is missing_info, so the case name missingInfo finds
    // nothing, and neither does a capital letter in Risk.
    EXPECT_FALSE(SuggestionKind::fromRawValue(u"missingInfo"_s));
    EXPECT_FALSE(SuggestionKind::fromRawValue(u"Risk"_s));
    // The set holds one element only if equal kinds also hash alike, which QSet and QHash depend
    // on.
    EXPECT_EQ((QSet<SuggestionKind> { SuggestionKind::risk, SuggestionKind::risk }).size(), 1);
}

TEST(Suggestion, decodesEveryFieldOfAStoredCard)
{
    // The id is in lower case on purpose, since it must come back in upper case. The time with
    // half a second in retrievedAt and the unknown last key test that fractions survive and that
    // extra keys are ignored.
    const Suggestion card = decoded(R"({
        "id": "6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b", "title": "Ask about the budget", "detail": "Nobody said",
        "kind": "missing_info", "evidence": "we have not settled the budget",
        "citations": [{"sourceID": "doc-1", "excerpt": "Budget: TBD", "providerID": "drive", "providerName": "Drive",
                       "toolName": "read", "retrievedAt": 1700000000.5, "url": "https://example.com/d"}],
        "analysisProfile": {"version": 1, "mode": "standard", "lens": "risks", "outputLanguage": "ru"},
        "evidenceTimestamp": "2026-03-04T05:06:07Z", "coveredAt": "2026-03-04T05:10:00Z",
        "coveredEvidence": "budget is 10k", "claim": "c", "cheapTest": "t", "costOfMissing": "overspend",
        "somethingElse": [1, 2]
    })");
    EXPECT_EQ(json::uuidString(card.id), u"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s);
    EXPECT_EQ(card.kind, SuggestionKind::missingInfo);
    ASSERT_TRUE(card.citations);
    EXPECT_EQ(card.citations->front().providerName, u"Drive"_s);
    ASSERT_TRUE(card.analysisProfile);
    EXPECT_EQ(card.analysisProfile->lens, CallAnalysisLens::risks);
    // The trailing Z means UTC, so the expected value is built in UTC too; local time would make
    // the result depend on the machine.
    EXPECT_EQ(card.evidenceTimestamp, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(card.coveredEvidence, u"budget is 10k"_s);
    EXPECT_EQ(card.costOfMissing, u"overspend"_s);

    const QJsonObject written = card.toJson();
    EXPECT_EQ(written.value(u"kind"_s), QJsonValue(u"missing_info"_s));
    EXPECT_EQ(written.value(u"id"_s), QJsonValue(u"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s));
    EXPECT_FALSE(written.contains(u"somethingElse"_s));
    EXPECT_EQ(Suggestion::fromJson(written), card);
    // Writing and reading take the same options, because the reader has to interpret dates in the
    // form the writer chose. The check above covers the default form.
    const CodingOptions reference { DateStrategy::ReferenceSeconds };
    EXPECT_EQ(Suggestion::fromJson(card.toJson(reference), reference), card);
}

TEST(Suggestion, aMinimalCardHasEveryOptionalAbsentAndWritesFourKeys)
{
    const char *minimal
        = R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk"})";
    // The first text leaves the optional keys out and the second sets several of them to null.
    // Both must give the same card, and writing it must not bring the nulls back.
    for (const char *text : { minimal, R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "",
                                         "kind": "risk", "evidence": null, "citations": null, "analysisProfile": null,
                                         "coveredAt": null, "claim": null})" }) {
        const Suggestion card = decoded(text);
        // This tests presence and not content: an optional holding an empty string would count as
        // true here and fail the check.
        EXPECT_FALSE(card.evidence || card.citations || card.analysisProfile || card.evidenceTimestamp || card.coveredAt
            || card.coveredEvidence || card.claim || card.cheapTest || card.costOfMissing)
            << text;
        // Comparing whole objects also proves that no fifth key is written, and that the empty
        // detail is kept, since detail is required on reading.
        EXPECT_EQ(card.toJson(), parsed(minimal).toObject()) << text;
    }
}

TEST(Suggestion, malformedCardsFailToDecode)
{
    struct Case
    {
        const char *name;
        const char *json;
    };
    // Failures inside nested values count as well: a citation without its excerpt or an unknown
    // lens rejects the whole card, although citations and analysisProfile may themselves be
    // absent. An optional field may be missing or null, but it may not have the wrong type.
    const Case cases[] = {
        { "no id", R"({"title": "t", "detail": "", "kind": "risk"})" },
        { "id not a UUID", R"({"id": "card-1", "title": "t", "detail": "", "kind": "risk"})" },
        { "no detail", R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "kind": "risk"})" },
        { "null title",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": null, "detail": "", "kind": "risk"})" },
        { "kind as the case name",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "missingInfo"})" },
        { "unknown kind",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "idea"})" },
        { "evidence as a number",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk", "evidence": 3})" },
        { "citation without an excerpt",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk",
             "citations": [{"sourceID": "s", "providerID": "p", "providerName": "P", "toolName": "x", "retrievedAt": 1}]})" },
        { "citations as an object",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk", "citations": {}})" },
        { "profile with an unknown lens",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk",
             "analysisProfile": {"lens": "summary"}})" },
        { "unreadable date",
            R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "title": "t", "detail": "", "kind": "risk",
             "coveredAt": "yesterday"})" },
    };
    for (const Case &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

TEST(Suggestion, exportLineJoinsLabelTitleDetailTestAndCitations)
{
    struct Case
    {
        const char *name;
        Suggestion card;
        QString expected;
    };
    // The parts are trimmed differently. Detail loses its line breaks and disappears with its dash
    // when blank, whereas the title loses trailing spaces but keeps its line break. The cheap test
    // is added untrimmed, so "Test: " followed by " ask" gives two spaces. A link that is plain
    // http or carries a query is left out, while its provider and excerpt stay. The last card sets
    // no kind and is labelled Ask, so question is the default.
    const Case cases[] = {
        { "blank detail", { .title = u"Who signs?"_s, .detail = u" \n"_s, .kind = SuggestionKind::question },
            u"Ask: Who signs?"_s },
        { "detail trimmed of its line break",
            { .title = u"Churn"_s, .detail = u"Two clients left\n"_s, .kind = SuggestionKind::risk },
            u"Risk: Churn — Two clients left"_s },
        { "title spaces trimmed, line break kept", { .title = u"Ask ta\u00e9\n  "_s, .kind = SuggestionKind::advice },
            u"Advice: Ask taé\n"_s },
        { "testable hunch",
            { .title = u"Price"_s,
                .detail = u"d"_s,
                .kind = SuggestionKind::hypothesis,
                .claim = u"They pay 10k"_s,
                .cheapTest = u" ask ‘what budget?’ "_s },
            u"Hunch: Price — d · Test:  ask ‘what budget?’ "_s },
        { "hunch with a blank claim",
            { .title = u"Price"_s, .kind = SuggestionKind::hypothesis, .claim = u"   "_s, .cheapTest = u"ask"_s },
            u"Hunch: Price"_s },
        { "not a hunch", { .title = u"Price"_s, .kind = SuggestionKind::advice, .claim = u"c"_s, .cheapTest = u"t"_s },
            u"Advice: Price"_s },
        { "citations with safe and unsafe links",
            { .title = u"Rollout"_s,
                .kind = SuggestionKind::missingInfo,
                .citations
                = QList<OpportunityCitation> { citation(u"Jira"_s, u"Блокер 🚧"_s, u"https://jira.example.com/T-1"_s),
                    citation(u"Drive"_s, u"Plan"_s, u"http://example.com/plan"_s),
                    citation(u"Slack"_s, u"x"_s, std::nullopt) } },
            u"Missing: Rollout · Jira: “Блокер 🚧” (https://jira.example.com/T-1) · Drive: “Plan” · Slack: “x”"_s },
        { "query links are refused",
            { .title = u"T"_s,
                .citations
                = QList<OpportunityCitation> { citation(u"Docs"_s, u"e"_s, u"https://x.example/?token=1"_s) } },
            u"Ask: T · Docs: “e”"_s },
    };
    // The expected lines never mention the id, so the cards above can leave it unset.
    for (const Case &c : cases)
        EXPECT_EQ(c.card.exportLine(), c.expected) << c.name;
}

TEST(Suggestion, onlyAHunchWithClaimAndCheapTestIsTestable)
{
    // Starts from a card that passes, so that each change below removes a single condition.
    Suggestion hunch { .kind = SuggestionKind::hypothesis, .claim = u"c"_s, .cheapTest = u"t"_s };
    EXPECT_TRUE(hunch.isTestableHypothesis());
    // A lone line break counts as blank, so a cheap test that is present but has no visible text
    // is not enough.
    hunch.cheapTest = u"\n"_s;
    EXPECT_FALSE(hunch.isTestableHypothesis());
    // The cheap test is restored first, so the absent claim is the only reason left for the next
    // result.
    hunch.cheapTest = u"t"_s;
    hunch.claim.reset();
    EXPECT_FALSE(hunch.isTestableHypothesis());
    // Both texts are filled in for the remaining kinds, which leaves the kind itself as the only
    // reason to refuse.
    for (const SuggestionKind kind : SuggestionKind::allCases()) {
        if (kind != SuggestionKind::hypothesis) {
            EXPECT_FALSE((Suggestion { .kind = kind, .claim = u"c"_s, .cheapTest = u"t"_s }).isTestableHypothesis());
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
