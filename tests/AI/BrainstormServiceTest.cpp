/*
 * Runs whole scans against loopback servers and checks both directions: the bytes that leave, and
 * the cards, trace or error that come back. A set of arguments and a route go through scan or
 * failure into suggestionsWithExecution, and the server keeps the requests for the assertions. One
 * kind of route posts to the brainstorm endpoint, the other reaches a model through a gateway's
 * chat stream. A test registers its reply before it scans, and that reply stays in force until
 * another is registered for the same path. The tests on a plain TEST need no server and check the
 * transcript window, the direct prompt and the reading of a model's answer.
 */
#include "AI/BrainstormService.h"
#include "AI/BackendGateway.h"
#include "GatewayTestSupport.h"
#include "Models/AI/BackgroundSpendPolicy.h"
#include "Net/BackendPinning.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Async.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray brainstormPath = "/api/brainstorm";

// Most replies below quote from these two lines. A card whose quote is not found here is dropped,
// so changing the wording changes the expected counts.
const QString scanTranscript
    = u"[mic] Who actually signs off on the budget for this quarter?\n"
      u"[system] The timeline slipped twice already, so launching in May looks risky to me.\n"_s;

// The arguments of one scan, defaulted to a plain backend scan.
struct ScanArguments
{
    QString goal = u"Close the Q3 deal"_s;
    QString transcript = scanTranscript;
    QStringList priorTitles;
    std::optional<QString> accessToken;
    std::optional<QString> guidance;
    std::optional<QString> context;
    QString probe;
    QString theme;
    // Sent even when false, unlike canProbe, which is left out of the body when it is off.
    bool grounded = false;
    bool canProbe = false;
    CallAnalysisProfile profile;
    QList<OpportunityEvidenceSource> sources;
};

// Differs from the default in mode, lens and language. That is what makes a scan send the profile
// and insist that the reply repeats it.
CallAnalysisProfile missedOpportunitiesInRussian()
{
    CallAnalysisProfile profile;
    profile.mode = BlindSpotMode::missedOpportunities;
    profile.lens = CallAnalysisLens::risks;
    profile.outputLanguage = CallOutputLanguage::russian;
    return profile;
}

