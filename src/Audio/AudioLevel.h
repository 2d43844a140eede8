#pragma once

namespace velmora {

struct AudioBuffer;

// The level of one captured block.
namespace AudioLevel {

// RMS of the first channel on a 0 ... 1 scale (float samples as they are, 16-bit ones scaled by
// 1/32768), summed in single precision; 0 for an empty block.
float rawRMS(const AudioBuffer &buffer);

// What meters and diagnostics show: raw RMS × 6.5 clamped to 0 ... 1; not-a-number counts as 0.
float scaled(float rawRMS);

} // namespace AudioLevel

} // namespace velmora
