#pragma once

#include <QList>
#include <QString>

namespace velmora {

// The reading text multiplier of the transcript and answer views, as the user sees it.
namespace ReadingTextScale {

// The scale as a whole percentage ("115%"): clamped to 85 ... 160, rounded half away from zero;
// a scale that is not a finite number above zero reads as 100%.
QString label(double scale);
// The scales offered to the user, smallest first: 0.85, 1.0, 1.15, 1.3, 1.45, 1.6.
QList<double> steps();

} // namespace ReadingTextScale

} // namespace velmora
