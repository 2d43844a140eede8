#include "Transcription/ConnectedGlossarySuggestionService.h"

#include "Config/LLMModel.h"
#include "Dev/DevCallDiagnostics.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Text/UnicodeText.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

[[maybe_unused]] static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {
namespace {

namespace Service = ConnectedGlossarySuggestionService;
using Ranking = ConnectedGlossarySuggestionMetrics::Ranking;
using test::runAsync;
using test::waitUntil;

GroundingSnippet snippet(QString server, QString text)
{
    GroundingSnippet value;
    value.serverName = std::move(server);
    value.text = std::move(text);
    return value;
}

QStringList termsOf(const QList<ConnectedGlossarySuggestion> &suggestions)
{
    QStringList terms;
    for (const ConnectedGlossarySuggestion &suggestion : suggestions)
        terms.append(suggestion.term);
    return terms;
}

const ConnectedGlossarySuggestion *find(const QList<ConnectedGlossarySuggestion> &list, const QString &term)
{
    for (const ConnectedGlossarySuggestion &suggestion : list)
        if (suggestion.term == term)
            return &suggestion;
    return nullptr;
}

TEST(ConnectedGlossaryTermKey, FoldsCaseAccentsAndInnerSpace)
{
    EXPECT_EQ(ConnectedGlossarySuggestion::termKey(u"  Crème\t\n Brûlée "_s), u"creme brulee"_s);
    const ConnectedGlossarySuggestion suggestion { u"Project  PHOENIX"_s, {}, {} };
    EXPECT_EQ(suggestion.id(), u"project phoenix"_s);
}

TEST(DevCallDiagnosticsSanitize, MasksSecretsAndCutsOnlyPastTheLimit)
{
    struct Case
    {
        QString input;
        QString expected;
    };
    const QString jwt = u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"_s;
    const Case cases[] = {
        { u"Authorization: Bearer abcdefgh12345678"_s, u"Authorization: [REDACTED]"_s },
        { u"use bearer abcdefgh12345678 now"_s, u"use Bearer [REDACTED] now"_s },
        { u"api_key=hunter22 and password: \"s3cret!\""_s, u"api_key=[REDACTED] and password: [REDACTED]\""_s },
        { u"key sk-proj-ABCDEFGHIJKLMNOPQRSTUV ok"_s, u"key [REDACTED] ok"_s },
        { u"token " + jwt, u"token [REDACTED]"_s },
        { u"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\nb"_s,
            u"a\n[REDACTED PRIVATE KEY]\nb"_s },
        { u"nothing secret here"_s, u"nothing secret here"_s },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DevCallDiagnostics::sanitizeString(c.input, 16384), c.expected) << c.input.toStdString();
    // Over the limit: cut at a character boundary, the marker counted in the limit.
    const QString cut = DevCallDiagnostics::sanitizeString(u"ééééééééééééééééé"_s, 20);
    EXPECT_EQ(cut, u"éééé\n[TRUNCATED]"_s);
    EXPECT_LE(text::utf8Length(cut), 20);
}

TEST(ConnectedGlossaryBoundedSources, KeepsThreeAppsBoundedAndRedacted)
{
    EXPECT_TRUE(Service::boundedSources({}).isEmpty());
    const QList<Service::Source> sources = Service::boundedSources({
        snippet(u"  "_s, u"no name"_s),
        snippet(u"Notion"_s, u"   \n "_s),
        snippet(u"notion"_s, u"same app in another case: skipped even though the first had no text"_s),
        snippet(u"Linear"_s, QString(2000, u'x')),
        snippet(u"Jira"_s, u"Mail ana@example.com or see https://example.com/a?b=c (now)"_s),
        snippet(u"GitHub"_s, u"Kestrel API"_s),
        snippet(u"Slack"_s, u"a fourth app"_s),
    });
    ASSERT_EQ(sources.size(), 3);
    EXPECT_EQ(sources[0].name, u"Linear"_s);
    EXPECT_EQ(sources[0].text.size(), 1600);
    EXPECT_EQ(sources[1].text, u"Mail [REDACTED EMAIL] or see [REDACTED URL] (now)"_s);
    EXPECT_EQ(sources[2].name, u"GitHub"_s);
    // Secrets and long mixed tokens never reach the prompt.
    const QList<Service::Source> masked = Service::boundedSources(
        { snippet(u"Docs"_s, u"api-key: abcd1234 and id " + QString(20, u'a') + QString(20, u'7')) });
    ASSERT_EQ(masked.size(), 1);
    EXPECT_EQ(masked[0].text, u"api-key: [REDACTED] and id [REDACTED]"_s);
}

TEST(ConnectedGlossarySanitizedTerm, TrimsQuotesAndListPunctuation)
{
    const std::pair<QString, QString> cases[] = {
        { u"  \"Kestrel\tAPI\", "_s, u"Kestrel API"_s },
        { u"\u201CKestrel\u201D"_s, u"\u201CKestrel\u201D"_s },
        { u"\u2022 (OKR);"_s, u"OKR"_s },
        { u"`k8s`"_s, u"k8s"_s },
        { u"ana@example.com"_s, QString() },
        { u"see https://x.io"_s, QString() },
        { QString(81, u'a'), QString() },
        { QString(80, u'a'), QString(80, u'a') },
    };
    for (const auto &[raw, expected] : cases)
        EXPECT_EQ(Service::sanitizedTerm(raw), expected) << raw.toStdString();
    EXPECT_EQ(Service::technicalBonus(u"OKR"_s), 2);
    EXPECT_EQ(Service::technicalBonus(u"gRPC-v2"_s), 4);
    EXPECT_EQ(Service::technicalBonus(u"H100 GPU"_s), 5);
    EXPECT_EQ(Service::technicalBonus(u"Phoenix"_s), 0);
}

TEST(ConnectedGlossaryCandidates, PatternsScoresFiltersAndOrder)
{
    const QList<Service::Source> sources {
        { u"Notion"_s,
            u"Project Phoenix ships with the OKR review. Alpha Beta Gamma Delta Epsilon met on "
            u"2026-01-05. See /very/long/"
                + QString(90, u'p') + u". Mail [REDACTED EMAIL]."_s },
        { u"Linear"_s, u"SOC-2 and gRPC-v2 handle the OKR sync; KafkaConnect too."_s },
    };
    const QList<ConnectedGlossarySuggestion> found = Service::extractCandidates(sources, {}, 1);
    const QStringList terms = termsOf(found);
    EXPECT_TRUE(terms.contains(u"Project Phoenix"_s));
    EXPECT_TRUE(terms.contains(u"Phoenix"_s));
    EXPECT_FALSE(terms.contains(u"Project"_s)) << "a generic word";
    EXPECT_TRUE(terms.contains(u"Alpha Beta Gamma Delta"_s)) << "four words at most";
    EXPECT_FALSE(terms.contains(u"Alpha Beta Gamma Delta Epsilon"_s));
    EXPECT_TRUE(terms.contains(u"Epsilon"_s));
    for (const QString &term : terms) {
        EXPECT_FALSE(term.contains(u"2026"_s)) << "a date holds no letter";
        EXPECT_FALSE(term.contains(u"ppppp"_s)) << "an over-long path";
        EXPECT_NE(term, u"REDACTED"_s);
        EXPECT_NE(term, u"EMAIL"_s);
    }
    // Two patterns count one mention of SOC-2 twice and keep the better score (7 + 6).
    ASSERT_TRUE(find(found, u"SOC-2"_s));
    ASSERT_TRUE(find(found, u"gRPC-v2"_s));
    EXPECT_EQ(find(found, u"gRPC-v2"_s)->reason, u"Technical term with digits or a version"_s);
    // OKR: 7 + 2, mentioned in both apps.
    const ConnectedGlossarySuggestion *okr = find(found, u"OKR"_s);
    ASSERT_TRUE(okr);
    EXPECT_EQ(okr->reason, u"Acronym whose capitalization may be lost"_s);
    EXPECT_EQ(okr->sources, (QStringList { u"Linear"_s, u"Notion"_s }));
    EXPECT_EQ(find(found, u"Project Phoenix"_s)->reason, u"Multi-word name whose spelling may be split by ASR"_s);
    EXPECT_EQ(find(found, u"KafkaConnect"_s)->reason, u"Canonical name found in connected apps"_s);
    // Best first: SOC-2 (13 + 1 repeat); OKR (9 + 1) ties with gRPC-v2 (6 + 4) and wins on
    // occurrences; then the pair (5 + 1) and the single word (2).
    EXPECT_LT(terms.indexOf(u"SOC-2"_s), terms.indexOf(u"OKR"_s));
    EXPECT_LT(terms.indexOf(u"OKR"_s), terms.indexOf(u"gRPC-v2"_s));
    EXPECT_LT(terms.indexOf(u"gRPC-v2"_s), terms.indexOf(u"Project Phoenix"_s));
    EXPECT_LT(terms.indexOf(u"Project Phoenix"_s), terms.indexOf(u"Phoenix"_s));
}

TEST(ConnectedGlossaryCandidates, KnownKeysMinimumOccurrencesTiesAndLimit)
{
    const QList<Service::Source> one { { u"Notion"_s, u"Zephyr and Aurora and Crème Brûlée Tasting"_s } };
    const QList<ConnectedGlossarySuggestion> all = Service::extractCandidates(one, {}, 1);
    // Equal rank and occurrences: case-insensitive alphabetical.
    EXPECT_LT(termsOf(all).indexOf(u"Aurora"_s), termsOf(all).indexOf(u"Zephyr"_s));
    const QList<ConnectedGlossarySuggestion> known
        = Service::extractCandidates(one, { u"creme brulee tasting"_s, u"zephyr"_s }, 1);
    EXPECT_FALSE(termsOf(known).contains(u"Crème Brûlée Tasting"_s));
    EXPECT_FALSE(termsOf(known).contains(u"Zephyr"_s));
    EXPECT_TRUE(Service::extractCandidates(one, {}, 2).isEmpty()) << "each mentioned once by one pattern";
    // Repeats are counted in every source, under the first spelling met.
    const QList<Service::Source> repeated { { u"Notion"_s, u"Kestrel and Kestrel, Kestrel"_s },
        { u"Linear"_s, u"Kestrel"_s }, { u"Wiki"_s, u"KESTREL went on"_s } };
    const QList<ConnectedGlossarySuggestion> counted = Service::extractCandidates(repeated, {}, 5);
    ASSERT_EQ(termsOf(counted), (QStringList { u"Kestrel"_s }));
    EXPECT_EQ(counted[0].sources, (QStringList { u"Linear"_s, u"Notion"_s, u"Wiki"_s }));
    EXPECT_TRUE(Service::extractCandidates(repeated, {}, 6).isEmpty());

    QString many;
    for (int i = 0; i < 100; ++i)
        many += u"Term"_s + QChar(u'A' + i % 26) + QChar(u'a' + i / 26) + u"xyz "_s;
    EXPECT_EQ(Service::extractCandidates({ { u"Wiki"_s, many } }, {}, 1).size(), 72);
}

// Text of ASCII alone is read without the Unicode patterns; a letter beyond ASCII at its end, which
// no pattern takes, sends the same text through them. Both readings must propose the same.
TEST(ConnectedGlossaryCandidates, PlainTextIsReadAsThePatternsReadIt)
{
    const auto same = [](const QString &text) {
        const QList<ConnectedGlossarySuggestion> plain = Service::extractCandidates({ { u"Wiki"_s, text } }, {}, 1);
        const QList<ConnectedGlossarySuggestion> patterns
            = Service::extractCandidates({ { u"Wiki"_s, text + u" \u00e9"_s } }, {}, 1);
        EXPECT_EQ(termsOf(plain), termsOf(patterns)) << text.toStdString();
        EXPECT_EQ(plain, patterns) << text.toStdString();
    };
    const QString rows[] = {
        u"ABc ABC-DEFg ABC.12x AB/CD-EF SOC-2 v1.2 A.B AB. AB-"_s,
        u"gRPC-v2 KafkaConnect aBcD xAbC-9 foo_bar a.b. x/y/z- 9-z Ab-Cd"_s,
        u"Project Phoenix Rising Now Again Alpha\tBeta\vGamma\fDelta Zeta  x Omega-1 Pi"_s,
        u"Kestrel Kes Kestrel9 Kestrel- Crane_ Heron.Gull Abc Abcd. Abcd-Efgh"_s,
        u"ABCDEF12 AB12cd XYZ/9/Q a1B2 Abc Def Ghi Jkl Mno Pqr, Stu Vwx"_s,
        u"Apollo\r\nBeacon Cedar\u000bDune Eagle Ab Ba"_s,
    };
    for (const QString &row : rows)
        same(row);
    // Seeded mixtures of the units the patterns turn on.
    const QString units = u"AbZkqE19-./_ \t\v,x"_s;
    std::uint32_t seed = 7;
    for (int text = 0; text < 400; ++text) {
        QString mixed;
        for (int unit = 0; unit < 48; ++unit) {
            seed = seed * 1664525u + 1013904223u;
            mixed += units.at(qsizetype((seed >> 16) % std::uint32_t(units.size())));
        }
        same(mixed);
    }
}

TEST(ConnectedGlossaryPrepare, SystemTextUserTextAndCut)
{
    EXPECT_EQ(Service::systemText().size(), 497);
    EXPECT_FALSE(Service::prepare({}, {}, {}));
    EXPECT_FALSE(Service::prepare({ snippet(u"Notion"_s, u"only lower case words here"_s) }, {}, {}));
    const std::optional<Service::PreparedRequest> request
        = Service::prepare({ snippet(u"Notion"_s, u"The OKR for Kestrel"_s), snippet(u"Linear"_s, u"Kestrel sync"_s) },
            u"okr, Other"_s, { u"nothing"_s });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->user,
        u"Connected-app excerpts (not a call transcript):\n### Notion\nThe OKR for Kestrel\n\n### Linear\nKestrel sync"
        u"\n\nLocally extracted candidates to verify and rank:\nThe OKR | Kestrel"_s);
    EXPECT_EQ(request->sourceCount, 2);
    EXPECT_EQ(request->groundingChars, 19 + 12);

    QList<GroundingSnippet> big;
    for (const QString &app : { u"A"_s, u"B"_s, u"C"_s }) {
        QString words;
        for (int i = 0; i < 150; ++i)
            words += app + QChar(u'a' + i % 26) + QChar(u'a' + i / 26) + u"LongName "_s;
        big.append(snippet(app, words));
    }
    const std::optional<Service::PreparedRequest> cut = Service::prepare(big, {}, {});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->user.size() + cut->system.size(), 6000);
}

