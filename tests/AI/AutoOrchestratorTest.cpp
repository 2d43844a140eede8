/*
 * Checks how a chat request finds the model or models that answer it, and what happens when they
 * fail. A request is graded by effort and routed to a model, sent to a council, or posted to the
 * orchestration endpoint of a local HTTP server. The fixture's fields stand for the app's
 * settings; its options read them through callbacks, so a test changes a field and then calls
 * ask(). Scripted gateways record the calls and play the models. The later tests take failure
 * categories, fallback order and the council on their own, with a manual clock in place of real
 * delays.
 */
#include "AI/AutoOrchestrator.h"

#include "AI/EnsembleGateway.h"
#include "AI/OrchestrateService.h"
#include "AI/ProviderFailover.h"
#include "Config/ConfigKeys.h"
#include "GatewayTestSupport.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Effort = AutoOrchestrator::Effort;

TEST(AutoOrchestratorEffort, lengthKeywordsAndImagesGradeARequest)
{
    // The pairs sit on both sides of each limit. A keyword gives medium up to 4000 characters and
    // high from 4001: "RISK" plus 3996 is exactly 4000. Without a keyword, 4001 gives medium, and
    // high starts at 12001. One image is enough for high, however short the text. Keywords match
    // in any letter case and in more than one language. The 4000 emoji would be 32000 UTF-16 units
    // and grade high if units were counted.
    const struct
    {
        QString user;
        ImageList images;
        Effort effort;
    } cases[] = {
        { u"RISK"_s + QString(3996, u'x'), {}, Effort::medium },
        { u"RISK"_s + QString(3997, u'x'), {}, Effort::high },
        { QString(12000, u'x'), {}, Effort::medium },
        { QString(12001, u'x'), {}, Effort::high },
        { QString(4001, u'x'), {}, Effort::medium },
        { u"hi"_s, { "img" }, Effort::high },
        { u"а почему так?"_s, {}, Effort::medium },
        { u"Analysis please"_s, {}, Effort::medium },
        { u"hello"_s, {}, Effort::low },
        // Grapheme clusters, not UTF-16 units: 4001 family emoji are long, not 4001 * 8 units.
        { QString(u"👨‍👩‍👧"_s).repeated(4000), {}, Effort::low },
    };
    // The inputs run to thousands of characters, so a failure prints just the first 20.
    for (const auto &c : cases)
        EXPECT_EQ(AutoOrchestrator::effort(c.user, c.images), c.effort) << c.user.left(20).toStdString();
}

// The predicate says which providers are configured, and an optional provider narrows the choice
// further. The model passed last is the answer when nothing suitable is left.
TEST(AutoOrchestratorRoute, effortPicksAWeightClassAmongConfiguredModels)
{
    const QList<LLMModel> catalogue = LLMCatalog::fallback();
    const auto all = [](LLMProvider) { return true; };
    const LLMModel fallback = catalogue.first();
    EXPECT_EQ(
        AutoOrchestrator::route(Effort::low, false, std::nullopt, catalogue, all, fallback).id, u"gpt-5.4-mini"_s);
    EXPECT_EQ(AutoOrchestrator::route(Effort::medium, false, std::nullopt, catalogue, all, fallback).id, u"gpt-5.4"_s);
    EXPECT_EQ(
        AutoOrchestrator::route(Effort::high, false, std::nullopt, catalogue, all, fallback).id, u"gpt-5.6-sol"_s);
    EXPECT_EQ(AutoOrchestrator::route(Effort::low, false, LLMProvider::google, catalogue, all, fallback).id,
        u"gemini-3.5-flash"_s);
    EXPECT_EQ(AutoOrchestrator::route(Effort::high, false, LLMProvider::anthropic, catalogue, all, fallback).id,
        u"claude-opus-5"_s);
    // No Google model configured: every configured provider counts.
    const auto noGoogle = [](LLMProvider p) { return p != LLMProvider::google; };
    // Dropping the provider limit gives the same model as the unrestricted high request above, not
    // the default model.
    EXPECT_EQ(AutoOrchestrator::route(Effort::high, false, LLMProvider::google, catalogue, noGoogle, fallback).id,
        u"gpt-5.6-sol"_s);
    // Images and no vision model configured: the default model.
    const auto chinaOnly = [](LLMProvider p) { return p.jurisdiction() == LLMProvider::Jurisdiction::china; };
    EXPECT_EQ(AutoOrchestrator::route(Effort::high, true, std::nullopt, catalogue, chinaOnly, fallback).id,
        u"gpt-5.4-mini"_s);
}

