/*
 * Runs the app's structured requests end to end against a local peer server and checks the
 * response_format that reached the wire. structuredRequests() pairs a schema and a canned reply
 * with the call that reads it; the fixture's gateway() builds a chain whose local and cloud routes
 * both end at that peer. The peer answers with the fixture's reply and records its arrivals, so a
 * test notes the arrival count, runs a request and looks at what was added. Which forms a server
 * refused is remembered outside the gateway, so it has to be cleared before a test or case that
 * expects a first ask.
 */
#include "AI/StructuredReply.h"
#include "AI/BrainstormService.h"
#include "AI/DecisionLogService.h"
#include "AI/FollowUpRequest.h"
#include "AI/LLMRouter.h"
#include "AI/LMStudioDiscovery.h"
#include "AI/LocalModelGateway.h"
#include "AI/LocalServerTurns.h"
#include "AI/StructuredButtonService.h"
#include "Models/AI/FollowUpService.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/LocalModelPeer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The canned replies below draw on these two lines: the card's evidence is a verbatim stretch of
// the first, and the task's sourceRef 00:02 is the time of the second.
const QString transcript
    = u"[00:01] Ana: We ship the importer on Friday, the fourteenth, after the last review of the mapping screen.\n"
      u"[00:02] Ben: I will write the release notes and send them to support by Thursday."_s;

// One structured request of the app, run through the gateway it is given; whether its reader
// took the reply.
struct StructuredRequest
{
    const char *name;
    // Held by reference, so a row needs a schema that outlives the list; a row bound to a
    // temporary would dangle by the time a test compares against it.
    const ReplySchema &schema;
    QString reply;
    // The row must outlive the task this returns: a coroutine lambda's captures stay in the
    // closure stored here and are not copied into the coroutine frame.
    std::function<QCoro::Task<bool>(std::shared_ptr<LLMGateway>, LLMModel)> read;
};

QList<StructuredRequest> structuredRequests()
{
    using Kind = StructuredButtonService::Kind;
    // Builds the reader for one kind. The outer lambda runs while the list is being made; the
    // inner one is the coroutine a test starts later.
    const auto draft = [](Kind kind) {
        return [kind](std::shared_ptr<LLMGateway> gateway, LLMModel model) -> QCoro::Task<bool> {
            co_await StructuredButtonService::draft(TaskContext(), kind, transcript, {}, {}, gateway, model);
            // The draft's value is not looked at, so true means that the call finished without an
            // exception.
            co_return true;
        };
    };
    return {
        { "summary", StructuredButtonService::replySchema(Kind::summary),
            uR"({"tldr":["Importer ships Friday"],"decisions":null,"actions":null,"openQuestions":null,"risks":null,)"
            uR"("continuity":null,"parkingLot":null,"nextMeeting":null})"_s,
            draft(Kind::summary) },
        { "tasks", StructuredButtonService::replySchema(Kind::tasks),
            uR"({"dacis":null,"items":[{"task":"Write the release notes","owner":"Ben","due":"Thursday",)"
            uR"("doneCheck":null,"dependency":null,"sourceRef":"00:02","tracked":false}],"slackSummary":null})"_s,
            draft(Kind::tasks) },
        { "decision", DecisionLogService::captureSchema(),
            uR"({"decision":{"title":"Ship the importer on Friday","statement":null,"goalType":"planning",)"
            uR"("status":"decided","rationale":null,"optionsConsidered":null,"risks":null,"stakeholders":null}})"_s,
            [](std::shared_ptr<LLMGateway> gateway, LLMModel model) -> QCoro::Task<bool> {
                co_return (co_await DecisionLogService::extract(TaskContext(), transcript, {}, {}, {}, gateway, model))
                    .has_value();
            } },
        { "chips", FollowUpService::replySchema(),
            uR"([{"icon":"📝","title":"Draft the notes","prompt":"Draft the release notes Ben promised for Thursday."}])"_s,
            [](std::shared_ptr<LLMGateway> gateway, LLMModel model) -> QCoro::Task<bool> {
                const QString reply = co_await FollowUpRequest::ask(
                    TaskContext(), gateway, model, u"When do we ship?"_s, {}, u"On Friday, the fourteenth."_s);
                // Two steps here: ask() gives back text and parse() turns it into chips, so a
                // reply without a usable chip shows up as an empty list.
                co_return !FollowUpService::parse(reply).isEmpty();
            } },
        { "card scan", BrainstormService::directReplySchema(),
            uR"({"suggestions":[{"title":"Who reviews the mapping screen?","detail":"No reviewer was named.",)"
            uR"("kind":"question","evidence":"after the last review of the mapping screen"}]})"_s,
            [](std::shared_ptr<LLMGateway> gateway, LLMModel model) -> QCoro::Task<bool> {
                BrainstormService::Route route;
                // The route wants a function that yields a gateway, not the gateway itself; this
                // one hands out the test's chain, so the request stays on the peer.
                route.gateway = [gateway] { return gateway; };
                route.model = model;
                const BrainstormService::SuggestionResult result
                    = co_await BrainstormService::suggestionsWithExecution(TaskContext(), u"Ship on time"_s, transcript,
                        {}, {}, {}, {}, {}, {}, false, false, CallAnalysisProfile(), {}, route);
                co_return !result.suggestions.isEmpty();
            } },
    };
}

