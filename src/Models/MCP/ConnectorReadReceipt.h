#pragma once

#include "MCPLeases.h"

#include <QDateTime>
#include <QString>

namespace velmora {

// Proof that a read through a connector returned a result under a connection that was still
// current: the lease it ran on, the tool that was read and when.
struct ConnectorReadReceipt
{
    MCPConnectionLease connection;
    QString toolName;
    QDateTime retrievedAt;

    bool operator==(const ConnectorReadReceipt &) const = default;
};

} // namespace velmora
