/*
 * Keeps a sliding window of the latest accept or reject verdicts, guarded by one mutex, and
 * derives the share of rejections from it.
 */
#include "Transcription/SpeechQualityMonitor.h"

#include <algorithm>

namespace velmora {

SpeechQualityMonitor &SpeechQualityMonitor::shared()
{
    static SpeechQualityMonitor monitor;
    return monitor;
}

void SpeechQualityMonitor::record(bool accepted)
{
    std::lock_guard lock(m_lock);
    m_window.push_back(accepted);
    // The oldest verdicts leave first.
    while (m_window.size() > size_t(windowSize))
        m_window.pop_front();
}

QList<bool> SpeechQualityMonitor::window() const
{
    std::lock_guard lock(m_lock);
    return QList<bool>(m_window.begin(), m_window.end());
}

void SpeechQualityMonitor::clear()
{
    std::lock_guard lock(m_lock);
    m_window.clear();
}

std::optional<double> SpeechQualityMonitor::rejectRate() const
{
    std::lock_guard lock(m_lock);
    // Too few verdicts give no rate instead of a misleading one. Above the floor, 3 rejections
    // among 12 verdicts give 0.25.
    if (m_window.size() < size_t(sampleFloor))
        return std::nullopt;
    const auto rejected = std::count(m_window.begin(), m_window.end(), false);
    return double(rejected) / double(m_window.size());
}

} // namespace velmora
