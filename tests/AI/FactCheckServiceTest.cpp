#include "AI/FactCheckService.h"
#include "AI/BackendGateway.h"
#include "GatewayTestSupport.h"
#include "Net/LLMError.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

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
        route.backendBaseURL = base.isNull() ? server.url("/").toString() : base;
        route.backendSession = &network;
        route.redactsOutbound = false;
        return route;
    }
    FactCheckService::Route modelRoute()
    {
        FactCheckService::Route route;
        route.gateway = [this] {
            BackendGateway::Options options;
            options.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(u"tok"_s);
            };
            options.unauthorizedRecovery
                = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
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
        const QByteArray delta = QJsonDocument(QJsonObject { { u"delta"_s, answer } }).toJson(QJsonDocument::Compact);
        server.on("POST", "/api/llm/chat", eventStream({ "data: " + delta + "\n\n", "data: [DONE]\n\n" }));
    }

    FactCheckOutcome check(FactCheckService::Route route, const QString &transcript = u"Revenue was 4 million."_s,
        const QString &context = u"Q3 report: revenue was 4 million."_s, std::optional<QString> guidance = std::nullopt,
        bool searchWeb = false)
    {
        return runAsync(FactCheckService::checkWithSearch(TaskContext(), transcript, context, u"tok-1"_s,
            std::move(guidance), testModel(u"gpt-5.4"_s), searchWeb, std::move(route)));
    }
    QString failureText(FactCheckService::Route route)
    {
        try {
            check(std::move(route));
        } catch (const RunTimedOut &) {
            throw;
        } catch (...) {
            return userErrorDescription(std::current_exception());
        }
        return u"no failure"_s;
    }
    QJsonObject sentBody() const { return QJsonDocument::fromJson(server.requests().constLast().body).object(); }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(FactCheckServiceTest, theBackendGetsTheWindowsAndGuidanceAndItsClaimsAreMappedAndGuarded)
{
    server.on("POST", factCheckPath, Response::json(R"({"claims":[
        {"claim":"  Revenue was 4 million ","status":"verified","source":"Q3 report","confidence":"HIGH",
         "sourceUrl":"HTTPS://example.com/q3"},
        {"claim":"Churn fell","status":"Verified","explanation":null,"sourceUrl":"ftp://example.com"},
        {"claim":"   "},
        {"claim":"Growth tripled","status":"contradicted","provenance":"web","confidence":"low"}],
        "search":{"ran":true,"sources":[{"url":"https://example.com/q3","title":"Q3"}]}})"));
    const QString transcript = QString(u'a').repeated(100) + QString(u'b').repeated(8000);
    const QString context = QString(u'c').repeated(16000) + u"dropped"_s;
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

    ASSERT_EQ(outcome.claims.size(), 3);
    EXPECT_EQ(outcome.claims[0].text, u"Revenue was 4 million"_s);
    EXPECT_EQ(outcome.claims[0].status, FactClaim::Status::verified);
    EXPECT_EQ(outcome.claims[0].confidence, FactClaim::Confidence::high);
    EXPECT_EQ(outcome.claims[0].sourceUrl, u"HTTPS://example.com/q3"_s);
    EXPECT_EQ(outcome.claims[1].status, FactClaim::Status::unverifiable) << "the status match is case-sensitive";
    EXPECT_EQ(outcome.claims[1].explanation, QString());
    EXPECT_FALSE(outcome.claims[1].sourceUrl);
    EXPECT_EQ(outcome.claims[2].status, FactClaim::Status::needsContext) << "a web verdict without a page";
    EXPECT_FALSE(outcome.claims[2].confidence);
    ASSERT_TRUE(outcome.search);
    EXPECT_EQ(outcome.search->ran, true);
    ASSERT_TRUE(outcome.search->sources);
    EXPECT_EQ(outcome.search->sources->constFirst().title, u"Q3"_s);

    server.on("POST", factCheckPath, Response::json(R"({})"));
    FactCheckService::Route redacting = backendRoute(server.url("").toString());
    redacting.redactsOutbound = true;
    redacting.redactionTerms = { u"Falcon"_s };
    const FactCheckOutcome plain = check(redacting, u"Revenue was 4 million."_s, u"Falcon notes"_s, u""_s);
    EXPECT_TRUE(plain.claims.isEmpty());
    EXPECT_FALSE(plain.search);
    EXPECT_EQ(server.requests().constLast().target, factCheckPath);
    EXPECT_FALSE(sentBody().contains(u"guidance"_s));
    EXPECT_FALSE(sentBody().contains(u"searchWeb"_s)) << "never sent as false";
    EXPECT_EQ(sentBody().value(u"context"_s).toString(), u"[redacted] notes"_s);
}

