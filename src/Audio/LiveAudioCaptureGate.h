#pragma once

#include <QtGlobal>

#include <mutex>

namespace velmora {

// Whether captured audio may enter the chunk buffers and the retained call audio: open while a
// call records, closed while it is paused, stopped or cleared. Its lock is taken inside a chunk
// buffer's lock and never the other way round.
class LiveAudioCaptureGate final
{
public:
    LiveAudioCaptureGate() = default;
    Q_DISABLE_COPY_MOVE(LiveAudioCaptureGate)

    bool accepting() const
    {
        std::lock_guard lock(m_lock);
        return m_accepting;
    }
    void setAccepting(bool accepting)
    {
        std::lock_guard lock(m_lock);
        m_accepting = accepting;
    }
    // For the retained-audio observer: runs `body` only while the gate is open, holding its lock
    // (so a close cannot slip between the check and the use).
    template<typename F> bool whileAccepting(F &&body)
    {
        std::lock_guard lock(m_lock);
        if (!m_accepting)
            return false;
        body();
        return true;
    }

private:
    mutable std::mutex m_lock;
    bool m_accepting = true;
};

} // namespace velmora
