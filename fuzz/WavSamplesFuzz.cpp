// A WAV image as the on-device engines read it: any bytes give samples in [-1, 1), never more
// than the image holds, and the engines' own encoding of those samples reads back the same.
#include "FuzzSupport.h"

#include "Audio/WAVEncoder.h"
#include "Transcription/LocalWhisperTranscription.h"

#include <cmath>
#include <vector>

using namespace velmora;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    const QList<float> samples = LocalWhisperTranscription::floatSamples(fuzz::bytesOf(data, size));
    // The payload starts after at least the RIFF header and one chunk header.
    fuzz::require(samples.size() <= std::max<qsizetype>(0, (qsizetype(size) - 20) / 2), "more samples than bytes");
    std::vector<qint16> pcm;
    pcm.reserve(samples.size());
    for (const float sample : samples) {
        fuzz::require(sample >= -1.0f && sample < 1.0f, "a sample outside [-1, 1)");
        const float scaled = sample * 32768.0f;
        fuzz::require(scaled == std::floor(scaled), "a sample that is not a 16-bit step");
        pcm.push_back(qint16(scaled));
    }
    const QList<float> again = LocalWhisperTranscription::floatSamples(WAVEncoder::encode(pcm, 16000));
    fuzz::require(again == samples, "samples change through the engines' own WAV image");
    return 0;
}
