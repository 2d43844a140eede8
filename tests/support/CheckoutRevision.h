#pragma once

#include "Platform/BuildInfo.h"

#include <QString>

#include <optional>

namespace velmora::test {

// What the build's identity step reads from the source tree, asked of git now: the commit count
// and HEAD's revision, both empty when the tree is no checkout of its own. None when git cannot
// be run at all.
std::optional<BuildInfo::Identity> checkoutIdentity();

// Installs the baked identity as the app's entry point does, for one test; empty again after it.
// Only a test program that links velmora_build_identity can use it.
struct InstalledBuildIdentity
{
    InstalledBuildIdentity() { BuildInfo::install(BuildInfo::baked()); }
    ~InstalledBuildIdentity() { BuildInfo::install({}); }
    InstalledBuildIdentity(const InstalledBuildIdentity &) = delete;
    InstalledBuildIdentity &operator=(const InstalledBuildIdentity &) = delete;
};

} // namespace velmora::test
