#include "MCP/MemoryServerController.h"

#include <QRandomGenerator>

namespace velmora {

void MemoryServerController::Lifecycle::stopAll()
{
    auto [active, pending] = state.withLock([](State &s) {
        auto taken = std::pair { std::move(s.active), std::move(s.pending) };
        s.active.reset();
        s.pending.reset();
        s.activeOwner.reset();
        s.pendingOwner.reset();
        return taken;
    });
    if (active)
        active->stop();
    if (pending && pending != active)
        pending->stop();
}

MemoryServerController::MemoryServerController(
    std::shared_ptr<SessionStore> store, OwnerProvider currentOwnerProvider, PortProvider portProvider)
    : m_store(std::move(store))
    , m_currentOwnerProvider(std::move(currentOwnerProvider))
    , m_portProvider(portProvider ? std::move(portProvider) : PortProvider(&MemoryServerController::randomPort))
{ }

void MemoryServerController::reconcileOwner(const std::optional<QString> &owner)
{
    const bool mismatched = m_lifecycle->state.withLock(
        [&](const Lifecycle::State &s) { return (s.active || s.pending) && s.activeOwner != owner; });
    if (mismatched) {
        m_lifecycle->stopAll();
        m_running = false;
        m_starting = false;
    }
}

quint16 MemoryServerController::randomPort()
{
    return quint16(QRandomGenerator::global()->bounded(49200, 64001));
}

} // namespace velmora
