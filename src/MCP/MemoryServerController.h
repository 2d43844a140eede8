#pragma once

#include "Platform/Async/LockGuarded.h"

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
};

// Controls the local decision-memory server: which owner it serves and when it stops.
// Construction starts nothing; the server itself is started by the memory-server subsystem.
class MemoryServerController final
{
public:
    using OwnerProvider = std::function<std::optional<QString>()>;
    using PortProvider = std::function<quint16()>;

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

    bool isRunning() const { return m_running; }
    bool isStarting() const { return m_starting; }
    Lifecycle &lifecycle() { return *m_lifecycle; }

    // Stops the server when its active owner is no longer `owner`.
    void reconcileOwner(const std::optional<QString> &owner);

    static quint16 randomPort(); // 49,200 to 64,000

private:
    std::shared_ptr<SessionStore> m_store;
    OwnerProvider m_currentOwnerProvider;
    PortProvider m_portProvider;
    std::shared_ptr<Lifecycle> m_lifecycle = std::make_shared<Lifecycle>();
    bool m_running = false;
    bool m_starting = false;
};

} // namespace velmora
