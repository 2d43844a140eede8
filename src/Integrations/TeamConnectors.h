#pragma once

#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/TeamService.h"
#include "Platform/Settings/UserDefaults.h"

#include <QList>

namespace velmora {

// The team sources grounding may read directly, and which of them the user muted (the
// muted-apps list, read at each call).
namespace TeamConnectors {

// The team services set up for reading: none is set up in the app.
QList<TeamService> configured();
// `among`, in order, without the muted ones.
QList<TeamService> researchable(const QList<TeamService> &among, const UserDefaults &defaults);
QList<TeamService> researchable(const UserDefaults &defaults);
// One `muted` row per muted service of `among`, in order.
QList<GroundingSourceRead> mutedReads(const QList<TeamService> &among, const UserDefaults &defaults);

} // namespace TeamConnectors

} // namespace velmora
