/*
 * Drives the chain that carries a chat request to a model, using in-memory settings, scripted
 * gateways and a loopback server instead of a real provider. The early tests take single layers:
 * parsing of image bytes and usage, masking, the log that counts masked secrets, the background
 * queue and the model catalogue. The last one builds whole chains through the factory and walks
 * down their wrapped gateways. The hydrated catalogue and `AgenticReadContext::shared()` outlive a
 * single test, so the tests that change them put back an equivalent state before they end.
 */
#include "AI/AgenticReadGateway.h"
#include "AI/AutoOrchestrator.h"
#include "AI/BackgroundLLMQueue.h"
#include "AI/LLMCatalogHydration.h"
#include "AI/LLMGatewayFactory.h"
#include "AI/LocalModelGateway.h"
#include "AI/PromptResearchScope.h"
#include "AI/RedactingGateway.h"
#include "Config/ConfigKeys.h"
#include "GatewayTestSupport.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/ImageMime.h"
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

TEST(ImageMimeAndTokenUsage, leadingBytesAndPayloadShapes)
{
    // JPEG is the answer when no signature matches, so three arbitrary bytes land there too.
    EXPECT_EQ(ImageMime::type("abc"), u"image/jpeg"_s);
    // RIFF alone does not make a WebP. These ten bytes stop before the WEBP tag, which the next
    // case has at offsets 8 to 11, so the fallback applies.
    EXPECT_EQ(ImageMime::type("RIFF123456"), u"image/jpeg"_s);
    EXPECT_EQ(ImageMime::type("RIFF1234WEBP"), u"image/webp"_s);
    EXPECT_EQ(ImageMime::type("GIF89a"), u"image/gif"_s);
    // The hex escape ends at P, which is no hex digit, so the four bytes are 0x89, P, N and G.
    EXPECT_EQ(ImageMime::type(QByteArray("\x89PNG", 4)), u"image/png"_s);

    // A null usage inside the message counts as absent and the top-level object is read instead.
    // Counts that are not named come out as 0.
    EXPECT_EQ(
        TokenUsage::parse(R"({"message":{"usage":null},"usage":{"input_tokens":3}})"), (TokenUsage { 3, 0, 0, 0 }));
    // When both places hold a usage object, the one in the message wins whole. The two are not
    // merged, so the top-level 3 input tokens do not appear.
    EXPECT_EQ(TokenUsage::parse(R"({"message":{"usage":{"output_tokens":2}},"usage":{"input_tokens":3}})"),
        (TokenUsage { 0, 2, 0, 0 }));
    // No usage at all gives no value rather than four zeros, so a caller can tell "not reported"
    // from "nothing used".
    EXPECT_EQ(TokenUsage::parse(R"({"type":"x","delta":{}})"), std::nullopt);
    // Numbers in quotes are not converted.
    EXPECT_EQ(TokenUsage::parse(R"({"usage":{"input_tokens":"5"}})"), std::nullopt);
    // A message that is not an object fails the whole parse, although the top-level usage could be
    // read. This differs from the null usage above, which only falls through.
    EXPECT_EQ(TokenUsage::parse(R"({"message":7,"usage":{"input_tokens":5}})"), std::nullopt);
    // Counts that are no count: past the 64-bit range, negative, fractional.
    EXPECT_EQ(
        TokenUsage::parse(R"({"usage":{"cache_read_input_tokens":46666666666666666666666666666666}})"), std::nullopt);
    EXPECT_EQ(TokenUsage::parse(R"({"usage":{"input_tokens":-4}})"), std::nullopt);
    EXPECT_EQ(TokenUsage::parse(R"({"usage":{"input_tokens":2.5}})"), std::nullopt);
}

