#include "Platform/Parakeet/ParakeetModelDownload.h"

#include <algorithm>

namespace velmora {

ParakeetModelDownload &ParakeetModelDownload::shared()
{
    // Never destroyed: the runtime's thread may still report while the process ends.
    static auto *const instance = new ParakeetModelDownload;
    return *instance;
}

ParakeetModelDownload::Snapshot ParakeetModelDownload::snapshot() const
{
    const std::lock_guard guard(m_lock);
    return m_state;
}

bool ParakeetModelDownload::running() const
{
    return m_state.phase == Phase::checking || m_state.phase == Phase::downloading
        || m_state.phase == Phase::converting;
}

template<typename F> void ParakeetModelDownload::update(F change)
{
    bool changedNow = false;
    {
        const std::lock_guard guard(m_lock);
        const Snapshot before = m_state;
        change(m_state);
        changedNow = before != m_state;
    }
    if (changedNow)
        Q_EMIT changed();
}

void ParakeetModelDownload::cancel()
{
    const std::lock_guard guard(m_lock);
    if (running())
        m_cancel = true;
}

void ParakeetModelDownload::begin()
{
    m_cancel = false;
    update([](Snapshot &state) {
        state.phase = Phase::checking;
        state.conversion = 0;
        state.message.clear();
    });
}

void ParakeetModelDownload::setTotal(qint64 total)
{
    update([total](Snapshot &state) { state.total = total; });
}

void ParakeetModelDownload::setReceived(qint64 received)
{
    update([received](Snapshot &state) {
        state.phase = Phase::downloading;
        state.received = received;
    });
}

void ParakeetModelDownload::setConverting(double fraction)
{
    update([fraction](Snapshot &state) {
        state.phase = Phase::converting;
        state.received = state.total;
        state.conversion = std::clamp(fraction, 0.0, 1.0);
    });
}

void ParakeetModelDownload::finishReady()
{
    m_cancel = false;
    update([](Snapshot &state) {
        state.phase = Phase::ready;
        state.received = state.total;
        state.message.clear();
    });
}

void ParakeetModelDownload::finishCancelled(const QString &message)
{
    m_cancel = false;
    update([&message](Snapshot &state) {
        state.phase = Phase::cancelled;
        state.message = message;
    });
}

void ParakeetModelDownload::finishFailed(const QString &message)
{
    m_cancel = false;
    update([&message](Snapshot &state) {
        state.phase = Phase::failed;
        state.message = message;
    });
}

} // namespace velmora
