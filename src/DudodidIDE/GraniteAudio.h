#pragma once

#include <QList>
#include <QUrl>

namespace velmora {

// Prepared audio for the Granite engine: one mono channel of float samples.
struct GraniteAudio
{
    QList<float> samples;
    int sampleRate = 16000;
    QUrl source; // where the audio came from; only named in messages

    // Seconds; 0 for a rate that is not positive.
    double duration() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0.0; }
};

} // namespace velmora
