#pragma once

#include <QString>

namespace velmora {

// Elapsed seconds as "m:ss" under an hour and "h:mm:ss" from an hour on, rounded down. A negative
// or non-finite argument reads as 0.
QString formatElapsed(double seconds);

} // namespace velmora
