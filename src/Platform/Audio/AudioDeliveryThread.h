#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

// The thread that takes captured audio out of the rings and hands it on (conversion, chunking,
// retained audio), so that none of that work runs on the sound server's thread. `pump` runs at
// every wake() and at least every `interval`. wake() never blocks: it may be called from the
// server's thread.
class AudioDeliveryThread final
{
public:
    AudioDeliveryThread() = default;
    ~AudioDeliveryThread() { stop(); }
    Q_DISABLE_COPY_MOVE(AudioDeliveryThread)

    void start(const QString &name, std::function<void()> pump,
        std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    void wake();
    // Waits for the current pump to return; safe to call more than once.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_woken { false };
};

} // namespace velmora
