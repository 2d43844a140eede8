#pragma once

class QWidget;

namespace velmora {

// The light or dark member a colour token resolves to.
enum class ColorScheme { light, dark };

// The scheme `widget` draws in: its window's own, when one was set, else the application's.
ColorScheme colorSchemeOf(const QWidget *widget);
// The application's scheme, as the appearance controller last applied it (light until then).
ColorScheme applicationColorScheme();
void setApplicationColorScheme(ColorScheme scheme);
// Gives one window a scheme of its own (and the token palette of it); none follows the application.
void setWindowColorScheme(QWidget *window, const ColorScheme *scheme);

} // namespace velmora
