#include "MCP/MCPConnectionManager.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

MCPConnectionError::MCPConnectionError(Code code)
    : Error(u"connector account changed"_s), m_code(code)
{
}

QString MCPConnectionError::userMessage() const
{
    switch (m_code) {
    case Code::accountChanged:
        return u"The connected account changed. Try again."_s;
    }
    return {};
}

namespace {
std::atomic<quint64> nextManagerIdentity{1};
}

MCPConnectionManager::MCPConnectionManager(QObject *parent)
    : QObject(parent), m_objectIdentity(nextManagerIdentity.fetch_add(1))
{
}

MCPConnectionManager::~MCPConnectionManager() = default;

MCPAccountLease MCPConnectionManager::captureAccountLease() const
{
    if (!accountContextActivated || !tokenAccountScope.storageNamespace() || !tokenGeneration)
        throw MCPConnectionError(MCPConnectionError::Code::accountChanged);
    return MCPAccountLease{tokenAccountScope, accountContextRevision};
}

std::optional<AgenticReadExecutor> MCPConnectionManager::makeAgenticReadExecutor()
{
    // No connected servers until the connector subsystem registers them.
    return std::nullopt;
}

bool MCPConnectionManager::isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const
{
    if (!accountContextActivated)
        return false;
    return lease.account == MCPAccountLease{tokenAccountScope, accountContextRevision};
}

} // namespace velmora
