/*
 * Covers the way from a button press to a structured artefact: draft sends the instruction and
 * transcript, decode reads the JSON out of the reply, and repair sends a faulty artefact back with
 * its violations. Scripted gateways replace the model, so the tests can set the reply and inspect
 * the prompts that were sent. The two entry points fail differently: draft throws, since there is
 * nothing to show, while repair gives an empty optional, so that the caller can keep the artefact
 * it has.
 */
#include "AI/StructuredButtonService.h"
#include "AI/SystemInstructions.h"
#include "GatewayTestSupport.h"
#include "Platform/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

namespace SBS = StructuredButtonService;
using Kind = SBS::Kind;
using Violation = ArtifactValidator::Violation;

const LLMModel model = testModel(u"gpt-5.4"_s);

TEST(StructuredButtonInstructions, areTheExactTextsWithTheirSchemaLines)
{
    // Their UTF-8 lengths with the line break and schema line; the dash and ellipsis are single characters.
    EXPECT_EQ(SBS::instruction(Kind::summary).toUtf8().size(), 1008);
    EXPECT_EQ(SBS::instruction(Kind::tasks).toUtf8().size(), 1009);
    EXPECT_TRUE(SBS::instruction(Kind::summary).endsWith(u"\"nextMeeting\":\"proposed agenda & date\"}"_s));
    EXPECT_TRUE(SBS::instruction(Kind::tasks).contains(u"\"[DUE?] (suggest: …)\"). Give"_s));
    for (const Kind kind : { Kind::summary, Kind::tasks }) {
        // section from index 1 takes everything after the first line break. The prose must stay on
        // one line, or part of it would land in the schema and the parse would fail.
        const QString schema = SBS::instruction(kind).section(u'\n', 1);
        EXPECT_TRUE(json::parse(schema.toUtf8()).isObject());
    }
    EXPECT_EQ(SBS::repairInstruction().toUtf8().size(), 362);
}

TEST(StructuredButtonDecode, takesTheSpanFromFirstOpeningToLastClosingBrace)
{
    struct Case
    {
        Kind kind;
        QString reply;
        bool decodes;
    };
    // Text around the object is dropped and unknown keys are ignored, but required keys and value
    // types are enforced. With two objects, the span from the first { to the last } takes in the
    // words between them and is no longer JSON. In "} oops {" the last closing brace comes before
    // the first opening one, so there is no span.
    const Case cases[] = {
        { Kind::summary, u"Here you go:\n```json\n{\"tldr\":[\"a\"],\"nextMeeting\":null}\n```\nDone."_s, true },
        { Kind::summary, u"{\"tldr\":[]}"_s, true }, // an empty TL;DR is left to validation
        { Kind::summary, u"{\"decisions\":[]}"_s, false }, // tldr is required
        { Kind::summary, u"{\"tldr\":[\"a\"]} and also {\"tldr\":[\"b\"]}"_s, false },
        { Kind::summary, u"} oops {"_s, false },
        { Kind::summary, u"no json"_s, false },
        { Kind::tasks, u"{\"items\":[]}"_s, true },
        { Kind::tasks, u"{\"items\":[{\"task\":\"x\",\"tracked\":\"yes\"}]}"_s, false },
        { Kind::tasks, u"{\"items\":[{\"task\":\"x\",\"owner\":null,\"extra\":1}]}"_s, true },
        // Another kind's shape only decodes when it has this kind's required keys.
        { Kind::tasks, u"{\"tldr\":[\"a\"]}"_s, false },
        { Kind::summary, u"{\"items\":[],\"tldr\":[\"a\"]}"_s, true },
    };
    for (const Case &c : cases) {
        const auto artifact = SBS::decode(c.kind, c.reply);
        EXPECT_EQ(artifact.has_value(), c.decodes) << c.reply.toStdString();
        // The artefact's kind follows the requested kind, not the keys that happen to be in the
        // reply.
        if (artifact)
            EXPECT_EQ(artifact->kind() == StructuredArtifact::Case::summary, c.kind == Kind::summary);
    }
    TasksArtifact tasks;
    tasks.items = { { u"x"_s } };
    // An owner of null equals an owner that was not given, and the extra key leaves no trace.
    EXPECT_EQ(SBS::decode(Kind::tasks, u"{\"items\":[{\"task\":\"x\",\"owner\":null,\"extra\":1}]}"_s),
        StructuredArtifact::tasks(tasks));
}