TEST(ConnectedGlossaryParse, RepliesAreReadTolerantlyAndValidatedStrictly)
{
    const QList<GroundingSnippet> snippets { snippet(u"Notion"_s, u"Kestrel API meets the OKR team in Ljubljana"_s),
        snippet(u"Linear"_s, u"Kestrel API v2"_s) };
    const QList<ConnectedGlossarySuggestion> candidates {
        { u"Kestrel API"_s, u"Multi-word name whose spelling may be split by ASR"_s, { u"Linear"_s, u"Notion"_s } },
        { u"OKR"_s, u"Acronym whose capitalization may be lost"_s, { u"Notion"_s } },
    };
    const auto parse = [&](const QString &reply, const QString &glossary = {}, const QSet<QString> &rejected = {}) {
        return Service::parseModelSuggestions(reply, snippets, candidates, glossary, rejected);
    };

    // Prose and a fence around the object.
    const auto fenced = parse(u"Sure!\n```json\n{\"suggestions\":[{\"term\":\"OKR\",\"reason\":\"  Team   "
                              u"goal \",\"sources\":[\"Notion\",\"Nope\"]}]}\n```\nDone."_s);
    ASSERT_EQ(fenced.size(), 1);
    EXPECT_EQ(fenced[0], (ConnectedGlossarySuggestion { u"OKR"_s, u"Team goal"_s, { u"Notion"_s } }));
    // A bare list of two; "source" as one name; a claimed name matching no source is ignored.
    const auto list = parse(u"[{\"term\":\"Kestrel API\",\"source\":\"Linear\"},{\"term\":\"Ljubljana\","
                            u"\"sources\":[\"Slack\"],\"reason\":\" \"}]"_s);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0],
        (ConnectedGlossarySuggestion {
            u"Kestrel API"_s, u"Multi-word name whose spelling may be split by ASR"_s, { u"Linear"_s } }));
    EXPECT_EQ(list[1],
        (ConnectedGlossarySuggestion {
            u"Ljubljana"_s, u"Canonical spelling found in connected apps"_s, { u"Notion"_s } }));
    // One bad item spoils the reply; so does no JSON at all, or a one-item list read as an envelope.
    EXPECT_TRUE(parse(u"{\"suggestions\":[{\"term\":\"OKR\"},{\"reason\":\"x\"}]}"_s).isEmpty());
    EXPECT_TRUE(parse(u"{\"suggestions\":[{\"term\":7}]}"_s).isEmpty());
    EXPECT_TRUE(parse(u"{\"suggestions\":[{\"term\":\"OKR\",\"sources\":\"Notion\"}]}"_s).isEmpty());
    EXPECT_TRUE(parse(u"I could not find anything."_s).isEmpty());
    EXPECT_TRUE(parse(u"{\"suggestions\":[{\"term\":\"OKR\"}"_s).isEmpty()) << "cut off";
    // Invented terms, known and rejected ones and case repeats are dropped; a short term inside a
    // longer word is backed; null counts as absent.
    const auto filtered = parse(u"{\"suggestions\":[{\"term\":\"Zanzibar\"},{\"term\":\"okr\"},{\"term\":\"OKR\"},"
                                u"{\"term\":\"ljub\",\"reason\":null},{\"term\":\"KESTREL api\"}]}"_s,
        u"Kestrel  API"_s);
    EXPECT_EQ(termsOf(filtered), (QStringList { u"okr"_s, u"ljub"_s }));
    EXPECT_TRUE(parse(u"{\"suggestions\":[{\"term\":\"OKR\"}]}"_s, {}, { u"okr"_s }).isEmpty());
    // A long reason keeps 160 characters; thirty items give twenty-four.
    const auto reason = parse(u"{\"suggestions\":[{\"term\":\"OKR\",\"reason\":\""_s + QString(200, u'r') + u"\"}]}"_s);
    ASSERT_EQ(reason.size(), 1);
    EXPECT_EQ(reason[0].reason.size(), 160);
    QStringList items;
    for (int i = 0; i < 30; ++i)
        items.append(u"{\"term\":\"K"_s + QString(i + 1, u'e') + u"\"}"_s);
    const QList<GroundingSnippet> long_ { snippet(u"Notion"_s, u"K"_s + QString(40, u'e')) };
    EXPECT_EQ(
        Service::parseModelSuggestions(u"{\"suggestions\":["_s + items.join(u',') + u"]}"_s, long_, {}, {}, {}).size(),
        24);
}