OpportunityEvidenceSource notionSource()
{
    // The half second in the retrieval time has to survive into the JSON as 1767600000.5. Cards
    // below cite "the Q3 target is 12%" from this text.
    return { u"s1"_s, u"notion"_s, u"Notion"_s, u"search"_s, u"Pipeline review: the Q3 target is 12% this year."_s,
        1'767'600'000.5, u"https://notion.so/p"_s, std::nullopt, std::nullopt };
}

// Scans go to a backend or a model on a loopback port, over the real wire formats.
class BrainstormServiceTest : public testing::Test
{
protected:
    BrainstormService::Route backendRoute(QString base = {})
    {
        BrainstormService::Route route;
        // Tests for null, not for empty: the default argument is a null string and selects the
        // fixture's server, while an empty but non-null text would be used as given.
        route.backendBaseURL = base.isNull() ? server.url("/").toString() : base;
        route.backendSession = &network;
        // Off, so that the body can be compared with the arguments as written; the redaction test
        // switches it on for its own route.
        route.redactsOutbound = false;
        return route;
    }
    // A model behind the backend's chat stream; the scan's own road asks for no token.
    BrainstormService::Route modelRoute()
    {
        BrainstormService::Route route;
        route.model = testModel(u"gpt-5.4"_s);
        // The gateway is passed as a function and built only when that is called. It captures the
        // fixture, which must therefore outlive the scan.
        route.gateway = [this] {
            BackendGateway::Options options;
            // No token is offered, and the recovery after a refusal has none to offer either, so
            // the request goes out without one.
            options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            options.unauthorizedRecovery
                = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            options.originsProvider = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> {
                co_return std::optional<QStringList>();
            };
            return std::make_shared<BackendGateway>(network, server.url("/").toString(), 30s, std::move(options));
        };
        return route;
    }
    // Sends the whole answer as one event, followed by the end marker. Building the JSON with Qt
    // escapes quotes and newlines, which keeps an answer of several lines on the single data line
    // an event needs.
    void modelAnswers(const QString &answer)
    {
        const QByteArray delta = QJsonDocument(QJsonObject { { u"delta"_s, answer } }).toJson(QJsonDocument::Compact);
        server.on("POST", "/api/llm/chat", eventStream({ "data: " + delta + "\n\n", "data: [DONE]\n\n" }));
    }

    // Keeps the long positional parameter list in one place, so that tests set named fields and
    // cannot swap two strings of the same type.
    static QCoro::Task<BrainstormService::SuggestionResult> start(
        TaskContext context, const ScanArguments &a, BrainstormService::Route route)
    {
        return BrainstormService::suggestionsWithExecution(context, a.goal, a.transcript, a.priorTitles, a.accessToken,
            a.guidance, a.context, a.probe, a.theme, a.grounded, a.canProbe, a.profile, a.sources, std::move(route));
    }
    // Waits for the task to finish. An exception from the scan passes through to the caller, which
    // failure relies on.
    BrainstormService::SuggestionResult scan(BrainstormService::Route route, const ScanArguments &a = {})
    {
        return runAsync(start(TaskContext(), a, std::move(route)));
    }
    // Gives back the scan's exception, or a null pointer when the scan succeeded, so a caller can
    // check either outcome.
    std::exception_ptr failure(BrainstormService::Route route, const ScanArguments &a = {})
    {
        try {
            scan(std::move(route), a);
        } catch (const RunTimedOut &) {
            // A timeout of the test runner is passed on. Returned like the others, it would look
            // like an error of the scan itself.
            throw;
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }
    // Needs at least one recorded request, since constLast may not be called on an empty list.
    QByteArray sentBody() const { return server.requests().constLast().body; }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

// True for E and for classes derived from it; false for another type and for a null pointer, which
// stands for a scan that succeeded.
template<typename E> bool failsWith(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception pointer is undefined, so success has to be sorted out first.
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) { }
    return false;
}

TEST(BrainstormScanWindow, cutsInWholeStepsAndNamesWhatPrecedesTheExcerpt)
{
    using BrainstormService::scanWindow;
    const auto note = [](int cut) -> QString {
        return u"\n[Earlier in this call: "_s + QString::number(cut)
            + u" characters of transcript precede this excerpt and are not shown. Treat the conversation as already in progress — do not raise a blind spot merely because a topic is missing from the text above.]"_s;
    };
    // The repeating alphabet exposes a window that starts one place off, which a run of a single
    // letter would hide.
    const auto numbered = [](int count) -> QString {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QChar(u'a' + i % 26);
        return text;
    };
    // 25999 is 1999 over the limit, less than one whole step, so nothing is cut yet.
    for (const int count : { 0, 24000, 25999 })
        EXPECT_EQ(scanWindow(numbered(count), 24000, 2000), numbered(count)) << count << ": sent whole, no note";
    // 26000 is exactly one step over: 2000 characters go and 24000 stay.
    const QString long26 = numbered(26000);
    EXPECT_EQ(scanWindow(long26, 24000, 2000), long26.mid(2000) + note(2000));
    // The excess of 5999 rounds down to two whole steps, so 4000 go and the window keeps 25999
    // characters, more than the nominal 24000.
    const QString long30 = numbered(29999);
    EXPECT_EQ(scanWindow(long30, 24000, 2000), long30.mid(4000) + note(4000)) << "the start moves in whole steps";
    // With a step of zero or less there is nothing to round to, and exactly the excess of 2000 is
    // cut.
    for (const int step : { 0, -3 })
        EXPECT_EQ(scanWindow(long26, 24000, step), long26.right(24000) + note(2000)) << step;

    // Characters, not bytes or UTF-16 units: "é" as e + combining accent, and an emoji pair.
    const QString cluster = u"e\u0301"_s;
    const QString flag = u"🇺🇦"_s;
    QString wide;
    // Seven accented letters and six flags alternate. A reader counts 13 characters, while UTF-16
    // counts 7 x 2 + 6 x 4 = 38 units. A limit of 10 with a step of 1 removes letter, flag,
    // letter, so the window opens with a flag.
    for (int i = 0; i < 13; ++i)
        wide += i % 2 ? flag : cluster;
    const QString window = scanWindow(wide, 10, 1);
    EXPECT_TRUE(window.startsWith(flag + cluster)) << "three clusters cut off";
    EXPECT_TRUE(window.contains(u"Earlier in this call: 3 characters"_s));
}

TEST_F(BrainstormServiceTest, theBackendGetsTheExactBodyAndOnlyATrimmedToken)
{
    // The reply has to repeat the requested profile, or the scan would fail before the request
    // could be checked.
    server.on("POST", brainstormPath,
        Response::json(QJsonDocument(QJsonObject { { u"analysisProfile"_s, missedOpportunitiesInRussian().toJson() } })
                           .toJson(QJsonDocument::Compact)));
    ScanArguments full;
    full.priorTitles = { u"Ask about budget"_s, u"Risk: timeline"_s };
    full.accessToken = u"  tok-9 \n"_s;
    full.guidance = u" "_s;
    full.context = u"Agenda: pricing"_s;
    full.probe = u"risk"_s;
    full.theme = u"sales"_s;
    full.grounded = true;
    full.canProbe = true;
    full.profile = missedOpportunitiesInRussian();
    full.sources = { notionSource() };
    // The base address is padded with blanks and a newline, which must not reach the request.
    scan(backendRoute(u"  "_s + server.url("/").toString() + u"\n"_s), full);

    const RecordedRequest &sent = server.requests().constLast();
    EXPECT_EQ(sent.target, brainstormPath);
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-9");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Lets Qt escape the transcript: it is wrapped in an array, written compactly, and stripped of
    // the opening bracket here and the closing one below. The newline inside it appears as an
    // escape in the body.
    const QByteArray transcript = QJsonDocument(QJsonArray { scanTranscript }).toJson(QJsonDocument::Compact).mid(1);
    // Compared byte for byte, which works because QJsonObject writes its members sorted by key.
    // The guidance of a single blank goes out untouched, since only an empty one is left out.
    EXPECT_EQ(sent.body,
        R"({"analysisProfile":{"lens":"risks","mode":"missed_opportunities","outputLanguage":"ru","version":1},)"
        R"("canProbe":true,"context":"Agenda: pricing","externalSources":[{"id":"s1","providerID":"notion",)"
        R"("providerName":"Notion","retrievedAt":1767600000.5,"text":"Pipeline review: the Q3 target is 12% this year.",)"
        R"("toolName":"search","url":"https://notion.so/p"}],"goal":"Close the Q3 deal","grounded":true,"guidance":" ",)"
        R"("priorSuggestions":["Ask about budget","Risk: timeline"],"probe":"risk","theme":"sales","transcript":)"
            + transcript.chopped(1) + "}");

    // Off flags, empty texts, no sources and the default profile leave their members out.
    server.on("POST", brainstormPath, Response::json("{}"));
    ScanArguments bare;
    bare.transcript = u"t"_s;
    bare.goal = u"g"_s;
    bare.accessToken = u" \n "_s;
    // Present but empty, so it must vanish from the body just like an absent one.
    bare.guidance = u""_s;
    scan(backendRoute(server.url("").toString()), bare);
    EXPECT_EQ(server.requests().constLast().target, brainstormPath) << "no trailing slash reaches the same path";
    // These four members are written even when they hold nothing more than their defaults.
    EXPECT_EQ(sentBody(), R"({"goal":"g","grounded":false,"priorSuggestions":[],"transcript":"t"})");
    EXPECT_FALSE(server.requests().constLast().hasHeader("Authorization")) << "a blank token sends none";
}

TEST_F(BrainstormServiceTest, aReplyBecomesGroundedCardsCoveredItemsAProbeAndTheTrace)
{
    const QString longProvider = QString(100, u'p');
    // The first member matches nothing the scan knows and must be ignored. The attempt count of
    // 4,000,000,000 is above the 2,147,483,647 that a 32-bit int can hold, so the trace shows the
    // largest int instead.
    server.on("POST", brainstormPath,
        Response::json(QString(uR"({"unknown":[1,2],"suggestions":[
        {"title":"  Confirm the budget owner ","detail":" Who signs? ","kind":"question",
         "evidence":"  WHO actually signs off on the budget ","citations":[{"sourceID":"s1","excerpt":"the Q3 target is 12%"}]},
        {"title":"Invented","kind":"risk","evidence":"nobody ever said this sentence"},
        {"title":"May launch","kind":"hypothesis","evidence":"launching in May looks risky","claim":" May is too early ",
         "cheapTest":" Ask QA for a date ","costOfMissing":" a slipped launch "}],
        "execution":{"correlationId":"c-1","provider":"openai","model":"gpt","latencyMs":420,"cacheHit":false,
         "attemptCount":4000000000,"attempts":[{"provider":"  ","model":"m","reason":"Rate limited"},
         {"provider":")"_s
            + longProvider + uR"(","reason":"timed out"},{}]},
        "probeQuery":"  pricing history  ",
        "covered":[{"title":" Budget owner ","evidence":" who actually signs off on the budget "},{"title":"No quote"},
         {"title":"  ","evidence":"who actually signs off on the budget"}]})"_s)
                           .toUtf8()));
    ScanArguments arguments;
    // The first card cites s1, so without this source it would be dropped and the counts below
    // would change.
    arguments.sources = { notionSource() };
    arguments.canProbe = true;
    const BrainstormService::SuggestionResult result = scan(backendRoute(), arguments);

    ASSERT_EQ(result.suggestions.size(), 2) << "the ungrounded card is dropped";
    const Suggestion &question = result.suggestions[0];
    EXPECT_EQ(question.title, u"Confirm the budget owner"_s);
    // Unlike the title, the detail keeps its outer blanks.
    EXPECT_EQ(question.detail, u" Who signs? "_s);
    // The quote keeps the spelling of the reply, "WHO", and does not take over the transcript's
    // "Who".
    EXPECT_EQ(question.evidence, u"WHO actually signs off on the budget"_s);
    ASSERT_TRUE(question.citations);
    EXPECT_EQ(question.citations->constFirst().providerName, u"Notion"_s);
    EXPECT_EQ(result.suggestions[1].kind, SuggestionKind::hypothesis);
    EXPECT_EQ(result.suggestions[1].claim, u"May is too early"_s);
    EXPECT_EQ(result.suggestions[1].costOfMissing, u"a slipped launch"_s);

    ASSERT_TRUE(result.execution);
    EXPECT_EQ(result.execution->correlationId, u"c-1"_s);
    EXPECT_EQ(result.execution->latencyMs, 420);
    EXPECT_EQ(result.execution->cacheHit, false);
    EXPECT_EQ(result.execution->attemptCount, std::numeric_limits<int>::max()) << "a 64-bit count is no decoding error";
    ASSERT_TRUE(result.execution->attempts);
    using Attempt = BrainstormService::ExecutionTrace::ProviderAttempt;
    // No attempt is dropped, not even the empty object. A blank or missing provider or model reads
    // "unknown", the 100-character provider is cut to 64, and a reason that is missing or reads
    // "Rate limited" becomes the general text, while "timed out" passes through.
    EXPECT_EQ(*result.execution->attempts,
        (QList<Attempt> { { u"unknown"_s, u"m"_s, u"request failed"_s },
            { QString(64, u'p'), u"unknown"_s, u"timed out"_s },
            { u"unknown"_s, u"unknown"_s, u"request failed"_s } }));
    EXPECT_EQ(result.probeQuery, u"pricing history"_s);
    // Of the three entries, one lacks a quote and one has a blank title, so a single item remains.
    EXPECT_EQ(result.covered,
        (QList<BrainstormService::CoveredItem> { { u"Budget owner"_s, u"who actually signs off on the budget"_s } }));

    arguments.canProbe = false;
    EXPECT_FALSE(scan(backendRoute(), arguments).probeQuery) << "a scan not allowed to probe takes no probe query";

    // Probing is allowed this time, yet a query made of blanks counts as none. The result
    // therefore equals a default-built one, without even a trace.
    server.on("POST", brainstormPath, Response::json(R"({"probeQuery":" \n "})"));
    arguments.canProbe = true;
    EXPECT_EQ(scan(backendRoute(), arguments), BrainstormService::SuggestionResult {})
        << "an empty reply is an empty scan";
}

