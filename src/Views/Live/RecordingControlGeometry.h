#pragma once

// The sizes the recording controls share with the floating overlay's bar, in device-independent
// pixels.
namespace velmora::RecordingControlGeometry {

inline constexpr double pauseLabelPadding = 20;
inline constexpr double pauseLabelWidth = 64;
inline constexpr double pauseMinWidth = pauseLabelWidth + 2 * pauseLabelPadding;
inline constexpr double stopWidth = 84;
inline constexpr double stopMinHitWidth = 72;
inline constexpr double controlHeight = 34;
inline constexpr double overlayPauseWidth = 32;
inline constexpr double overlayStopWidth = 26;
inline constexpr double overlayBarHeight = 34;

} // namespace velmora::RecordingControlGeometry
