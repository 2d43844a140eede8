// The meeting picker of the meeting-notes connector: listing its recent meetings and importing
// one of them as a saved call. Each task checks, when its connector call returns, that the
// picker, the manager and the connection are still the ones it started with.

#include "HistoryImport.h"

#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "MCP/MCPConnectionManager.h"
#include "MCP/MCPMeetingNotesImports.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Fills the meeting picker from the connector and turns a chosen meeting into a saved call, merged
// into a matching one if there is one. Loading captures a lease and leaves a listing in the
// picker; importing accepts only a meeting from that listing and works under its lease. Both run
// as tasks that share the picker's busy flag, error text and revision. A task touches the flag at
// its end only if the revision is still the one it started with.
const QString meetingNotesServerID = u"fireflies"_s;
const QString meetingNotesName = u"Fireflies"_s;
constexpr int listedMeetings = 25;

// The manager that made a result is still the store's, as the same object.
bool sameManager(const QPointer<MCPConnectionManager> &held, quint64 identity, MCPConnectionManager *now)
{
    // The guarded pointer turns null when the manager is destroyed. The identity is compared as
    // well, because a new manager could be created at the same address.
    return held && held.data() == now && held->objectIdentity() == identity;
}

} // namespace

bool HistoryImport::canImportFromFireflies() const
{
    const MCPConnectionManager *manager = m_context.connections ? m_context.connections() : nullptr;
    return m_context.isIdle() && manager && manager->authorizedServerIDs->contains(meetingNotesServerID);
}

// Created on first use and kept, so all imports do their load, merge and save on the same
// executor.
SerialExecutor &HistoryImport::writeExecutor()
{
    if (!m_writeExecutor)
        m_writeExecutor = std::make_shared<SerialExecutor>(u"MeetingPickerImport"_s);
    return *m_writeExecutor;
}

// Does nothing without a manager or while the picker is busy. Otherwise the former listing is
// invalidated before the new one is requested.
void HistoryImport::loadFirefliesMeetings()
{
    MCPConnectionManager *manager = m_context.connections ? m_context.connections() : nullptr;
    MeetingPicker &picker = m_context.meetingPicker();
    if (!manager || picker.busy().value())
        return;
    picker.invalidate();
    // Read after the invalidation, so the task compares against the picker as it stands from here
    // on.
    const quint64 revision = picker.revision();
    const QList<MCPServerDescriptor> servers = manager->servers();
    std::optional<MCPReadRequestLease> request;
    if (std::any_of(servers.cbegin(), servers.cend(),
            [](const MCPServerDescriptor &server) { return server.id == meetingNotesServerID; })) {
        try {
            // A failed capture leaves the request empty, just as a missing server does, and both
            // end in the same message below.
            request = manager->captureReadRequestLease(meetingNotesServerID, true);
        } catch (const Error &) { }
    }
    if (!request) {
        picker.setError(u"Fireflies connection changed. Open the picker again."_s);
        return;
    }
    picker.setBusy(true);
    picker.setError(std::nullopt);
    m_tasks.spawn([this, revision, held = QPointer<MCPConnectionManager>(manager), identity = manager->objectIdentity(),
                      request = *request](TaskContext context) -> QCoro::Task<void> {
        if (m_beforeFirefliesListing)
            co_await m_beforeFirefliesListing(context);
        std::optional<FirefliesMeetingListing> listing;
        QString failure;
        try {
            // The manager may have gone while the hook was awaited, and a null pointer must not be
            // dereferenced in the call below.
            if (!held)
                throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, meetingNotesName);
            listing = co_await MeetingNotesImports::firefliesRecentMeetings(context, *held, listedMeetings, request);
        } catch (const Error &error) {
            failure = error.userMessage();
        }
        MeetingPicker &picker = m_context.meetingPicker();
        // A true value also means that held is not null, which the lease check in the next
        // condition relies on.
        const bool current = revision == picker.revision() && sameManager(held, identity, m_context.connections());
        if (listing && current && held->isCurrent(listing->connectionLease, true, true)) {
            // The identity and lease are stored with the meetings because a later import checks
            // the manager against them and reuses the lease.
            picker.adoptListing(identity, listing->connectionLease, listing->meetings);
            if (listing->meetings.isEmpty())
                picker.setError(u"Fireflies returned no meetings for this account."_s);
        } else if (!listing && current) {
            picker.dropListing();
            picker.setError(u"Couldn't reach Fireflies: "_s + failure);
        }
        // Only the revision counts here. If the manager was replaced the flag must still be
        // released, but under a newer revision it may belong to another task.
        if (revision == picker.revision())
            picker.setBusy(false);
    });
}

