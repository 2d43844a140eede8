#pragma once

#include <mutex>
#include <utility>

namespace velmora {

// A value reached only under its own lock: a "lock-guarded" record.
// The lock is not re-entrant; never call back into the same value from inside withLock().
template<typename T> class LockGuarded final
{
public:
    template<typename... Args>
    explicit LockGuarded(Args &&...args)
        : m_value(std::forward<Args>(args)...)
    { }
    LockGuarded(const LockGuarded &) = delete;
    LockGuarded &operator=(const LockGuarded &) = delete;

    template<typename F> decltype(auto) withLock(F &&body)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(body)(m_value);
    }

    template<typename F> decltype(auto) withLock(F &&body) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(body)(std::as_const(m_value));
    }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

    T exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

} // namespace velmora
