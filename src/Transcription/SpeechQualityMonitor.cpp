#include "Transcription/SpeechQualityMonitor.h"

namespace velmora {

SpeechQualityMonitor &SpeechQualityMonitor::shared()
{
    static SpeechQualityMonitor monitor;
    return monitor;
}

void SpeechQualityMonitor::record(bool accepted)
{
    m_window.withLock([accepted](std::deque<bool> &window) {
        window.push_back(accepted);
        while (window.size() > std::size_t(windowSize))
            window.pop_front();
    });
}

QList<bool> SpeechQualityMonitor::window() const
{
    return m_window.withLock([](const std::deque<bool> &window) { return QList<bool>(window.begin(), window.end()); });
}

void SpeechQualityMonitor::clear()
{
    m_window.withLock([](std::deque<bool> &window) { window.clear(); });
}

} // namespace velmora
