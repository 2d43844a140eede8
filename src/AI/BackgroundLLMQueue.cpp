/*
 * Gatekeeper for background jobs: reserve either admits a job or refuses it at once, and finish
 * gives the slot back. All state sits behind one mutex.
 */
#include "AI/BackgroundLLMQueue.h"

namespace velmora {

bool BackgroundLLMQueue::reserve(const QString &key, qint64 signature)
{
    std::lock_guard guard(m_lock);
    // Only the latest admitted signature per key is compared, and it outlives finish.
    if (const auto last = m_lastSignature.constFind(key); last != m_lastSignature.constEnd() && *last == signature)
        return false;
    if (m_inFlight.contains(key) || m_activeCount >= maxConcurrent)
        return false;
    m_lastSignature.insert(key, signature);
    m_inFlight.insert(key);
    ++m_activeCount;
    return true;
}

void BackgroundLLMQueue::finish(const QString &key)
{
    std::lock_guard guard(m_lock);
    // Finishing a key that is not in flight leaves the count alone.
    if (m_inFlight.remove(key))
        --m_activeCount;
}

qint64 BackgroundLLMQueue::activeCount() const
{
    std::lock_guard guard(m_lock);
    return m_activeCount;
}

} // namespace velmora
