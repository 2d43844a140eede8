#pragma once

#include <QString>

// The canonical text of a figure, so that "$1.5M" said in a call and "1,500,000" written elsewhere
// compare equal. Pure.
namespace velmora::NumbersGuard {

// Currency signs, commas and spaces removed, a bn/mm/m/k suffix multiplied out, whole values as
// digits and others in the shortest text that reads back as the same double; a trailing "%" kept.
// Text that is no number comes back lower-cased.
QString canonical(const QString &text);

} // namespace velmora::NumbersGuard
