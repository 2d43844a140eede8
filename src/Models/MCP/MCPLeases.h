#pragma once

#include "MCPTokenAccountScope.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace velmora {

// The connector account a job started under: the token account scope and its context revision.
struct MCPAccountLease
{
    MCPTokenAccountScope accountScope;
    quint64 accountRevision = 0;

    bool operator==(const MCPAccountLease &) const = default;
};

// One connector connection a job started under.
struct MCPConnectionLease
{
    MCPAccountLease account;
    QString serverID;
    quint64 providerRevision = 0;

    bool operator==(const MCPConnectionLease &) const = default;
};

// A user's connect or disconnect of one server: the connector account it was asked under and the
// server's provider connection revision then (0 when it had none).
struct MCPLifecycleActionLease
{
    MCPAccountLease account;
    QString serverID;
    quint64 providerRevision = 0;

    bool operator==(const MCPLifecycleActionLease &) const = default;
};

// One pending connector read.
struct MCPReadRequestLease
{
    MCPAccountLease account;
    QString serverID;
    quint64 providerRevision = 0;
    std::optional<MCPConnectionLease> connection;

    bool operator==(const MCPReadRequestLease &) const = default;
};

} // namespace velmora
