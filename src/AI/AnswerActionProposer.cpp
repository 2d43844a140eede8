/*
 * Asks a model which actions in the connected apps follow from an answer, and turns its reply into
 * proposals that fit the tools on offer. propose filters the tools, builds the two prompt texts,
 * sends one request and hands the reply to verify. The same filtered list feeds the prompt and the
 * check, so a proposal can only name a tool the model was shown. A reply that cannot be decoded
 * yields nothing at all, while a decoded action that fails a check drops out alone. No state is
 * kept between calls.
 */
#include "AnswerActionProposer.h"

#include "Models/Coding/JsonCoding.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::AnswerActionProposer {

namespace {

using AnswerActionPlanner::ToolCapability;

// The first two limits bound the prompt: the answer and each tool description are cut to them. The
// third cuts the finished button title, whatever length the model sent.
constexpr qsizetype answerCharacters = 4000;
constexpr qsizetype descriptionCharacters = 140;
constexpr qsizetype titleCharacters = 48;

// One action object of the reply. Decoding is all or nothing: a bad element fails the reply.
struct Wire
{
    QString server;
    QString tool;
    QString title;
    std::optional<QString> why;
    // Absent and empty arguments stay distinct here, but acceptedCapability refuses both.
    std::optional<QMap<QString, QString>> arguments;

    static Wire fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        Wire wire { reader.string(u"server"_s), reader.string(u"tool"_s), reader.string(u"title"_s),
            reader.optionalString(u"why"_s), std::nullopt };
        if (reader.has(u"arguments"_s)) {
            const QJsonValue raw = reader.object().value(u"arguments"_s);
            if (!raw.isObject())
                throw reader.mismatch(u"arguments"_s, u"an object"_s);
            QMap<QString, QString> arguments;
            const QJsonObject object = raw.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                // Values are not converted: {"count": 5} throws where {"count": "5"} passes, and
                // the throw ends the decoding of the whole reply.
                if (!it.value().isString())
                    throw reader.mismatch(u"arguments"_s, u"string values"_s);
                arguments.insert(it.key(), it.value().toString());
            }
            wire.arguments = std::move(arguments);
        }
        return wire;
    }
};

struct Envelope
{
    // Optional, so that a reply object without this member decodes and simply proposes nothing.
    std::optional<std::vector<Wire>> actions;

    static Envelope fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        const json::Reader reader(value, options, path);
        return { reader.optionalArray(u"actions"_s, &Wire::fromJson) };
    }
};

QList<ToolCapability> offerable(const QList<ToolCapability> &capabilities)
{
    QList<ToolCapability> kept;
    std::copy_if(
        capabilities.begin(), capabilities.end(), std::back_inserter(kept), AnswerActionPlanner::isOfferableCapability);
    return kept;
}

// Orders by Unicode scalar value, independent of locale, so the same keys give the same text on
// every machine. The list is taken by value and the caller's stays as it was.
QStringList sortedByScalars(QStringList list)
{
    std::sort(
        list.begin(), list.end(), [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; });
    return list;
}

// The capability the proposal names, when it may take exactly these arguments.
const ToolCapability *acceptedCapability(const Wire &wire, const QList<ToolCapability> &capabilities)
{
    // Server and tool must both match, as two servers may offer a tool of the same name.
    const auto found = std::find_if(capabilities.begin(), capabilities.end(),
        [&](const ToolCapability &c) { return c.serverID == wire.server && c.toolName == wire.tool; });
    // Tested again although propose has filtered already, because verify can be called directly
    // with an unfiltered list.
    if (found == capabilities.end() || !AnswerActionPlanner::isOfferableCapability(*found))
        return nullptr;
    const QMap<QString, QString> arguments = wire.arguments.value_or(QMap<QString, QString>());
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // One unknown argument name refuses the whole proposal; it is not dropped so that the rest
        // can go through.
        if (!found->argumentKeys.contains(it.key()))
            return nullptr;
        // A key without a schema of its own is accepted with any string.
        if (found->argumentSchemas.contains(it.key())
            && !fitsSchema(it.value(), found->argumentSchemas.value(it.key())))
            return nullptr;
    }
    for (const QString &required : found->requiredKeys) {
        // value() gives an empty string for a missing key, so a required argument that is absent
        // and one that is empty are refused alike.
        if (arguments.value(required).isEmpty())
            return nullptr;
    }
    // Refuses a call without arguments even when the tool requires none. verify relies on this
    // when it dereferences the optional arguments.
    if (arguments.isEmpty())
        return nullptr;
    // Points into the caller's list and is valid only as long as that list is alive and unchanged.
    return &*found;
}

} // namespace

