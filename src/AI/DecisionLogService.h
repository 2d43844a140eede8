#pragma once

#include "Models/AI/LedgerDecision.h"

#include <QList>
#include <QString>

namespace velmora::DecisionLogService {

using LedgerDecision = velmora::LedgerDecision;

// The prompt block of the team's recent decisions, in the order given, within `cap` characters
// (raised to 400); empty when no row fits or there are none. A row that does not fit ends the
// block, so a later, shorter row never jumps ahead of it.
QString renderForGrounding(const QList<LedgerDecision> &decisions, qsizetype cap);

} // namespace velmora::DecisionLogService
