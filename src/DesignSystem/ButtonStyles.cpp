#include "DesignSystem/ButtonStyles.h"

namespace velmora {

namespace {
constexpr double disabledOpacity = 0.45;
} // namespace

ButtonLook buttonLook(const ButtonStyle &style, bool hovering, bool pressed, bool enabled)
{
    if (std::holds_alternative<PrimaryButtonStyle>(style)) {
        return { ButtonLook::Shape::capsule, hovering && enabled ? Theme::accentHover : Theme::accent, std::nullopt,
            Theme::onAccent, 1.0, enabled ? 1.0 : disabledOpacity, pressed ? 0.97 : 1.0 };
    }
    if (const auto *quiet = std::get_if<QuietButtonStyle>(&style)) {
        std::optional<DynamicColor> fill;
        if (hovering)
            fill = Theme::surfaceHover;
        else if (quiet->prominent)
            fill = Theme::surface;
        // A disabled prominent label loses its accent too: dimmed alone, the accent text still reads
        // as pressable on a dark surface.
        return { ButtonLook::Shape::roundedRect, fill,
            quiet->prominent ? std::optional(Theme::hairlineStrong) : std::nullopt,
            quiet->prominent && enabled ? Theme::accentText : Theme::inkSecondary, enabled ? 1.0 : disabledOpacity, 1.0,
            pressed ? 0.97 : 1.0 };
    }
    // The icon style reads no enabled flag: a disabled icon button looks the same.
    return { ButtonLook::Shape::circle, hovering ? std::optional(Theme::surfaceHover) : std::nullopt, std::nullopt,
        hovering ? Theme::ink : Theme::inkSecondary, 1.0, 1.0, pressed ? 0.92 : 1.0 };
}

} // namespace velmora
