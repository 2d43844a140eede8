/*
 * Builds the model requests behind two structured outputs, a call summary and a task follow-up,
 * and turns the replies into a StructuredArtifact. The kind selects the instruction, the reply
 * schema and the artefact type, so the three must describe the same JSON. draft() sends the first
 * request and throws when the reply does not decode. repair() encodes an artefact back to JSON,
 * sends it with its violations and returns nothing when the gateway call fails. The functions
 * share constant texts and schemas but no per-call state.
 */
#include "StructuredButtonService.h"

#include "AI/StructuredReply.h"
#include "AI/SystemInstructions.h"
#include "Config/ConfigSelection.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// What the draft shows of an unparseable reply, and how much context and transcript a request carries.
constexpr qsizetype payloadCharacters = 200;
// Applied to the start of the additional context in draft(): the first 10000 characters are sent
// and the rest is dropped.
constexpr qsizetype contextCharacters = 10000;
// Applied to the end of the transcript in repair(): of 25000 characters, the last 10000 are sent.
// draft() does not shorten its transcript.
constexpr qsizetype repairTranscriptCharacters = 10000;

} // namespace

// The base class is initialised before m_payload, so the message is built while payload still
// holds its text; the move comes after.
StructuredButtonError::StructuredButtonError(QString payload)
    : Error(u"Couldn't build the structured output from the model's reply ("_s + payload + u")."_s)
    , m_payload(std::move(payload))
{ }

StructuredButtonError StructuredButtonError::unparseable(const QString &reply)
{
    return StructuredButtonError(text::prefixCharacters(reply, payloadCharacters));
}

QString StructuredButtonError::userMessage() const
{
    return message();
}