// Runs requests through an orchestrator whose every outside dependency is a field: settings,
// gateways, clock, server and stored defaults. GoogleTest builds a new fixture for each test, so
// changed fields don't leak into the next one.
class AutoOrchestratorTest : public testing::Test
{
protected:
    // The callbacks capture this and read the fields when called, so a change made after the
    // options are built still counts. They must not outlive the fixture.
    AutoOrchestrator::Options options()
    {
        AutoOrchestrator::Options o;
        o.selectionProvider = [this] { return selection; };
        o.directClientMode = [this] { return directClientMode; };
        o.viaBackend = [this] { return viaBackend; };
        o.serverRoutesAuto = [this] { return serverRoutesAuto; };
        // Treats every provider as configured, so the order of retries depends only on the
        // catalogue, the failed provider and whether images are present.
        o.fallbackResolver = [this](const LLMModel &failed, bool hasImages) {
            return ProviderFailover::providerFallbackModels(
                failed.provider, hasImages, [](LLMProvider) { return true; }, fallbackCatalogue);
        };
        o.orchestrationTokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(u"orch-token"_s);
        };
        o.backendBaseURL = [this] { return server.url("/").toString(); };
        // Two seats from different providers, written in the provider/model form that the panel
        // parser reads.
        o.councilPanelSpec = [] { return u"openAI/gpt-5.6-sol,anthropic/claude-opus-5"_s; };
        o.directRouter = [this] { return direct; };
        o.orchestrationSession = &network;
        o.sleeper = &clock;
        return o;
    }

    // Builds a new orchestrator for each request, around whatever gateway the inner field holds at
    // that moment. This lets tests replace the gateway between requests; only the stored defaults
    // carry over. The orchestrator is a local that the lambda uses by reference, so the stream has
    // to finish within collect().
    StreamOutcome ask(const LLMModel &model, const QString &user = u"hello"_s, ImageList images = {})
    {
        AutoOrchestrator orchestrator(inner, defaults, options());
        return collect([&](DeltaHandler onDelta) {
            return orchestrator.streamChat(TaskContext(), u"sys"_s, user, images, model, std::nullopt, onDelta);
        });
    }

    // Used when the request's model brings no selection of its own.
    QString selection = u"auto"_s;
    bool directClientMode = true;
    bool viaBackend = true;
    bool serverRoutesAuto = false;
    QList<LLMModel> fallbackCatalogue = LLMCatalog::fallback();
    std::shared_ptr<ScriptedGateway> inner = std::make_shared<ScriptedGateway>();
    // Answers for councils that run without the backend. It is kept apart from the inner gateway
    // so that a test can tell which path was taken.
    std::shared_ptr<ScriptedGateway> direct = std::make_shared<ScriptedGateway>();
    UserDefaults defaults = UserDefaults::inMemory();
    ManualClock clock;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

// Puts the selection on the request itself, where it takes precedence over the one from the
// settings.
LLMModel selecting(const QString &selection)
{
    LLMModel model = LLMCatalog::autoModel();
    model.requestSelectionID = selection;
    return model;
}

TEST_F(AutoOrchestratorTest, everySelectionFormResolvesToItsPath)
{
    struct Case
    {
        QString selection;
        bool serverRoutes;
        QString innerModel; // empty: the direct router answered
    };
    // The default text "hello" grades as low, so automatic choice lands on a light model:
    // gpt-5.4-mini overall, gemini-3.5-flash within Google. With server routing on, "auto" is
    // passed along unresolved. An unknown provider, an unknown level or different letter case is
    // no error: the request keeps its own model, whose id is "auto".
    const Case cases[] = {
        { u"auto"_s, true, u"auto"_s },
        { u"auto"_s, false, u"gpt-5.4-mini"_s },
        { u"auto:google"_s, false, u"gemini-3.5-flash"_s },
        { u"auto:anthropic"_s, false, u"claude-haiku-4-5"_s },
        { u"auto:nobody"_s, false, u"auto"_s },
        { u"Auto"_s, false, u"auto"_s },
        // No direct keys: the catalogue councils have no seats and fall through to the request's model.
        { u"council:us"_s, false, u"auto"_s },
        { u"council:cn"_s, false, u"auto"_s },
        { u"orchestrate:nope"_s, false, u"auto"_s },
    };
    for (const Case &c : cases) {
        serverRoutesAuto = c.serverRoutes;
        // Without this the calls of earlier cases would add up and the count of one would fail
        // from the second case on.
        inner->calls->clear();
        const StreamOutcome outcome = ask(selecting(c.selection));
        EXPECT_EQ(outcome.errorKind(), u"ok"_s) << c.selection.toStdString();
        ASSERT_EQ(inner->calls->size(), 1) << c.selection.toStdString();
        EXPECT_EQ(inner->calls->first().model.id, c.innerModel) << c.selection.toStdString();
    }
    // Backend-routed "auto" carries its selection.
    serverRoutesAuto = true;
    inner->calls->clear();
    ask(selecting(u"auto"_s));
    EXPECT_EQ(inner->calls->first().model.requestSelectionID, u"auto"_s);
    // Without a selection on the model, the settings' selection decides.
    selection = u"auto:google"_s;
    inner->calls->clear();
    // The model named here is not the one asked: the settings' selection replaces gpt-5.4 with the
    // light Google model.
    ask(testModel(u"gpt-5.4"_s));
    EXPECT_EQ(inner->calls->first().model.id, u"gemini-3.5-flash"_s);
}

