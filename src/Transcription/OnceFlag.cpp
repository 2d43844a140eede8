#include "Transcription/OnceFlag.h"

namespace velmora {

bool OnceFlag::claim()
{
    std::lock_guard lock(m_lock);
    if (m_claimed)
        return false;
    m_claimed = true;
    return true;
}

void OnceFlag::release()
{
    std::lock_guard lock(m_lock);
    m_claimed = false;
}

bool OnceFlag::isClaimed() const
{
    std::lock_guard lock(m_lock);
    return m_claimed;
}

} // namespace velmora