namespace StructuredButtonService {

// Both texts are built on first use and returned by reference for the rest of the run. The sample
// JSON names the same keys as replySchema() for that kind; a key renamed here must be renamed
// there and where fromModelReply() reads it.
const QString &instruction(Kind kind)
{
    static const QString summary
        = u"Summarize this call. TL;DR is at most 3 bullets of what changed. Every decision and risk carries a SHORT "
          u"VERBATIM quote from the transcript plus its speaker (and timestamp when visible) — copy the words "
          u"exactly, do not paraphrase inside \"quote\". Actions take their stated owner and due, or null when "
          u"unstated (rendered OPEN); mark tracked=true for items already known to tracker background. Continuity "
          u"reconciles prior commitments from provided background as kept|slipped|reopened — omit the array when no "
          u"prior background exists. Return ONLY minified JSON, no prose, no code fences:\n"
          u"{\"tldr\":[\"...\"],\"decisions\":[{\"text\":\"...\",\"quote\":\"verbatim words\",\"speaker\":\"name\","
          u"\"timestamp\":\"HH:mm:ss or null\"}],\"actions\":[{\"task\":\"...\",\"owner\":\"name or null\",\"due\":"
          u"\"or null\",\"tracked\":false}],\"openQuestions\":[\"...\"],\"risks\":[{\"text\":\"...\",\"quote\":"
          u"\"verbatim words\",\"speaker\":\"name\"}],\"continuity\":[{\"commitment\":\"...\",\"status\":"
          u"\"kept|slipped|reopened\"}],\"parkingLot\":[\"...\"],\"nextMeeting\":\"proposed agenda & date\"}"_s;
    static const QString tasks
        = u"Produce the follow-up for this call. Extract action items in the speaker's own wording; never invent an "
          u"owner or due date — use \"[OWNER?]\" / \"[DUE?]\" when unstated (an inferred date may be appended as "
          u"\"[DUE?] (suggest: …)\"). Give each task a Given/When/Then done-check, a dependency when one was stated, "
          u"and the decision or timestamp it traces to. Mark tasks that already exist in tracker background as "
          u"tracked. Log a DACI per decision. When the call assigned nothing, return an empty \"items\" array — never "
          u"invent a task to fill it; the reader is shown \"None\". Finish with a one-paragraph Slack-ready summary. "
          u"Return ONLY minified JSON, no prose, no code fences:\n"
          u"{\"dacis\":[{\"decision\":\"...\",\"driver\":\"name or null\",\"approver\":\"name or null\","
          u"\"contributors\":[\"...\"],\"informed\":[\"...\"]}],\"items\":[{\"task\":\"...\",\"owner\":\"name or "
          u"[OWNER?]\",\"due\":\"stated date or [DUE?]\",\"doneCheck\":\"Given/When/Then\",\"dependency\":\"or "
          u"null\",\"sourceRef\":\"decision or timestamp\",\"tracked\":false}],\"slackSummary\":\"one paragraph\"}"_s;
    return kind == Kind::summary ? summary : tasks;
}

// Spells out no schema itself: repair() supplies the current JSON in the user message and the
// schema through StructuredReply::asking().
const QString &repairInstruction()
{
    static const QString text
        = u"You repair a structured meeting artifact. Fix EXACTLY the violations listed — nothing else. Never invent "
          u"data: an unverifiable quote gets replaced with the real verbatim words from the transcript or removed; an "
          u"ungrounded owner becomes the flag the schema uses. Keep the SAME JSON schema and all other fields "
          u"unchanged. Return ONLY the corrected minified JSON."_s;
    return text;
}

const ReplySchema &replySchema(Kind kind)
{
    using S = ReplySchema;
    // The 3 on tldr matches the instruction's "at most 3 bullets", so the two change together. The
    // other top-level fields are nullable, which leaves room for a call without, say, risks or
    // prior commitments.
    static const ReplySchema summary { u"call_summary"_s,
        S::object({
            { u"tldr"_s, S::list(S::text(), 3) },
            { u"decisions"_s,
                S::nullableList(S::object({ { u"text"_s, S::text() }, { u"quote"_s, S::nullableText() },
                                    { u"speaker"_s, S::nullableText() }, { u"timestamp"_s, S::nullableText() } }),
                    8) },
            { u"actions"_s,
                S::nullableList(S::object({ { u"task"_s, S::text() }, { u"owner"_s, S::nullableText() },
                                    { u"due"_s, S::nullableText() }, { u"tracked"_s, S::boolean(true) } }),
                    10) },
            { u"openQuestions"_s, S::nullableList(S::text(), 8) },
            { u"risks"_s,
                S::nullableList(S::object({ { u"text"_s, S::text() }, { u"quote"_s, S::nullableText() },
                                    { u"speaker"_s, S::nullableText() } }),
                    8) },
            { u"continuity"_s,
                S::nullableList(S::object({ { u"commitment"_s, S::text() },
                                    { u"status"_s, S::oneOf({ u"kept"_s, u"slipped"_s, u"reopened"_s }) } }),
                    8) },
            { u"parkingLot"_s, S::nullableList(S::text(), 8) },
            { u"nextMeeting"_s, S::nullableText() },
        }) };
    // items is a plain list, unlike dacis: the instruction asks for an empty array when the call
    // assigned nothing, not for null.
    static const ReplySchema tasks { u"call_follow_up"_s,
        S::object({
            { u"dacis"_s,
                S::nullableList(
                    S::object({ { u"decision"_s, S::text() }, { u"driver"_s, S::nullableText() },
                        { u"approver"_s, S::nullableText() }, { u"contributors"_s, S::nullableList(S::text(), 8) },
                        { u"informed"_s, S::nullableList(S::text(), 8) } }),
                    6) },
            { u"items"_s,
                S::list(S::object({ { u"task"_s, S::text() }, { u"owner"_s, S::nullableText() },
                            { u"due"_s, S::nullableText() }, { u"doneCheck"_s, S::nullableText() },
                            { u"dependency"_s, S::nullableText() }, { u"sourceRef"_s, S::nullableText() },
                            { u"tracked"_s, S::boolean(true) } }),
                    12) },
            { u"slackSummary"_s, S::nullableText() },
        }) };
    return kind == Kind::summary ? summary : tasks;
}

// The kind must be the one the reply was requested with. It alone picks the parser; nothing in the
// reply is used to tell the two apart.
std::optional<StructuredArtifact> decode(Kind kind, const QString &reply)
{
    if (kind == Kind::summary) {
        if (auto summary = SummaryArtifact::fromModelReply(reply))
            return StructuredArtifact::summary(std::move(*summary));
        return std::nullopt;
    }
    if (auto tasks = TasksArtifact::fromModelReply(reply))
        return StructuredArtifact::tasks(std::move(*tasks));
    return std::nullopt;
}

std::optional<QString> encode(const StructuredArtifact &artifact)
{
    // The artefact must hold one of the two types, since whatever is not a summary is read as
    // tasks.
    const QJsonObject object
        = artifact.summaryArtifact() ? artifact.summaryArtifact()->toJson() : artifact.tasksArtifact()->toJson();
    // An empty object counts as nothing to encode; repair() then stops before sending a request.
    if (object.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(json::serialize(object, true));
}

// The parameters are taken by value because the coroutine suspends at the gateway call. They live
// in its frame, so the caller's own variables may be gone by the time it resumes.
QCoro::Task<StructuredArtifact> draft(TaskContext context, Kind kind, QString transcript, QString additionalContext,
    std::optional<QString> extraGuidance, std::shared_ptr<LLMGateway> gateway, LLMModel model)
{
    // The prompt runs from general to specific: the base rules, the kind's instruction with its
    // JSON sample, then the caller's guidance if there is any.
    QString system = SystemInstructions::base() + u"\n\n"_s + instruction(kind);
    if (extraGuidance && !extraGuidance->isEmpty())
        system += u"\n\n"_s + *extraGuidance;
    QString user = u"Transcript:\n"_s + transcript;
    if (!additionalContext.isEmpty())
        user += u"\n\nAdditional context:\n"_s + text::prefixCharacters(additionalContext, contextCharacters);

    // The schema travels in the context, not in the prompt, so the route that handles the request
    // can look it up with StructuredReply::wanted(). The empty callback discards partial text;
    // decoding needs the complete reply.
    const QString reply = co_await gateway->streamChat(StructuredReply::asking(context, replySchema(kind)), system,
        user, std::move(model), std::optional<int>(maxOutputTokens), [](const QString &) {});
    if (auto artifact = decode(kind, reply))
        co_return std::move(*artifact);
    throw StructuredButtonError::unparseable(reply);
}

QCoro::Task<std::optional<StructuredArtifact>> repair(TaskContext context, Kind kind,
    std::optional<StructuredArtifact> artifact, QList<ArtifactValidator::Violation> violations, QString transcript,
    std::shared_ptr<LLMGateway> gateway, LLMModel model)
{
    // Tested before anything is sent, so a repair with nothing to fix costs no model call.
    if (violations.isEmpty() || !artifact)
        co_return std::nullopt;
    const std::optional<QString> current = encode(*artifact);
    if (!current)
        co_return std::nullopt;

    QStringList lines;
    for (const ArtifactValidator::Violation &violation : violations)
        lines.append(u"- "_s + violation.text());
    // The repair instruction refers to the listed violations, the JSON and the transcript, so all
    // three go into this one message.
    const QString user = u"Violations to fix:\n"_s + lines.join(u'\n') + u"\n\nCurrent JSON:\n"_s + *current
        + u"\n\nTranscript (source of truth):\n"_s + text::suffixCharacters(transcript, repairTranscriptCharacters);

    QString reply;
    try {
        reply = co_await gateway->streamChat(StructuredReply::asking(context, replySchema(kind)), repairInstruction(),
            user, model, std::optional<int>(maxOutputTokens), [](const QString &) {});
    } catch (...) {
        // Cancellation included: the caller falls back to the local downgrade.
        co_return std::nullopt;
    }
    // A reply that does not decode gives nothing, like a failed call. A decoded one is returned
    // without checking that the listed violations are gone; that is left to the caller.
    co_return decode(kind, reply);
}

} // namespace StructuredButtonService

} // namespace velmora
