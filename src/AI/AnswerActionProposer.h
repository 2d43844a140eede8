#pragma once

#include "AI/LLMGateway.h"
#include "Models/AI/AnswerActionPlanner.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// A fast model's concrete proposals for the connected apps, each a tool call with its arguments
// already filled from the answer, verified against the tools before any reaches the user (who
// still confirms each one).
namespace velmora::AnswerActionProposer {

inline constexpr int maximumProposals = 3;

struct Proposal
{
    // isProposed true, isPerItem false.
    AnswerActionPlanner::Action action;
    // Argument name → value as the model wrote it.
    QMap<QString, QString> arguments;
    // The argument names that say where the write goes or who receives it, sorted: the confirm
    // sheet flags them, since the model chose them.
    QStringList destinationKeys;

    bool operator==(const Proposal &) const = default;
};

// At most three proposals; empty on any failure, cancellation included. Makes no request when no
// capability is an offerable write tool.
QCoro::Task<QList<Proposal>> propose(TaskContext context, QString answer, QString goal,
    QList<AnswerActionPlanner::ToolCapability> capabilities, LLMModel model, std::shared_ptr<LLMGateway> gateway);

// The proposals of a reply that hold up against the tools shown to the model.
QList<Proposal> verify(const QString &reply, const QList<AnswerActionPlanner::ToolCapability> &capabilities);

// The tool list shown to the model.
QString inventory(const QList<AnswerActionPlanner::ToolCapability> &capabilities);

// The system text, with the proposal limit in its last line.
QString instruction();
QString userText(
    const QString &answer, const QString &goal, const QList<AnswerActionPlanner::ToolCapability> &capabilities);

// Whether a proposed value fits the property's schema. Values reach the tool as JSON strings, so
// a property typed other than string cannot take one; "enum" and "const" are held to.
bool fitsSchema(const QString &value, const QJsonValue &propertySchema);

} // namespace velmora::AnswerActionProposer
