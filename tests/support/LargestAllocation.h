#pragma once

#include "support/RequiredPeers.h"

#include <QtGlobal>

#include <functional>
#include <optional>

namespace velmora::test {

// The largest single heap block asked for (on any thread) while `work` runs, seen through the
// sanitizer runtime's allocation hooks: what a reader holds at once, whatever it frees after.
// None when the binary runs without a sanitizer, which alone offers the hooks.
std::optional<qint64> largestAllocationDuring(const std::function<void()> &work);

} // namespace velmora::test

// Skips the calling test when the allocation hooks are missing (fails it under CI, whose builds
// always carry a sanitizer).
#define VELMORA_REQUIRE_ALLOCATION_HOOKS()                                                                             \
    do {                                                                                                               \
        if (!::velmora::test::largestAllocationDuring([] {}))                                                          \
            VELMORA_SKIP_OR_FAIL("allocation hooks need a sanitizer build (the ci or tsan preset)");                   \
    } while (false)
