/*
 * Drives FactCheckService::checkWithSearch end to end against a server on this machine and checks
 * both what was sent and what came back. A typical test scripts a reply, calls check with a
 * backend or a model route, then reads the recorded request and the mapped claims or the failure.
 * The fixture's server and network manager are shared by both kinds of route, so the reply must be
 * registered before the check runs. Verdicts are tested together with the evidence they carry,
 * since a claim can lose its verdict when its quote or link does not hold up.
 */
#include "AI/FactCheckService.h"
#include "AI/BackendGateway.h"
#include "AI/PromptResearchScope.h"
#include "GatewayTestSupport.h"
#include "Net/BackendPinning.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QScopeGuard>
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

const QByteArray factCheckPath = "/api/factcheck";

// Checks go to a backend or a model on a loopback port, over the real wire formats.
class FactCheckServiceTest : public testing::Test
{
protected:
    FactCheckService::Route backendRoute(QString base = {})
    {
        FactCheckService::Route route;
        // Only a null base falls back to the local server, so a test can pass its own address,
        // padded or otherwise unusual, and have it reach the service unchanged.
        route.backendBaseURL = base.isNull() ? server.url("/").toString() : base;
        // The route holds a plain pointer to the fixture's network manager and must not be used
        // after the fixture is gone.
        route.backendSession = &network;
        // Redaction is off here so that tests can compare the sent texts character by character;
        // the redaction test turns it back on.
        route.redactsOutbound = false;
        return route;
    }
    FactCheckService::Route modelRoute()
    {
        FactCheckService::Route route;
        // The route carries a factory instead of a gateway, and each call builds a new one. It
        // captures the fixture, so it must not outlive the test.
        route.gateway = [this] {
            BackendGateway::Options options;
            options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(u"tok"_s);
            };
            // Recovery gives no new token, so a refused token would stay refused.
            options.unauthorizedRecovery
                = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            // An empty list is a known answer, that there are no origins, and differs from a
            // missing optional.
            options.originsProvider = [](TaskContext) -> QCoro::Task<std::optional<QStringList>> {
                co_return std::optional<QStringList>();
            };
            return std::make_shared<BackendGateway>(network, server.url("/").toString(), 30s, std::move(options));
        };
        return route;
    }
    // The model's whole answer as the backend chat stream sends it.
    void modelAnswers(const QString &answer)
    {
        // Building the event through QJsonDocument escapes quotes and line breaks in the answer. A
        // raw line break would split the data line and end the event early.
        const QByteArray delta = QJsonDocument(QJsonObject { { u"delta"_s, answer } }).toJson(QJsonDocument::Compact);
        server.on("POST", "/api/llm/chat", eventStream({ "data: " + delta + "\n\n", "data: [DONE]\n\n" }));
    }

    // Runs one check to its end and lets its exception through to the caller. The defaults form a
    // check that can succeed: a claim in the transcript and a context that backs it. Without a
    // verbatim text, an inconsistency's quote is looked up in the transcript itself.
    FactCheckOutcome check(FactCheckService::Route route, const QString &transcript = u"Revenue was 4 million."_s,
        const QString &context = u"Q3 report: revenue was 4 million."_s, std::optional<QString> guidance = std::nullopt,
        bool searchWeb = false, std::optional<QString> verbatim = std::nullopt, TaskContext task = {})
    {
        return runAsync(FactCheckService::checkWithSearch(task, transcript, context, u"tok-1"_s, std::move(guidance),
            testModel(u"gpt-5.4"_s), searchWeb, std::move(route), std::move(verbatim)));
    }
    // Turns a failed check into the text a user would see. A check that succeeds returns a text
    // that matches no expected message, so the comparison fails instead of passing unnoticed.
    QString failureText(FactCheckService::Route route)
    {
        try {
            check(std::move(route));
        } catch (const RunTimedOut &) {
            // A time-out of the test run itself must end the test, not be compared as if it were
            // the service's own failure.
            throw;
        } catch (...) {
            return userErrorDescription(std::current_exception());
        }
        return u"no failure"_s;
    }
    // Reads the newest request, so at least one must have arrived before this is called.
    QJsonObject sentBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }

    // Members are destroyed in reverse order, so the network manager goes before the server it
    // talks to.
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(FactCheckServiceTest, theBackendGetsTheWindowsAndGuidanceAndItsClaimsAreMappedAndGuarded)
{
    // Four claims go in and three come out, because the one with blank text is dropped. The others
    // cover trimming, a confidence in capitals, a status in the wrong case, a null explanation, a
    // link that is not https, and a web verdict with no link.
    server.on("POST", factCheckPath, Response::json(R"({"claims":[
        {"claim":"  Revenue was 4 million ","status":"verified","source":"Q3 report","confidence":"HIGH",
         "sourceUrl":" https://example.com/q3 "},
        {"claim":"Churn fell","status":"Verified","explanation":null,"sourceUrl":"ftp://example.com"},
        {"claim":"   "},
        {"claim":"Growth tripled","status":"contradicted","provenance":"web","confidence":"low"}],
        "search":{"ran":true,"sources":[{"url":"https://example.com/q3","title":"Q3"}]}})"));
    // The two letters show which end is cut: of 8100 characters the 100 leading ones must go, so
    // no a may be left. The context is cut at the other end and loses its last word.
    const QString transcript = QString(u'a').repeated(100) + QString(u'b').repeated(8000);
    const QString context = QString(u'c').repeated(16000) + u"dropped"_s;
    // The base address has spaces around it and a trailing slash; neither may show up in the
    // request target.
    const FactCheckOutcome outcome
        = check(backendRoute(u"  "_s + server.url("/").toString() + u"  "_s), transcript, context, u" "_s, true);

    const RecordedRequest &request = server.requests().constLast();
    EXPECT_EQ(request.target, factCheckPath) << "one slash before the path";
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"transcript"_s).toString(), QString(u'b').repeated(8000)) << "the last 8000 characters";
    EXPECT_EQ(body.value(u"context"_s).toString(), QString(u'c').repeated(16000)) << "the first 16000 characters";
    EXPECT_EQ(body.value(u"guidance"_s).toString(), u" "_s) << "guidance is not trimmed for its test";
    EXPECT_EQ(body.value(u"searchWeb"_s), QJsonValue(true));

    // The size is asserted before the claims are indexed, so a wrong count stops the test instead
    // of reading past the end.
    ASSERT_EQ(outcome.claims.size(), 3);
    EXPECT_EQ(outcome.claims[0].text, u"Revenue was 4 million"_s);
    EXPECT_EQ(outcome.claims[0].status, FactClaim::Status::verified);
    EXPECT_EQ(outcome.claims[0].confidence, FactClaim::Confidence::high);
    EXPECT_EQ(outcome.claims[0].sourceUrl, u"https://example.com/q3"_s);
    EXPECT_EQ(outcome.claims[1].status, FactClaim::Status::unverifiable) << "the status match is case-sensitive";
    EXPECT_EQ(outcome.claims[1].explanation, QString());
    EXPECT_FALSE(outcome.claims[1].sourceUrl);
    EXPECT_EQ(outcome.claims[2].status, FactClaim::Status::needsContext) << "a web verdict without a page";
    // The reply gave this claim a low confidence; it goes together with the verdict.
    EXPECT_FALSE(outcome.claims[2].confidence);
    ASSERT_TRUE(outcome.search);
    EXPECT_EQ(outcome.search->ran, true);
    ASSERT_TRUE(outcome.search->sources);
    EXPECT_EQ(outcome.search->sources->constFirst().title, u"Q3"_s);

    // An object without claims or search is a valid empty result, unlike one whose claims have the
    // wrong type.
    server.on("POST", factCheckPath, Response::json(R"({})"));
    FactCheckService::Route redacting = backendRoute(server.url("").toString());
    redacting.redactsOutbound = true;
    redacting.redactionTerms = { u"Falcon"_s };
    // Empty guidance leaves its key out, while the single space used above was sent.
    const FactCheckOutcome plain = check(redacting, u"Revenue was 4 million."_s, u"Falcon notes"_s, u""_s);
    EXPECT_TRUE(plain.claims.isEmpty());
    EXPECT_FALSE(plain.search);
    EXPECT_EQ(server.requests().constLast().target, factCheckPath);
    EXPECT_FALSE(sentBody().contains(u"guidance"_s));
    EXPECT_FALSE(sentBody().contains(u"searchWeb"_s)) << "never sent as false";
    // The term is replaced inside the text and the words around it stay.
    EXPECT_EQ(sentBody().value(u"context"_s).toString(), u"[redacted] notes"_s);
}

