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

// The Settings section's caption. Live Summary is a backend service: a build without a backend
// says so where the user turns it on.
QString settingsCaption(bool backendAvailable);
// The note under the switch while it is on: what the cadence means, or that nothing runs.
QString settingsNote(LiveSummaryCadence cadence, bool backendAvailable);

} // namespace velmora::LiveSummaryRules
