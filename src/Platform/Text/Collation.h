#pragma once

#include <QString>

namespace velmora::text {

// The order a file manager lists names in: letter case ignored, digit runs compared by their
// value ("file2" before "file10"), in the collation of the user's language (English where the
// process runs in the C locale, which has none). Names the collation calls equal ("Plan" and
// "plan") are ordered by their scalars, so the order is total and the same in every run.
// Negative, zero (only for identical texts) or positive. Safe from any thread.
int localizedStandardCompare(const QString &a, const QString &b);

} // namespace velmora::text
