// The user's saved API keys reach the providers: from the real keyring of scripts/test (skipped
// without a Secret Service), through the cache, to a loopback OpenAI-compatible peer.
#include "AI/LLMRouter.h"
#include "Config/ProviderKeyStore.h"
#include "Platform/Settings/UserDefaults.h"

#include "GatewayTestSupport.h"
#include "support/RealKeyringTest.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// One server-sent event in the shape of an OpenAI stream delta; the blank line at the end closes
// the event. The content is pasted in without JSON escaping, so pass plain text without quotes or
// backslashes.
QByteArray answerChunk(const char *content)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(content) + "\"}}]}\n\n";
}

// Puts a ProviderKeyStore on the test keyring in place of the shared one, so that clients made by
// the router read what a test saves. The loopback server stands in for both providers, with one
// route for OpenAI and one for DeepSeek.
class SavedProviderKeys : public RealKeyringTest
{
protected:
    void SetUp() override
    {
        RealKeyringTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so this one
        // has to stop by itself before it touches the keyring.
        if (IsSkipped() || HasFatalFailure())
            return;
        keys = std::make_unique<ProviderKeyStore>(keychain);
        // The shared slot gets a raw pointer while the fixture keeps ownership; TearDown must
        // clear the slot before the store goes.
        ProviderKeyStore::replaceSharedForTesting(keys.get());
        runAsync(keys->load(TaskContext()));
        server.on("POST", "/v1/chat/completions", eventStream({ answerChunk("Hi"), openAIEnd }));
        server.on("POST", "/deepSeek/chat/completions", eventStream({ answerChunk("Hi"), openAIEnd }));
    }
    void TearDown() override
    {
        // Unhook the store first and destroy it second, or the shared pointer would dangle. This
        // also runs after a skipped SetUp, where keys is still null and reset() does nothing.
        ProviderKeyStore::replaceSharedForTesting(nullptr);
        keys.reset();
        RealKeyringTest::TearDown();
    }

    // A router with no keys of its own: every client reads the saved ones.
    LLMRouter router()
    {
        LLMRouter::Setup setup;
        setup.session = &network;
        setup.openAIEndpoint = server.url("/v1/chat/completions");
        // Keeps the provider's own dialect and changes just its endpoint, to /<raw
        // value>/chat/completions on the loopback server. LM Studio keeps its own endpoint. The
        // lambda captures this, so a router must not outlive the fixture.
        setup.dialect = [this](LLMProvider provider) {
            auto dialect = provider.openAIDialect(defaults);
            if (dialect && provider != LLMProvider::lmStudio)
                dialect->endpoint = server.url(QByteArray("/" + provider.rawValue().toUtf8() + "/chat/completions"));
            return dialect;
        };
        return LLMRouter(defaults, setup);
    }

    // Sends one question with no history and gathers the stream into an outcome; a failure ends up
    // in errorKind() instead of being thrown at the test.
    StreamOutcome ask(LLMRouter &gateway, const LLMModel &model)
    {
        return collect([&](DeltaHandler onDelta) {
            return gateway.streamChat(TaskContext(), u"sys"_s, u"question"_s, {}, model, std::nullopt, onDelta);
        });
    }

    std::unique_ptr<ProviderKeyStore> keys;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    UserDefaults defaults = UserDefaults::inMemory();
};

TEST_F(SavedProviderKeys, aSavedKeyTravelsInTheAuthorizationHeaderOnlyAndARemovalStopsItAtOnce)
{
    LLMRouter gateway = router();
    const struct
    {
        LLMModel model;
        ProviderKeySlot slot;
        QString key;
        QByteArray path;
    } cases[] = {
        { testModel(u"gpt-5.4"_s), ProviderKeySlot::of(LLMProvider::openAI), u"sk-openai-9b1c"_s,
            "/v1/chat/completions" },
        { testModel(u"deepseek-v4-pro"_s, LLMProvider::deepSeek), ProviderKeySlot::of(LLMProvider::deepSeek),
            u"sk-deepseek-4e2d"_s, "/deepSeek/chat/completions" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // section keeps the first two colon-separated parts, "llm:missingKey", and drops any
        // detail after them.
        EXPECT_EQ(ask(gateway, c.model).errorKind().section(u':', 0, 1), u"llm:missingKey"_s) << "no key saved yet";
        // Both cases share one server, so requests are counted from here and not from zero.
        const int before = server.requestCount();

        // Saved after the router was made: the next request carries it, no restart.
        ASSERT_TRUE(runAsync(keys->save(TaskContext(), c.slot, u" "_s + c.key + u"\n"_s)).done);
        // The key was saved with a space before it and a line break after it; the header check
        // below expects it without either.
        const StreamOutcome answered = ask(gateway, c.model);
        EXPECT_EQ(answered.errorKind(), u"ok"_s);
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.requests().constLast();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + c.key.toUtf8());
        EXPECT_FALSE(request.target.contains(c.key.toUtf8()));
        EXPECT_FALSE(request.body.contains(c.key.toUtf8()));
        // Counts the headers whose value holds the key, so a copy in a second header would fail
        // even with Authorization correct.
        int carriers = 0;
        for (const auto &header : request.headers)
            carriers += header.second.contains(c.key.toUtf8()) ? 1 : 0;
        EXPECT_EQ(carriers, 1) << "the key is in one header, Authorization";

        // The same gateway is asked again after the removal, so a key remembered by the router or
        // its client would show up here as an extra request.
        ASSERT_TRUE(runAsync(keys->remove(TaskContext(), c.slot)).done);
        EXPECT_EQ(ask(gateway, c.model).errorKind().section(u':', 0, 1), u"llm:missingKey"_s);
        EXPECT_EQ(server.requestCount(), before + 1) << "a removed key sends nothing";
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
