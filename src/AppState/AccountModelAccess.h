#pragma once

#include "AppStateRecords.h"
#include "Platform/Async/TaskContext.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class LLMGateway;

namespace appstate {

// How an area's model request reaches the account: the account context taken at the start, the
// lease of the model call under it, the gateway for that lease, and the checks run after every
// suspension. The store's own account members stand behind each.
struct AccountModelAccess
{
    // The account work starts under (with the connector account when `includeMCP`); none when
    // it must not start.
    std::function<std::optional<AccountOperationContext>(bool includeMCP)> captureAccount;
    std::function<bool(const AccountOperationContext &, bool requireGroundingScope)> accountIsCurrent;
    std::function<QCoro::Task<std::optional<AccountBoundModelLease>>(TaskContext, AccountOperationContext)>
        captureLease;
    std::function<bool(const AccountBoundModelLease &)> leaseIsCurrent;
    std::function<std::shared_ptr<LLMGateway>(const AccountBoundModelLease &, const AccountOperationContext &)> gateway;
};

} // namespace appstate

} // namespace velmora
