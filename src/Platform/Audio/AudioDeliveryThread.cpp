/*
 * A loop on its own thread sleeps until the wake flag, the stop flag or the interval ends the
 * wait. It then runs the pump without holding the mutex. start() ends an earlier run first, and
 * stop() returns once the thread is joined.
 */
#include "AudioDeliveryThread.h"

#include <pthread.h>

namespace velmora {

void AudioDeliveryThread::start(const QString &name, std::function<void()> pump, std::chrono::milliseconds interval)
{
    stop();
    m_stop.store(false);
    const QByteArray threadName = name.left(15).toUtf8();
    m_thread = std::thread([this, pump = std::move(pump), interval, threadName]() {
        pthread_setname_np(pthread_self(), threadName.constData());
        while (!m_stop.load(std::memory_order_acquire)) {
            {
                std::unique_lock lock(m_mutex);
                m_condition.wait_for(lock, interval, [this]() {
                    return m_woken.load(std::memory_order_acquire) || m_stop.load(std::memory_order_acquire);
                });
                m_woken.store(false, std::memory_order_release);
            }
            // Checked again after the sleep, so a stop that ended the wait does not run the pump
            // once more.
            if (m_stop.load(std::memory_order_acquire))
                break;
            pump();
        }
    });
}

void AudioDeliveryThread::wake()
{
    // No lock here: a wake-up lost in a race costs at most one interval.
    m_woken.store(true, std::memory_order_release);
    m_condition.notify_one();
}

void AudioDeliveryThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop.store(true, std::memory_order_release);
    m_condition.notify_one();
    m_thread.join();
}

} // namespace velmora
