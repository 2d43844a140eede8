/*
 * Resolves which scheme a widget draws in, from one process-wide value and an optional override
 * kept as a dynamic property on the window. Lookups go through widget->window(), so an override
 * set on a child widget would not be found.
 */
#include "DesignSystem/ColorScheme.h"

#include "DesignSystem/Theme.h"

#include <QVariant>
#include <QWidget>

#include <atomic>

namespace velmora {

namespace {
std::atomic<ColorScheme> g_applicationScheme { ColorScheme::light };
constexpr char windowSchemeProperty[] = "velmoraColorScheme";
} // namespace

ColorScheme applicationColorScheme()
{
    return g_applicationScheme.load(std::memory_order_relaxed);
}

void setApplicationColorScheme(ColorScheme scheme)
{
    g_applicationScheme.store(scheme, std::memory_order_relaxed);
}

ColorScheme colorSchemeOf(const QWidget *widget)
{
    if (widget) {
        const QVariant own = widget->window()->property(windowSchemeProperty);
        // Validity decides, not the number: light is stored as 0 and still counts as an override.
        if (own.isValid())
            return static_cast<ColorScheme>(own.toInt());
    }
    return applicationColorScheme();
}

void setWindowColorScheme(QWidget *window, const ColorScheme *scheme)
{
    if (scheme) {
        window->setProperty(windowSchemeProperty, static_cast<int>(*scheme));
        window->setPalette(Theme::palette(*scheme));
    } else {
        // Setting an invalid QVariant removes the dynamic property, so colorSchemeOf falls back to
        // the application's value.
        window->setProperty(windowSchemeProperty, QVariant());
        // Back to the application palette (and its later changes).
        window->setPalette(QPalette());
        window->setAttribute(Qt::WA_SetPalette, false);
    }
    window->update();
}

} // namespace velmora