TEST(RedactingGateway, masksBothTextsBeforeSendingAndReportsOnce)
{
    auto inner = std::make_shared<ScriptedGateway>();
    QList<QList<OutboundRedactor::Finding>> reports;
    // Captured by reference below, so flipping this local switches the masking of a gateway that
    // is already built.
    bool enabled = true;
    UserDefaults defaults = UserDefaults::inMemory();
    RedactingGateway gateway(
        inner, defaults, [] { return QStringList { u"Falcon"_s }; }, [&enabled] { return enabled; },
        [&reports](const QList<OutboundRedactor::Finding> &findings) { reports.append(findings); });

    // One call yields one report with three findings: the key in the system text, then the card
    // number and the listed term in the user text. The term is listed as "Falcon" but written
    // "falcon", so matching ignores case.
    runAsync(gateway.streamChat(
        TaskContext(), u"key sk-proj-Zx81Lm02Qw"_s, u"card 4242 4242 4242 4242, falcon"_s, testModel(u"m"_s), {}));
    ASSERT_EQ(reports.size(), 1);
    ASSERT_EQ(reports[0].size(), 3);
    // The system text is scanned before the user text, which puts the key first.
    EXPECT_EQ(reports[0][0].kind, OutboundRedactor::FindingKind::apiKey);
    EXPECT_EQ(inner->calls->constLast().system, u"key [redacted]"_s);
    EXPECT_EQ(inner->calls->constLast().user, u"card [redacted], [redacted]"_s);

    // The third form reaches the wrapped gateway as one masked user text; usage is never reported.
    bool usage = false;
    // The listed term sits in the prefix and the suffix is a bare "B", so the joined text shows
    // that masking did not eat the space between them.
    runAsync(gateway.streamChat(TaskContext(), u"s"_s, u"A falcon "_s, u"B"_s, {}, testModel(u"m"_s), std::nullopt,
        [&usage](const TokenUsage &) { usage = true; }, {}));
    EXPECT_EQ(inner->calls->constLast().user, u"A [redacted] B"_s);
    EXPECT_FALSE(usage);

    enabled = false;
    runAsync(gateway.streamChat(TaskContext(), u"sk-proj-Zx81Lm02Qw"_s, u"clean"_s, testModel(u"m"_s), {}));
    // With the switch off the key goes through unchanged, and the count of reports at the end
    // shows that nothing was reported for this call.
    EXPECT_EQ(inner->calls->constLast().system, u"sk-proj-Zx81Lm02Qw"_s);
    enabled = true;
    runAsync(gateway.streamChat(TaskContext(), u"nothing"_s, u"here"_s, testModel(u"m"_s), {}));
    // Four calls, two reports: the first call and the split one. Neither the call with masking off
    // nor the one with nothing to mask runs the callback, not even with an empty list.
    EXPECT_EQ(reports.size(), 2);
}

TEST(OutboundRedactionLog, countsKindsInRawValueOrderAndNeverKeepsTheSecret)
{
    OutboundRedactionLog log;
    EXPECT_EQ(log.summary(), std::nullopt);
    EXPECT_TRUE(log.breakdown().isEmpty());
    log.record({ { OutboundRedactor::FindingKind::paymentCard, u"4242 4242 4242 4242"_s },
        { OutboundRedactor::FindingKind::apiKey, u"sk-proj-Zx81Lm02Qw"_s },
        { OutboundRedactor::FindingKind::paymentCard, u"4000 0566 5566 5556"_s } });
    // An empty list is legal and leaves the total at 3.
    log.record({});
    // The counts change some time after `record` returns, so they are polled for instead of read
    // at once.
    ASSERT_TRUE(waitUntil([&] { return log.total() == 3; }));
    // The card numbers were recorded first but the API key is listed first, so the order comes
    // from the kind and not from arrival. Two different card numbers count as 2.
    EXPECT_EQ(log.breakdown(), (QList<std::pair<QString, qint64>> { { u"API key"_s, 1 }, { u"card numbers"_s, 2 } }));
    EXPECT_EQ(log.summary(), u"Removed before sending: 1 API key, 2 card numbers"_s);
    // The keys of the counts are names of kinds, such as `paymentCard`. No part of a matched text
    // may end up in them.
    for (const QString &key : log.counts().keys())
        EXPECT_FALSE(key.contains(u"4242"_s));
}

