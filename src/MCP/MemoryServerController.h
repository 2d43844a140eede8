#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QProperty>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class DecisionMemoryServer;
class SessionStore;

// Why the memory server could not be turned on.
class MemoryServerControllerError final : public Error
{
public:
    enum class Code {
        noFreePort,
        noAccount,
        accountChanged,
    };
    explicit MemoryServerControllerError(Code code);
    Code code() const { return m_code; }
    QString userMessage() const override;

private:
    Code m_code;
};

// The instances a controller owns: the serving one and the one being started.
class MemoryServerLifecycleHandle final
{
public:
    MemoryServerLifecycleHandle() = default;
    Q_DISABLE_COPY_MOVE(MemoryServerLifecycleHandle)

    // Moves the pending instance to the active slot (stopping a different active one); false,
    // and nothing changed, when `server` is not the pending instance.
    bool promote(const std::shared_ptr<DecisionMemoryServer> &server);
    // Empties both slots, then stops what they held.
    void stopAll();
    // Puts `server` in the pending slot; a different pending instance is stopped.
    void setPending(std::shared_ptr<DecisionMemoryServer> server);
    // Takes `server` out of the pending slot when it is still there.
    void dropPending(const std::shared_ptr<DecisionMemoryServer> &server);
    // Empties the active slot when it holds the instance of `token`; true then.
    bool dropActive(const QString &token);
    std::shared_ptr<DecisionMemoryServer> active() const;
    std::shared_ptr<DecisionMemoryServer> pending() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<DecisionMemoryServer> m_active;
    std::shared_ptr<DecisionMemoryServer> m_pending;
};

// What tests hook into a controller; nothing in the app sets them.
struct MemoryServerControllerHooks
{
    // Handed to every server: run after each request is dispatched.
    std::function<void()> afterMemoryDispatchForTesting {};
    // Awaited before each listener start.
    std::function<QCoro::Task<void>(TaskContext)> beforeListenerStartForTesting {};
    // How long a connection may take to send its request.
    std::chrono::milliseconds requestDeadline { 10000 };
};

// Turns the local decision-memory server on and off for the signed-in account, on the main
// thread. Every enable makes a new instance (new port, new token); the newest enable or disable
// always wins, and the server stops as soon as its account is no longer the current one.
class MemoryServerController final
{
public:
    using OwnerProvider = std::function<std::optional<QString>()>;
    using PortProvider = std::function<quint16()>;
    using ControllerError = MemoryServerControllerError;

    using Hooks = MemoryServerControllerHooks;

    // `currentOwnerProvider` names the account signed in now; the port provider defaults to
    // randomPort().
    MemoryServerController(std::shared_ptr<SessionStore> store, OwnerProvider currentOwnerProvider = {},
        PortProvider portProvider = {}, Hooks hooks = {});
    ~MemoryServerController();
    Q_DISABLE_COPY_MOVE(MemoryServerController)

    bool isRunning() const { return m_running.value(); }
    bool isStarting() const { return m_starting.value(); }
    QBindable<bool> bindableRunning() const { return &m_running; }
    QBindable<bool> bindableStarting() const { return &m_starting; }
    MemoryServerLifecycleHandle &lifecycle() { return *m_lifecycle; }
    const OwnerProvider &currentOwnerProvider() const { return m_currentOwnerProvider; }
    std::optional<quint16> currentPort() const { return m_currentPort; }

    // Serves the owner (an "account:" id, trimmed), trying at most 8 ports within
    // `timeoutSeconds` (0.05 to 10). Throws MemoryServerControllerError (noAccount, accountChanged,
    // noFreePort) or CancellationError when the caller is cancelled or a newer enable or a
    // disable took over. Returns at once when it already serves the owner.
    QCoro::Task<void> enable(TaskContext context, std::optional<QString> ownerID, double timeoutSeconds);
    // Stops every instance; supersedes an enable under way.
    void disable();
    // Turns the server off when it starts or runs for anyone but `ownerID`; never starts one.
    void reconcileOwner(const std::optional<QString> &ownerID);
    // What an outside MCP client is given to reach the running server; none while nothing serves.
    std::optional<QString> clientConfig() const;
    // An instance's listener ended; only the active instance's end changes anything.
    void listenerTerminated(const QString &token);

    static quint16 randomPort(); // 49,200 to 64,000

private:
    QCoro::Task<void> attemptStarts(TaskContext context, QString owner, double timeoutSeconds, quint64 revision);
    bool providerNames(const QString &owner) const;
    bool stillCurrent(const TaskContext &context, const QString &owner, quint64 revision) const;

    std::shared_ptr<SessionStore> m_store;
    OwnerProvider m_currentOwnerProvider;
    PortProvider m_portProvider;
    Hooks m_hooks;
    std::shared_ptr<MemoryServerLifecycleHandle> m_lifecycle = std::make_shared<MemoryServerLifecycleHandle>();
    std::optional<QString> m_pendingOwnerID;
    quint64 m_enableRevision = 0;
    std::optional<quint16> m_currentPort;
    std::optional<QString> m_activeOwnerID;
    QProperty<bool> m_running { false };
    QProperty<bool> m_starting { false };
    // Termination reports hop here; gone with the controller.
    std::shared_ptr<MemoryServerController *> m_alive = std::make_shared<MemoryServerController *>(this);
    TaskScope m_tasks;
};

} // namespace velmora