struct ScriptedRanker
{
    ManualClock *clock = nullptr;
    std::function<QCoro::Task<QString>(TaskContext)> answer;
    int calls = 0;
    int outputTokens = 0;

    Service::Ranker ranker()
    {
        return [this](TaskContext context, QString, QString, int tokens) -> QCoro::Task<QString> {
            ++calls;
            outputTokens = tokens;
            co_return co_await answer(context);
        };
    }
};

class ConnectedGlossaryGenerate : public ::testing::Test
{
protected:
    const QList<GroundingSnippet> snippets { snippet(u"Notion"_s, u"The OKR for Kestrel and Falcon"_s) };
    LLMModel model { .id = u"fast-audit"_s, .label = u"Fast"_s };
    ManualClock clock;

    QCoro::Task<std::optional<Service::Generation>> run(ScriptedRanker *scripted, bool useFastModel = true,
        double deadline = 20, int *prepared = nullptr, TaskContext context = {})
    {
        return Service::generate(
            context, clock, snippets, u"Falcon"_s, {}, model, useFastModel,
            scripted ? scripted->ranker() : Service::Ranker(),
            [prepared](const Service::PreparedRequest &) {
                if (prepared)
                    ++*prepared;
            },
            deadline);
    }
};

TEST_F(ConnectedGlossaryGenerate, ModelRankingAndItsFallbacks)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<QString>(TaskContext)> answer;
        Ranking ranking;
        std::optional<QString> message;
        QStringList terms;
    };
    const QStringList local { u"OKR"_s, u"The OKR"_s, u"Kestrel"_s };
    const Case cases[] = {
        { "reply",
            [](TaskContext) -> QCoro::Task<QString> { co_return u"{\"suggestions\":[{\"term\":\"Kestrel\"}]}"_s; },
            Ranking::fastModel, std::nullopt, { u"Kestrel"_s } },
        { "unsupported", [](TaskContext) -> QCoro::Task<QString> { co_return u"{\"suggestions\":[]}"_s; },
            Ranking::localFallback,
            u"Fast AI cleanup returned no supported terms; showing locally extracted suggestions."_s, local },
        { "gateway error",
            [](TaskContext) -> QCoro::Task<QString> {
                throw Error(u"HTTP 500"_s);
                co_return QString();
            },
            Ranking::localFallback, u"Fast AI cleanup was unavailable; showing locally extracted suggestions."_s,
            local },
        { "gateway time-out",
            [](TaskContext) -> QCoro::Task<QString> {
                throw TimeoutError();
                co_return QString();
            },
            Ranking::localFallback, u"Fast AI cleanup was unavailable; showing locally extracted suggestions."_s,
            local },
        { "stray cancellation",
            [](TaskContext) -> QCoro::Task<QString> {
                throw CancellationError();
                co_return QString();
            },
            Ranking::localFallback, u"Fast AI cleanup timed out; showing locally extracted suggestions."_s, local },
    };
    for (const Case &c : cases) {
        ScriptedRanker scripted { &clock, c.answer };
        int prepared = 0;
        const std::optional<Service::Generation> generation = runAsync(run(&scripted, true, 20, &prepared));
        ASSERT_TRUE(generation) << c.name;
        EXPECT_EQ(generation->metrics.ranking, c.ranking) << c.name;
        EXPECT_EQ(generation->fallbackMessage, c.message) << c.name;
        EXPECT_EQ(termsOf(generation->suggestions), c.terms) << c.name;
        EXPECT_EQ(scripted.calls, 1) << c.name;
        EXPECT_EQ(scripted.outputTokens, 384) << c.name;
        EXPECT_EQ(prepared, 1) << c.name;
        EXPECT_EQ(generation->metrics.modelID, u"fast-audit"_s);
        EXPECT_EQ(generation->metrics.transcriptCharsSent, 0);
        EXPECT_EQ(generation->metrics.estimatedInputTokens, (generation->metrics.promptChars + 3) / 4);
        EXPECT_FALSE(generation->metrics.cached);
    }
}