TEST_F(FactCheckServiceTest, aBlankTranscriptWindowSendsNothing)
{
    // No reply is registered, and the request count covers both routes: the check must return its
    // empty result before it contacts anything.
    EXPECT_TRUE(check(backendRoute(), u" \n\t"_s).claims.isEmpty());
    EXPECT_TRUE(check(modelRoute(), u" \n\t"_s).claims.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FactCheckServiceTest, aBackendReplyThatCannotBeUsedIsAClearFailure)
{
    // Different causes share one text, so the user gets the same advice to try again.
    const QString unreadable = u"Fact check could not read the model's answer — try again."_s;
    struct Case
    {
        const char *name;
        Response reply;
        QString text;
    };
    // The empty flag outweighs the claims that come with it. One malformed claim fails the whole
    // reply; it is not skipped, as a shortened list would look like a complete check.
    const Case cases[] = {
        { "the checker gave up, even with claims", Response::json(R"({"empty":true,"claims":[{"claim":"x"}]})"),
            unreadable },
        { "not JSON", Response::json("<html>oops</html>"), unreadable },
        { "one claim member of the wrong type", Response::json(R"({"claims":[{"claim":"x"},{"claim":4}]})"),
            unreadable },
        { "claims not a list", Response::json(R"({"claims":{"claim":"x"}})"), unreadable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the path again has to replace the reply of the previous case.
        server.on("POST", factCheckPath, c.reply);
        EXPECT_EQ(failureText(backendRoute()), c.text);
    }

    // The body is not valid UTF-8, yet the failure must still carry the service's name and the
    // HTTP status, so the status cannot depend on reading the body.
    server.on("POST", factCheckPath, Response(500, "\xff\xfe"));
    try {
        check(backendRoute());
        ADD_FAILURE() << "a 500 is a failure";
    } catch (const LLMError &error) {
        EXPECT_EQ(error.name(), u"Fact check"_s);
        EXPECT_EQ(error.httpStatus(), 500);
    }
}

TEST_F(FactCheckServiceTest, theModelPathSplitsItsTextsAndShowsOnlyVerdictsWhoseQuotesWereSent)
{
    // The answer has prose before and after its JSON, which must be cut away. Verified claims are
    // matched against the context and inconsistent ones against the transcript: the ARR quote
    // stands in the transcript and keeps its verdict, while the costs quote stands only in the
    // context and loses it.
    modelAnswers(uR"(Here you go: {"claims":[
        {"claim":"Revenue was 4 million","status":"verified","source":"REVENUE   was 4\nmillion","confidence":"high"},
        {"claim":"Margin is 70%","status":"contradicted","source":"margin 30%","confidence":"high"},
        {"claim":"ARR is 5.2 million","status":"inconsistent","source":"ARR is 4 million"},
        {"claim":"Costs are 900k","status":"inconsistent","source":"costs 900k in Q3"},
        {"claim":"Hiring doubles","status":"needs_context"}]} Thanks.)"_s);
    // A web search is requested on purpose, to show that the model route still leaves the search
    // report unset. The guidance is blank.
    const FactCheckOutcome outcome = check(modelRoute(), u"ARR is 4 million. Later: ARR is 5.2 million."_s,
        u"Board memo: revenue was 4 million; costs 900k in Q3."_s, u"  \n"_s, true);

    const QByteArray sent = server.requests().constLast().body;
    EXPECT_TRUE(sent.contains("You are a fact-checker for a live meeting."));
    EXPECT_TRUE(sent.contains("CONTEXT (the only source of truth for external verification):"));
    EXPECT_TRUE(sent.contains("TRANSCRIPT to check:"));
    EXPECT_FALSE(outcome.search) << "the model path never reports a web search";
    ASSERT_EQ(outcome.claims.size(), 5);
    // After folding case and whitespace the quote reads "revenue was 4 million", which the board
    // memo contains.
    EXPECT_EQ(outcome.claims[0].status, FactClaim::Status::verified) << "capitals and spacing do not matter";
    EXPECT_EQ(outcome.claims[1].status, FactClaim::Status::needsContext) << "an 11-character quote is too short";
    // A downgraded claim also loses its source and confidence, so nothing suggests that the
    // verdict is still backed.
    EXPECT_FALSE(outcome.claims[1].source);
    EXPECT_FALSE(outcome.claims[1].confidence);
    EXPECT_EQ(outcome.claims[2].status, FactClaim::Status::inconsistent);
    EXPECT_EQ(outcome.claims[3].status, FactClaim::Status::unverifiable) << "its quote is only in the context";
    // This status settles nothing, so it passes without a quote.
    EXPECT_EQ(outcome.claims[4].status, FactClaim::Status::needsContext);

    // An empty claims list is a proper answer and must not throw. The empty context is replaced by
    // a placeholder in the prompt.
    modelAnswers(uR"({"claims":[]})"_s);
    check(modelRoute(), u"Revenue was 4 million."_s, QString());
    EXPECT_TRUE(server.requests().constLast().body.contains("(none provided)"));
}

