#pragma once

#include "Models/AppNavigation.h"
#include "Presentation/MeetingTab.h"

#include <QMetaType>

#include <optional>

namespace velmora {

// What the guided tour holds of the windows while it runs: the tab of each column it is showing
// (none where it leaves the user's choice alone). The tour sets it; the panes only read it.
struct TourPresence
{
    bool isActive = false;
    bool isWaitingForSetup = false;
    std::optional<MeetingTab> meetingTab;
    std::optional<CopilotTab> copilotTab;

    bool operator==(const TourPresence &) const = default;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::TourPresence)
