#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/LockGuarded.h"

#include <QProperty>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SessionStore;

// A running local decision-memory server, as its controller stops it.
class MemoryServer
{
public:
    virtual ~MemoryServer() = default;
    virtual void stop() = 0;
    // The bearer token a client must send; new at every start.
    virtual QString accessToken() const = 0;
};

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

// Controls the local decision-memory server: which owner it serves and when it stops.
// Construction starts nothing; the server itself is started by the memory-server subsystem.
class MemoryServerController final
{
public:
    using OwnerProvider = std::function<std::optional<QString>()>;
    using PortProvider = std::function<quint16()>;
    // Starts a server for the owner on the port: none when the port is taken; throws
    // MemoryServerControllerError::noAccount when no server can be made for the owner.
    using ServerStarter = std::function<std::shared_ptr<MemoryServer>(const QString &owner, quint16 port)>;
    using ControllerError = MemoryServerControllerError;

    // The lock-guarded servers and owners of the controller.
    class Lifecycle final
    {
    public:
        struct State
        {
            std::shared_ptr<MemoryServer> active;
            std::shared_ptr<MemoryServer> pending;
            std::optional<QString> activeOwner;
            std::optional<QString> pendingOwner;
            quint64 enableRevision = 0;
            std::optional<quint16> port;
        };
        // Takes both servers out under the lock, then stops each once.
        void stopAll();
        LockGuarded<State> state;
    };

    MemoryServerController(
        std::shared_ptr<SessionStore> store, OwnerProvider currentOwnerProvider = {}, PortProvider portProvider = {});

    bool isRunning() const { return m_running.value(); }
    bool isStarting() const { return m_starting.value(); }
    // Read-only views of the two published flags, for observers.
    QBindable<bool> bindableRunning() const { return &m_running; }
    QBindable<bool> bindableStarting() const { return &m_starting; }
    Lifecycle &lifecycle() { return *m_lifecycle; }
    const OwnerProvider &currentOwnerProvider() const { return m_currentOwnerProvider; }

    // The memory-server subsystem installs how a server starts; without it nothing can be turned on.
    void setServerStarter(ServerStarter starter) { m_starter = std::move(starter); }
    bool canStart() const { return bool(m_starter); }

    // Serves the owner (an "account:" id, trimmed): stops any other server, then tries ports
    // until one starts, at most `timeoutSeconds` (0.05 to 10) long. Throws noAccount for another
    // owner or none, accountChanged when the signed-in account is not the owner, noFreePort when
    // no port started in time. Returns at once when it already serves the owner.
    void enable(const std::optional<QString> &ownerID, double timeoutSeconds);
    // Stops every server and any start; nothing runs afterwards.
    void disable();
    std::optional<quint16> currentPort() const;
    // The client configuration of the running server: none while nothing serves.
    std::optional<QString> clientConfig() const;

    // Stops the server when its active owner is no longer `owner`.
    void reconcileOwner(const std::optional<QString> &owner);

    static quint16 randomPort(); // 49,200 to 64,000

private:
    std::shared_ptr<SessionStore> m_store;
    OwnerProvider m_currentOwnerProvider;
    PortProvider m_portProvider;
    ServerStarter m_starter;
    std::shared_ptr<Lifecycle> m_lifecycle = std::make_shared<Lifecycle>();
    QProperty<bool> m_running { false };
    QProperty<bool> m_starting { false };
};

} // namespace velmora