// The local route to a one-slot server of the user's own, and OpenAI's route to the same peer.
class StructuredReplyTest : public testing::Test
{
protected:
    // A refusal remembered from an earlier test in the same process would make the next request
    // skip the schema form.
    void SetUp() override { StructuredReply::forgetRefusals(); }

    // The two routes share an address, so a test tells them apart by what they send, not by where
    // it arrives. The lambdas and the session pointer refer to fixture members, so the chain must
    // not outlive the fixture.
    std::shared_ptr<LLMGateway> gateway()
    {
        LLMRouter::Setup local;
        local.session = &network;
        local.dialect = [this](LLMProvider) -> std::optional<LLMProvider::OpenAIDialect> {
            return LLMProvider::OpenAIDialect { QUrl(peer.address() + u"/chat/completions"_s), [] { return u"x"_s; } };
        };
        LLMRouter::Setup cloud;
        cloud.session = &network;
        cloud.openAIEndpoint = QUrl(peer.address() + u"/chat/completions"_s);
        cloud.openAIKey = [] { return u"sk-test"_s; };
        // The order counts: the cloud router goes first and the local one second, and both have
        // the same type, so a swap would still compile.
        return std::make_shared<LocalModelGateway>(
            std::make_shared<LLMRouter>(defaults, cloud), std::make_shared<LLMRouter>(defaults, local),
            [this] { return peer.address(); }, std::make_shared<LocalServerTurns>([] { return false; }));
    }
    // What each request asked for, in order: its response_format type or "none", and "refused".
    QStringList asked(qsizetype from = 0) const
    {
        // A request in the schema form that the peer turned down reads "json_schema refused"; one
        // sent without a response_format has an empty type and reads "none".
        QStringList types;
        for (qsizetype at = from; at < peer.arrivals().size(); ++at) {
            const LocalModelPeer::Arrival &arrival = peer.arrivals().at(at);
            const QString type = arrival.responseFormat.value(u"type"_s).toString();
            types.append((type.isEmpty() ? u"none"_s : type) + (arrival.refused ? u" refused"_s : QString()));
        }
        return types;
    }

    // Read when a request arrives, so a test can change the peer's answer between requests. It is
    // declared before the peer because members are destroyed in reverse order and the peer's
    // callback uses it.
    QString reply;
    LocalModelPeer peer { [this](const LocalModelPeer::Arrival &) { return LocalModelPeer::Reply { .text = reply }; } };
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
    const LLMModel localModel = LMStudioDiscovery::catalogue({ { u"smol/smol-135m"_s } }).first();
    // The provider is what sends this model down the cloud route; its id plays no part in the
    // peer's answer.
    const LLMModel cloudModel { u"gpt-5.4"_s, u"GPT-5.4"_s, LLMProvider::openAI, false, std::nullopt, std::nullopt };
};

