#pragma once

#include "support/RequiredPeers.h"

#include <QString>

#include <vector>

namespace velmora::test {

struct SpeechOptions
{
    int sampleRate = 16000;
    int channels = 1;
    QString voice = QStringLiteral("en-us");
    int wordsPerMinute = 160;
    // Silence added before and after the phrase, in seconds.
    double padSeconds = 0.0;
    // Without dither sox writes the same bytes on every run, so a file can be pinned by digest.
    bool dither = true;
};

// 16-bit PCM samples read back from a WAV file, scaled to [-1, 1].
struct PcmAudio
{
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    double seconds() const;
    double rms() const;
};

// Real speech for audio and transcription tests, made with espeak-ng and converted with sox.
// Files are cached by content under the build's test cache, so each phrase is spoken once.
class SpeechFixture final
{
public:
    // True when espeak-ng and sox are on the PATH (scripts/install-deps installs both).
    static bool available();
    // The path of a 16-bit PCM WAV file speaking `text`; empty (with `error` set) on failure.
    static QString make(const QString &text, const SpeechOptions &options = {}, QString *error = nullptr);
    // Reads a 16-bit PCM WAV file; empty samples when the file is not one.
    static PcmAudio readWav(const QString &path);
};

} // namespace velmora::test

// Skips the calling test when the speech tools are missing (fails it under CI).
#define VELMORA_REQUIRE_SPEECH()                                                                                       \
    do {                                                                                                               \
        if (!::velmora::test::SpeechFixture::available())                                                              \
            VELMORA_SKIP_OR_FAIL("espeak-ng and sox are needed for speech fixtures");                                  \
    } while (false)