TEST_F(BrainstormServiceTest, theRepliedProfileMustBeTheRequestedOne)
{
    // Changes the language alone, to show that the comparison covers more than mode and lens.
    CallAnalysisProfile english = missedOpportunitiesInRussian();
    english.outputLanguage = CallOutputLanguage::english;
    // Also carries one grounded card, with which the later scan checks what the profile does to
    // accepted cards.
    const QByteArray echoed = QJsonDocument(
        QJsonObject { { u"analysisProfile"_s, missedOpportunitiesInRussian().toJson() },
            { u"suggestions"_s,
                QJsonArray {
                    QJsonObject { { u"title"_s, u"Budget"_s }, { u"evidence"_s, u"who actually signs off"_s } } } } })
                                  .toJson(QJsonDocument::Compact);
    const QByteArray otherLanguage
        = QJsonDocument(QJsonObject { { u"analysisProfile"_s, english.toJson() } }).toJson(QJsonDocument::Compact);
    struct Case
    {
        const char *name;
        CallAnalysisProfile requested;
        QByteArray reply;
        bool accepted;
    };
    // The default profile is content with a reply that says nothing, and an empty profile object
    // reads as the default. Any other profile must come back with the same values: a server that
    // ignores the settings would otherwise have its cards shown as if it had followed them.
    const Case cases[] = {
        { "default, no profile in the reply", {}, "{}", true },
        { "default, echoed", {}, R"({"analysisProfile":{}})", true },
        { "missed opportunities, echoed unchanged", missedOpportunitiesInRussian(), echoed, true },
        { "missed opportunities, no profile in the reply", missedOpportunitiesInRussian(), "{}", false },
        { "the output language alone differs", missedOpportunitiesInRussian(), otherLanguage, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", brainstormPath, Response::json(c.reply));
        ScanArguments arguments;
        arguments.profile = c.requested;
        // A null pointer means the reply was accepted, hence the negation below.
        const std::exception_ptr error = failure(backendRoute(), arguments);
        EXPECT_EQ(!error, c.accepted);
        if (!c.accepted)
            EXPECT_EQ(userErrorDescription(error),
                u"This server does not support the selected call analysis settings yet. Your previous results are still available."_s);
    }
    const BrainstormService::SuggestionResult kept = [&] {
        server.on("POST", brainstormPath, Response::json(echoed));
        ScanArguments arguments;
        arguments.profile = missedOpportunitiesInRussian();
        return scan(backendRoute(), arguments);
    }();
    ASSERT_EQ(kept.suggestions.size(), 1);
    // The accepted card carries the requested profile, so it can later be told from cards made
    // under other settings.
    EXPECT_EQ(kept.suggestions[0].analysisProfile, missedOpportunitiesInRussian());

    // Without a backend a non-default profile is refused before anything is sent.
    ScanArguments arguments;
    arguments.profile = missedOpportunitiesInRussian();
    const int before = server.requestCount();
    EXPECT_TRUE(failsWith<CallAnalysisCompatibilityError>(failure(modelRoute(), arguments)));
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(BrainstormServiceTest, oneMemberOfTheWrongTypeFailsTheWholeReply)
{
    // There are no partial results: the first reply holds a good card beside the bad one and still
    // fails. A number must be whole where an integer is expected, so 12.5 is refused, and a trace
    // needs its correlationId. An unknown lens name is an error too, whereas an unknown card kind
    // merely becomes advice.
    const char *replies[] = {
        R"({"suggestions":[{"title":"Budget","evidence":"who actually signs off on the budget"},{"title":7}]})",
        R"({"suggestions":{"title":"x"}})",
        R"({"suggestions":[{"title":"x","citations":[{"sourceID":"s1"}]}]})",
        R"({"execution":{"provider":"openai"}})",
        R"({"execution":{"correlationId":"c","latencyMs":"12"}})",
        R"({"execution":{"correlationId":"c","latencyMs":12.5}})",
        R"({"execution":{"correlationId":"c","attempts":[{"reason":3}]}})",
        R"({"probeQuery":5})",
        R"({"covered":[{"title":true}]})",
        R"({"analysisProfile":{"lens":"everything"}})",
        R"([])",
        "<html><body>Welcome</body></html>",
        "",
    };
    for (const char *reply : replies) {
        SCOPED_TRACE(reply);
        server.on("POST", brainstormPath, Response::json(reply));
        EXPECT_TRUE(failsWith<DecodingError>(failure(backendRoute())));
    }
}

TEST_F(BrainstormServiceTest, aRefusalIsAnHttpFailureWhoseTraceCanBeRecovered)
{
    // The server's own error text is shown alone, without status or prefix. The trace in the same
    // body stays with the exception and is read from it afterwards by executionTrace.
    server.on("POST", brainstormPath,
        Response::json(R"({"error":"Scan budget exhausted for today.","execution":{"correlationId":"c-9",
            "attempts":[{"provider":"openai","model":"gpt","reason":"funds exhausted"}]}})",
            402));
    std::exception_ptr error = failure(backendRoute());
    ASSERT_TRUE(failsWith<LLMError>(error));
    EXPECT_EQ(userErrorDescription(error), u"Scan budget exhausted for today."_s);
    const std::optional<BrainstormService::ExecutionTrace> trace = BrainstormService::executionTrace(error);
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->correlationId, u"c-9"_s);
    EXPECT_EQ(trace->attempts->constFirst().reason, u"funds exhausted"_s);

    struct Case
    {
        const char *name;
        Response reply;
        QString text;
    };
    const QByteArray gatewayPage = "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
                                   "Gateway</h1></center><hr><center>nginx</center></body></html>";
    // Where no JSON error text is found, the message is built from status and body: tags are
    // removed and runs of blanks shrink to one, as in "Internal error". A broken trace in a
    // refusal just counts as no trace; in a successful reply it would be a decoding error.
    const Case cases[] = {
        { "an HTML page from the app server", Response(500, "<html><body><p>Internal   error</p></body></html>"),
            u"Brainstorm API error (500): Internal error"_s },
        { "a proxy's outage page", Response(502, gatewayPage).header("Content-Type", "text/html"), {} },
        { "a body that is not UTF-8", Response(404, "\xff\xfe\x80 not found"), u"Brainstorm API error (404): "_s },
        { "a trace without its id", Response::json(R"({"execution":{"provider":"x"}})", 503), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", brainstormPath, c.reply);
        error = failure(backendRoute());
        ASSERT_TRUE(failsWith<LLMError>(error));
        // A null text marks the cases whose wording is not checked here.
        if (!c.text.isNull())
            EXPECT_EQ(userErrorDescription(error), c.text);
        EXPECT_FALSE(BrainstormService::executionTrace(error));
    }
    try {
        // The reply of the last case above is still registered, so this scan meets the 503 again.
        // Reordering the cases would change the status expected below.
        std::rethrow_exception(failure(backendRoute()));
    } catch (const LLMError &llm) {
        EXPECT_EQ(llm.name(), u"Brainstorm"_s);
        EXPECT_EQ(llm.httpStatus(), 503);
    }
    server.on("POST", brainstormPath, Response(404, "\xff\xfe"));
    try {
        std::rethrow_exception(failure(backendRoute()));
    } catch (const LLMError &llm) {
        EXPECT_EQ(llm.bodyText(), QString()) << "a body that is not UTF-8 is read as empty";
    }
    // Errors without a reply body, and no error at all, give an absent trace and do not throw.
    EXPECT_FALSE(BrainstormService::executionTrace(std::make_exception_ptr(LLMError::badResponse(u"Brainstorm"_s))));
    EXPECT_FALSE(BrainstormService::executionTrace(std::exception_ptr()));
}

