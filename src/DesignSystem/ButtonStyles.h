#pragma once

#include "DesignSystem/Theme.h"

#include <optional>
#include <variant>

namespace velmora {

// The filled capsule of a view's main action.
struct PrimaryButtonStyle
{
};
// The low-key text button of secondary actions; `prominent` adds a surface fill and a border.
struct QuietButtonStyle
{
    bool prominent = false;
};
// A round, icon-only button `size` across.
struct IconButtonStyle
{
    double size = 22;
};
using ButtonStyle = std::variant<PrimaryButtonStyle, QuietButtonStyle, IconButtonStyle>;

// How a styled button draws in one state; no fill or border is the clear colour.
struct ButtonLook
{
    enum class Shape { capsule, roundedRect, circle };
    Shape shape;
    std::optional<DynamicColor> fill;
    std::optional<DynamicColor> border;
    DynamicColor foreground;
    double labelOpacity = 1.0; // the label alone
    double opacity = 1.0; // label and background together
    double scale = 1.0; // about the centre
};

ButtonLook buttonLook(const ButtonStyle &style, bool hovering, bool pressed, bool enabled);

} // namespace velmora
