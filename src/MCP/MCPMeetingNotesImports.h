#pragma once

#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/MCP/FirefliesMeetingListing.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

class MCPConnectionManager;

// The meeting picker's two reads of the meeting-notes connector ("fireflies"), on the manager's
// main thread. Both throw MCPConnectionError; a manager destroyed while a call is out fails them
// with connectionChanged.
namespace MeetingNotesImports {

// Up to `limit` (clamped to 1..100) recent meetings, newest first, under the connection the read
// request resolves to (connected silently when it is not). An empty list is returned as such.
QCoro::Task<FirefliesMeetingListing> firefliesRecentMeetings(
    TaskContext context, MCPConnectionManager &manager, int limit, MCPReadRequestLease requiredReadRequestLease);

// The listed meeting's transcript as a new saved call (no owner), imported at `importedAt`, read
// only under the listing's connection while it is still current, and only through the listed
// transcript tool of that exact name.
QCoro::Task<SavedSession> firefliesImportMeeting(TaskContext context, MCPConnectionManager &manager,
    FirefliesPastCalls::MeetingSummary meeting, QString goal, MCPConnectionLease requiredConnectionLease,
    QDateTime importedAt);

} // namespace MeetingNotesImports

} // namespace velmora