// Tells whether a string may stand for a property, looking at type, const and enum only. Type
// "integer" refuses "5", while ["string","null"] accepts it. A schema that is not an object, or
// that has none of the three, sets no limit.
bool fitsSchema(const QString &value, const QJsonValue &propertySchema)
{
    if (!propertySchema.isObject())
        return true;
    const QJsonObject schema = propertySchema.toObject();
    const QJsonValue type = schema.value(u"type"_s);
    if (type.isString() && type.toString() != u"string"_s)
        return false;
    if (type.isArray() && !type.toArray().contains(QJsonValue(u"string"_s)))
        return false;
    if (schema.contains(u"const"_s) && schema.value(u"const"_s) != QJsonValue(value))
        return false;
    // Reached only once type and const have passed. The comparison is exact: with choices "low"
    // and "high", "Low" is refused.
    if (const QJsonValue choices = schema.value(u"enum"_s); choices.isArray())
        return choices.toArray().contains(QJsonValue(value));
    return true;
}

// Writes two lines for each tool: the server and tool names the reply must repeat exactly, then
// the argument names. Argument names are sorted; required ones keep the order they came in, and
// that part is left out when there are none.
QString inventory(const QList<ToolCapability> &capabilities)
{
    QStringList entries;
    for (const ToolCapability &capability : capabilities) {
        QString entry = u"- server \""_s + capability.serverID + u"\" ("_s + capability.serverName + u") tool \""_s
            + capability.toolName + u'"';
        if (!capability.toolDescription.isEmpty())
            entry += u" — "_s + text::prefixCharacters(capability.toolDescription, descriptionCharacters);
        entry += u"\n  arguments: "_s + sortedByScalars(capability.argumentKeys).join(u", "_s) + u'.';
        if (!capability.requiredKeys.isEmpty())
            entry += u" required: "_s + capability.requiredKeys.join(u", "_s) + u'.';
        entries.append(entry);
    }
    return entries.join(u'\n');
}

QString instruction()
{
    // The limit in the text comes from the constant that verify applies, so the prompt and the
    // check cannot drift apart.
    return u"You propose concrete next actions a meeting co-pilot can take in the user's connected apps, based on an "
           u"answer it just produced.\n\n"
           u"You are given the EXACT tools available. Use only those — a tool or argument name that is not in the list "
           u"will be discarded, so inventing one wastes the proposal. Fill arguments from the answer's actual content: "
           u"real names, real titles, the wording that was used. A proposal whose arguments are generic (\"Meeting "
           u"notes\", \"Follow up\") is worse than no proposal.\n\n"
           u"Propose only what clearly follows from the answer. Two good actions beat five speculative ones, and zero "
           u"is a perfectly good response when the answer calls for nothing. Never propose anything that deletes, "
           u"closes or archives.\n\n"
           u"Return STRICT minified JSON, no prose, no code fences:\n"
           u"{\"actions\":[{\"server\":\"<server id>\",\"tool\":\"<exact tool name>\",\"title\":\"<button text, <=48 "
           u"chars>\",\"why\":\"<one line>\",\"arguments\":{\"<schema key>\":\"<value>\"}}]}\n"
           u"Nothing worth doing: {\"actions\":[]}\n"
           u"At most "_s
        + QString::number(maximumProposals) + u" actions."_s;
}

