// A model the hub refuses is asked for once, not at every chunk: the engine on the real ggml
// runtime against a loopback hub that answers the model's file with a refusal.

#include "GgmlMicroWhisperFixture.h"

#include "Platform/ModelHubClient.h"
#include "Transcription/LocalModelRefusals.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::test;

namespace {

class LocalModelRefusalsTest : public GgmlMicroWhisperTest
{
protected:
    void SetUp() override
    {
        GgmlMicroWhisperTest::SetUp();
        LocalModelRefusals::shared().forgetAll();
    }
    void TearDown() override
    {
        GgmlMicroWhisperTest::TearDown();
        LocalModelRefusals::shared().forgetAll();
    }
    void answerTheModelWith(Response response)
    {
        const QByteArray path = "/tests/whisper-ggml/resolve/" + hubRevision.toLatin1() + "/ggml-micro.bin";
        hub.on("GET", path, std::move(response));
    }
    // What a call of the engine ended with: its error's sentence, empty when it succeeded.
    template<typename Task> static QString failureOf(Task task)
    {
        try {
            runAsync(std::move(task), std::chrono::minutes(1));
        } catch (const Error &error) {
            return error.userMessage();
        }
        return {};
    }

    const QByteArray chunk = QByteArray(44, '\0') + QByteArray(2 * 16000, '\0');
};

} // namespace

TEST_F(LocalModelRefusalsTest, aRefusedModelIsAskedForOnceUntilTheUserActsAndAnyOtherFailureEachTime)
{
    struct Case
    {
        const char *name;
        int status;
        bool remembered;
        QString message;
    };
    const QString refused = u"The model hub this computer reaches doesn't offer the Basic on-device model."_s;
    const QList<Case> cases {
        { "forbidden", 403, true, refused },
        { "not found", 404, true, refused },
        { "unauthorised", 401, true, refused },
        { "a server error", 500, false, u"The model hub answered 500 for ggml-micro.bin."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalModelRefusals::shared().forgetAll();
        answerTheModelWith(Response(c.status, "Access to this resource is restricted"));
        const int before = hub.requestCount();
        QList<Verdict> verdicts;
        LocalWhisperTranscription &whisper = engine(u"en"_s, verdicts);
        EXPECT_EQ(failureOf(whisper.prewarm(TaskContext())), c.message);
        // The chunks of a call, and a second engine (a call switched back to this computer).
        for (int index = 0; index < 10; ++index)
            EXPECT_EQ(failureOf(whisper.transcribe(TaskContext(), chunk, u"1:mic"_s)), c.message) << index;
        EXPECT_EQ(failureOf(engine(u"en"_s, verdicts).transcribe(TaskContext(), chunk, u"1:system"_s)), c.message);
        EXPECT_EQ(hub.requestCount() - before, c.remembered ? 1 : 12);
        EXPECT_EQ(LocalModelRefusals::shared().isRefused(u"base"_s), c.remembered);

        // The user acts: the hub is asked again, once, and what it answers now counts.
        LocalModelRefusals::shared().forget(u"base"_s);
        answerTheModelWith(Response(200, model).header("Content-Type", "application/octet-stream"));
        const int asked = hub.requestCount();
        EXPECT_EQ(failureOf(whisper.prewarm(TaskContext())), QString());
        EXPECT_EQ(hub.requestCount() - asked, 1);
        EXPECT_FALSE(LocalModelRefusals::shared().isRefused(u"base"_s));
        QDir(documents()).removeRecursively(); // the next case downloads again
    }
}

TEST_F(LocalModelRefusalsTest, anotherModelMayAnswerUntilEveryOtherOneWasRefused)
{
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    const auto refuse = [&refusals](const QString &model, int status) {
        return refusals.noted(model, std::make_exception_ptr(ModelHubError(status, u"refused"_s)));
    };
    EXPECT_TRUE(refusals.anotherModelMayAnswer(u"base"_s));
    // A failure that is no refusal passes as it is and is not remembered.
    const std::exception_ptr unreachable = std::make_exception_ptr(ModelHubError(0, u"no route"_s));
    EXPECT_EQ(refusals.noted(u"small"_s, unreachable), unreachable);
    EXPECT_THROW(std::rethrow_exception(refuse(u"base"_s, 403)), LocalModelRefusal);
    EXPECT_TRUE(refusals.anotherModelMayAnswer(u"base"_s)) << "Better and Best were never asked for";
    refuse(u"small"_s, 404);
    EXPECT_TRUE(refusals.anotherModelMayAnswer(u"base"_s)) << "Best was never asked for";
    EXPECT_FALSE(refusals.anotherModelMayAnswer(u"large-v3-v20240930"_s)) << "Basic and Better were refused";
    refuse(u"large-v3"_s, 403); // the earlier id of Best
    EXPECT_FALSE(refusals.anotherModelMayAnswer(u"base"_s));
    EXPECT_TRUE(refusals.isRefused(u"large-v3-v20240930"_s));
    try {
        refusals.throwIfRefused(u"large-v3-v20240930"_s);
        ADD_FAILURE() << "not refused";
    } catch (const LocalModelRefusal &refusal) {
        EXPECT_EQ(
            refusal.userMessage(), u"The model hub this computer reaches doesn't offer the Best on-device model."_s);
    }
    refusals.forget(u"small"_s);
    EXPECT_TRUE(refusals.anotherModelMayAnswer(u"base"_s));
}

} // namespace VELMORA_UNITY_ID