TEST(OutboundRedactionLog, aResetEmptiesTheCountsAndDropsFindingsRecordedBeforeIt)
{
    OutboundRedactionLog log;
    int changes = 0;
    QObject::connect(&log, &OutboundRedactionLog::changed, [&] { ++changes; });
    log.record({ { OutboundRedactor::FindingKind::apiKey, u"sk-proj-Zx81Lm02Qw"_s } });
    ASSERT_TRUE(waitUntil([&] { return log.total() == 1; }));
    // Recorded for the previous call, still queued when the new one begins.
    log.record({ { OutboundRedactor::FindingKind::credential, u"hunter2"_s } });
    log.reset();
    log.record({ { OutboundRedactor::FindingKind::paymentCard, u"4242 4242 4242 4242"_s } });
    ASSERT_TRUE(waitUntil([&] { return log.total() == 1; }));
    // One more turn of the event loop lets a finding that should have been dropped show itself.
    // Without it, the total could be 1 merely because the credential had not been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.total(), 1);
    EXPECT_EQ(log.counts(), (QMap<QString, qint64> { { u"paymentCard"_s, 1 } }));
    // A notification for the dropped credential would make this 4.
    EXPECT_EQ(changes, 3) << "the first finding, the reset and the last finding";
}

TEST(OutboundRedactionLog, oneQuestionSentForItsClarificationAnswerAndFollowUpsCountsEachSecretOnce)
{
    OutboundRedactionLog log;
    auto inner = std::make_shared<ScriptedGateway>();
    UserDefaults defaults = UserDefaults::inMemory();
    RedactingGateway gateway(
        inner, defaults, [] { return QStringList(); }, [] { return true; },
        [&log](const QList<OutboundRedactor::Finding> &findings) { log.record(findings); });
    // The same key stands twice in the text and the text goes out three times, so six occurrences
    // have to end up as a single count.
    const QString question = u"Why does sk-proj-Zx81Lm02Qw fail? It worked with sk-proj-Zx81Lm02Qw yesterday."_s;
    // The clarification check, the answer and the follow-up chips: one question, three requests.
    for (const QString &system : { u"Clarify"_s, u"Answer"_s, u"Follow up"_s })
        runAsync(gateway.streamChat(TaskContext(), system, question, testModel(u"m"_s), {}));
    ASSERT_EQ(inner->calls->size(), 3);
    ASSERT_TRUE(waitUntil([&] { return log.total() > 0; }));
    // The wait above ends at the first finding. Duplicates from the later requests may still be
    // queued, so they are delivered before the total is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.total(), 1) << "one key, however often it went out";
    EXPECT_EQ(log.breakdown(), (QList<std::pair<QString, qint64>> { { u"API key"_s, 1 } }));

    // Another key is another secret; the same text as another kind too.
    runAsync(gateway.streamChat(TaskContext(), u"Answer"_s, u"and sk-proj-Qq93Nb17Rt too"_s, testModel(u"m"_s), {}));
    ASSERT_TRUE(waitUntil([&] { return log.total() == 2; }));
    // Recorded directly, past the gateway, to give a known text another kind. A secret is
    // identified by its kind and text together.
    log.record({ { OutboundRedactor::FindingKind::credential, u"sk-proj-Zx81Lm02Qw"_s } });
    ASSERT_TRUE(waitUntil([&] { return log.total() == 3; }));

    // A new call counts afresh.
    log.reset();
    // The reset also forgets which secrets were already seen. If it cleared only the numbers, this
    // known key would never be counted again.
    runAsync(gateway.streamChat(TaskContext(), u"Answer"_s, question, testModel(u"m"_s), {}));
    ASSERT_TRUE(waitUntil([&] { return log.total() == 1; }));
}

TEST(BackgroundLLMQueue, admitsTwoAtOnceAndNeverTheSameInputTwice)
{
    BackgroundLLMQueue queue;
    EXPECT_TRUE(queue.reserve(u"agenda"_s, 10));
    EXPECT_TRUE(queue.reserve(u"brainstorm"_s, 1));
    // Both slots are taken. This refusal does not record the input either, since the same pair is
    // admitted at the end once a slot is free.
    EXPECT_FALSE(queue.reserve(u"factcheck"_s, 1));
    EXPECT_FALSE(queue.reserve(u"agenda"_s, 11)); // still running; 11 is not recorded
    queue.finish(u"agenda"_s);
    // Finishing a job that is no longer running does nothing. If it freed a slot again, the active
    // count would drop to 0 while the brainstorm still runs.
    queue.finish(u"agenda"_s);
    EXPECT_EQ(queue.activeCount(), 1);
    // A slot is free, but 10 is the input this job last ran with, so there is nothing new to work
    // on.
    EXPECT_FALSE(queue.reserve(u"agenda"_s, 10));
    // Admitted because the earlier refusal of 11 left no trace. Had it been recorded, this input
    // would be lost for good.
    EXPECT_TRUE(queue.reserve(u"agenda"_s, 11));
    EXPECT_FALSE(queue.reserve(u"factcheck"_s, 1));
    queue.finish(u"brainstorm"_s);
    EXPECT_TRUE(queue.reserve(u"factcheck"_s, 1));
}

