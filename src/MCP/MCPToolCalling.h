#pragma once

#include "Platform/Async/TaskContext.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

// The transport under the connection manager's tool calls: whether a server has a live client
// and one call of a named tool. The manager makes every lease and scope check before it calls.
class MCPToolCalling
{
public:
    virtual ~MCPToolCalling() = default;

    virtual bool hasLiveClient(const QString &serverID) const = 0;
    // The text of the tool's result; throws (MCPConnectionError::toolFailed for a result the tool
    // marks as an error) when the call fails.
    virtual QCoro::Task<QString> callTool(
        TaskContext context, QString serverID, QString toolName, QJsonObject arguments)
        = 0;
};

} // namespace velmora
