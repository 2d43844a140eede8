#pragma once

#include "support/RequiredPeers.h"

#include <QString>

namespace velmora::test {

// Speech of a second voice family beside espeak-ng's: piper's neural voices (rhasspy/piper-voices
// on the model hub, at a pinned commit, fetched once per machine into the tests' model cache with
// the app's hub client and checked against the digests the hub lists), run by the piper that
// scripts/install-deps installs (build/peers/piper). Spoken without the synthesizer's random noise,
// so the same text gives the same samples on every run, converted to 16 kHz mono 16-bit by sox
// and kept by content under the build's test cache.
class PiperSpeech final
{
public:
    // True when piper and sox are installed.
    static bool available();
    // The path of a 16 kHz mono WAV file of `voice` (a name the repository publishes, e.g.
    // "en_US-john-medium") speaking `text` at `lengthScale` (above 1 slower); empty with `error`
    // when the voice can't be fetched or the tools fail.
    static QString make(const QString &text, const QString &voice, double lengthScale, QString *error);
};

} // namespace velmora::test

// Skips the calling test when piper is missing (fails it under CI).
#define VELMORA_REQUIRE_PIPER()                                                                                        \
    do {                                                                                                               \
        if (!::velmora::test::PiperSpeech::available())                                                                \
            VELMORA_SKIP_OR_FAIL("piper and sox are needed for the second voice family: run scripts/install-deps");    \
    } while (false)