TEST_F(FactCheckServiceTest, aModelAnswerThatCannotBeReadIsAClearRetryableFailureNotAnEmptyCheck)
{
    // In turn: no braces at all, braces in the wrong order, two objects where one is expected, and
    // a status that is a number. An unknown status word would be mapped to a verdict; a wrong type
    // makes the answer unreadable.
    const char *answers[] = {
        "I could not find any claims.",
        "} and then {",
        R"({"claims":[]} {"claims":[]})",
        R"({"claims":[{"claim":"x","status":7}]})",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        modelAnswers(QString::fromUtf8(answer));
        // The model route must give the same text as the backend route does for an unreadable
        // reply.
        EXPECT_EQ(failureText(modelRoute()), u"Fact check could not read the model's answer — try again."_s);
    }
}

TEST_F(FactCheckServiceTest, theRequestBodyIsExactlyTheWireFormWithSortedKeys)
{
    server.on("POST", factCheckPath, Response::json(R"({"claims":[]})"));
    // The Google marker travels in the task context and not as an argument. Binding it to true is
    // what adds dataOrigins to the body.
    const TaskContext google = PromptResearchOrigins::carriesGoogleData.bind(TaskContext(), true);
    check(backendRoute(), u"Revenue was 4 million."_s, u"Q3 report"_s, u"Role: CFO"_s, true, std::nullopt, google);
    const RecordedRequest &sent = server.requests().constLast();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The two literals join into one string. Since the bytes are compared, a new key, a changed
    // order or added whitespace fails here.
    EXPECT_EQ(sent.body,
        R"({"context":"Q3 report","dataOrigins":["google-workspace"],"guidance":"Role: CFO","searchWeb":true,)"
        R"("transcript":"Revenue was 4 million."})");

    // An empty context is still sent as an empty string; unlike the optional keys it is not left
    // out.
    check(backendRoute(), u"Revenue was 4 million."_s, QString(), std::nullopt, false);
    EXPECT_EQ(server.requests().constLast().body, R"({"context":"","transcript":"Revenue was 4 million."})")
        << "no guidance, no Google data and no web search: their keys are left out";
}