TEST(StructuredButtonDraft, sendsBaseInstructionGuidanceTranscriptAndCutContext)
{
    const auto gateway = replyingGateway(u"{\"tldr\":[\"Shipped\"]}"_s);
    // Each emoji is one character but two UTF-16 units. Of the 15000 sent in, 10000 whole ones are
    // expected below; a cut by units would leave 5000.
    const QString context = QString(u"🙂"_s).repeated(15000);
    const StructuredArtifact artifact
        = runAsync(SBS::draft({}, Kind::summary, u"[09:00:00][You] hi"_s, context, u"Be brief."_s, gateway, model));
    SummaryArtifact expected;
    expected.tldr = { u"Shipped"_s };
    EXPECT_EQ(artifact, StructuredArtifact::summary(expected));

    ASSERT_EQ(gateway->calls->size(), 1);
    const auto &call = gateway->calls->first();
    // The order matters: base instructions, button instruction, then the guidance, with blank
    // lines between them.
    EXPECT_EQ(
        call.system, SystemInstructions::base() + u"\n\n"_s + SBS::instruction(Kind::summary) + u"\n\nBe brief."_s);
    EXPECT_EQ(
        call.user, u"Transcript:\n[09:00:00][You] hi\n\nAdditional context:\n"_s + QString(u"🙂"_s).repeated(10000));
    EXPECT_EQ(call.maxOutputTokens, 8000);
    EXPECT_EQ(call.model, model);

    // No guidance and no context add nothing.
    const auto plain = replyingGateway(u"{\"items\":[]}"_s);
    // A null context and empty guidance leave out their headings and separators too, so the prompt
    // ends right after the transcript.
    runAsync(SBS::draft({}, Kind::tasks, u"t"_s, QString(), u""_s, plain, model));
    EXPECT_EQ(plain->calls->first().system, SystemInstructions::base() + u"\n\n"_s + SBS::instruction(Kind::tasks));
    EXPECT_EQ(plain->calls->first().user, u"Transcript:\nt"_s);
}

