#pragma once

#include <mutex>

namespace velmora {

// Lets exactly one caller through, from any thread, until released.
class OnceFlag final
{
public:
    // True for the first caller only.
    bool claim();
    bool isClaimed() const;
    // Lets the next caller through again.
    void release();

private:
    mutable std::mutex m_lock;
    bool m_claimed = false;
};

} // namespace velmora
