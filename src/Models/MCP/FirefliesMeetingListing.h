#pragma once

#include "MCPLeases.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"

#include <QList>

namespace velmora {

// The recent meetings the meeting-notes connector listed, and the connection they were read
// under: an import of one of them must run on that same connection.
struct FirefliesMeetingListing
{
    QList<FirefliesPastCalls::MeetingSummary> meetings;
    MCPConnectionLease connectionLease;

    bool operator==(const FirefliesMeetingListing &) const = default;
};

} // namespace velmora