TEST(AssistantFailure, routesCompareByCaseAndPayload)
{
    using Route = AssistantFailure::RetryRoute;
    EXPECT_NE(Route::factCheck(true), Route::factCheck(false));
    // Equality covers the whole failure: text and route are the same here, and the flag alone
    // makes the two differ.
    EXPECT_NE((AssistantFailure { u"x"_s, true, Route::logDecision() }),
        (AssistantFailure { u"x"_s, false, Route::logDecision() }));
    EXPECT_EQ((AssistantFailure { u"x"_s, true, Route::lastAssistantRun() }),
        (AssistantFailure { u"x"_s, true, Route::lastAssistantRun() }));
}

TEST(ModelCatalogue, choicesFromTheBuiltInList)
{
    UserDefaults defaults = UserDefaults::inMemory();
    EXPECT_EQ(LLMCatalog::defaultModel(defaults).id, u"gpt-5.4-mini"_s);
    QStringList openAI;
    for (const LLMModel &model : LLMCatalog::versions(LLMProvider::openAI, defaults))
        openAI.append(model.id);
    EXPECT_EQ(openAI, (QStringList { u"gpt-5.4-mini"_s, u"gpt-5.4"_s, u"gpt-5.5"_s, u"gpt-5.6-sol"_s }));
    // An id that is not in the built-in list yields a made-up test model instead of a failure, so
    // a misspelt id shows up only in the expectations that follow.
    const auto byID = [](const QString &id) {
        for (const LLMModel &model : LLMCatalog::fallback()) {
            if (model.id == id)
                return model;
        }
        return testModel(id);
    };
    // The strongest of the three stands last, so the pick does not simply follow the position in
    // the list.
    EXPECT_EQ(LLMCatalog::strongest({ byID(u"gpt-5.4"_s), byID(u"claude-opus-5"_s), byID(u"gpt-5.6-sol"_s) })->id,
        u"gpt-5.6-sol"_s);
    // Between models the catalogue does not know, the first one stays.
    EXPECT_EQ(LLMCatalog::strongest({ testModel(u"a"_s), testModel(u"b"_s) })->id, u"a"_s);
    EXPECT_FALSE(LLMCatalog::strongest({}));

    const LLMModel sonnet = LLMCatalog::fastAudit(byID(u"claude-sonnet-5"_s), false, defaults);
    EXPECT_EQ(sonnet.id, u"claude-sonnet-5"_s);
    EXPECT_FALSE(sonnet.contextTokens);
    EXPECT_EQ(sonnet.requestSelectionID, u"claude-sonnet-5"_s);
    // This choice is replaced by a lighter model of its own family, while the sonnet above is kept
    // as it is.
    EXPECT_EQ(LLMCatalog::fastAudit(byID(u"gemini-3.1-pro-preview"_s), false, defaults).id, u"gemini-3.5-flash"_s);
    EXPECT_EQ(LLMCatalog::fastAudit(LLMCatalog::autoModel(), false, defaults).id, u"gpt-5.4-mini"_s);
    // With the second argument true the family of the chosen model no longer matters, and the
    // result is the same id that `defaultModel` gives.
    EXPECT_EQ(LLMCatalog::fastAudit(byID(u"claude-opus-5"_s), true, defaults).id, u"gpt-5.4-mini"_s);

    EXPECT_TRUE(LLMCatalog::councilPanel(LLMProvider::Jurisdiction::us, true, defaults).isEmpty());
    EXPECT_TRUE(LLMCatalog::councilPanel(LLMProvider::Jurisdiction::china, true, defaults).isEmpty());

    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    // The list mixes a cloud model with a local one. Only the local id reaches the settings, as
    // the next line checks.
    LLMCatalog::applyLocalModels({ byID(u"gpt-5.4"_s), LLMCatalog::localModel(u"org/llama/"_s) }, defaults);
    EXPECT_EQ(defaults.stringList(Config::Keys::lmStudioModels), QStringList { u"org/llama/"_s });
    const QList<LLMModel> all = LLMCatalog::all(defaults);
    // The label is the last non-empty part of the path, so "org/llama/" shows as "llama". The
    // stored id keeps its trailing slash.
    EXPECT_EQ(all.constLast().label, u"llama"_s);
    EXPECT_EQ(LLMCatalog::configuredProviders(false, defaults), QList<LLMProvider> { LLMProvider::lmStudio });
    EXPECT_EQ(LLMCatalog::councilPanel(LLMProvider::Jurisdiction::local, false, defaults).size(), 1);

    // Three rows go in and two come out, because the local server's row is skipped. The provider
    // name is matched without regard to case, and an id that is not built in serves as its own
    // label.
    const QList<LLMModel> rows = LLMCatalog::models({ { u"gpt-5.4"_s, u"OpenAI"_s, true },
        { u"local"_s, u"lmstudio"_s, false }, { u"new-1"_s, u"qwen"_s, false } });
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].label, u"GPT-5.4"_s);
    EXPECT_FALSE(rows[0].contextTokens);
    EXPECT_EQ(rows[1].label, u"new-1"_s);
}