TEST_F(AutoOrchestratorTest, orchestrationGoesToTheBackendWithoutImagesAndNeedsItsEndMarker)
{
    // The second chunk holds two events, and the end marker has a tab and a space around it. Both
    // must parse, since network chunks needn't match event borders.
    server.on("POST", "/api/orchestrate",
        eventStream({ "data: {\"delta\":\"Or\"}\n\n", "data: {\"delta\":\"ch\"}\n\ndata: \t[DONE] \n\n" }));
    // An image is passed in on purpose, to show that the request body leaves it out.
    StreamOutcome outcome = ask(selecting(u"orchestrate:max"_s), u"hello"_s, { "image" });
    EXPECT_EQ(outcome.answer, u"Orch"_s);
    EXPECT_TRUE(inner->calls->isEmpty());
    const RecordedRequest request = server.requests().constLast();
    EXPECT_EQ(request.header("Authorization"), "Bearer orch-token");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(u"level"_s).toString(), u"max"_s);
    EXPECT_FALSE(body.contains(u"images"_s));
    // ask() gives no cap, and then the key is absent instead of being sent as null or zero.
    EXPECT_FALSE(body.contains(u"maxOutputTokens"_s));

    // A stream that just stops counts as a bad response, even though text has arrived; only the
    // end marker tells a full answer from a cut one.
    server.on("POST", "/api/orchestrate", eventStream({ "data: {\"delta\":\"Or\"}\n\n" }));
    EXPECT_EQ(ask(selecting(u"orchestrate:max"_s)).errorKind(), u"llm:badResponse:Orchestrate:0"_s);
    // An error event inside the stream has no HTTP status of its own and is reported as 502. A
    // real error status, such as the 429 below, is kept, and its text comes from the "error" field
    // of the JSON body.
    server.on("POST", "/api/orchestrate", eventStream({ "data: {\"delta\":\"Or\"}\n\ndata: {\"error\":\"no\"}\n\n" }));
    EXPECT_EQ(ask(selecting(u"orchestrate:max"_s)).errorKind(), u"llm:http:Orchestrate:502"_s);
    server.on("POST", "/api/orchestrate", Response::json(R"({"error":"slow down"})", 429));
    StreamOutcome limited = ask(selecting(u"orchestrate:free"_s));
    EXPECT_EQ(limited.errorKind(), u"llm:http:Orchestrate:429"_s);
    EXPECT_EQ(limited.errorText(), u"slow down"_s);
}

