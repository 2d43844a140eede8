#pragma once

#include "ConnectorReadContext.h"
#include "MCPLeases.h"

#include <QString>

namespace velmora {

// What one call chose to read from one connector, with the connection the choice was made on:
// it holds only while both are still current.
struct OpportunityReadSelection
{
    QString callID;
    MCPConnectionLease connection;
    ConnectorReadContext context;

    bool operator==(const OpportunityReadSelection &) const = default;
};

} // namespace velmora
