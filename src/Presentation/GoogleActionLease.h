#pragma once

#include <memory>

namespace velmora {

namespace appstate {
struct GoogleWorkspaceActionLease;
}

// A Google workspace lease taken for one action (the preparation sheet's first read); opaque to
// views, which only keep it and hand it on. Empty when none could be taken.
struct GoogleActionLease
{
    std::shared_ptr<const appstate::GoogleWorkspaceActionLease> lease;

    explicit operator bool() const { return lease != nullptr; }
};

} // namespace velmora