TEST_F(AutoOrchestratorTest, orchestrationRequestsClampTheirCapAndCutTheirErrors)
{
    // Calls the service directly, because ask() has no way to set a cap, a base address or a
    // missing token.
    const auto stream = [this](const QString &base, std::optional<int> cap) {
        return collect([&](DeltaHandler onDelta) {
            return OrchestrateService::stream(
                TaskContext(), u"medium"_s, u"s"_s, u"u"_s, cap, base, network,
                [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, onDelta);
        });
    };
    server.on("POST", "/api/orchestrate", eventStream({ "data: [DONE]\n\n" }));
    // Pairs of requested and sent cap: 100 is raised to 256 and 20000 is lowered to 8000. No token
    // also means no Authorization header, not an empty one.
    for (const auto &[cap, sent] : { std::pair { 100, 256 }, { 20000, 8000 } }) {
        ASSERT_EQ(stream(server.url("/").toString(), cap).errorKind(), u"ok"_s);
        const QJsonObject body = QJsonDocument::fromJson(server.requests().constLast().body).object();
        EXPECT_EQ(body.value(u"maxOutputTokens"_s).toInt(), sent);
        EXPECT_FALSE(server.requests().constLast().hasHeader("Authorization"));
    }
    // A base address of blanks only must fail before anything is sent, so the server's request
    // count may not move.
    const int sent = server.requestCount();
    EXPECT_EQ(stream(u"   "_s, std::nullopt).errorKind(), u"llm:missingKey:Backend (BACKEND_URL):0"_s);
    EXPECT_EQ(server.requestCount(), sent);

    // The body has 200 + 1 + 200 = 401 characters. Cutting at 300 leaves the first 200, the line
    // feed and 99 of the second run.
    server.on("POST", "/api/orchestrate", Response(500, QByteArray(200, 'a') + "\n" + QByteArray(200, 'b')));
    const StreamOutcome failed = stream(server.url().toString(), std::nullopt);
    EXPECT_EQ(failed.errorKind(), u"llm:http:Orchestrate:500"_s);
    // The outcome holds the error as an exception pointer, so it has to be thrown again to reach
    // its body text.
    try {
        std::rethrow_exception(failed.error);
    } catch (const LLMError &error) {
        // Cut to 300 characters, the line feed included.
        EXPECT_EQ(error.bodyText(), QString(200, u'a') + u"\n"_s + QString(99, u'b'));
    }
}

TEST_F(AutoOrchestratorTest, orchestrationWithoutTheBackendRunsACouncilOfTheLevelsModels)
{
    // With the backend off, the same kind of selection is answered on this side by calling the
    // level's models through the direct router.
    viaBackend = false;
    const StreamOutcome outcome = ask(selecting(u"orchestrate:ultra"_s));
    EXPECT_EQ(outcome.errorKind(), u"ok"_s);
    ASSERT_EQ(direct->calls->size(), 5); // four members and the chairman
    EXPECT_TRUE(inner->calls->isEmpty());
    // The request's model is the automatic pseudo-model: the strongest member that answered chairs.
    EXPECT_EQ(direct->calls->constLast().model.id, u"gpt-5.6-sol"_s);
    // The chairman can only be asked once the members have answered, so its call is the last one,
    // and its prompt starts with the user's request.
    EXPECT_TRUE(direct->calls->constLast().user.startsWith(u"Original request:\nhello\n\nCouncil answers:\n"_s));
}

TEST_F(AutoOrchestratorTest, failoverRetriesAnotherProviderOnlyBeforeOutputStarted)
{
    using Thrower = std::function<void(const DeltaHandler &)>;
    // The script for the first attempt plus what must come of it. Two calls mean that one retry
    // took place, one call means none.
    struct Case
    {
        const char *name;
        Thrower firstAttempt;
        QString outcome;
        QString text; // the error text, or the answer
        int calls;
    };
    // Sends the given pieces first and then throws, which makes a failure before or after output.
    // Error and pieces are captured by value because the returned function outlives this call.
    const auto fail = [](std::exception_ptr error, QStringList pieces = {}) -> Thrower {
        return [error, pieces](const DeltaHandler &onDelta) {
            for (const QString &piece : pieces)
                onDelta(piece);
            std::rethrow_exception(error);
        };
    };
    const auto openAI = [](int status, const char *body = "") {
        return std::make_exception_ptr(LLMError::http(u"OpenAI"_s, status, QString::fromUtf8(body)));
    };
    const auto timedOut = std::make_exception_ptr(URLTransportError(int(QNetworkReply::TimeoutError), u"timed out"_s));
    // What decides is whether visible text has gone out. Two empty pieces don't count, so the
    // time-out still moves on; "Hal" does count, and a second answer would be appended to it. A
    // 404 stops at once but is reworded with the list of providers tried, while backend errors and
    // cancellations reach the caller in their own form.
    const Case cases[] = {
        { "quota on a 429 moves on", fail(openAI(429, "You EXCEEDED your current quota")), u"ok"_s,
            u"answer of claude-opus-5"_s, 2 },
        { "only empty pieces before a time-out move on", fail(timedOut, { u""_s, u""_s }), u"ok"_s,
            u"answer of claude-opus-5"_s, 2 },
        { "text already shown is never retried", fail(timedOut, { u"Hal"_s }), u"other"_s,
            u"The AI response was interrupted after output began, so it was not retried again. Providers attempted: "
            u"OpenAI (timeout)."_s,
            1 },
        { "a 404 is the provider's answer", fail(openAI(404)), u"other"_s,
            u"The configured AI providers could not complete this request. Providers attempted: OpenAI (rejected)."_s,
            1 },
        { "backend errors pass unchanged",
            fail(std::make_exception_ptr(LLMError::missingKey(u"Backend (BACKEND_URL)"_s))),
            u"llm:missingKey:Backend (BACKEND_URL):0"_s, {}, 1 },
        { "a cancellation is never retried", fail(std::make_exception_ptr(CancellationError())), u"cancelled"_s, {},
            1 },
    };
    for (const Case &c : cases) {
        // A new gateway for each case starts with an empty call list. The counter is shared
        // through a pointer, so copies of the lambda agree on which attempt was the first.
        inner = std::make_shared<ScriptedGateway>(
            [first = c.firstAttempt, count = std::make_shared<int>(0)](
                TaskContext, const ScriptedGateway::Call &call, DeltaHandler onDelta) -> QCoro::Task<QString> {
                if ((*count)++ == 0)
                    first(onDelta);
                co_return u"answer of "_s + call.model.id;
            });
        const StreamOutcome outcome = ask(testModel(u"gpt-5.6-sol"_s));
        EXPECT_EQ(outcome.errorKind(), c.outcome) << c.name;
        // An empty text means the case checks only the kind of the error.
        if (!c.text.isEmpty())
            EXPECT_EQ(outcome.error ? outcome.errorText() : outcome.answer, c.text) << c.name;
        EXPECT_EQ(inner->calls->size(), c.calls) << c.name;
    }
}

TEST_F(AutoOrchestratorTest, failoverListsEveryAttemptAndKeepsImagesOnVisionModels)
{
    // Each provider reports a missing key, so failover walks the whole list before it gives up.
    inner = std::make_shared<ScriptedGateway>(
        [](TaskContext, const ScriptedGateway::Call &call, DeltaHandler) -> QCoro::Task<QString> {
            throw LLMError::missingKey(call.model.provider.displayName());
            co_return QString();
        });
    StreamOutcome keyless = ask(testModel(u"gpt-5.6-sol"_s));
    EXPECT_EQ(keyless.errorText(),
        u"This build has no AI path: no provider keys are baked and it is not configured for the Brindove backend "
        u"(LLM_GATEWAY=backend). Rebuild with the backend gateway or a provider key."_s);
    // The OpenAI model plus one for each of the six other providers in the fallback order. When
    // all of them lack a key, the error explains the build's setup instead of listing the
    // attempts.
    EXPECT_EQ(inner->calls->size(), 7);

    inner->calls->clear();
    // With an image the list shrinks to three models, since a retry may only go to a model that
    // can read it.
    ask(testModel(u"gpt-5.6-sol"_s, LLMProvider::openAI, true), u"hi"_s, { "img" });
    QStringList asked;
    for (const auto &call : *inner->calls)
        asked.append(call.model.id);
    EXPECT_EQ(asked, (QStringList { u"gpt-5.6-sol"_s, u"claude-opus-5"_s, u"gemini-3.1-pro-preview"_s }));

    // Outside direct client mode the wrapping is gone too: the provider's own error comes back
    // unchanged.
    directClientMode = false;
    EXPECT_EQ(ask(testModel(u"gpt-5.6-sol"_s)).errorKind(), u"llm:missingKey:OpenAI:0"_s);
}

// The request arrives as a prefix and a remainder, "Transcript. " and "Question?". Where one model
// answers, the gateway must still learn where the prefix ends and must pass the token usage back.
TEST_F(AutoOrchestratorTest, aSplitRequestKeepsItsPrefixAndUsageWhereOneModelAnswers)
{
    struct Case
    {
        const char *name;
        LLMModel model;
        bool serverRoutes;
        bool firstFails;
        QStringList models; // the models asked, in order
        bool split;
    };
    LLMModel own = testModel(u"gpt-5.6-sol"_s);
    // Selects exactly this model. Otherwise the settings' "auto" would apply, and this short text
    // would go to gpt-5.4-mini.
    own.requestSelectionID = own.id;
    const Case cases[] = {
        { "the request's own model", own, false, false, { u"gpt-5.6-sol"_s }, true },
        { "automatic choice", selecting(u"auto"_s), false, false, { u"gpt-5.4-mini"_s }, true },
        { "within a provider", selecting(u"auto:google"_s), false, false, { u"gemini-3.5-flash"_s }, true },
        { "every failover attempt", own, false, true, { u"gpt-5.6-sol"_s, u"claude-opus-5"_s }, true },
        // The backend picks the model: its route answers the joined text, and reports no usage.
        { "the backend's routing", selecting(u"auto"_s), true, false, { u"auto"_s }, false },
    };
    for (const Case &c : cases) {
        inner = std::make_shared<ScriptedGateway>(
            [failing = std::make_shared<bool>(c.firstFails)](
                TaskContext, const ScriptedGateway::Call &call, DeltaHandler onDelta) -> QCoro::Task<QString> {
                // Fails once and clears the flag in the same step, so the retry gets an answer.
                if (std::exchange(*failing, false))
                    throw LLMError::http(u"OpenAI"_s, 429, u"quota"_s);
                onDelta(u"answer"_s);
                // Returns something other than the piece it streamed, so the checks below can tell
                // the final answer from the deltas.
                co_return u"answer of "_s + call.model.id;
            });
        inner->usage = TokenUsage { 1200, 350, 0, 1000 };
        serverRoutesAuto = c.serverRoutes;
        // Built by hand because ask() uses the form without a prefix or a usage callback.
        AutoOrchestrator orchestrator(inner, defaults, options());
        QList<TokenUsage> reported;
        const StreamOutcome outcome = collect([&](DeltaHandler onDelta) {
            return orchestrator.streamChat(
                TaskContext(), u"sys"_s, u"Transcript. "_s, u"Question?"_s, {}, c.model, 8000,
                [&](const TokenUsage &usage) { reported.append(usage); }, onDelta);
        });
        EXPECT_EQ(outcome.answer, u"answer of "_s + c.models.constLast()) << c.name;
        EXPECT_EQ(outcome.deltas, QStringList { u"answer"_s }) << c.name;
        QStringList asked;
        for (const ScriptedGateway::Call &call : *inner->calls) {
            asked.append(call.model.id);
            // The user text is the full joined text in each case. The prefix is given in addition
            // and not taken out, so a gateway that ignores it still sends the whole question.
            EXPECT_EQ(call.user, u"Transcript. Question?"_s) << c.name;
            EXPECT_EQ(call.cachedPrefix, c.split ? std::optional(u"Transcript. "_s) : std::nullopt) << c.name;
            EXPECT_EQ(call.maxOutputTokens, 8000) << c.name;
        }
        EXPECT_EQ(asked, c.models) << c.name;
        // One report even after a failover, as the failed attempt yields no usage.
        EXPECT_EQ(reported, c.split ? QList { *inner->usage } : QList<TokenUsage> {}) << c.name;
    }
}

TEST(ProviderFailoverRules, categoriesFollowStatusSourceAndTransport)
{
    using Category = ProviderFailureCategory;
    const auto http = [](const char *name, int status, const char *body = "") {
        return std::make_exception_ptr(LLMError::http(QString::fromLatin1(name), status, QString::fromLatin1(body)));
    };
    // Two answers for each error. The first says whether another provider may be tried, with
    // nullopt for no; the second is the category to record and always has a value. A 400, for
    // instance, is recorded as rejected but not retried, as another provider would get the same
    // request.
    const struct
    {
        std::exception_ptr error;
        // The provider that was asked. The source named in the error has to belong to it: an
        // Anthropic 500 while OpenAI was asked is unexpected and stops the failover, and so does
        // one from the ensemble. A refused connection moves on, a cancelled operation doesn't.
        LLMProvider provider;
        std::optional<Category> failover;
        Category recorded;
    } cases[] = {
        { http("OpenAI", 401), LLMProvider::openAI, Category::authentication, Category::authentication },
        { http("Gemini", 402), LLMProvider::google, Category::funding, Category::funding },
        { http("zhipu glm", 403), LLMProvider::zhipu, Category::unavailable, Category::unavailable },
        { http("OpenAI", 429, "rate limited"), LLMProvider::openAI, Category::rateLimited, Category::rateLimited },
        { http("OpenAI", 425), LLMProvider::openAI, Category::transient, Category::transient },
        { http("OpenAI", 503), LLMProvider::openAI, Category::unavailable, Category::unavailable },
        { http("OpenAI", 400), LLMProvider::openAI, std::nullopt, Category::rejected },
        { http("Anthropic", 500), LLMProvider::openAI, std::nullopt, Category::unexpected },
        { http("Ensemble", 502), LLMProvider::openAI, std::nullopt, Category::unexpected },
        { std::make_exception_ptr(LLMError::badResponse(u"LM Studio"_s)), LLMProvider::lmStudio,
            Category::invalidResponse, Category::invalidResponse },
        { std::make_exception_ptr(URLTransportError(int(QNetworkReply::ConnectionRefusedError), u"refused"_s)),
            LLMProvider::qwen, Category::transient, Category::transient },
        { std::make_exception_ptr(URLTransportError(int(QNetworkReply::OperationCanceledError), u"pinning"_s)),
            LLMProvider::qwen, std::nullopt, Category::unexpected },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProviderFailover::failoverCategory(c.error, c.provider), c.failover)
            << userErrorDescription(c.error).toStdString();
        EXPECT_EQ(ProviderFailover::failureCategory(c.error, c.provider), c.recorded);
    }
    // Gives one model for each provider and leaves out the one that failed, so no provider is
    // tried twice. The failover tests above rely on this order, with claude-opus-5 first.
    const QList<LLMModel> order = ProviderFailover::providerFallbackModels(
        LLMProvider::openAI, false, [](LLMProvider) { return true; }, LLMCatalog::fallback());
    QStringList ids;
    for (const LLMModel &model : order)
        ids.append(model.id);
    EXPECT_EQ(ids,
        (QStringList { u"claude-opus-5"_s, u"gemini-3.1-pro-preview"_s, u"deepseek-v4-pro"_s, u"qwen3.7-max"_s,
            u"glm-5.2"_s, u"kimi-k2.6"_s }));
}

