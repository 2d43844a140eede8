// These tests were written for a build with a backend: they run with a backend address of their own.
#include "support/ManagedBackendBuild.h"

namespace VELMORA_UNITY_ID {

namespace {

[[maybe_unused]] const bool managedBackendStoodIn = velmora::test::standInManagedBackend();

} // namespace

} // namespace VELMORA_UNITY_ID