TEST_F(BrainstormServiceTest, theTokenTravelsOnlyToAnHttpsOrLoopbackAddress)
{
    // The last host merely begins like the loopback address, so a comparison by prefix would
    // accept it. These scans set no token, and the address is refused all the same.
    for (const QString &base : { u"http://backend.example.com"_s, u"ftp://127.0.0.1/"_s, u"https://exa mple.com"_s,
             u"http://127.0.0.1.example.com/"_s }) {
        SCOPED_TRACE(base.toStdString());
        const std::exception_ptr error = failure(backendRoute(base));
        ASSERT_TRUE(failsWith<LLMError>(error));
        EXPECT_EQ(userErrorDescription(error), u"Brainstorm returned an invalid response."_s);
    }
    // The refusals come from looking at the address, before any connection to the fixture's
    // server.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BrainstormServiceTest, aSlowReplyIsCancelledOrTimesOutAndAnOversizedOneIsRefused)
{
    server.on("POST", brainstormPath, Response::hang());
    // The scan gets a child context, and cancelling that is what must reach the running request.
    TaskContext context = TaskContext().child();
    auto handle = async::spawn(context, [this](TaskContext inner) { return start(inner, {}, backendRoute()); });
    // Cancelling before the request has arrived would leave no connection whose end the server
    // could notice.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    context.cancel();
    EXPECT_THROW(runAsync(handle.value()), CancellationError);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the request is aborted";

    BrainstormService::Route impatient = backendRoute();
    // The hanging reply is still registered, so this scan can end only by its own timeout. It
    // surfaces as a transport error, not as a cancellation.
    impatient.backendTimeout = 150ms;
    EXPECT_TRUE(failsWith<URLTransportError>(failure(impatient)));

    // The body is 1024 bytes over the limit and consists of blanks, which is not valid JSON.
    // Getting a transport error and not a decoding error shows that the size is judged first.
    server.on("POST", brainstormPath, Response::json(QByteArray(Http::maximumReplyBytes + 1024, ' ')));
    const std::exception_ptr oversized = failure(backendRoute());
    ASSERT_TRUE(failsWith<URLTransportError>(oversized));
    EXPECT_EQ(userErrorDescription(oversized), u"The server's reply was too large."_s);
}

TEST_F(BrainstormServiceTest, outgoingFreeTextIsRedactedAndCardsAreCheckedAgainstWhatWasSent)
{
    // This quote does not occur in the transcript as the test writes it. The card survives only
    // because its evidence is compared with the redacted text that was sent.
    server.on("POST", brainstormPath,
        Response::json(
            R"({"suggestions":[{"title":"Who is paying","evidence":"signs off on the [redacted] budget"}]})"));
    BrainstormService::Route route = backendRoute();
    route.redactsOutbound = true;
    route.redactionTerms = { u"Falcon"_s };
    ScanArguments arguments;
    arguments.goal = u"Close Falcon"_s;
    arguments.transcript = u"[mic] Who actually signs off on the Falcon budget?\n"_s;
    arguments.priorTitles = { u"Falcon pricing"_s };
    arguments.guidance = u"Mind Falcon"_s;
    arguments.context = u"Falcon notes"_s;
    arguments.sources = { notionSource() };
    // Source texts must be redacted as well as the scan's own fields; the check on the whole body
    // below covers them.
    arguments.sources[0].text = u"Falcon: the Q3 target is 12%"_s;
    const BrainstormService::SuggestionResult result = scan(route, arguments);

    const QJsonObject body = QJsonDocument::fromJson(sentBody()).object();
    EXPECT_FALSE(sentBody().contains("Falcon")) << sentBody().toStdString();
    EXPECT_EQ(body.value(u"goal"_s).toString(), u"Close [redacted]"_s);
    EXPECT_EQ(body.value(u"context"_s).toString(), u"[redacted] notes"_s);
    ASSERT_EQ(result.suggestions.size(), 1);
    EXPECT_EQ(result.suggestions[0].evidence, u"signs off on the [redacted] budget"_s);

    route.redactsOutbound = false;
    // Only the request matters here. The registered reply still quotes the redacted wording, which
    // this transcript does not contain, so the result is not looked at.
    scan(route, arguments);
    EXPECT_TRUE(sentBody().contains("Falcon")) << "the setting switches it off";
}

TEST_F(BrainstormServiceTest, pinningGuardsTheScanOnTls)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QTemporaryDir folder;
    QString problem;
    // The certificate is made out to localhost, so the address below uses that name and not the
    // numeric loopback address, which would fail the host name check.
    const std::optional<TlsIdentity> identity = makeSelfSignedIdentity(folder.path(), u"localhost"_s, &problem);
    ASSERT_TRUE(identity) << problem.toStdString();
    LoopbackTlsServer tls(*identity);
    tls.setHandler([](const RecordedRequest &) { return TlsResponse { 200, "{}", "application/json" }; });
    const QString base = u"https://localhost:"_s + QString::number(tls.port());

    // The test certificate stands in for one the system trusts, for this test only.
    struct TrustedForTheTest
    {
        QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        explicit TrustedForTheTest(const QSslCertificate &certificate)
        {
            QSslConfiguration trusting = saved;
            trusting.addCaCertificate(certificate);
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        // The default configuration belongs to the whole process. Restoring it in a destructor
        // also covers a failed ASSERT, which returns from the test early; otherwise later tests
        // would go on trusting this certificate.
        ~TrustedForTheTest() { QSslConfiguration::setDefaultConfiguration(saved); }
    } trusted(identity->certificate);

    ScanArguments arguments;
    arguments.accessToken = u"tok-7"_s;
    // The pin is computed from the server's own certificate, so this first scan has to pass and
    // deliver its token.
    BackendPinning pinned(CertPinningPolicy::pinOf(identity->certificate), base);
    BrainstormService::Route route = backendRoute(base);
    route.backendSession = &pinned;
    const std::exception_ptr listedError = failure(route, arguments);
    EXPECT_FALSE(listedError) << (listedError ? userErrorDescription(listedError).toStdString() : "");
    ASSERT_EQ(tls.requestCount(), 1);
    EXPECT_EQ(tls.requests().constFirst().header("Authorization"), "Bearer tok-7");

    // The certificate is still trusted at this point, so the refusal can only come from the pin
    // that does not match.
    BackendPinning otherPin(u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s, base);
    route.backendSession = &otherPin;
    const std::exception_ptr refused = failure(route, arguments);
    EXPECT_TRUE(failsWith<URLTransportError>(refused));
    EXPECT_EQ(tls.requestCount(), 1) << "no byte of the request, nor its token, reached an unlisted server";
}

TEST_F(BrainstormServiceTest, theDirectRoadSendsTheSilentCopilotPromptAndReadsTheAnswerLeniently)
{
    // The object sits between prose and a code fence. It also holds a probe query and a covered
    // entry, so the checks below can show that this road returns neither.
    modelAnswers(uR"(Sure! ```json
{"suggestions":[{"title":"Name the signer","detail":"Ask who approves.","kind":"question",
 "evidence":"who actually signs off on the budget","citations":[{"sourceID":"s1","excerpt":"the Q3 target is 12%"}]},
 {"title":"Budget owner","kind":"missing_info","evidence":"Who actually signs off on the budget for this quarter"}],
 "probeQuery":"ignored","covered":[{"title":"x","evidence":"who actually signs off on the budget"}]}
``` Hope that helps.)"_s);
    ScanArguments arguments;
    // Set on purpose, to show that the scan's token does not end up in the body sent to the model.
    arguments.accessToken = u"never-sent"_s;
    arguments.priorTitles = { u"Earlier card"_s };
    arguments.context = u"Agenda"_s;
    arguments.guidance = u"Be brief."_s;
    arguments.probe = u"risk"_s;
    arguments.sources = { notionSource() };
    const BrainstormService::SuggestionResult result = scan(modelRoute(), arguments);

    const RecordedRequest &sent = server.requests().constLast();
    EXPECT_EQ(sent.target, "/api/llm/chat");
    EXPECT_FALSE(sent.body.contains("never-sent"));
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"gpt-5.4"_s);
    // Checks that the scan hands its own arguments to the prompt builder; the wording itself is
    // pinned in a separate test.
    EXPECT_EQ(body.value(u"system"_s).toString(),
        BrainstormService::directSystemText(
            arguments.goal, arguments.priorTitles, arguments.guidance, arguments.context, arguments.probe, true));
    EXPECT_EQ(body.value(u"user"_s).toString(), u"Transcript so far:\n"_s + scanTranscript);

    ASSERT_EQ(result.suggestions.size(), 1) << "the cited card is refused: no sources go on this road";
    EXPECT_EQ(result.suggestions[0].kind, SuggestionKind::missingInfo);
    EXPECT_FALSE(result.probeQuery);
    // The covered entry in the answer has a title and a grounded quote, so it would have been kept
    // on the backend road.
    EXPECT_TRUE(result.covered.isEmpty());
    // No server supplies a trace on this road, so the scan makes one: a single attempt, no cache,
    // the provider "direct" and the model's name.
    ASSERT_TRUE(result.execution);
    EXPECT_EQ(result.execution->provider, u"direct"_s);
    EXPECT_EQ(result.execution->model, u"gpt-5.4"_s);
    EXPECT_EQ(result.execution->attemptCount, 1);
    EXPECT_EQ(result.execution->cacheHit, false);
    EXPECT_FALSE(result.execution->attempts);
    EXPECT_GE(*result.execution->latencyMs, 0);
    // The id is generated locally as a UUID, and the next check requires it in upper case.
    EXPECT_EQ(json::parseUuid(result.execution->correlationId).has_value(), true);
    EXPECT_EQ(result.execution->correlationId, result.execution->correlationId.toUpper());

    // An answer in prose is a failed scan, never an empty one; its trace still goes with it.
    modelAnswers(u"I found nothing new."_s);
    // An empty transcript is replaced by a fixed sentence, so the model does not receive an empty
    // user message.
    ScanArguments empty;
    empty.transcript.clear();
    const std::exception_ptr prose = failure(modelRoute(), empty);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().constLast().body).object().value(u"user"_s).toString(),
        u"No transcript yet."_s);
    ASSERT_TRUE(failsWith<BrainstormService::UnreadableReply>(prose));
    EXPECT_EQ(userErrorDescription(prose),
        u"The last scan failed: the model answered in prose instead of the list of cards it was asked for. The next "
        u"scan tries again."_s);
    const std::optional<BrainstormService::ExecutionTrace> proseTrace = BrainstormService::executionTrace(prose);
    ASSERT_TRUE(proseTrace);
    EXPECT_EQ(proseTrace->provider, u"direct"_s);
    EXPECT_EQ(proseTrace->model, u"gpt-5.4"_s);

    // The counterpart to the prose answer: a readable object with no cards succeeds, still with
    // its trace.
    modelAnswers(uR"({"suggestions":[]})"_s);
    const BrainstormService::SuggestionResult nothing = scan(modelRoute(), empty);
    EXPECT_TRUE(nothing.suggestions.isEmpty()) << "an empty list is an empty scan";
    ASSERT_TRUE(nothing.execution);
    EXPECT_EQ(nothing.execution->provider, u"direct"_s);

    server.on("POST", "/api/llm/chat", Response::json(R"({"error":"model unavailable"})", 503));
    EXPECT_TRUE(failsWith<LLMError>(failure(modelRoute()))) << "a model failure reaches the loop unchanged";
}

TEST(BrainstormDirectPrompt, isTheSilentCopilotTextWithItsOptionalParts)
{
    using BrainstormService::directSystemText;
    // Written out in full and not taken from the code under test, so any change to the prompt's
    // wording has to be made here too.
    const QString scanLine
        = u"\nRun ONE multi-lens scan: missing information, risk, counterargument, goal drift, unsupported claim, and "
          u"unresolved decision. From all lenses together, surface at most 5 NEW, high-signal ridav uzivu that move "
          u"the user toward that goal. Write in the same language as the transcript. Every item MUST include an exact "
          u"12-35 word quote copied from the transcript as evidence. Be specific to what was said — no generic tips. "
          u"If nothing is genuinely new, return an empty list. Return ONLY JSON:\n"
          uR"({"suggestions":[{"title":"<=8 words","detail":"1-2 sentences","kind":"question|risk|missing_info|advice","evidence":"exact transcript quote"}]})"_s;
    const QString head
        = u"You are a silent co-pilot on a live call. The user's ONLY stated goal is:\n\"Win the renewal\"."_s;
    EXPECT_EQ(directSystemText(u"Win the renewal"_s, {}, u""_s, u""_s, {}, true), head + scanLine)
        << "empty guidance and context add nothing, not even blank lines";

    // Must not be empty, or the comparison below would prove little. The brief stands between the
    // goal and the scan instructions.
    const QString brief = BlindSpotProbeRotation::lensBrief(u"risk"_s);
    ASSERT_FALSE(brief.isEmpty());
    EXPECT_EQ(directSystemText(u"Win the renewal"_s, {}, std::nullopt, std::nullopt, u"risk"_s, true),
        head + u'\n' + brief + u'\n' + scanLine);

    QStringList titles;
    // One title more than the prompt keeps: the oldest, "Card 1", drops out and the latest 40
    // remain in order.
    for (int i = 1; i <= 41; ++i)
        titles.append(u"Card %1"_s.arg(i));
    // The change of letter marks the cut: 6000 characters of context are kept, so no "d" may show
    // up in that part.
    const QString context = QString(6000, u'c') + QString(1000, u'd');
    const QString full = directSystemText(u"Win the renewal"_s, titles, u"Guide."_s, context, {}, true);
    QStringList kept = titles.mid(1);
    // Fixes the order of the optional parts as well: earlier titles, then the context, then the
    // guidance at the very end.
    EXPECT_EQ(full,
        head + scanLine + u"\n\nAlready surfaced — do NOT repeat:\n- "_s + kept.join(u"\n- "_s)
            + u"\n\nAttached call context (advisory). Evidence quotes MUST still come from the transcript:\n"_s
            + QString(6000, u'c') + u"\n\nGuide."_s);

    // A low-accuracy transcript still asks for a quote: the cards are checked against it, and a
    // scan told to quote nothing could never show a card.
    const QString lowAccuracy = directSystemText(u"Win"_s, {}, {}, {}, {}, false);
    EXPECT_TRUE(lowAccuracy.contains(u"low-accuracy on-device model"_s));
    EXPECT_TRUE(lowAccuracy.contains(
        u"Every item MUST include an exact 12-35 word quote copied from the transcript as evidence."_s));
    // An instruction not to quote would contradict the demand for a quote checked just above.
    EXPECT_FALSE(lowAccuracy.contains(u"do NOT quote it"_s));
}

// The answer is read from the first opening to the last closing brace. An answer that holds no
// reply object is a failure that says which way it could not be read, never an empty scan.
TEST(BrainstormDirectAnswer, isReadFromTheFirstOpeningToTheLastClosingBrace)
{
    using Kind = BrainstormService::UnreadableReply::Kind;
    const QString item = uR"({"title":"Budget","kind":"risk","evidence":"who actually signs off on the budget"})"_s;
    QStringList eight;
    for (int i = 0; i < 8; ++i)
        eight.append(item);
    struct Case
    {
        const char *name;
        QString answer;
        int cards;
        std::optional<Kind> unreadable = std::nullopt;
    };
    // "Prose" means that no opening brace is followed by a closing one; "malformed" means that the
    // text between them is not the expected object. Two objects fall into the second group,
    // because the span from the first to the last brace covers both and is no single JSON value.
    // An ungrounded item is no error and simply gives no card, and eight good items give eight
    // cards, since the five in the prompt are not enforced.
    const Case cases[] = {
        { "prose around the object", u"Here: {\"suggestions\":["_s + item + u"]} done"_s, 1 },
        { "a fenced block", u"```json\n{\"suggestions\":["_s + item + u"]}\n```"_s, 1 },
        { "an empty list", uR"({"suggestions":[]})"_s, 0 },
        { "an item that is not grounded", uR"({"suggestions":[{"title":"Q","kind":"risk","evidence":"never said"}]})"_s,
            0 },
        { "two objects", u"{\"suggestions\":["_s + item + u"]} {\"suggestions\":[]}"_s, 0, Kind::malformed },
        { "no braces", u"nothing new"_s, 0, Kind::prose },
        { "an empty answer", QString(), 0, Kind::prose },
        { "a closing brace before the first opening one", u"} nothing {"_s, 0, Kind::prose },
        { "a member of the wrong type", uR"({"suggestions":[{"title":1}]})"_s, 0, Kind::malformed },
        { "an object without the list", item, 0, Kind::malformed },
        { "a list that is null", uR"({"suggestions":null})"_s, 0, Kind::malformed },
        { "eight valid items: five are only asked for", u"{\"suggestions\":["_s + eight.join(u',') + u"]}"_s, 8 },
        { "a hunch with a claim and a test",
            uR"({"suggestions":[{"title":"Q","kind":"hypothesis","claim":"c","cheapTest":"t","evidence":"who actually signs off on the budget"}]})"_s,
            1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Suggestion> cards;
        // Stays absent when nothing is thrown, so one comparison covers readable and unreadable
        // answers alike.
        std::optional<Kind> unreadable;
        try {
            cards = BrainstormService::directCards(c.answer, scanTranscript);
        } catch (const BrainstormService::UnreadableReply &failure) {
            unreadable = failure.kind();
            EXPECT_FALSE(failure.trace()) << "the reader has no trace of its own";
        }
        EXPECT_EQ(unreadable, c.unreadable);
        EXPECT_EQ(cards.size(), c.cards);
        for (const Suggestion &card : cards)
            EXPECT_FALSE(card.analysisProfile);
    }
    // Index 12 is the last row, the hunch. A row inserted before it would shift the index, and
    // this check would read another answer.
    const QList<Suggestion> hunch = BrainstormService::directCards(cases[12].answer, scanTranscript);
    ASSERT_EQ(hunch.size(), 1);
    EXPECT_EQ(hunch[0].kind, SuggestionKind::hypothesis);
    EXPECT_EQ(hunch[0].claim, u"c"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