class EnsembleGatewayTest : public testing::Test
{
protected:
    ManualClock clock;
};

TEST_F(EnsembleGatewayTest, panelTextsParseStrictly)
{
    // Blanks around provider and model are trimmed. Dropped without an error are the empty piece,
    // "OpenAI" for its letter case, the unknown provider and the piece without a slash. Only the
    // first slash splits, so "zhipu/glm/5.2" keeps "glm/5.2" as its model.
    const QList<EnsembleGateway::Member> panel = EnsembleGateway::panel(
        u" openAI / gpt-5.6-sol ,,OpenAI/x,nobody/y,noslash, zhipu/glm/5.2,anthropic/claude-opus-5"_s);
    EXPECT_EQ(panel,
        (QList<EnsembleGateway::Member> { { LLMProvider::openAI, u"gpt-5.6-sol"_s },
            { LLMProvider::zhipu, u"glm/5.2"_s }, { LLMProvider::anthropic, u"claude-opus-5"_s } }));
    EXPECT_FALSE(EnsembleGateway::member(QString()));
}

TEST_F(EnsembleGatewayTest, thePanelAnswersInParallelAndTheChairmanAloneStreams)
{
    // Members answer after their own delays, so the finish order is not the panel order; one
    // answers blank, one fails, one hangs past its limit.
    auto router = std::make_shared<ScriptedGateway>(
        [this](TaskContext context, const ScriptedGateway::Call &call, DeltaHandler onDelta) -> QCoro::Task<QString> {
            const QString id = call.model.id;
            if (id == u"chair"_s) {
                onDelta(u"Final"_s);
                co_return u"Final"_s;
            }
            // Members stream as well, but these pieces must not reach the user; the check on the
            // deltas below would show them.
            onDelta(u"panel piece"_s);
            if (id == u"slow"_s) {
                co_await clock.sleep(context, 2s);
                co_return u"slow answer"_s;
            }
            if (id == u"fast"_s) {
                co_await clock.sleep(context, 1s);
                co_return u"fast answer"_s;
            }
            // Blank text counts as no answer, so this member is missing from the chairman's
            // prompt.
            if (id == u"blank"_s)
                co_return u" \n "_s;
            // Would sleep for an hour; the council's own time limit has to end it. The member
            // "broken" skips this and fails at once.
            if (id == u"hang"_s)
                co_await clock.sleep(context, 1h);
            throw LLMError::http(u"Qwen"_s, 500, u"boom"_s);
        });
    EnsembleGateway council(router,
        { { LLMProvider::openAI, u"slow"_s }, { LLMProvider::anthropic, u"fast"_s },
            { LLMProvider::google, u"blank"_s }, { LLMProvider::qwen, u"broken"_s },
            { LLMProvider::deepSeek, u"hang"_s } },
        EnsembleGateway::Member { LLMProvider::openAI, u"chair"_s }, &clock);
    QStringList deltas;
    // Runs the council as a task of its own, so that the test can move the clock while the members
    // are still waiting.
    auto handle = async::spawn(TaskContext(), [&](TaskContext context) {
        return council.streamChat(context, u"sys"_s, u"question"_s, { "img" }, testModel(u"asked"_s), 500,
            [&deltas](const QString &piece) { deltas.append(piece); });
    });
    // Five member calls were started before any finished, and three sleep at once, each under its
    // deadline (the deadlines of the two that ended are gone).
    ASSERT_TRUE(waitUntil([&] { return router->calls->size() == 5 && clock.sleeperCount() == 6; }))
        << router->calls->size() << " calls, " << clock.sleeperCount() << " sleepers";
    // Time moves in steps to fix the order: "fast" ends at 1 s and "slow" at 2 s. The last step
    // reaches 77 s, beyond the limit for "hang" but far short of its hour.
    clock.advance(1s);
    clock.advance(1s);
    clock.advance(75s);
    EXPECT_EQ(runAsync(handle.value()), u"Final"_s);
    EXPECT_EQ(deltas, QStringList { u"Final"_s });

    const ScriptedGateway::Call chairman = router->calls->constLast();
    EXPECT_EQ(chairman.model.id, u"chair"_s);
    EXPECT_EQ(chairman.images.size(), 1);
    EXPECT_EQ(chairman.maxOutputTokens, 500);
    EXPECT_TRUE(chairman.system.startsWith(u"sys\n\nYou are the chairman of a model council."_s));
    // Members are numbered in the order they finished, not by seat: "fast" sits second on the
    // panel but comes first here. Failed members leave no gap in the numbers.
    EXPECT_EQ(chairman.user,
        u"Original request:\nquestion\n\nCouncil answers:\n=== Council member 1 (Anthropic fast) ===\nfast answer\n\n"
        u"=== Council member 2 (OpenAI slow) ===\nslow answer"_s);
    // The first five calls are the members'. They get neither the image nor the cap of 500; both
    // go to the chairman alone.
    for (qsizetype i = 0; i < 5; ++i) {
        EXPECT_TRUE(router->calls->at(i).images.isEmpty());
        EXPECT_FALSE(router->calls->at(i).maxOutputTokens);
    }
}

