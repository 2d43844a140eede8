#pragma once

#include <QEasingCurve>

namespace velmora {

// Spacing tokens, in device-independent pixels.
namespace Space {
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
} // namespace Space

// Corner-radius tokens, in device-independent pixels.
namespace Radius {
inline constexpr double s = 7;
inline constexpr double m = 11;
inline constexpr double l = 16;
} // namespace Radius

// An animation token: a curve over a duration.
struct MotionToken
{
    QEasingCurve::Type curve;
    int durationMs;
};

namespace Motion {
inline constexpr MotionToken quick { QEasingCurve::OutQuad, 130 };
inline constexpr MotionToken smooth { QEasingCurve::InOutQuad, 220 };
// A damped spring (response 0.32 s, damping 0.82) settles without visible overshoot: an ease-out
// over its response is the closest fixed curve.
inline constexpr MotionToken spring { QEasingCurve::OutCubic, 320 };

// Whether the user asked for reduced motion: hover fades of the select and the tab strip then
// switch at once. Off unless set; no desktop setting for it reaches Qt 6.4.
bool reduceMotion();
void setReduceMotion(bool reduce);
} // namespace Motion

} // namespace velmora
