/*
 * Checks how PromptActivitySnapshot turns raw steps, sources and an origin into a bounded,
 * redacted record. The tests build a snapshot through the constructor, capture or fromJson and
 * read it back through steps(), sources(), origin() or toJson(), so cleaning is seen only in its
 * results. Small helpers supply a valid source, and tests then spoil one field to see whether the
 * entry is kept, changed or dropped. The last two tests separate unusable values, which are
 * dropped quietly while reading stored data, from malformed structure, which throws.
 */
#include "Models/PromptActivitySnapshot.h"

#include "Models/AI/PromptResearchReport.h"
#include "Platform/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using Snapshot = PromptActivitySnapshot;

// The defaults pass every check, so a test that changes one field knows what caused the outcome.
// The link is left empty; callers that need one set sourceURL afterwards.
Snapshot::Source source(const QString &id, const QString &provider = u"notion"_s, double retrievedAt = 1767600000)
{
    return Snapshot::Source { id, provider, u"Notion"_s, u"search"_s, std::nullopt, retrievedAt, u"excerpt"_s };
}

QStringList ids(const Snapshot &snapshot)
{
    QStringList result;
    for (const Snapshot::Source &s : snapshot.sources())
        result.append(s.id);
    return result;
}

Snapshot withSource(const Snapshot::Source &s, const QStringList &terms = {})
{
    return Snapshot({}, { s }, std::nullopt, terms);
}

// An empty result can mean that the link was removed or that the whole source was dropped, since
// both end in nullopt.
std::optional<QString> keptLink(const QString &link, const QStringList &terms = {})
{
    Snapshot::Source s = source(u"doc"_s);
    s.sourceURL = link;
    const Snapshot snapshot = withSource(s, terms);
    return snapshot.sources().isEmpty() ? std::nullopt : snapshot.sources().front().sourceURL;
}

TEST(PromptActivitySnapshot, keepsTwentyFourStepsRenumberedWithoutDetails)
{
    QList<WorkflowStep> steps;
    // Ids 7 to 36 make thirty steps. The first 24 survive, so the labels run from "Step 7" to
    // "Step 30" while the ids restart at 0.
    for (qint64 id = 7; id <= 36; ++id)
        steps.append(WorkflowStep {
            id, u"Step %1"_s.arg(id), WorkflowStep::Status::succeeded, std::nullopt, u"tool"_s, u"detail"_s });
    const Snapshot snapshot(steps, {}, std::nullopt, {});
    ASSERT_EQ(snapshot.steps().size(), 24);
    for (qsizetype i = 0; i < 24; ++i) {
        EXPECT_EQ(snapshot.steps()[i].id, i);
        EXPECT_EQ(snapshot.steps()[i].label, u"Step %1"_s.arg(i + 7));
        EXPECT_FALSE(snapshot.steps()[i].detail);
    }
}

TEST(PromptActivitySnapshot, cleansStepTextsCollapsingWhiteSpaceAndKeepingBlankAppFields)
{
    // Blank text has two outcomes here: an optional field such as tool becomes empty, whereas the
    // app's name becomes an empty string and the app itself stays with its kind. In the label,
    // tabs, line breaks and the no-break space all count as white space.
    const WorkflowStep step { 0, u"  Reading\t\tthe \n\n ledger\u00A0 now  "_s, WorkflowStep::Status::running,
        WorkflowApp { u"api:ledger"_s, u"   "_s, u"list.bullet"_s, WorkflowConnectionKind::api }, u"    "_s,
        std::nullopt };
    const Snapshot snapshot({ step }, {}, std::nullopt, {});
    const WorkflowStep &kept = snapshot.steps().front();
    EXPECT_EQ(kept.label, u"Reading the ledger now"_s);
    EXPECT_FALSE(kept.tool);
    ASSERT_TRUE(kept.app);
    EXPECT_EQ(kept.app->name, QString());
    EXPECT_EQ(kept.app->kind, WorkflowConnectionKind::api);
}