// Each structured request asks the local server for its reply's schema in OpenAI's form, and its
// reader takes a reply that follows it; on a cloud route the request goes as before.
TEST_F(StructuredReplyTest, eachStructuredRequestAsksTheLocalServerForItsSchema)
{
    const std::shared_ptr<LLMGateway> chain = gateway();
    for (const StructuredRequest &request : structuredRequests()) {
        SCOPED_TRACE(request.name);
        reply = request.reply;
        // Arrivals pile up over the whole loop, so the checks below count from here.
        const qsizetype before = peer.arrivals().size();
        EXPECT_TRUE(runAsync(request.read(chain, localModel)));
        // Exactly one more arrival: the peer accepted the schema at the first ask and no second
        // form was tried. It is an ASSERT because the next line takes the last arrival.
        ASSERT_EQ(peer.arrivals().size(), before + 1);
        const QJsonObject format = peer.arrivals().constLast().responseFormat;
        EXPECT_EQ(format, request.schema.responseFormat());
        EXPECT_EQ(format.value(u"type"_s).toString(), u"json_schema"_s);
        const QJsonObject named = format.value(u"json_schema"_s).toObject();
        EXPECT_EQ(named.value(u"strict"_s), QJsonValue(true));
        EXPECT_FALSE(named.value(u"name"_s).toString().isEmpty());
        EXPECT_FALSE(named.value(u"schema"_s).toObject().isEmpty());

        EXPECT_TRUE(runAsync(request.read(chain, cloudModel)));
        ASSERT_EQ(peer.arrivals().size(), before + 2);
        // The same request on the cloud route carries no response_format at all, not even the
        // plain JSON mode.
        EXPECT_TRUE(peer.arrivals().constLast().responseFormat.isEmpty());
    }
}

// A server that refuses OpenAI's form is asked in JSON mode with the schema, one that refuses that
// too without any; the answer arrives either way, and the next request goes straight to the form
// the server took.
TEST_F(StructuredReplyTest, aRefusedFormIsAskedAgainInTheNextFormAndTheServerIsRemembered)
{
    // A copy, since the list it comes from is a temporary that ends with this statement.
    const StructuredRequest summary = structuredRequests().constFirst();
    reply = summary.reply;
    // The refused types and the status set up the peer; first and second are what asked() must
    // give for the request that meets the refusal and for the one after it.
    const struct
    {
        const char *name;
        QStringList refused;
        int status;
        QStringList first;
        QStringList second;
    } cases[] = {
        { "llama.cpp's error object", { u"json_schema"_s }, 400, { u"json_schema refused"_s, u"json_object"_s },
            { u"json_object"_s } },
        { "llama-cpp-python's validation", { u"json_schema"_s }, 500, { u"json_schema refused"_s, u"json_object"_s },
            { u"json_object"_s } },
        { "a validation detail", { u"json_schema"_s }, 422, { u"json_schema refused"_s, u"json_object"_s },
            { u"json_object"_s } },
        { "neither form", { u"json_schema"_s, u"json_object"_s }, 400,
            { u"json_schema refused"_s, u"json_object refused"_s, u"none"_s }, { u"none"_s } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer keeps its address from case to case. Without this the second case would start
        // from the json_object form learned in the first and never show a refused json_schema.
        StructuredReply::forgetRefusals();
        peer.refuseResponseFormats(c.refused, c.status);
        const std::shared_ptr<LLMGateway> chain = gateway();
        const qsizetype before = peer.arrivals().size();
        EXPECT_TRUE(runAsync(summary.read(chain, localModel)));
        EXPECT_EQ(asked(before), c.first);
        // Counting anew separates the second request from the retries of the first: with
        // json_schema refused the first adds two arrivals and this one adds a single json_object.
        const qsizetype again = peer.arrivals().size();
        EXPECT_TRUE(runAsync(summary.read(chain, localModel)));
        EXPECT_EQ(asked(again), c.second);
        // Where JSON mode was accepted, the last arrival is the second request, and its whole
        // format is compared, not just its type. The case that ends in "none" has no format to
        // compare.
        if (c.first.size() > 1 && c.first.constLast() == u"json_object"_s) {
            EXPECT_EQ(peer.arrivals().constLast().responseFormat,
                summary.schema.responseFormat(ReplySchema::Form::jsonObject));
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
