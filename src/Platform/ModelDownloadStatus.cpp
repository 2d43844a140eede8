/*
 * Keeps one model's progress as a single mutex-guarded state, which the reporting methods replace
 * through update(). That helper compares the state before and after each edit and signals only a
 * real difference, once the lock is released. A cancel request travels the other way, as an atomic
 * flag outside the state: cancel() raises it without any signal, and the downloader has to poll it
 * and then report the outcome.
 */
#include "Platform/ModelDownloadStatus.h"

#include <algorithm>

namespace velmora {

ModelDownloadStatus::ModelDownloadStatus(QObject *parent)
    : QObject(parent)
{ }

ModelDownloadStatus::~ModelDownloadStatus() = default;

ModelDownloadStatus::State ModelDownloadStatus::state() const
{
    const std::lock_guard guard(m_lock);
    return m_state;
}

// Reads the state without locking, so the caller must hold m_lock, as cancel() does; locking here
// would deadlock on the non-recursive mutex.
bool ModelDownloadStatus::running() const
{
    return m_state.phase == Phase::checking || m_state.phase == Phase::downloading
        || m_state.phase == Phase::converting;
}

// The change runs under m_lock, so it must not call state() or cancel().
template<typename F> void ModelDownloadStatus::update(F change)
{
    bool changedNow = false;
    {
        const std::lock_guard guard(m_lock);
        const State before = m_state;
        change(m_state);
        changedNow = before != m_state;
    }
    // Emitted after unlocking because a directly connected receiver may call state(), which takes
    // the same mutex.
    if (changedNow)
        Q_EMIT changed();
}

void ModelDownloadStatus::cancel()
{
    const std::lock_guard guard(m_lock);
    if (running())
        m_cancel = true;
}

void ModelDownloadStatus::begin()
{
    m_cancel = false;
    // The byte counts are left as they were until a later report replaces them.
    update([](State &state) {
        state.phase = Phase::checking;
        state.checkingDownload = false;
        state.conversion = 0;
        state.reason.clear();
    });
}

void ModelDownloadStatus::reportTotal(qint64 totalBytes)
{
    // A negative total is stored as 0, which counts as a known size, unlike an absent one. The
    // phase stays as it is.
    update([totalBytes](State &state) { state.totalBytes = std::max<qint64>(totalBytes, 0); });
}

void ModelDownloadStatus::reportProgress(qint64 receivedBytes, std::optional<qint64> totalBytes)
{
    update([&](State &state) {
        state.phase = Phase::downloading;
        state.receivedBytes = std::max<qint64>(receivedBytes, 0);
        // An absent total erases the one known before; the overload without a total keeps it.
        state.totalBytes = totalBytes;
        state.reason.clear();
        state.checkingDownload = false;
    });
}

void ModelDownloadStatus::reportProgress(qint64 receivedBytes)
{
    update([receivedBytes](State &state) {
        state.phase = Phase::downloading;
        state.receivedBytes = std::max<qint64>(receivedBytes, 0);
        state.reason.clear();
        state.checkingDownload = false;
    });
}

void ModelDownloadStatus::reportCheckingDownload(qint64 receivedBytes)
{
    update([receivedBytes](State &state) {
        state.phase = Phase::downloading;
        state.receivedBytes = std::max<qint64>(receivedBytes, 0);
        state.reason.clear();
        state.checkingDownload = true;
    });
}

void ModelDownloadStatus::reportConverting(double fraction)
{
    update([fraction](State &state) {
        state.phase = Phase::converting;
        state.checkingDownload = false;
        // Fills the count up to the total: 990 of 1000 bytes becomes 1000. With no total known,
        // the count stays.
        state.receivedBytes = state.totalBytes.value_or(state.receivedBytes);
        state.conversion = std::clamp(fraction, 0.0, 1.0);
    });
}

void ModelDownloadStatus::reportReady()
{
    m_cancel = false;
    update([](State &state) {
        state.phase = Phase::ready;
        state.checkingDownload = false;
        state.receivedBytes = state.totalBytes.value_or(state.receivedBytes);
        state.reason.clear();
    });
}

void ModelDownloadStatus::reportCancelled(const QString &reason)
{
    m_cancel = false;
    update([&reason](State &state) {
        state.phase = Phase::cancelled;
        state.checkingDownload = false;
        state.reason = reason;
    });
}

void ModelDownloadStatus::reportFailure(const QString &reason)
{
    m_cancel = false;
    update([&reason](State &state) {
        state.phase = Phase::failed;
        state.checkingDownload = false;
        state.reason = reason;
    });
}

void ModelDownloadStatus::reportUnusable(const QString &reason)
{
    update([&reason](State &state) {
        state.phase = Phase::unusable;
        state.checkingDownload = false;
        state.reason = reason;
    });
}

} // namespace velmora