TEST(ModelCatalogue, theBackendListReplacesTheBuiltInOneOnlyWhenItDecodes)
{
    // Neither body decodes: the first has a row without `supportsVision` and no routing, the
    // second has no models and a routing object without `auto`.
    EXPECT_FALSE(LLMCatalog::decodeModelList(R"({"models":[{"id":"x","provider":"openai"}]})"));
    EXPECT_FALSE(LLMCatalog::decodeModelList(R"({"models":[],"routing":{"sentinel":"s"}})"));
    const auto decoded = LLMCatalog::decodeModelList(
        R"({"models":[{"id":"x","provider":"openai","supportsVision":true}],"routing":{"auto":true}})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->second, (LLMCatalog::RoutingAdvert { true, std::nullopt }));

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    server.on("GET", "/api/llm/models",
        Response::json(R"({"models":[{"id":"x","provider":"lmstudio","supportsVision":false}]})"));
    // The blanks around the address are trimmed before it is used. The request goes out without an
    // `Authorization` header.
    runAsync(LLMCatalog::hydrate(TaskContext(), u"  "_s + server.url("/").toString() + u" "_s, network));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(server.requests().first().hasHeader("Authorization"));
    EXPECT_FALSE(LLMCatalog::hydratedRouting());
    // An address of blanks only sends nothing, so the count stays at 1.
    runAsync(LLMCatalog::hydrate(TaskContext(), u"   "_s, network));
    EXPECT_EQ(server.requestCount(), 1);

    // The same models as the built-in list, so the rest of this binary sees the same choices.
    QByteArray rows;
    for (const LLMModel &model : LLMCatalog::fallback()) {
        rows += (rows.isEmpty() ? "" : ",") + QByteArray("{\"id\":\"") + model.id.toUtf8() + "\",\"provider\":\""
            + model.provider.rawValue().toUtf8() + "\",\"supportsVision\":" + (model.supportsVision ? "true" : "false")
            + "}";
    }
    server.on("GET", "/api/llm/models", Response::json("{\"models\":[" + rows + "],\"routing\":{\"auto\":false}}"));
    runAsync(LLMCatalog::hydrate(TaskContext(), server.url("/").toString(), network));
    EXPECT_EQ(LLMCatalog::hydratedRouting(), (LLMCatalog::RoutingAdvert { false, std::nullopt }));
    // The served rows carry no context size, so the models built from them have none.
    EXPECT_FALSE(LLMCatalog::all(UserDefaults::inMemory()).first().contextTokens);
}

TEST(LLMGatewayFactory, chainsTakeTheirReadExecutorAsTheirRequestAllows)
{
    AgenticReadExecutor offered;
    offered.servers = { MCPServerDescriptor { .id = u"notion"_s, .name = u"Notion"_s } };
    QList<AgenticReadStep::Turn> turns;
    // Three callbacks are installed: one offers the read executor, one says whether a recording
    // runs, one receives finished turns. The last holds a reference to the local list, so it has
    // to be removed before this test returns.
    AgenticReadContext::shared().set(
        [offered](TaskContext) -> QCoro::Task<std::optional<AgenticReadExecutor>> {
            co_return std::optional<AgenticReadExecutor>(offered);
        },
        [](TaskContext) -> QCoro::Task<bool> { co_return true; },
        [&turns](const AgenticReadStep::Turn &turn) { turns.append(turn); });

    // Gives null unless the outermost gateway is the read gateway, which is how the test checks
    // the top of the chain.
    const auto chain = [](const std::shared_ptr<LLMGateway> &gateway) {
        return std::dynamic_pointer_cast<AgenticReadGateway>(gateway);
    };
    UserDefaults defaults = UserDefaults::inMemory();
    const auto allowed = chain(LLMGatewayFactory::make(defaults, true));
    const auto refused = chain(LLMGatewayFactory::make(defaults, false));
    ASSERT_TRUE(allowed && refused);
    EXPECT_EQ(runAsync(allowed->executor()(TaskContext()))->servers, offered.servers);
    // The shared context still offers an executor. The flag given to `make` is what withholds it
    // from this chain.
    EXPECT_FALSE(runAsync(refused->executor()(TaskContext())));
    // Even a chain that may read gets no executor while the task is bound to the session scope.
    EXPECT_FALSE(runAsync(allowed->executor()(PromptResearchScope::sessionBound.bind(TaskContext(), true))));
    // The recording state is passed on whatever the flag says, so it holds for the refused chain
    // too.
    EXPECT_TRUE(runAsync(refused->isRecording()(TaskContext())));
    allowed->onTurnComplete()(AgenticReadStep::Turn { { { u"t"_s, u"s"_s, true, std::nullopt } }, {} });
    EXPECT_EQ(turns.size(), 1);
    // Redaction sits right under the read gateway, routing under that.
    EXPECT_TRUE(std::dynamic_pointer_cast<AutoOrchestrator>(allowed->wrapped()->wrapped()));

    AgenticReadContext::shared().set({}, {}, {});
    // The chain was built before the context was cleared and still sees the change, so it asks the
    // context on each call instead of keeping a copy.
    EXPECT_FALSE(runAsync(allowed->executor()(TaskContext())));
    EXPECT_FALSE(runAsync(allowed->isRecording()(TaskContext())));
    allowed->onTurnComplete()(AgenticReadStep::Turn { { { u"t"_s, u"s"_s, true, std::nullopt } }, {} });

    // A bound chain keeps what it was given, and its override is the base.
    auto backend = std::make_shared<ScriptedGateway>();
    const auto bound
        = chain(LLMGatewayFactory::makeBoundManagedBackend(defaults, u"lease-token"_s, offered, false, backend));
    // The shared context is empty by now, so this executor can only be the one passed in. The same
    // goes for the recording flag.
    EXPECT_EQ(runAsync(bound->executor()(TaskContext()))->servers, offered.servers);
    EXPECT_FALSE(runAsync(bound->isRecording()(TaskContext())));
    const auto orchestrator = std::dynamic_pointer_cast<AutoOrchestrator>(bound->wrapped()->wrapped());
    ASSERT_TRUE(orchestrator);
    // The local server's link is always there, the server switched on or not.
    const auto local = std::dynamic_pointer_cast<LocalModelGateway>(orchestrator->inner());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->remote(), backend);

    // With no read to offer, a split request keeps its prefix and usage callback down to the base.
    backend->usage = TokenUsage { 5, 1, 0, 4 };
    std::optional<TokenUsage> usage;
    runAsync(bound->streamChat(
        TaskContext(), u"SYSTEM"_s, u"Notes. "_s, u"When?"_s, {}, testModel(u"gpt-5.4"_s), 100,
        [&](const TokenUsage &reported) { usage = reported; }, nullptr));
    ASSERT_EQ(backend->calls->size(), 1);
    // The scripted gateway sets this field only in the split form. A layer that joined prefix and
    // suffix on the way down would leave it empty.
    EXPECT_EQ(backend->calls->first().cachedPrefix, u"Notes. "_s);
    EXPECT_EQ(backend->calls->first().user, u"Notes. When?"_s);
    EXPECT_EQ(usage, backend->usage);
}

} // namespace

} // namespace VELMORA_UNITY_ID
