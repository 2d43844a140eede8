// The replies the fast and answer models write for the app to read: the summary and tasks
// artefacts (with their validation against the call), action proposals, clarifying questions and
// follow-up chips. No reply crashes a reader, and what a reader lets through keeps the limits the
// app relies on.
#include "FuzzSupport.h"

#include "AI/AnswerActionProposer.h"
#include "AI/StructuredButtonService.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/AI/ArtifactValidator.h"
#include "Models/AI/FollowUpService.h"
#include "Models/ClarifyingQuestion.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace SBS = StructuredButtonService;
using AnswerActionPlanner::ToolCapability;

// An artefact the draft or the repair let through is encoded for the repair as it was read, and
// validation then downgrading leaves nothing unverified but an empty list or TL;DR.
void artifact(SBS::Kind kind, const QString &reply, const QString &transcript)
{
    // An empty result is a refused reply, which ends the check; the limits below bind only what a
    // reader lets through.
    const std::optional<StructuredArtifact> decoded = SBS::decode(kind, reply);
    if (!decoded)
        return;
    const std::optional<QString> encoded = SBS::encode(*decoded);
    fuzz::require(encoded.has_value(), "a read artefact cannot be sent for repair");
    // Both sides are optionals, so an encoding that no longer decodes fails here too: an empty
    // optional never equals the filled one. A reply that is merely spelled differently from its
    // encoding passes, since only the decoded artefacts are compared.
    fuzz::require(SBS::decode(kind, *encoded) == decoded, "an artefact changes through its repair encoding");
    QList<ArtifactValidator::Violation> left;
    // The artefact's own type chooses the branch, not the kind that was asked for. The check on
    // kind inside each branch is therefore what catches a reader answering with the other
    // artefact.
    if (const TasksArtifact *tasks = decoded->tasksArtifact()) {
        fuzz::require(kind == SBS::Kind::tasks, "a tasks artefact read for the summary");
        (void)ArtifactValidator::validate(*tasks, transcript);
        // Downgrading and both validations must use the same transcript, or text verified against
        // one could count as unverified against the other. The transcript is empty when the input
        // holds no NUL byte, and the rule has to hold then as well.
        left = ArtifactValidator::validate(ArtifactValidator::downgrade(*tasks, transcript), transcript);
        for (const ArtifactValidator::Violation &violation : left)
            fuzz::require(violation.field == u"items"_s, "a downgraded tasks artefact still shows unverified text");
    } else {
        fuzz::require(kind == SBS::Kind::summary, "a summary read for the tasks");
        // Whatever is not a tasks artefact is taken for a summary and dereferenced without a test,
        // so a third artefact type needs a branch of its own before this one.
        const SummaryArtifact &summary = *decoded->summaryArtifact();
        (void)ArtifactValidator::validate(summary, transcript);
        left = ArtifactValidator::validate(ArtifactValidator::downgrade(summary, transcript), transcript);
        for (const ArtifactValidator::Violation &violation : left)
            fuzz::require(violation.field == u"tldr"_s, "a downgraded summary still shows unverified text");
    }
}