QString userText(const QString &answer, const QString &goal, const QList<ToolCapability> &capabilities)
{
    // Only the answer is shortened; the goal goes in whole, and its section is left out when it is
    // empty.
    QStringList parts { u"The answer:\n"_s + text::prefixCharacters(answer, answerCharacters) };
    if (!goal.isEmpty())
        parts.append(u"The user's goal for this call:\n"_s + goal);
    parts.append(u"Available tools:\n"_s + inventory(capabilities));
    return parts.join(u"\n\n"_s);
}

// Turns a reply into proposals in reply order. No object in the reply, a decoding error or no
// actions member each give an empty list.
QList<Proposal> verify(const QString &reply, const QList<ToolCapability> &capabilities)
{
    const std::optional<QByteArray> text = artifact_reply::objectText(reply);
    if (!text)
        return {};
    Envelope envelope;
    try {
        envelope = Envelope::fromJson(json::parse(*text), {}, {});
    } catch (const DecodingError &) {
        return {};
    }
    if (!envelope.actions)
        return {};

    QList<Proposal> proposals;
    QSet<QString> produced;
    // The limit counts the actions looked at, not those accepted. If two of the first ones are
    // refused, later ones do not move up to take their place.
    const size_t considered = std::min(envelope.actions->size(), size_t(maximumProposals));
    for (size_t i = 0; i < considered; ++i) {
        const Wire &wire = envelope.actions->at(i);
        const ToolCapability *capability = acceptedCapability(wire, capabilities);
        if (!capability)
            continue;
        const QString title = text::trimmed(wire.title);
        if (title.isEmpty())
            continue;
        // Built from the full title, so two titles that differ only after the 48th character stay
        // apart. Arguments are not part of it: of two actions with the same tool and title, the
        // first wins even if their arguments differ.
        const QString id = u"proposed:"_s + capability->serverID + u':' + capability->toolName + u':' + title;
        if (produced.contains(id))
            continue;
        produced.insert(id);

        Proposal proposal;
        proposal.action.id = id;
        proposal.action.serverID = capability->serverID;
        proposal.action.serverName = capability->serverName;
        proposal.action.toolName = capability->toolName;
        proposal.action.title = text::prefixCharacters(title, titleCharacters);
        proposal.action.systemImage = AnswerActionPlanner::label(capability->toolName).symbol;
        // The stock sentence replaces only a missing reason; a blank one becomes an empty
        // rationale.
        proposal.action.rationale = wire.why ? text::trimmed(*wire.why) : u"Proposed from this answer."_s;
        proposal.action.isPerItem = false;
        proposal.action.isProposed = true;
        // The optional is known to hold a value here, because acceptedCapability refuses a
        // proposal without arguments.
        proposal.arguments = *wire.arguments;
        for (auto it = proposal.arguments.keyBegin(); it != proposal.arguments.keyEnd(); ++it) {
            if (AnswerActionPlanner::isDestinationArgument(*it))
                proposal.destinationKeys.append(*it);
        }
        // QMap walks its keys by UTF-16 code unit, which differs from scalar order for characters
        // beyond the basic plane, so the keys are sorted again.
        proposal.destinationKeys = sortedByScalars(proposal.destinationKeys);
        proposals.append(std::move(proposal));
    }
    return proposals;
}

QCoro::Task<QList<Proposal>> propose(TaskContext context, QString answer, QString goal,
    QList<ToolCapability> capabilities, LLMModel model, std::shared_ptr<LLMGateway> gateway)
{
    const QList<ToolCapability> kept = offerable(capabilities);
    // With no tool to offer or no gateway, no request is sent.
    if (kept.isEmpty() || !gateway)
        co_return QList<Proposal> {};
    const QString system = instruction();
    const QString user = userText(answer, goal, kept);
    QString reply;
    try {
        // The empty delta handler means nothing is streamed: the reply is JSON and of use only
        // once it is complete.
        reply = co_await gateway->streamChat(context, system, user, ImageList {}, model, DeltaHandler {});
    } catch (...) {
        // A failed or cancelled request offers nothing; the caller decides whether it still cares.
        co_return QList<Proposal> {};
    }
    co_return verify(reply, kept);
}

} // namespace velmora::AnswerActionProposer
