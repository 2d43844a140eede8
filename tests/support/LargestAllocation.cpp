#include "LargestAllocation.h"

#include <atomic>
#include <cstddef>

// The sanitizer runtimes' allocation hooks, weak so that a build without one still links.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void *, size_t), void (*onFree)(const volatile void *)) __attribute__((weak));

namespace velmora::test {

namespace {

std::atomic<bool> recording = false;
std::atomic<size_t> largest = 0;

void onMalloc(const volatile void *, size_t size)
{
    if (!recording.load(std::memory_order_relaxed))
        return;
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) { }
}

void onFree(const volatile void *)
{ }

} // namespace

std::optional<qint64> largestAllocationDuring(const std::function<void()> &work)
{
    // Installed once: the runtime keeps a few hook slots and offers no way to remove one.
    static const bool installed
        = __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed)
        return std::nullopt;
    largest = 0;
    recording = true;
    try {
        work();
    } catch (...) {
        recording = false;
        throw;
    }
    recording = false;
    return qint64(largest.load());
}

} // namespace velmora::test