// Imports one listed meeting in the background. Once the task runs, onFinished gets true after the
// call is saved and restored, or false when the import was dropped or failed; a request refused at
// the start does not call it.
void HistoryImport::importFirefliesMeeting(
    const FirefliesPastCalls::MeetingSummary &meeting, std::function<void(bool)> onFinished)
{
    MCPConnectionManager *manager = m_context.connections ? m_context.connections() : nullptr;
    MeetingPicker &picker = m_context.meetingPicker();
    if (!manager || picker.busy().value() || !picker.listingHolds(manager)
        || !picker.meetings().value().contains(meeting)) {
        picker.invalidateIfStale();
        return;
    }
    const quint64 revision = picker.revision();
    // This is the listing's own lease, not a new one, so the import is bound to the connection
    // that showed the meeting. Dereferencing it relies on the listing check above.
    const MCPConnectionLease lease = *picker.connectionLease();
    picker.setBusy(true);
    picker.setError(std::nullopt);
    // Owner and goal are read before the task starts, so a change of account or goal during the
    // download does not alter this import.
    m_tasks.spawn([this, meeting, onFinished = std::move(onFinished), revision, lease,
                      owner = m_context.historyOwnerID(), goal = m_context.callGoal ? m_context.callGoal() : QString(),
                      held = QPointer<MCPConnectionManager>(manager),
                      identity = manager->objectIdentity()](TaskContext context) -> QCoro::Task<void> {
        const auto finished = [&](bool saved) {
            if (onFinished)
                onFinished(saved);
        };
        const auto stillCurrent = [&] {
            return revision == m_context.meetingPicker().revision()
                && sameManager(held, identity, m_context.connections());
        };
        try {
            if (!held)
                throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, meetingNotesName);
            SavedSession imported = co_await MeetingNotesImports::firefliesImportMeeting(
                context, *held, meeting, goal, lease, m_context.clock.now());
            // stillCurrent() comes first because it proves that held is not null.
            if (!stillCurrent() || !held->isCurrent(lease, true, true)) {
                finished(false);
            } else {
                imported.ownerAccountID = owner;
                QList<SavedSession> owners;
                // Only calls of the same owner are offered for matching, so a meeting cannot be
                // merged into another account's call.
                for (const SavedSessionSummary &listed : m_context.savedCalls.savedSessions().value())
                    if (listed.session.ownerAccountID == owner)
                        owners.append(listed.session);
                const std::optional<SavedSession> match = FirefliesPastCalls::existingMatch(meeting, owners);
                const std::shared_ptr<SessionStore> store = m_context.savedCalls.sessionStore();
                if (!store)
                    throw Error(u"The saved calls cannot be reached."_s);
                // The listing holds calls without their lines: the merge reads the whole call.
                const SavedSession saved = co_await async::runOn(writeExecutor(), context,
                    [store, imported, match, owner, now = m_context.clock.now()](
                        TaskContext) -> QCoro::Task<SavedSession> {
                        // The matched call may no longer load; the import is then saved as a call
                        // of its own.
                        const std::optional<SavedSession> into = match ? store->load(match->id, owner) : std::nullopt;
                        const SavedSession call
                            = into ? FirefliesPastCalls::merging(imported, *into, now, meetingNotesName) : imported;
                        store->save(call);
                        co_return call;
                    });
                // The list is reloaded only after the save has finished, so that it can include
                // the new or merged call before that call is restored.
                m_context.savedCalls.reload();
                m_context.savedCalls.folderWritten();
                m_context.restoreCall(saved);
                if (m_context.proposeGlossaryFromPastTranscript)
                    m_context.proposeGlossaryFromPastTranscript(saved);
                finished(true);
            }
        } catch (const Error &error) {
            // The message appears only in the picker that started the import, while the caller is
            // told of the failure in either case.
            if (stillCurrent())
                m_context.meetingPicker().setError(u"Couldn't import that meeting: "_s + error.userMessage());
            finished(false);
        }
        if (revision == m_context.meetingPicker().revision())
            m_context.meetingPicker().setBusy(false);
    });
}

} // namespace velmora::appstate
