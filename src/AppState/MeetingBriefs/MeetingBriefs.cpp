/*
 * Makes a brief for one upcoming meeting per pass, in two stages. The first reads the saved calls,
 * recalls passages on a worker and publishes a local brief; the second gets a token and asks the
 * backend, whose brief replaces the local one under the same meeting id. Leases taken at the start
 * are compared again after the waits, so a pass overtaken by an account change stops quietly. The
 * set of requested meetings is shared between passes and steers which meeting is chosen next.
 * Account observers clear both the briefs and that set when the history owner changes.
 */
#include "AppState/MeetingBriefs/MeetingBriefs.h"

#include "AI/LocalBriefBuilder.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateRecords.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Config/Log.h"
#include "Models/MeetingBrief.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"
#include "Platform/Async/BlockingWork.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

SerialExecutor &recallExecutor()
{
    // Kept for the process: an abandoned recall (a quit) runs on to its end there.
    static auto *const executor = new SerialExecutor(QStringLiteral("brief-recall"));
    return *executor;
}

} // namespace

MeetingBriefs::MeetingBriefs(MeetingBriefsContext context)
    : m_context(std::move(context))
{ }

// The observers go first, so no account change can call into the object while its tasks are being
// closed.
MeetingBriefs::~MeetingBriefs()
{
    m_watches.clear();
    m_tasks.close();
}

// The same teardown as in the destructor, for an owner that must stop the work earlier; the
// destructor then repeats it.
void MeetingBriefs::closeTasks()
{
    m_watches.clear();
    m_tasks.close();
}

void MeetingBriefs::installObservers()
{
    const auto follow = [this] { dropBriefsOfAnotherOwner(); };
    m_watches.push_back(m_context.accountConnected.addNotifier(follow));
    m_watches.push_back(m_context.sessionEpoch.addNotifier(follow));
    m_watches.push_back(m_context.accountDataOwnerRevision.addNotifier(follow));
}

// Compares owners rather than trusting the notification, since the observed values can change
// while the owner stays the same. After the first clearing no owner is recorded, so further
// notifications for the same change do nothing.
void MeetingBriefs::dropBriefsOfAnotherOwner()
{
    if (!m_briefsOwner || *m_briefsOwner == m_context.accountScope.historyOwnerID())
        return;
    m_briefsOwner.reset();
    m_context.briefsRequested.clear();
    publish(m_context.meetingBriefs, QHash<QString, MeetingBrief>());
}

// Publishes a changed copy of the whole map. If it holds two briefs of one owner and a brief
// arrives for another, the result contains just the new one.
void MeetingBriefs::store(const QString &id, const MeetingBrief &brief, const QString &owner)
{
    QHash<QString, MeetingBrief> briefs = m_context.meetingBriefs.value();
    // The pass checked that `owner` is current; anything of an earlier owner goes with it.
    if (m_briefsOwner != owner)
        briefs.clear();
    briefs.insert(id, brief);
    m_briefsOwner = owner;
    publish(m_context.meetingBriefs, std::move(briefs));
}

void MeetingBriefs::startRefresh()
{
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await refreshMeetingBrief(context); });
}

bool MeetingBriefs::meetingIsUpcoming(const QString &id) const
{
    for (const UpcomingMeeting &meeting : m_context.upcomingMeetings.value())
        if (meeting.id == id)
            return true;
    return false;
}

QCoro::Task<void> MeetingBriefs::refreshMeetingBrief(TaskContext context)
{
    const GoogleWorkspaceContextLease workspace = m_context.workspaceLease();
    const MeetingHistoryLease history = m_context.accountScope.meetingHistoryLease();
    const auto current = [&] { return m_context.accountScope.isMeetingHistoryLeaseCurrent(history); };
    // The local brief depends only on the history, so it needs the first check alone; the backend
    // stage also requires an unchanged workspace context.
    const auto currentWithLease = [&] { return current() && m_context.workspaceLease() == workspace; };
    dropBriefsOfAnotherOwner();

    // Meetings already in the requested set are passed along so that the choice can skip them.
    const std::optional<UpcomingMeeting> target
        = BriefTarget::next(m_context.upcomingMeetings.value(), m_context.clock.now(), m_context.briefsRequested);
    if (!target)
        co_return;
    const QString id = target->id;

    // The history owner's calls, without those deleted this run, read whole off the main thread.
    QList<SavedSession> sessions;
    try {
        sessions = co_await m_context.savedCalls.open(context, m_context.savedCalls.historySessions());
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &) {
        qCCritical(Log::general).noquote() << u"brief skipped — "_s + errorDescription(std::current_exception());
        co_return;
    }
    if (!current() || context.isCancelled())
        co_return;
    // Filtered after the read, so calls deleted while it was running are left out too.
    sessions.removeIf([this](const SavedSession &call) { return m_context.savedCalls.isDeleted(call.id); });

    // Recall embeds up to 49 passages with the sentence model, milliseconds each: on a worker of
    // its own, so that the window never waits on it. The embedder lives for the process.
    LocalBriefBuilder::Recalled recalled;
    try {
        // The calls are moved to the worker, so the list must not be used here afterwards. The
        // embedder goes by pointer and has to outlive the recall.
        recalled = co_await async::runBlocking(recallExecutor(), context,
            [meeting = *target, calls = std::move(sessions), embedder = &m_context.embedder] {
                return LocalBriefBuilder::recall(
                    meeting, calls, *embedder, DecisionRecallService::EvidenceScope::transcriptOnly);
            });
    } catch (const CancellationError &) {
        co_return;
    }
    if (!current() || context.isCancelled())
        co_return;
    // Published before the backend is contacted, so it is there even if the later steps give up.
    // Having no local brief does not end the pass.
    if (const std::optional<MeetingBrief> local = LocalBriefBuilder::assemble(*target, recalled))
        store(id, *local, history.ownerID);

    const QString base = text::trimmed(m_context.backendBaseURL());
    if (base.isEmpty())
        co_return;
    if (!current())
        co_return;
    std::optional<QString> token;
    try {
        token = co_await m_context.accessToken(context);
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &) {
        // No token is no backend brief; the local one stays.
        co_return;
    }
    // The token wait may have outlasted the meeting or the workspace context.
    if (!token || !currentWithLease() || !meetingIsUpcoming(id))
        co_return;

    // Marked before the next wait, so another pass starting meanwhile does not ask about the same
    // meeting.
    m_context.briefsRequested.insert(id);
    const QList<BriefService::Source> sources = recalled.sources();
    // A pass that ends before asking leaves the meeting to the next pass, which will ask.
    bool cancelled = false;
    if (m_context.beforeProvider) {
        try {
            co_await m_context.beforeProvider();
        } catch (const CancellationError &) {
            cancelled = true;
        }
    }
    // Nothing has been sent yet, so the mark is taken back.
    if (cancelled || context.isCancelled() || !currentWithLease() || !meetingIsUpcoming(id)) {
        m_context.briefsRequested.remove(id);
        co_return;
    }

    try {
        const BriefResponse reply = co_await m_context.provider(context, *target, sources, base, *token);
        // A reply without focus lines leaves the local brief in place. The meeting stays marked
        // and is not asked about again.
        if (!currentWithLease() || reply.brief.focusLines().isEmpty())
            co_return;
        store(id, reply.brief, history.ownerID);
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &) {
        if (!currentWithLease())
            co_return;
        // Unmarked after a failure, so a later pass can try this meeting again.
        m_context.briefsRequested.remove(id);
        qCCritical(Log::general).noquote() << u"brief skipped — "_s + errorDescription(std::current_exception());
    }
}

} // namespace velmora::appstate
