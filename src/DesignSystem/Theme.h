#pragma once

#include "DesignSystem/ColorScheme.h"

#include <QColor>
#include <QPalette>

#include <span>

class QWidget;

namespace velmora {

// One sRGB colour (0xRRGGBB) with its own opacity.
struct ColorValue
{
    unsigned rgb;
    double opacity = 1.0;

    QColor toColor() const;
};

// A colour token: a light and a dark member, chosen when it is drawn, never rebuilt.
struct DynamicColor
{
    ColorValue light;
    ColorValue dark;

    QColor resolve(ColorScheme scheme) const { return (scheme == ColorScheme::dark ? dark : light).toColor(); }
    // Against the scheme of the window `widget` is drawn in.
    QColor resolve(const QWidget *widget) const { return resolve(colorSchemeOf(widget)); }
    friend constexpr bool operator==(const DynamicColor &a, const DynamicColor &b)
    {
        return a.light.rgb == b.light.rgb && a.light.opacity == b.light.opacity && a.dark.rgb == b.dark.rgb
            && a.dark.opacity == b.dark.opacity;
    }
};

constexpr DynamicColor dyn(ColorValue light, ColorValue dark)
{
    return { light, dark };
}

namespace Theme {

inline constexpr DynamicColor canvas = dyn({ 0xFAFAFA }, { 0x0F1011 });
inline constexpr DynamicColor sidebar = dyn({ 0xF2F2F3 }, { 0x141516 });
inline constexpr DynamicColor panel = dyn({ 0xF5F5F6 }, { 0x121314 });
inline constexpr DynamicColor surface = dyn({ 0xFFFFFF }, { 0x1C1D1F });
inline constexpr DynamicColor surfaceHover = dyn({ 0xEFEFF0 }, { 0x232426 });
inline constexpr DynamicColor surfaceSunken = dyn({ 0xEAEAEB }, { 0x0A0B0C });
inline constexpr DynamicColor answerCard = dyn({ 0xFFFFFF }, { 0x191A1C });
inline constexpr DynamicColor sheet = dyn({ 0xFFFFFF }, { 0x17181A });
inline constexpr DynamicColor ink = dyn({ 0x17181A }, { 0xE9E9EA });
inline constexpr DynamicColor inkSecondary = dyn({ 0x5C5E62 }, { 0x9B9DA1 });
inline constexpr DynamicColor inkTertiary = dyn({ 0x69696B }, { 0x888B91 });
inline constexpr DynamicColor inkMeta = dyn({ 0x5C5E62 }, { 0xB2B4BA });
inline constexpr DynamicColor hairline = dyn({ 0x17181A, 0.08 }, { 0xE9E9EA, 0.12 });
inline constexpr DynamicColor hairlineStrong = dyn({ 0x17181A, 0.14 }, { 0x9A9CA1, 0.55 });
inline constexpr DynamicColor accent = dyn({ 0x26282B }, { 0xE8E9EA });
inline constexpr DynamicColor accentHover = dyn({ 0x17181A }, { 0xFFFFFF });
inline constexpr DynamicColor accentText = dyn({ 0x26282B }, { 0xF2F3F4 });
inline constexpr DynamicColor accent300 = dyn({ 0x1C1E20 }, { 0xE8E9EA });
inline constexpr DynamicColor accent400 = dyn({ 0x383A3E }, { 0xD6D7D9 });
inline constexpr DynamicColor accent600 = dyn({ 0x4A4C50 }, { 0xB9BBBE });
inline constexpr DynamicColor accent700 = dyn({ 0x66686D }, { 0x9DA0A4 });
inline constexpr DynamicColor accent800 = dyn({ 0x83868B }, { 0x85888C });
inline constexpr DynamicColor accentSoft = dyn({ 0x26282B, 0.12 }, { 0xE8E9EA, 0.12 });
inline constexpr DynamicColor onAccent = dyn({ 0xFFFFFF }, { 0x0F1011 });
inline constexpr DynamicColor accentTint = dyn({ 0x26282B, 0.06 }, { 0xE8E9EA, 0.06 });
inline constexpr DynamicColor neutral400 = dyn({ 0x5C5E62 }, { 0xB2B4BA });
inline constexpr DynamicColor neutral700 = dyn({ 0xA8AAAE }, { 0x585B60 });
inline constexpr DynamicColor neutral800 = dyn({ 0xA8AAAE }, { 0x55585C });
inline constexpr DynamicColor recordRed = dyn({ 0xCB4734 }, { 0xFF5F57 });
inline constexpr DynamicColor speakerYou = dyn({ 0x26282B }, { 0xF2F3F4 });
inline constexpr DynamicColor speakerThem = dyn({ 0x5C5E62 }, { 0xCFD1D4 });
inline constexpr DynamicColor speakerThird = dyn({ 0x727274 }, { 0x94979C });
inline constexpr DynamicColor amber = dyn({ 0x8F5F00 }, { 0xFEBC2E });
inline constexpr DynamicColor danger = dyn({ 0xB5482F }, { 0xFF5F57 });
inline constexpr DynamicColor dangerSoft = dyn({ 0xB5482F, 0.1 }, { 0xFF5F57, 0.16 });
inline constexpr DynamicColor ok = dyn({ 0x2C8C4A }, { 0x28C840 });

struct NamedColor
{
    const char *name;
    const DynamicColor *token;
};
// Every token above with its name, in declaration order.
std::span<const NamedColor> all();

// The widget palette every standard control draws with, made of the tokens above.
QPalette palette(ColorScheme scheme);

} // namespace Theme

// `color` at `opacity` times its own opacity: the one way views derive a colour from a token.
QColor withOpacity(QColor color, double opacity);

} // namespace velmora