TEST_F(FactCheckServiceTest, aBlankTranscriptWindowSendsNothing)
{
    EXPECT_TRUE(check(backendRoute(), u" \n\t"_s).claims.isEmpty());
    EXPECT_TRUE(check(modelRoute(), u" \n\t"_s).claims.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FactCheckServiceTest, aBackendReplyThatCannotBeUsedIsAClearFailure)
{
    const QString unreadable = u"Fact check could not read the model's answer — try again."_s;
    struct Case
    {
        const char *name;
        Response reply;
        QString text;
    };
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
        server.on("POST", factCheckPath, c.reply);
        EXPECT_EQ(failureText(backendRoute()), c.text);
    }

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
    modelAnswers(uR"(Here you go: {"claims":[
        {"claim":"Revenue was 4 million","status":"verified","source":"REVENUE   was 4\nmillion","confidence":"high"},
        {"claim":"Margin is 70%","status":"contradicted","source":"margin 30%","confidence":"high"},
        {"claim":"ARR is 5.2 million","status":"inconsistent","source":"ARR is 4 million"},
        {"claim":"Costs are 900k","status":"inconsistent","source":"costs 900k in Q3"},
        {"claim":"Hiring doubles","status":"needs_context"}]} Thanks.)"_s);
    const FactCheckOutcome outcome = check(modelRoute(), u"ARR is 4 million. Later: ARR is 5.2 million."_s,
        u"Board memo: revenue was 4 million; costs 900k in Q3."_s, u"  \n"_s, true);

    const QByteArray sent = server.requests().constLast().body;
    EXPECT_TRUE(sent.contains("You are a fact-checker for a live meeting."));
    EXPECT_TRUE(sent.contains("CONTEXT (the only source of truth for external verification):"));
    EXPECT_TRUE(sent.contains("TRANSCRIPT to check:"));
    EXPECT_FALSE(outcome.search) << "the model path never reports a web search";
    ASSERT_EQ(outcome.claims.size(), 5);
    EXPECT_EQ(outcome.claims[0].status, FactClaim::Status::verified) << "capitals and spacing do not matter";
    EXPECT_EQ(outcome.claims[1].status, FactClaim::Status::needsContext) << "an 11-character quote is too short";
    EXPECT_FALSE(outcome.claims[1].source);
    EXPECT_FALSE(outcome.claims[1].confidence);
    EXPECT_EQ(outcome.claims[2].status, FactClaim::Status::inconsistent);
    EXPECT_EQ(outcome.claims[3].status, FactClaim::Status::unverifiable) << "its quote is only in the context";
    EXPECT_EQ(outcome.claims[4].status, FactClaim::Status::needsContext);

    modelAnswers(uR"({"claims":[]})"_s);
    check(modelRoute(), u"Revenue was 4 million."_s, QString());
    EXPECT_TRUE(server.requests().constLast().body.contains("(none provided)"));
}

TEST_F(FactCheckServiceTest, aModelAnswerThatCannotBeReadIsAClearRetryableFailureNotAnEmptyCheck)
{
    const char *answers[] = {
        "I could not find any claims.",
        "} and then {",
        R"({"claims":[]} {"claims":[]})",
        R"({"claims":[{"claim":"x","status":7}]})",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        modelAnswers(QString::fromUtf8(answer));
        EXPECT_EQ(failureText(modelRoute()), u"Fact check could not read the model's answer — try again."_s);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