TEST(PromptActivitySnapshot, cutsTextsToCharactersThenToFourBytesPerCharacter)
{
    // Each of these letters takes two bytes in UTF-8, so 240 of them need 480 bytes and only the
    // character limit applies.
    WorkflowStep step { 0, QString(300, u'ж'), WorkflowStep::Status::pending, std::nullopt, std::nullopt,
        std::nullopt };
    EXPECT_EQ(Snapshot({ step }, {}, std::nullopt, {}).steps().front().label, QString(240, u'ж'));

    // 240 families of 25 UTF-8 bytes each: cut to at most 960 bytes, on a whole UTF-8 sequence.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    ASSERT_EQ(text::utf8Length(family), 25);
    // One family is a single character to the first limit, so all 240 pass it with 6000 bytes and
    // the byte limit does the cutting. 38 families fill 950 bytes; the next one adds a person (4)
    // and a joiner (3) to reach 957, and another person would make 961. The cut may therefore
    // split a family, but not a code point.
    step.label = family.repeated(240);
    const QString label = Snapshot({ step }, {}, std::nullopt, {}).steps().front().label;
    const QByteArray bytes = label.toUtf8();
    EXPECT_LE(bytes.size(), 960);
    EXPECT_GE(bytes.size(), 957);
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
    EXPECT_FALSE(label.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(label.startsWith(family.repeated(38)));

    // Combining marks stay with their letters at a character cut.
    step.label = u"e\u0301"_s.repeated(300);
    // The pair takes three bytes, so 240 pairs need 720 and stay under the byte limit. Counting
    // UTF-16 units instead would keep only 120 pairs.
    EXPECT_EQ(Snapshot({ step }, {}, std::nullopt, {}).steps().front().label, u"e\u0301"_s.repeated(240));
}

TEST(PromptActivitySnapshot, redactsUserTermsBeforeCutting)
{
    // Terms match regardless of case, and the whole match is replaced by one marker. The
    // two-letter term is ignored, so "ab" stays in the text.
    Snapshot::Source s = source(u"doc"_s);
    s.excerpt = u"Budget for Project Falcon is set; ab is too short to count"_s;
    const Snapshot snapshot = withSource(s, { u"project falcon"_s, u"ab"_s });
    EXPECT_EQ(snapshot.sources().front().excerpt, u"Budget for [redacted] is set; ab is too short to count"_s);

    WorkflowStep step { 0, u"Search "_s + QString(230, u'x') + u" Falcon"_s, WorkflowStep::Status::pending,
        std::nullopt, std::nullopt, std::nullopt };
    const QString label = Snapshot({ step }, {}, std::nullopt, { u"Falcon"_s }).steps().front().label;
    EXPECT_FALSE(label.contains(u"Falc"_s)) << "a term is never half kept";
}

TEST(PromptActivitySnapshot, keepsAtMostTheFirstEightSourcesDroppingInvalidOnes)
{
    QList<Snapshot::Source> sources;
    for (int i = 0; i < 10; ++i)
        sources.append(source(u"s%1"_s.arg(i)));
    EXPECT_EQ(Snapshot({}, sources, std::nullopt, {}).sources().size(), 8);
    // The limit of eight is applied before validation. With s1 invalid, seven sources remain and
    // s8 doesn't move up to fill the gap.
    sources[1].retrievedAt = -1;
    const Snapshot snapshot({}, sources, std::nullopt, {});
    EXPECT_EQ(ids(snapshot),
        (QStringList { u"notion:s0"_s, u"notion:s2"_s, u"notion:s3"_s, u"notion:s4"_s, u"notion:s5"_s, u"notion:s6"_s,
            u"notion:s7"_s }));

    struct Case
    {
        const char *name;
        Snapshot::Source source;
        bool kept;
    };
    // Negative zero compares equal to zero, so it passes a check for negative times, while -0.5
    // does not. An id or provider made only of white space counts as missing and drops the source.
    const Case cases[] = {
        { "not a number", source(u"a"_s, u"p"_s, std::nan("")), false },
        { "infinite", source(u"a"_s, u"p"_s, std::numeric_limits<double>::infinity()), false },
        { "negative", source(u"a"_s, u"p"_s, -0.5), false },
        { "negative zero", source(u"a"_s, u"p"_s, -0.0), true },
        { "blank id", source(u" \n\t"_s, u"p"_s), false },
        { "blank provider", source(u"a"_s, u"  "_s), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(withSource(c.source).sources().size(), c.kept ? 1 : 0) << c.name;
}

TEST(PromptActivitySnapshot, sourceIdsArePrefixedWithTheProviderAndTheFirstDuplicateWins)
{
    // Same id and provider as the first entry, with only the excerpt changed, so the excerpt shows
    // which of the two was kept. The jira entry shares the bare id but differs once prefixed, so
    // it isn't a duplicate.
    Snapshot::Source second = source(u"page-1"_s);
    second.excerpt = u"second"_s;
    const Snapshot snapshot({},
        { source(u"page-1"_s), second, source(u"notion:page-2"_s), source(u"page-1"_s, u"jira"_s) }, std::nullopt, {});
    EXPECT_EQ(ids(snapshot), (QStringList { u"notion:page-1"_s, u"notion:page-2"_s, u"jira:page-1"_s }));
    EXPECT_EQ(snapshot.sources().front().excerpt, u"excerpt"_s);

    // An unprefixed id is cut to 180 characters behind the prefix; a prefixed one keeps 320.
    const Snapshot longIds(
        {}, { source(QString(400, u'a')), source(u"notion:"_s + QString(400, u'b')) }, std::nullopt, {});
    EXPECT_EQ(longIds.sources()[0].id, u"notion:"_s + QString(180, u'a'));
    // The prefix counts towards this limit: 7 characters of "notion:" plus 313 make 320. The
    // unprefixed id above ends at 187 in total.
    EXPECT_EQ(longIds.sources()[1].id, u"notion:"_s + QString(313, u'b'));
}

TEST(PromptActivitySnapshot, keepsOnlySafeSourceLinksThatNoRedactionTouches)
{
    EXPECT_EQ(keptLink(u"https://notion.so/team/Q3-plan#goals"_s), u"https://notion.so/team/Q3-plan#goals"_s);
    // In order, these fail for the scheme, a user name, a user name with password, a query, a
    // key=value fragment, excessive length, a path that decodes to the redaction marker, and a
    // key-like path segment. A plain fragment such as #goals is accepted above.
    for (const QString &link : { u"http://notion.so/a"_s, u"https://user@notion.so/a"_s, u"https://u:p@notion.so/a"_s,
             u"https://notion.so/a?x=1"_s, u"https://notion.so/a#k=v"_s,
             QString(u"https://notion.so/"_s + QString(2100, u'a')), u"https://notion.so/%5Bredacted%5D"_s,
             u"https://notion.so/share/sk-AbCdEfGhIjKlMnOpQrStUvWx1234"_s })
        EXPECT_FALSE(keptLink(link)) << link.toStdString();

    // A term hidden by percent-encoding drops the link; the same link without it survives undecoded.
    EXPECT_FALSE(keptLink(u"https://notion.so/Project%20Falcon/plan"_s, { u"project falcon"_s }));
    // The path decodes as UTF-8 to the term with a capital first letter, so matching must ignore
    // case outside ASCII too.
    EXPECT_FALSE(keptLink(u"https://notion.so/%D0%93%D1%80%D0%B8%D0%BD%D0%B2%D1%83%D0%B4"_s, { u"гринвуд"_s }));
    EXPECT_EQ(keptLink(u"https://notion.so/Project%20Eagle/plan"_s, { u"project falcon"_s }),
        u"https://notion.so/Project%20Eagle/plan"_s);
    // Terms are looked for in the host as well as in the path.
    EXPECT_FALSE(keptLink(u"https://falcon.notion.so/x"_s, { u"Falcon"_s }));
}

TEST(PromptActivitySnapshot, cleansTheOriginAndDropsItWithoutATitle)
{
    const QDateTime said = QDateTime::fromSecsSinceEpoch(1767600000, Qt::UTC);
    const Snapshot::Origin origin { u"  Pricing \n risk "_s, u"   "_s, said };
    const Snapshot snapshot({}, {}, origin, {});
    ASSERT_TRUE(snapshot.origin());
    EXPECT_EQ(*snapshot.origin(), (Snapshot::Origin { u"Pricing risk"_s, std::nullopt, said }));

    // This time is 3600 seconds before the epoch. Unlike a source with a negative time, the origin
    // stays and loses only its timestamp.
    const Snapshot::Origin old { u"Old"_s, u"they said it"_s, QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC) };
    EXPECT_EQ(*Snapshot({}, {}, old, {}).origin(), (Snapshot::Origin { u"Old"_s, u"they said it"_s, std::nullopt }));
    EXPECT_FALSE(Snapshot({}, {}, Snapshot::Origin { u" \n "_s, u"q"_s, said }, {}).origin());
    // A title that is redacted completely still holds the marker, so it isn't blank and the origin
    // is kept.
    EXPECT_EQ(Snapshot({}, {}, Snapshot::Origin { u"Falcon"_s, u"q"_s, said }, { u"falcon"_s }).origin()->title,
        u"[redacted]"_s);
    EXPECT_TRUE(Snapshot({}, {}, std::nullopt, {}).isEmpty());
}

TEST(PromptActivitySnapshot, captureTakesTheFirstEightEvidenceItems)
{
    PromptResearchReport report;
    for (int i = 0; i < 10; ++i)
        report.evidence.append(PromptResearchReport::Evidence { u"e%1"_s.arg(i), u"jira"_s, u"Jira"_s, u"jql"_s,
            1767600000.0 + i, u"https://jira.example.com/browse/X-%1"_s.arg(i), u"Ticket  %1\nopen"_s.arg(i) });
    report.evidence[0].providerID = u"  "_s; // dropped, and the ninth is still not considered
    const Snapshot snapshot = Snapshot::capture({}, report, std::nullopt, {});
    ASSERT_EQ(snapshot.sources().size(), 7);
    const Snapshot::Source &first = snapshot.sources().front();
    // The evidence at index 1 comes first because index 0 was dropped. Captured items get the same
    // cleaning as others: the id gains its provider prefix, and the double space and line break in
    // the excerpt become single spaces.
    EXPECT_EQ(first,
        (Snapshot::Source { u"jira:e1"_s, u"jira"_s, u"Jira"_s, u"jql"_s, u"https://jira.example.com/browse/X-1"_s,
            1767600001.0, u"Ticket 1 open"_s }));
    EXPECT_TRUE(Snapshot::capture({}, std::nullopt, std::nullopt, {}).isEmpty());
}

TEST(PromptActivitySnapshot, decodesStoredSnapshotsAndCleansThemAgain)
{
    // Every top-level key may be absent. On writing, steps and sources still appear as empty
    // arrays, while a missing origin leaves no key.
    const Snapshot empty = Snapshot::fromJson(json::parse("{}"));
    EXPECT_TRUE(empty.isEmpty());
    const QJsonObject written = empty.toJson();
    EXPECT_EQ(written.value(u"steps"_s), QJsonValue(QJsonArray()));
    EXPECT_EQ(written.value(u"sources"_s), QJsonValue(QJsonArray()));
    EXPECT_FALSE(written.contains(u"origin"_s));

    // The first source has a negative time and is dropped without an error; it also shows that
    // toolName and sourceURL may be absent. The second loses only its link, because of the user
    // info in it.
    const Snapshot stored = Snapshot::fromJson(json::parse(R"({
        "steps":[{"id":9,"label":"Checking  Jira","status":"succeeded","detail":"3 tickets"}],
        "sources":[
            {"id":"X-1","providerID":"jira","providerName":"Jira","retrievedAt":-5,"excerpt":"old"},
            {"id":"jira:X-2","providerID":"jira","providerName":"Jira","toolName":"jql",
             "sourceURL":"https://u:p@jira.example.com/X-2","retrievedAt":1767600000,"excerpt":"password: hunter22"}],
        "origin":{"title":"Scope creep","quote":"just one more thing","evidenceTimestamp":"2026-01-05T09:00:00Z"}})"));
    ASSERT_EQ(stored.steps().size(), 1);
    EXPECT_EQ(stored.steps().front().id, 0);
    EXPECT_EQ(stored.steps().front().label, u"Checking Jira"_s);
    EXPECT_FALSE(stored.steps().front().detail);
    ASSERT_EQ(stored.sources().size(), 1);
    EXPECT_EQ(stored.sources().front().id, u"jira:X-2"_s);
    EXPECT_FALSE(stored.sources().front().sourceURL);
    EXPECT_EQ(stored.sources().front().excerpt, u"password: [redacted]"_s) << "built-in rules apply on reading";
    ASSERT_TRUE(stored.origin());
    EXPECT_EQ(stored.origin()->evidenceTimestamp, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    // Reading cleans again, so a cleaned snapshot must pass through unchanged: ids aren't prefixed
    // twice and the marker isn't redacted further.
    EXPECT_EQ(Snapshot::fromJson(stored.toJson()), stored);
}

TEST(PromptActivitySnapshot, anyMalformedPartFailsTheWholeSnapshot)
{
    // These fail on a wrong container type, an unknown status, a missing or non-numeric
    // retrievedAt, a missing title, an unparsable timestamp and a top level that isn't an object.
    // A title that is present but blank merely drops the origin, and a negative retrievedAt merely
    // drops its source.
    const char *bad[] = {
        R"({"steps":{}})",
        R"({"steps":[{"id":1,"label":"x","status":"Done"}]})",
        R"({"sources":[{"id":"a","providerID":"p","providerName":"P","excerpt":"e"}]})",
        R"({"sources":[{"id":"a","providerID":"p","providerName":"P","retrievedAt":"now","excerpt":"e"}]})",
        R"({"origin":{"quote":"q"}})",
        R"({"origin":{"title":"t","evidenceTimestamp":"yesterday"}})",
        R"(7)",
    };
    for (const char *text : bad)
        EXPECT_THROW(Snapshot::fromJson(json::parse(QByteArray(text))), DecodingError) << text;
}

} // namespace

} // namespace VELMORA_UNITY_ID