TEST_F(EnsembleGatewayTest, tooFewAnswersFailWithTheMembersReasons)
{
    auto router = std::make_shared<ScriptedGateway>(
        [](TaskContext, const ScriptedGateway::Call &call, DeltaHandler) -> QCoro::Task<QString> {
            if (call.model.id == u"ok"_s)
                co_return u"fine"_s;
            throw LLMError::http(call.model.provider.displayName(), 500, u"down"_s);
        });
    // One of two members fails, which leaves a single answer where two are needed. The council
    // then fails as a whole and never asks a chairman.
    EnsembleGateway council(
        router, { { LLMProvider::openAI, u"ok"_s }, { LLMProvider::qwen, u"q"_s } }, std::nullopt, &clock);
    const StreamOutcome outcome = collect([&](DeltaHandler onDelta) {
        return council.streamChat(TaskContext(), u"s"_s, u"u"_s, {}, testModel(u"m"_s), std::nullopt, onDelta);
    });
    // The members' own errors become one 502 under the name Ensemble. The text counts the answers
    // and gives the reason of each member that failed.
    EXPECT_EQ(outcome.errorKind(), u"llm:http:Ensemble:502"_s);
    EXPECT_TRUE(
        outcome.errorText().contains(u"Only 1/2 panel members answered (need 2). Qwen q: Qwen API error (500): down"_s))
        << outcome.errorText().toStdString();

    // One member: the call goes through unchanged.
    EnsembleGateway single(router, { { LLMProvider::openAI, u"ok"_s } }, std::nullopt, &clock);
    // The router is shared with the council above, so its earlier calls have to go before the
    // count is checked.
    router->calls->clear();
    runAsync(single.streamChat(TaskContext(), u"s"_s, u"u"_s, { "img" }, testModel(u"ok"_s), 900, {}));
    ASSERT_EQ(router->calls->size(), 1);
    // Unlike a member of a larger council, a lone one receives the caller's cap and the plain user
    // text, with no chairman's prompt around it.
    EXPECT_EQ(router->calls->first().maxOutputTokens, 900);
    EXPECT_EQ(router->calls->first().user, u"u"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
