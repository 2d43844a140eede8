#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The rule-based offers under a finished answer: which connected-app write tools are worth a
// button, at most three and one per server, never a destructive or a mail-sending tool. Pure
// functions over constant word tables; nothing here calls a tool.
namespace AnswerActionPlanner {

// One connector tool the user can run on the answer.
struct Action
{
    QString id;
    QString serverID;
    QString serverName;
    QString toolName;
    QString title;
    QString systemImage;
    QString rationale;
    bool isPerItem = false;
    bool isProposed = false;

    bool operator==(const Action &) const = default;

    // All nine keys are always written and all nine are required.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static Action fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// One tool of a connected server as the planner and the proposer see it.
struct ToolCapability
{
    QString serverID;
    QString serverName;
    QString toolName;
    QString toolDescription;
    // The input schema's property names, in no particular order.
    QStringList argumentKeys;
    // The schema's required names, in schema order.
    QStringList requiredKeys;
    // The input schema's "properties" object (name → property schema), when the caller has it:
    // proposed values are checked against it.
    QJsonObject argumentSchemas;

    bool operator==(const ToolCapability &) const = default;
};

struct Label
{
    QString verb;
    QString noun;
    QString symbol;

    bool operator==(const Label &) const = default;
};

const QStringList &destructiveVerbs();
const QStringList &unfillableNouns();
const QStringList &readVerbs();
const QStringList &writeVerbs();
const QStringList &titleKeys();
const QStringList &bodyKeys();
const QStringList &customerMarkers();
const QStringList &followUpPhrases();

// Best first, at most three.
QList<Action> plan(const QString &answer, const QList<ToolCapability> &capabilities);

bool isOfferableWriteTool(const QString &name, const QString &description);
// An offerable write tool that, on a mail server or for a mail tool, only makes drafts.
bool isOfferableCapability(const ToolCapability &capability);
// Whether the send/draft rule holds the tool to drafts: the server or the tool is about mail.
bool isMailCapability(const QString &serverID, const QString &serverName, const QString &toolName);

Label label(const QString &toolName);
// A destination the tool name carries before its verb ("Team Wiki" for team_wiki_create_page),
// unless it merely repeats the server's name.
std::optional<QString> destination(const QString &toolName, const QString &serverName);
bool proposesFollowUpMeeting(const QString &answer);
// 0 means not relevant.
int relevance(const ToolCapability &capability, const QString &answer);
QString rationale(const ToolCapability &capability, const QString &answer);

// createIssue → create_issue; "-", "." and " " become "_".
QString normalize(const QString &toolName);
// The pieces of the normalised name between underscores.
QStringList words(const QString &toolName);

// An argument that says where a write goes or who receives it (recipients, channels,
// repositories, parents): the confirm sheet flags such a field for the user's attention.
bool isDestinationArgument(const QString &argumentName);

} // namespace AnswerActionPlanner

} // namespace velmora