// Text that does not parse gives an empty object rather than an error, so a slip in one of the
// literals below would silently leave its tool without argument schemas.
QJsonObject schemaOf(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Built once, on the first call, and returned by reference. The search in proposals() relies on
// this: its begin(), end() and found iterator come from separate calls and must belong to one
// list.
const QList<ToolCapability> &tools()
{
    // The entries differ on purpose in what a check can meet. Linear and GitHub both have
    // create_issue but take different arguments, only Linear names required keys, and only these
    // two carry schemas, with an enum, a const and an array among them.
    static const QList<ToolCapability> shown {
        { u"linear"_s, u"Linear"_s, u"create_issue"_s, u"Creates an issue"_s,
            { u"title"_s, u"description"_s, u"teamId"_s, u"priority"_s }, { u"title"_s, u"teamId"_s },
            schemaOf(R"({"title":{"type":"string"},"description":{"type":"string"},"teamId":{"type":"string"},
                "priority":{"type":"string","enum":["low","high"]}})") },
        { u"gmail"_s, u"Gmail"_s, u"send_email"_s, QString(), { u"to"_s, u"body"_s }, {}, {} },
        { u"gmail"_s, u"Gmail"_s, u"create_draft"_s, QString(), { u"to"_s, u"subject"_s, u"body"_s }, {}, {} },
        { u"github"_s, u"GitHub"_s, u"create_issue"_s, QString(), { u"repo"_s, u"title"_s, u"labels"_s }, {},
            schemaOf(R"({"repo":{"type":"string"},"title":{"const":"Fixed"},"labels":{"type":"array"}})") },
        { u"jira"_s, u"Jira"_s, u"delete_issue"_s, QString(), { u"id"_s }, {}, {} },
    };
    return shown;
}

// The reader and the checks get the same tool list, so each kept proposal can be traced back to
// the entry it was verified against. A reply that yields no proposals passes.
void proposals(const QString &reply)
{
    const QList<AnswerActionProposer::Proposal> kept = AnswerActionProposer::verify(reply, tools());
    fuzz::require(kept.size() <= AnswerActionProposer::maximumProposals, "too many proposals");
    QSet<QString> ids;
    for (const AnswerActionProposer::Proposal &proposal : kept) {
        fuzz::require(!ids.contains(proposal.action.id), "a proposal twice");
        ids.insert(proposal.action.id);
        fuzz::require(proposal.action.isProposed && !proposal.action.isPerItem, "a proposal not marked as one");
        fuzz::require(!text::isBlank(proposal.action.title), "a proposal without a title");
        // Server and tool name are compared together because create_issue occurs twice. By name
        // alone a GitHub proposal would find the Linear entry, and its "repo" argument would then
        // look like one the tool does not take.
        const auto tool = std::find_if(tools().begin(), tools().end(), [&](const ToolCapability &c) {
            return c.serverID == proposal.action.serverID && c.toolName == proposal.action.toolName;
        });
        // This has to come before the tool is used, because end() refers to no entry and must not
        // be dereferenced.
        fuzz::require(tool != tools().end(), "a proposal for a tool that was not shown");
        fuzz::require(AnswerActionPlanner::isOfferableCapability(*tool), "a proposal for a tool never offered");
        fuzz::require(!proposal.arguments.isEmpty(), "a proposal without arguments");
        for (auto it = proposal.arguments.begin(); it != proposal.arguments.end(); ++it) {
            fuzz::require(tool->argumentKeys.contains(it.key()), "an argument the tool does not take");
            fuzz::require(AnswerActionProposer::fitsSchema(it.value(), tool->argumentSchemas.value(it.key())),
                "an argument value the tool's schema refuses");
            // Comparing the two answers checks both directions: a destination left out of
            // destinationKeys fails, and so does an ordinary argument listed there.
            fuzz::require(
                AnswerActionPlanner::isDestinationArgument(it.key()) == proposal.destinationKeys.contains(it.key()),
                "a destination argument not marked for review");
        }
        // A missing key yields an empty value, so an absent argument and an empty one fail alike.
        // For Linear's create_issue both title and teamId must be filled, while the other tools
        // list no required keys and pass.
        for (const QString &required : tool->requiredKeys)
            fuzz::require(!proposal.arguments.value(required).isEmpty(), "a required argument missing");
    }
}

// An empty list is a valid result; the limits on header and options apply to each question that
// was kept.
void clarifyingQuestions(const QString &reply)
{
    const QList<ClarifyingQuestion> questions = ClarifyingQuestion::decode(reply);
    fuzz::require(questions.size() <= 2, "more than two clarifying questions");
    for (const ClarifyingQuestion &question : questions) {
        fuzz::require(!text::isBlank(question.question), "a blank clarifying question");
        // The length is taken with text::characterCount, not size(), which counts UTF-16 units and
        // gives 2 for a single emoji outside the basic plane.
        fuzz::require(!question.header.isEmpty() && text::characterCount(question.header) <= 14, "a header too long");
        fuzz::require(question.options.size() >= 2 && question.options.size() <= 4, "not two to four options");
        for (const ClarifyingQuestion::Option &option : question.options) {
            fuzz::require(!text::isBlank(option.label), "a blank option");
            // A missing detail is an empty optional. One that is present must hold visible text,
            // so code showing it need only test whether it is there.
            fuzz::require(!option.detail || !text::isBlank(*option.detail), "an empty option detail");
        }
        // The pending clarification keeps its questions in this form.
        const ClarifyingQuestion again = ClarifyingQuestion::fromJson(question.toJson());
        // Equality covers the whole question, so a field added to the type has to be handled by
        // toJson, fromJson and the comparison together.
        fuzz::require(again == question, "a clarifying question changes through its JSON form");
    }
}

void followUps(const QString &reply)
{
    const QList<QuickPrompt> chips = FollowUpService::parse(reply);
    fuzz::require(chips.size() <= FollowUpService::followUpCount, "too many follow-up chips");
    for (const QuickPrompt &chip : chips) {
        fuzz::require(!text::isBlank(chip.title) && !text::isBlank(chip.prompt), "a chip without title or prompt");
        fuzz::require(text::characterCount(chip.title) <= 40, "a chip title too long");
        fuzz::require(!chip.icon.isEmpty() && text::characterCount(chip.icon) <= 2, "a chip icon too long");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // Without a first byte there is nothing to pick a reader with, and size - 1 would wrap round
    // to the largest size_t.
    if (size == 0)
        return 0;
    // The first byte picks the reader; the reply runs to the first NUL byte and, for the artefacts,
    // the call's transcript follows it.
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);
    // indexOf gives -1 when there is no NUL byte, and then the whole rest is the reply. For the
    // bytes 1, 'a', 'b', 0, 'c' the rest has its NUL at 2, so the summary reader gets the reply
    // "ab" and the transcript "c".
    const qsizetype end = rest.indexOf('\0');
    const QString reply = QString::fromUtf8(end < 0 ? rest : rest.left(end));
    // Only the first NUL byte separates; later ones stay in the transcript. fromUtf8 puts
    // replacement characters for invalid bytes, so malformed input still reaches the readers as a
    // string.
    const QString transcript = end < 0 ? QString() : QString::fromUtf8(rest.mid(end + 1));
    // A first byte of 7 leaves 2 and reaches proposals(). Changing the divisor or the order of the
    // cases changes which reader a saved input exercises.
    switch (data[0] % 5) {
    case 0:
        artifact(SBS::Kind::tasks, reply, transcript);
        break;
    case 1:
        artifact(SBS::Kind::summary, reply, transcript);
        break;
    case 2:
        proposals(reply);
        break;
    case 3:
        clarifyingQuestions(reply);
        break;
    default:
        followUps(reply);
        break;
    }
    return 0;
}
