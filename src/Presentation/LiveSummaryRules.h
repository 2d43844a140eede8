#pragma once

#include "Models/AI/LiveSummaryCadence.h"
#include "Presentation/ModelSelectionRules.h"

#include <QList>
#include <QString>

namespace velmora::LiveSummaryRules {

// The cadence a stored raw value names; adaptive for anything else (the stored text stays).
LiveSummaryCadence cadence(const QString &storedRaw);
// "Adaptive (Recommended)", "Every 5 min", "Every 10 min", "Every 15 min", "Manual".
QString cadenceText(LiveSummaryCadence cadence);
QList<SelectChoice> cadenceOptions();

} // namespace velmora::LiveSummaryRules