TEST(StructuredButtonDraft, anUndecodableReplyThrowsWithItsFirstTwoHundredCharacters)
{
    // The failure of one draft, as the caller catches it.
    const auto draftFailure = [](std::shared_ptr<ScriptedGateway> gateway) {
        // StreamOutcome is borrowed here for its error helpers: errorKind() and errorText() turn a
        // stored exception into text that can be compared. Without an exception its error stays
        // null, which the ASSERT below detects.
        StreamOutcome outcome;
        try {
            runAsync(SBS::draft({}, Kind::tasks, u"t"_s, {}, {}, std::move(gateway), model));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };

    // Each é takes two bytes in UTF-8, so 200 in the payload shows that the cut counts characters
    // and not bytes.
    const QString reply = QString(u"é"_s).repeated(500);
    const StreamOutcome unparseable = draftFailure(replyingGateway(reply));
    ASSERT_TRUE(unparseable.error);
    try {
        // Rethrown to reach the typed payload. An exception of another type is not caught here and
        // fails the test.
        std::rethrow_exception(unparseable.error);
    } catch (const StructuredButtonError &error) {
        EXPECT_EQ(error.payload(), QString(u"é"_s).repeated(200));
        EXPECT_EQ(unparseable.errorText(),
            u"Couldn't build the structured output from the model's reply ("_s + QString(u"é"_s).repeated(200)
                + u")."_s);
    }

    // Gateway failures pass through unchanged.
    EXPECT_EQ(draftFailure(failingGateway(std::make_exception_ptr(CancellationError()))).errorKind(), u"cancelled"_s);
    EXPECT_EQ(draftFailure(failingGateway(std::make_exception_ptr(LLMError::badResponse(u"X"_s)))).errorKind(),
        u"llm:badResponse:X:0"_s);
}

TEST(StructuredButtonRepair, sendsViolationsCurrentJsonAndTheTranscriptTail)
{
    TasksArtifact tasks;
    tasks.items = { { u"Budget"_s, u"Bob"_s } };
    // The reply carries a word in front of the JSON, so repair has to pull out the object just as
    // a draft does.
    const auto gateway = replyingGateway(u"Fixed: {\"items\":[{\"task\":\"Budget\",\"owner\":\"[OWNER?]\"}]}"_s);
    // 12003 characters with the marker at the end: the last 10000 are 9997 times x and END, so a
    // cut that kept the start would lose the marker.
    const QString transcript = QString(u"x"_s).repeated(12000) + u"END"_s;
    const QList<Violation> violations { { u"items[0].owner"_s, u"owner \"Bob\" was never mentioned — use [OWNER?]"_s },
        { u"items"_s, u"second"_s } };
    const auto repaired = runAsync(
        SBS::repair({}, Kind::tasks, StructuredArtifact::tasks(tasks), violations, transcript, gateway, model));
    TasksArtifact expected;
    expected.items = { { u"Budget"_s, u"[OWNER?]"_s } };
    EXPECT_EQ(repaired, StructuredArtifact::tasks(expected));

    ASSERT_EQ(gateway->calls->size(), 1);
    const auto &call = gateway->calls->first();
    // Repair sends its own instruction alone, without the base instructions that a draft starts
    // with.
    EXPECT_EQ(call.system, SBS::repairInstruction());
    // The artefact is written as compact JSON with its keys in alphabetical order, owner before
    // task, and fields without a value are left out.
    EXPECT_EQ(call.user,
        u"Violations to fix:\n- items[0].owner: owner \"Bob\" was never mentioned — use [OWNER?]\n- items: second\n\n"
        u"Current JSON:\n{\"items\":[{\"owner\":\"Bob\",\"task\":\"Budget\"}]}\n\nTranscript (source of truth):\n"_s
            + text::suffixCharacters(transcript, 10000));
    EXPECT_EQ(call.maxOutputTokens, 8000);
}

TEST(StructuredButtonRepair, givesNothingWithoutWorkOrOnAnyFailure)
{
    TasksArtifact tasks;
    tasks.items = { { u"Budget"_s } };
    const QList<Violation> one { { u"items[0].owner"_s, u"m"_s } };
    // Takes the artefact as an optional, because repair may also be called when there is nothing
    // to repair.
    const auto run = [&](std::optional<StructuredArtifact> artifact, QList<Violation> violations,
                         std::shared_ptr<ScriptedGateway> gateway) {
        return runAsync(
            SBS::repair({}, Kind::tasks, std::move(artifact), std::move(violations), u"t"_s, gateway, model));
    };

    // This gateway would give a decodable answer, so an empty result can't come from the reply.
    // The empty call list shows that no request went out when violations or artefact were missing.
    const auto idle = replyingGateway(u"{\"items\":[]}"_s);
    EXPECT_EQ(run(StructuredArtifact::tasks(tasks), {}, idle), std::nullopt);
    EXPECT_EQ(run(std::nullopt, one, idle), std::nullopt);
    EXPECT_TRUE(idle->calls->isEmpty());

    EXPECT_EQ(run(StructuredArtifact::tasks(tasks), one, replyingGateway(u"not json"_s)), std::nullopt);
    // A summary shape does not repair a tasks artefact.
    EXPECT_EQ(run(StructuredArtifact::tasks(tasks), one, replyingGateway(u"{\"tldr\":[\"a\"]}"_s)), std::nullopt);
    // Unlike draft, repair swallows cancellation as well: the caller sees the same empty result as
    // for an unreadable reply and has to check its own context to tell them apart.
    EXPECT_EQ(run(StructuredArtifact::tasks(tasks), one, failingGateway(std::make_exception_ptr(CancellationError()))),
        std::nullopt);
    EXPECT_EQ(run(StructuredArtifact::tasks(tasks), one,
                  failingGateway(std::make_exception_ptr(LLMError::badResponse(u"X"_s)))),
        std::nullopt);
}

TEST(StructuredButtonRepair, aReplyOfTheOtherKindsShapeRepairsOnlyWhenItHasTheRequestedKeys)
{
    SummaryArtifact summary;
    summary.tldr = { u"Shipped"_s };
    TasksArtifact tasks;
    tasks.items = { { u"Budget"_s } };
    // The same violation serves both kinds. Its path matches nothing in a tasks artefact, and the
    // repair still runs: the list just has to be non-empty, and its text goes to the model.
    const QList<Violation> one { { u"tldr[0]"_s, u"m"_s } };
    const auto repaired = [&](Kind kind, const StructuredArtifact &artifact, const QString &reply) {
        return runAsync(SBS::repair({}, kind, artifact, one, u"t"_s, replyingGateway(reply), model));
    };

    // The reply is valid for tasks, but a summary was asked for and tldr is missing, so the repair
    // yields nothing.
    EXPECT_EQ(repaired(Kind::summary, StructuredArtifact::summary(summary), u"{\"items\":[{\"task\":\"x\"}]}"_s),
        std::nullopt);
    SummaryArtifact fixed;
    fixed.tldr = { u"Shipped on time"_s };
    // With both keys present, the requested kind decides: tldr is read and items is ignored.
    EXPECT_EQ(repaired(Kind::summary, StructuredArtifact::summary(summary),
                  u"{\"items\":[],\"tldr\":[\"Shipped on time\"]}"_s),
        StructuredArtifact::summary(fixed));
    // An empty items list is a valid result. Repair returns it although the original had a task,
    // so a caller that minds losing items must compare the two itself.
    TasksArtifact none;
    EXPECT_EQ(repaired(Kind::tasks, StructuredArtifact::tasks(tasks), u"{\"tldr\":[\"a\"],\"items\":[]}"_s),
        StructuredArtifact::tasks(none));
}

} // namespace

} // namespace VELMORA_UNITY_ID
