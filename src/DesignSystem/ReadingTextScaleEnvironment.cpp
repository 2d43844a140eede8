/*
 * Stores a scale as a dynamic property on a widget and finds it again by walking up the parents,
 * so a nearer scale overrides a farther one.
 */
#include "DesignSystem/ReadingTextScaleEnvironment.h"

#include "Config/Config.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace velmora {

namespace {
constexpr char scaleProperty[] = "velmora.readingTextScale";
} // namespace

double ReadingTextScale::of(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const QVariant own = widget->property(scaleProperty);
        if (own.isValid())
            return own.toDouble();
    }
    return 1.0;
}

void ReadingTextScale::set(QWidget *widget, double scale)
{
    const double clamped = Config::clampedReadingTextScale(scale);
    if (widget->property(scaleProperty) == QVariant(clamped))
        return;
    // Stored before the events go out, so handlers calling of() get the new scale.
    widget->setProperty(scaleProperty, clamped);
    QEvent event(changeEvent());
    QCoreApplication::sendEvent(widget, &event);
    for (QWidget *child : widget->findChildren<QWidget *>())
        QCoreApplication::sendEvent(child, &event);
}

QEvent::Type ReadingTextScale::changeEvent()
{
    // Registered once; each registration would yield a different type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace velmora
