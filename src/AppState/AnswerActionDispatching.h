#pragma once

#include "MCP/MCPConnectionManager.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/TasksArtifact.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace velmora {

// One connector write of a confirmed answer action: the staged fields, or one work item to file.
struct AnswerActionDispatchRequest
{
    using Fields = QHash<QString, QString>;
    using Payload = std::variant<Fields, TasksArtifact::Item>;

    AnswerActionPlanner::Action action;
    Payload payload;
};

// Performs the writes of answer actions in place of the connector manager; the store is given
// one at construction or writes through the manager.
class AnswerActionDispatching
{
public:
    virtual ~AnswerActionDispatching() = default;
    // The write's result text; throws when it fails.
    virtual QCoro::Task<QString> dispatch(TaskContext context, AnswerActionDispatchRequest request) = 0;
};

// The connection a commit writes under, resolved once at its start: the reviewed connection's
// lease, or the grounding scope it was staged under.
struct AnswerActionLiveConnection
{
    QPointer<MCPConnectionManager> manager;
    MCPServerDescriptor server;
    std::optional<quint64> scope;
    std::optional<MCPConnectionLease> lease;
};

} // namespace velmora
