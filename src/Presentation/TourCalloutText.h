#pragma once

#include "Models/Onboarding/AppTour.h"

#include <QString>

#include <optional>

// The tour card's texts and which of its controls show, at visible stop `index` (from 0) of `count`.
namespace velmora::TourCalloutText {

// "Show me around".
QString heading();
// "3 of 10".
QString counter(int index, int count);
// "Tour, stop 3 of 10: " and the stop's title.
QString accessibilityLabel(int index, int count, const QString &title);
// The last visible stop: Done in place of Next, and the hint.
bool isLast(int index, int count);
// "Reopen any time from Help ▸ Show Me Around.", on the last stop only.
std::optional<QString> hint(int index, int count);
// "Next", or "Done" on the last stop.
QString primaryTitle(int index, int count);
// Back is offered from the second stop on.
bool showsBack(int index);
QString skipTitle(); // "Skip"
QString skipAccessibilityLabel(); // "Skip the tour"
QString backTitle(); // "Back"
// The goal stop's line while the speech model downloads; none elsewhere or once it is in place.
std::optional<QString> note(AppTour::StopID stop, bool modelPreparing);
// The stop's text: its own, except that the start stop, whose own promises that the model's
// download finishes, says instead that it failed while it has.
QString body(const AppTour::Stop &stop, bool modelFailed);

} // namespace velmora::TourCalloutText
