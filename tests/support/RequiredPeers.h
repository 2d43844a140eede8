#pragma once

namespace velmora::test {

// Whether every real peer and tool a test needs must be there: under CI (the CI variable set, as
// CI services do, to anything but "0" or "false"), where scripts/install-deps has installed them
// all. Outside it a test without its peer skips.
bool peersRequired();
// Whether /usr/bin/python3 imports numpy, which the float64 reference scripts need.
bool hasNumpy();

} // namespace velmora::test

// Ends the calling test for want of a peer or tool: a failure under CI, a skip elsewhere. `why`
// is streamed, as after GTEST_SKIP().
#define VELMORA_SKIP_OR_FAIL(why)                                                                                      \
    do {                                                                                                               \
        if (::velmora::test::peersRequired())                                                                          \
            FAIL() << "needed under CI: " << why;                                                                      \
        GTEST_SKIP() << why;                                                                                           \
    } while (false)