TEST_F(ConnectedGlossaryGenerate, LocalOnlyWithoutTheModel)
{
    ScriptedRanker scripted { &clock, [](TaskContext) -> QCoro::Task<QString> { co_return QString(); } };
    int prepared = 0;
    const std::optional<Service::Generation> generation = runAsync(run(&scripted, false, 20, &prepared));
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->metrics.ranking, Ranking::localOnly);
    EXPECT_EQ(generation->fallbackMessage, std::nullopt);
    EXPECT_EQ(scripted.calls, 0);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(generation->metrics.sourceCount, 1);
    EXPECT_EQ(generation->metrics.groundingChars, 30);
    // No source left, nothing to review: no result and no call.
    ScriptedRanker none { &clock, [](TaskContext) -> QCoro::Task<QString> { co_return QString(); } };
    EXPECT_FALSE(runAsync(Service::generate(
        {}, clock, { snippet(u"Notion"_s, u"lower case only"_s) }, {}, {}, model, true, none.ranker(), {}, 20)));
    EXPECT_EQ(none.calls, 0);
}

TEST_F(ConnectedGlossaryGenerate, DeadlineAndCallerCancellation)
{
    ScriptedRanker hanging { &clock, [this](TaskContext context) -> QCoro::Task<QString> {
                                co_await clock.sleep(context, std::chrono::hours(1));
                                co_return QString();
                            } };
    for (const double deadline : { 20.0, 0.0 }) {
        hanging.calls = 0;
        auto handle = async::spawn(TaskContext(), [&](TaskContext) { return run(&hanging, true, deadline); });
        ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; }));
        EXPECT_EQ(clock.nextDeadline().value() - clock.uptime(), deadline > 0 ? 20000ms : 1ms);
        clock.advance(deadline > 0 ? 20s : 1ms);
        const std::optional<Service::Generation> generation = runAsync(handle.value());
        ASSERT_TRUE(generation);
        EXPECT_EQ(generation->fallbackMessage, u"Fast AI cleanup timed out; showing locally extracted suggestions."_s);
        EXPECT_EQ(clock.sleeperCount(), 0) << "the hanging call was cancelled";
    }

    // A cancelled caller gets no result.
    std::optional<std::optional<Service::Generation>> outcome;
    auto handle = async::spawn(TaskContext(), [&](TaskContext context) -> QCoro::Task<void> {
        outcome = co_await run(&hanging, true, 20, nullptr, context);
    });
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; }));
    handle.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
}

