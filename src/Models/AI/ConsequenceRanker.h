#pragma once

#include <QString>

namespace velmora {

// How consequential a line sounds: high-stakes topics, money, dates and commitments raise it,
// housekeeping lowers it. The weekly digest attaches the score to each of its lines. Pure.
namespace ConsequenceRanker {

// 10, plus 20 per high-stakes stem found, minus 8 for housekeeping, plus 8, 5 and 3 for money, a
// date and a commitment; never below 0.
int score(const QString &text);

} // namespace ConsequenceRanker

} // namespace velmora
