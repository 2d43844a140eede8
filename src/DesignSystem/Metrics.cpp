/*
 * Keeps one process-wide reduced-motion flag as a relaxed atomic, since it orders no other data
 * between threads.
 */
#include "DesignSystem/Metrics.h"

#include <atomic>

namespace velmora {

namespace {
std::atomic<bool> g_reduceMotion { false };
} // namespace

bool Motion::reduceMotion()
{
    return g_reduceMotion.load(std::memory_order_relaxed);
}

void Motion::setReduceMotion(bool reduce)
{
    g_reduceMotion.store(reduce, std::memory_order_relaxed);
}

} // namespace velmora
