#pragma once

namespace velmora {

// Following the newest content of a live view with hysteresis: a reader who follows keeps
// following until scrolled more than `followReleaseThreshold` from the bottom; a reader who does
// not must come within `nearBottomThreshold` before following resumes. Distances in pixels.
namespace LiveScrollPolicy {

inline constexpr double nearBottomThreshold = 24;
inline constexpr double followReleaseThreshold = 160;

// Whether the view follows at `distance` from the bottom. `readerDriven` is a move the reader
// made: it releases following beyond `threshold` as well. A distance that is not a finite number
// (no content laid out yet) counts as at the bottom.
bool follows(double distance, bool following, bool readerDriven = false, double threshold = nearBottomThreshold);

} // namespace LiveScrollPolicy

} // namespace velmora