TEST_F(FactCheckServiceTest, onlyLinksThatPassTheSafeLinkRuleAreKept)
{
    struct Case
    {
        const char *url;
        std::optional<QString> kept;
    };
    // Outer spaces are trimmed and a fragment is kept. An upper-case scheme, plain http, a script,
    // a missing scheme, a login in the address and a token in the query each lose the link.
    const Case cases[] = {
        { " https://example.com/q3#p2 ", u"https://example.com/q3#p2"_s },
        { "HTTPS://example.com/q3", std::nullopt },
        { "http://example.com/q3", std::nullopt },
        { "javascript:alert(1)", std::nullopt },
        { "example.com/q3", std::nullopt },
        { "https://user:pw@example.com/", std::nullopt },
        { "https://example.com/q3?token=abc", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Web provenance makes the verdict depend on the link, so one url tests both the link rule
        // and the downgrade.
        const QJsonObject claim { { u"claim"_s, u"Revenue was 4 million"_s }, { u"status"_s, u"verified"_s },
            { u"provenance"_s, u"web"_s }, { u"sourceUrl"_s, QString::fromUtf8(c.url) } };
        // The same url is also listed as a search source, as those links have to pass the rule
        // too.
        const QJsonObject search { { u"ran"_s, true },
            { u"sources"_s,
                QJsonArray { QJsonObject { { u"url"_s, QString::fromUtf8(c.url) }, { u"title"_s, u"Q3"_s } } } } };
        server.on("POST", factCheckPath,
            Response::json(QJsonDocument(QJsonObject { { u"claims"_s, QJsonArray { claim } }, { u"search"_s, search } })
                               .toJson(QJsonDocument::Compact)));
        const FactCheckOutcome outcome = check(backendRoute());
        ASSERT_EQ(outcome.claims.size(), 1);
        EXPECT_EQ(outcome.claims[0].sourceUrl, c.kept);
        EXPECT_EQ(outcome.claims[0].status, c.kept ? FactClaim::Status::verified : FactClaim::Status::needsContext)
            << "a web verdict whose page may not be opened is not shown as settled";
        // Both levels are optional and are checked before they are read below.
        ASSERT_TRUE(outcome.search && outcome.search->sources);
        // A source with a refused link stays in the list with its title; only its url is cleared.
        EXPECT_EQ(outcome.search->sources->constFirst().url, c.kept);
        EXPECT_EQ(outcome.search->sources->constFirst().title, u"Q3"_s);
    }
}

TEST_F(FactCheckServiceTest, theWebLaneHelpersReadTheReportAndTheSettledClaims)
{
    using Outcome = FactCheckService::WebSearchOutcome;
    // The lane counts as unavailable when the search is not reported as run and the reason
    // contains "not configured" in any case. An unknown run state is enough, but a search that
    // ran, a missing or different reason, or no report at all is not.
    EXPECT_TRUE(FactCheckService::webLaneUnavailable(Outcome { false, u"Web search is NOT Configured here"_s, {} }));
    EXPECT_TRUE(FactCheckService::webLaneUnavailable(Outcome { std::nullopt, u"not configured"_s, {} }));
    EXPECT_FALSE(FactCheckService::webLaneUnavailable(Outcome { true, u"not configured"_s, {} }));
    EXPECT_FALSE(FactCheckService::webLaneUnavailable(Outcome { false, std::nullopt, {} }));
    EXPECT_FALSE(FactCheckService::webLaneUnavailable(Outcome { false, u"rate limited"_s, {} }));
    EXPECT_FALSE(FactCheckService::webLaneUnavailable(std::nullopt));
    // Refusals compare by their reason, and two without a reason are equal.
    EXPECT_EQ(FactCheckService::Refusal(), FactCheckService::Refusal());
    EXPECT_EQ(FactCheckService::Refusal(u"timeout"_s), FactCheckService::Refusal(u"timeout"_s));
    EXPECT_NE(FactCheckService::Refusal(u"timeout"_s), FactCheckService::Refusal());

    // Builds a claim from just the three fields the count depends on.
    const auto claim = [](FactClaim::Status status, std::optional<QString> provenance, std::optional<QString> url) {
        FactClaim made;
        made.text = u"x"_s;
        made.status = status;
        made.provenance = std::move(provenance);
        made.sourceUrl = std::move(url);
        return made;
    };
    const QString page = u"https://example.com"_s;
    // The first two claims count: a settled verdict, web provenance and a page. Each of the others
    // breaks one condition: an open verdict, no page, or provenance from the context.
    EXPECT_EQ(FactCheckService::webSettledCount({
                  claim(FactClaim::Status::verified, u"web"_s, page),
                  claim(FactClaim::Status::contradicted, u"web"_s, page),
                  claim(FactClaim::Status::needsContext, u"web"_s, page),
                  claim(FactClaim::Status::verified, u"web"_s, std::nullopt),
                  claim(FactClaim::Status::verified, u"context"_s, page),
              }),
        2);
}

TEST_F(FactCheckServiceTest, aBackendRefusalKeepsItsTextOnlyWhenItIsReadableAndPlainHttpGoesNowhere)
{
    struct Case
    {
        const char *name;
        Response reply;
        int status;
        QString body;
    };
    // The error keeps a readable body unchanged, markup or JSON, while undecodable bytes become an
    // empty text. The status survives in each case.
    const Case cases[] = {
        { "an outage page", Response(502, "<html><body><h1>502 Bad Gateway</h1>nginx</body></html>"), 502,
            u"<html><body><h1>502 Bad Gateway</h1>nginx</body></html>"_s },
        { "a body that is not UTF-8", Response(500, "\xff\xfe\xfd"), 500, QString() },
        { "the app's own message", Response::json(R"({"error":"Fact checks are paused."})", 429), 429,
            uR"({"error":"Fact checks are paused."})"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", factCheckPath, c.reply);
        try {
            check(backendRoute());
            ADD_FAILURE() << "a refusal is a failure";
        } catch (const LLMError &error) {
            EXPECT_EQ(error.name(), u"Fact check"_s);
            EXPECT_EQ(error.httpStatus(), c.status);
            EXPECT_EQ(error.bodyText(), c.body);
            // The raw page remains in bodyText, so the text for the user has to be built
            // separately from it.
            EXPECT_FALSE(error.userMessage().contains(u'<')) << "no markup reaches the user's text";
        }
    }

    // Remembers the count, because the cases above have already sent requests.
    const int before = server.requestCount();
    try {
        // The other tests reach a server on this machine; a plain http address on another host
        // must be refused.
        check(backendRoute(u"http://backend.example.com"_s));
        ADD_FAILURE() << "the token never travels in the clear";
    } catch (const LLMError &error) {
        EXPECT_EQ(error.userMessage(), u"Fact check returned an invalid response."_s);
    }
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(FactCheckServiceTest, aSlowReplyIsAbortedWhenTheCheckIsCancelledOrTimesOutAndAnOversizedOneIsRefused)
{
    // The server accepts the request but does not answer, which leaves it in flight long enough to
    // be cancelled.
    server.on("POST", factCheckPath, Response::hang());
    // The child gives the test a task of its own to cancel.
    const TaskContext task = TaskContext().child();
    bool cancelled = false;
    // The coroutine uses the lambda's captures after it suspends, so the lambda is kept in a named
    // variable that outlives the task. Called as a temporary, it would leave those references
    // dangling.
    const auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await FactCheckService::checkWithSearch(task, u"Revenue was 4 million."_s, u"Q3"_s, u"tok-1"_s,
                std::nullopt, testModel(u"gpt-5.4"_s), false, backendRoute());
        } catch (const CancellationError &) {
            cancelled = true;
        }
    };
    QCoro::Task<void> pending = run();
    // Cancelling waits until the request has arrived; otherwise the check could stop before
    // sending and the abort would go untested.
    ASSERT_TRUE(server.waitForRequests(1));
    task.cancel();
    // The task must finish before the flag is read, since the exception is caught inside it.
    runAsync(std::move(pending));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the request is aborted, not left open";

    FactCheckService::Route impatient = backendRoute();
    // The hanging reply is still registered, so this short limit is what ends the check.
    impatient.backendTimeout = 200ms;
    EXPECT_THROW(check(impatient), URLTransportError) << "a time-out is a failure, never a cancellation";

    // The body is one byte over the limit. A transport error is expected, not the
    // unreadable-answer failure that a body of spaces might otherwise give.
    server.on("POST", factCheckPath, Response::json(QByteArray(Http::maximumReplyBytes + 1, ' ')));
    EXPECT_THROW(check(backendRoute()), URLTransportError);
}

TEST_F(FactCheckServiceTest, overTlsTheCheckReachesOnlyABackendWithAPinnedCertificate)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QTemporaryDir folder;
    QString error;
    const std::optional<TlsIdentity> identity = makeSelfSignedIdentity(folder.path(), u"localhost"_s, &error);
    ASSERT_TRUE(identity) << error.toStdString();
    LoopbackTlsServer tls(*identity);
    // The reply is the same for each request, so the outcomes below differ only through the pin.
    tls.setHandler([](const RecordedRequest &) {
        return TlsResponse { 200, R"({"claims":[{"claim":"Revenue was 4 million","status":"verified"}]})",
            "application/json" };
    });
    // The test certificate stands in for one the system trusts.
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    // The default configuration applies to the whole process, so it is changed on a copy and the
    // previous one is kept.
    QSslConfiguration trusting = previous;
    trusting.addCaCertificate(identity->certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    // A failed ASSERT returns from the test early; the guard restores the configuration on that
    // path as well, so later tests do not trust this certificate.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });

    // The host name has to match the one the certificate was made for.
    const QString base = u"https://localhost:"_s + QString::number(tls.port());
    // The route stores the address of the pinning session, so the session must live until the
    // check ends.
    const auto routeOver = [&](BackendPinning &pinning) {
        FactCheckService::Route route;
        route.backendBaseURL = base;
        route.backendSession = &pinning;
        route.redactsOutbound = false;
        return route;
    };
    // Here the certificate is both trusted and pinned, so the one request with its token goes
    // through.
    BackendPinning pinned(CertPinningPolicy::pinOf(identity->certificate), base);
    const FactCheckOutcome outcome = check(routeOver(pinned));
    ASSERT_EQ(outcome.claims.size(), 1);
    ASSERT_EQ(tls.requestCount(), 1);
    EXPECT_EQ(tls.requests().constFirst().header("Authorization"), "Bearer tok-1");

    // The certificate is still trusted at this point and only the pin differs, so the refusal
    // comes from pinning and not from ordinary certificate checks.
    BackendPinning otherPin(u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s, base);
    EXPECT_THROW(check(routeOver(otherPin)), Error);
    EXPECT_EQ(tls.requestCount(), 1) << "nothing, and no token, is sent to a certificate that is not pinned";
}

TEST_F(FactCheckServiceTest, aModelsInconsistencyMustQuoteTheCallsOwnWordsNotItsDigest)
{
    // The window mixes a digest with the latest lines, while the verbatim text holds the call's
    // words alone and reaches further back.
    const QString window = u"Call so far (rolling digest of earlier discussion):\nARR was put at 4 million.\n\n"
                           u"Recent transcript (verbatim):\nARR is 5.2 million now."_s;
    const QString verbatim = u"[mic] We think ARR is about 4.1 million.\n[mic] ARR is 5.2 million now."_s;
    // The first quote is in the window but only in its digest part. The second is missing from the
    // window and appears in the verbatim text. Their opposite results show which text is searched.
    modelAnswers(uR"({"claims":[
        {"claim":"ARR is 5.2 million","status":"inconsistent","source":"ARR was put at 4 million"},
        {"claim":"ARR is 5.2 million now","status":"inconsistent","source":"ARR is about 4.1 million"}]})"_s);
    const FactCheckOutcome outcome = check(modelRoute(), window, u"Board memo"_s, u"Role: CFO"_s, false, verbatim);
    ASSERT_EQ(outcome.claims.size(), 2);
    EXPECT_EQ(outcome.claims[0].status, FactClaim::Status::unverifiable) << "the quote is the digest's, not the call's";
    // The model gave no explanation, so the service supplies one that tells the user why the
    // finding is withheld.
    EXPECT_EQ(outcome.claims[0].explanation,
        u"The conflict it named is not quoted anywhere in the transcript, so it is not shown as a finding."_s);
    EXPECT_EQ(outcome.claims[1].status, FactClaim::Status::inconsistent) << "an earlier line beyond the window counts";
    const QByteArray sent = server.requests().constLast().body;
    // The prompt travels inside a JSON string, so its quotes and line breaks appear in the body as
    // backslash sequences, and the raw literals match those characters.
    EXPECT_TRUE(sent.contains(R"(ONLY JSON:\n{\"claims\":[{\"claim\":\"<=20 words\")")) << sent.toStdString();
    EXPECT_TRUE(sent.contains(R"(null for unverifiable ones. Return ONLY JSON:)"));
    EXPECT_TRUE(sent.contains(R"(\"counterQuestion\":\"<=25 words or null\"}]}\n\nRole: CFO)"))
        << "guidance follows the template after one blank line";
}

} // namespace

} // namespace VELMORA_UNITY_ID
