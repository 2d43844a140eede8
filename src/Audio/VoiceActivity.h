#pragma once

#include <QtGlobal>

#include <span>

namespace velmora {

// The voice gate shared by the chunk buffers and the post-call pass.
namespace VoiceActivity {

inline constexpr qsizetype kWindowSamples = 480; // 30 ms at 16 kHz

// At least 5 % of the 30 ms windows (and at least one) reach `threshold` in RMS. Fewer than one
// window of samples counts as voiced when there is any sample at all.
bool isVoiced(std::span<const qint16> samples, float threshold);

// RMS of 16-bit samples on a 0 ... 1 scale, summed in single precision.
float windowRMS(std::span<const qint16> samples);

} // namespace VoiceActivity

} // namespace velmora
