#pragma once

#include "AppState/StoreArea.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QProperty>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

struct BriefResponse;
class Clock;
struct MeetingBrief;
class SkillTextEmbedder;
struct UpcomingMeeting;

namespace BriefService {
struct Source;
}

namespace appstate {

class AccountScope;
class SavedCalls;
struct GoogleWorkspaceContextLease;

// What the meeting briefs reach of the store: the upcoming meetings, the saved calls of the
// history owner, the account's token and the backend, and the briefs they publish.
struct MeetingBriefsContext
{
    using Provider = std::function<QCoro::Task<BriefResponse>(
        TaskContext, UpcomingMeeting, QList<BriefService::Source>, QString base, QString token)>;

    Clock &clock;
    const AccountScope &accountScope;
    SavedCalls &savedCalls;
    std::function<GoogleWorkspaceContextLease()> workspaceLease;
    const StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QHash<QString, MeetingBrief>> &meetingBriefs;
    // Meetings the backend was asked about without failing; not chosen again until cleared.
    QSet<QString> &briefsRequested;
    // The backend's base URL as configured, untrimmed; blank when the build has none.
    std::function<QString()> backendBaseURL;
    // The account's access token without a forced refresh; none without a usable session.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessToken;
    Provider provider;
    // Awaited just before the provider; absent in normal runs.
    std::function<QCoro::Task<void>()> beforeProvider;
    const SkillTextEmbedder &embedder;
    // The account: a change of any of these can change the history owner.
    const StoreProperty<bool> &accountConnected;
    const StoreProperty<int> &sessionEpoch;
    const StoreProperty<quint64> &accountDataOwnerRevision;
};

// The brief of the next meeting with attendees: first one built here from the user's saved calls,
// then the backend's when it has something to show. Every wait is followed by a check that the
// history (owner and revision), the workspace context and the meeting are still the ones the pass
// started with, so no brief of another account or of a withdrawn meeting is ever published.
class MeetingBriefs final : public StoreArea
{
public:
    explicit MeetingBriefs(MeetingBriefsContext context);
    ~MeetingBriefs();

    // Briefs made from one owner's history are never shown under another: they go as soon as the
    // account changes.
    void installObservers();
    // One pass; a failure of the backend is logged, never shown.
    QCoro::Task<void> refreshMeetingBrief(TaskContext context);
    // The same, in a task of the area.
    void startRefresh();
    void closeTasks();

private:
    bool meetingIsUpcoming(const QString &id) const;
    void dropBriefsOfAnotherOwner();
    void store(const QString &id, const MeetingBrief &brief, const QString &owner);

    MeetingBriefsContext m_context;
    // The history owner the published briefs were made for.
    std::optional<QString> m_briefsOwner;
    std::vector<QPropertyNotifier> m_watches;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
