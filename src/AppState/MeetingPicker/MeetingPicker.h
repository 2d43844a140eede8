#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/MCP/MCPLeases.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

namespace velmora {

class MCPConnectionManager;

namespace appstate {

class StoreTestSeam;

// What the meeting picker reaches of the store: the connector manager its listing is read
// through, held weakly.
struct MeetingPickerContext
{
    const QPointer<MCPConnectionManager> &connectionManager;
};

// The note-taking service's meetings the import picker lists, and the connection they were read
// over. The listing belongs to that connection: once it lapses, or the store follows another
// connector manager, the listing goes. Every invalidation advances a revision, so a listing load
// that started before it publishes nothing when it returns. Main thread only; it runs no tasks.
class MeetingPicker final : public StoreArea
{
public:
    using Meeting = FirefliesPastCalls::MeetingSummary;

    explicit MeetingPicker(MeetingPickerContext context);
    ~MeetingPicker();

    const StoreProperty<QList<Meeting>> &meetings() const { return m_meetings; }
    // A listing load or an import is running.
    const StoreProperty<bool> &busy() const { return m_busy; }
    // The picker's last error line.
    const StoreProperty<std::optional<QString>> &error() const { return m_error; }
    const std::optional<MCPConnectionLease> &connectionLease() const { return m_connectionLease; }
    const std::optional<ObjectIdentity> &managerID() const { return m_managerID; }
    quint64 revision() const { return m_revision; }

    // Drops the listing whatever backs it: a new revision, no meetings, lease or manager, not
    // busy, no error line.
    void invalidate();
    // Drops it unless it was read over a connection of the store's manager that is still current
    // and connected. A listing still out is left to check its own connection when it returns: its
    // silent connect changes what the connectors can do, and must not drop it.
    void invalidateIfStale();
    // Empties the meetings and the error line (an owner change or sign-out).
    void clearMeetings();
    // The listing was read over `manager` and its connection, which still hold.
    bool listingHolds(const MCPConnectionManager *manager) const;

    // What the history import's listing and import tasks publish.
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void adoptListing(ObjectIdentity manager, MCPConnectionLease lease, QList<Meeting> meetings);
    // No meetings and no connection, without a new revision.
    void dropListing();

private:
    friend class StoreTestSeam;

    MeetingPickerContext m_context;
    StoreProperty<QList<Meeting>> m_meetings;
    StoreProperty<bool> m_busy { false };
    StoreProperty<std::optional<QString>> m_error;
    std::optional<MCPConnectionLease> m_connectionLease;
    std::optional<ObjectIdentity> m_managerID;
    quint64 m_revision = 0;
};

} // namespace appstate
} // namespace velmora