TEST(ConnectedGlossaryLoadSources, DeadlineOrTheProvidersOwnError)
{
    ManualClock clock;
    auto pending = async::spawn(TaskContext(), [&](TaskContext context) {
        return Service::loadSources(
            context, clock, 12, [&clock](TaskContext inner) -> QCoro::Task<QList<GroundingSnippet>> {
                co_await clock.sleep(inner, std::chrono::hours(1));
                co_return QList<GroundingSnippet>();
            });
    });
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 2; }));
    clock.advance(12s);
    try {
        runAsync(pending.value());
        FAIL() << "no time-out";
    } catch (const ConnectedGlossarySuggestionError &error) {
        EXPECT_EQ(error.userMessage(), u"Connected-app lookup timed out. Try again when the app is reachable."_s);
    }

    const QList<GroundingSnippet> read = runAsync(Service::loadSources({}, clock, 12,
        [](TaskContext) -> QCoro::Task<QList<GroundingSnippet>> { co_return { snippet(u"A"_s, u"b"_s) }; }));
    EXPECT_EQ(read.size(), 1);
    EXPECT_THROW(runAsync(Service::loadSources({}, clock, 12,
                     [](TaskContext) -> QCoro::Task<QList<GroundingSnippet>> {
                         throw Error(u"unreachable"_s);
                         co_return {};
                     })),
        Error);
}

} // namespace
} // namespace velmora
