#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/TaskContext.h"

#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class LLMGateway;
class PromptResearchSession;
class UserDefaults;
struct AppStateAssistantState;

namespace appstate {

class AccountScope;
class LiveAnswer;
class Research;

// What the account's model access reaches of the rest of the store.
struct ModelAccessContext
{
    // The account a lease and the research reads are checked against.
    const AccountScope &accountScope;
    UserDefaults &defaults;
    // In place of the account's own token fetch; empty for the session's token as it is. The
    // store's hook itself, read when a token is asked for.
    const std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool forceRefresh)> &accessTokenOverride;
    // The store's gateway, and whether it is the default chain (false when one was injected).
    const std::shared_ptr<LLMGateway> &storeGateway;
    const bool &usesDefaultGateway;
    // What a researched answer's reads hold under: the call, the connector manager and switches,
    // the live answer whose trace they report to and the research session it holds.
    const QUuid &callID;
    const AppStateAssistantState &assistant;
    LiveAnswer &liveAnswer;
    Research &research;
};

// The account's model access: the access token, the lease of one model request under the signed-in
// account, and the gateway for that lease (wrapped in the research gateway when the request has a
// research session). Every area that calls the account's model reaches these through the store's
// AccountModelAccess. Runs no tasks of its own: the research gateway's callbacks hold it weakly.
class ModelAccess final : public StoreArea
{
public:
    explicit ModelAccess(ModelAccessContext context);
    ~ModelAccess();

    // The account's access token: the override's when one is installed, else the session's as it
    // is now (refreshing it belongs to the account subsystem); none without a session token.
    QCoro::Task<std::optional<QString>> accessToken(TaskContext context, bool forceRefresh);
    // The account session as it is now, for one model request: none when the required context is
    // stale before or after the token wait, when the account changed during it, or when a managed
    // token was needed (by default: the default gateway over the backend) and none came.
    QCoro::Task<std::optional<AccountBoundModelLease>> captureLease(TaskContext context,
        std::optional<AccountOperationContext> requiredContext, std::optional<bool> requiresManagedToken);
    // The gateway of one request under the lease: the backend chain with the lease's token, or the
    // store's own gateway when it was injected or models are called directly.
    // With a research session the chain carries no in-answer reads and is wrapped in the research
    // gateway, whose progress reaches the live answer's trace while the answer is current.
    std::shared_ptr<LLMGateway> gateway(const AccountBoundModelLease &lease, const AccountOperationContext &context,
        const std::shared_ptr<PromptResearchSession> &session = {});

private:
    ModelAccessContext m_context;
    // The research gateway's callbacks may outlive the store: they reach the area through this.
    std::shared_ptr<ModelAccess *const> m_alive;
};

} // namespace appstate

} // namespace velmora
