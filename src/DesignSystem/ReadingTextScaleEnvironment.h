#pragma once

#include <QEvent>

class QWidget;

namespace velmora::ReadingTextScale {

// The reading text multiplier a widget draws its reading text at: the nearest ancestor's (itself
// included) that set one, else 1.0. The main window's root sets it from the published scale.
double of(const QWidget *widget);

// Sets `widget`'s scale (clamped as the setting is) and tells it and every widget below it with a
// `changeEvent()` event, so reading views lay out again at the new size.
void set(QWidget *widget, double scale);

// The event type `set` sends.
QEvent::Type changeEvent();

} // namespace velmora::ReadingTextScale
