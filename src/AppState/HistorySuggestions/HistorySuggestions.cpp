#include "AppState/HistorySuggestions/HistorySuggestions.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptLines.h"
#include "Context/LiveHistorySuggestions.h"
#include "Platform/Async.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace historySuggestionsDetail {

// Calls opened per read: the listing thread serves other reads between batches.
constexpr qsizetype openBatch = 8;

} // namespace historySuggestionsDetail

HistorySuggestions::HistorySuggestions(HistorySuggestionsContext context)
    : m_context(context)
{ }

HistorySuggestions::~HistorySuggestions()
{
    m_watches.clear();
    m_transcriptListener.reset();
    m_tasks.close();
}

void HistorySuggestions::closeTasks()
{
    m_watches.clear();
    m_transcriptListener.reset();
    m_tasks.close();
}

const std::shared_ptr<SerialExecutor> &HistorySuggestions::executor()
{
    if (!m_executor)
        m_executor = std::make_shared<SerialExecutor>(u"HistorySuggestions"_s);
    return m_executor;
}

void HistorySuggestions::installObservers()
{
    const auto follow = [this] { schedule(); };
    m_watches.push_back(m_context.meetingTitle.addNotifier(follow));
    m_watches.push_back(m_context.callGoal.addNotifier(follow));
    m_watches.push_back(m_context.savedCalls.savedSessions().addNotifier(follow));
    m_watches.push_back(m_context.status.addNotifier(follow));
    m_watches.push_back(m_context.accountConnected.addNotifier(follow));
    m_watches.push_back(m_context.sessionEpoch.addNotifier(follow));
    m_watches.push_back(m_context.accountDataOwnerRevision.addNotifier(follow));
    m_transcriptListener = m_context.transcript.listen([this](const TranscriptEdit &) { schedule(); });
    schedule();
}

void HistorySuggestions::schedule()
{
    m_dirty = true;
    if (m_running)
        return;
    m_running = true;
    // A spawned task starts from the event loop: every change of this turn is in by then.
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> { co_await recompute(context); });
}

QCoro::Task<void> HistorySuggestions::recompute(TaskContext context)
{
    using namespace historySuggestionsDetail;
    struct Finish
    {
        bool &running;
        ~Finish() { running = false; }
    } finish { m_running };

    while (m_dirty) {
        m_dirty = false;
        // Nothing unless a call is live under the current history owner (the list is empty then).
        const QList<SavedSessionSummary> eligible = m_context.savedCalls.liveHistoryEligibleSessions();
        const std::optional<AccountOperationContext> account = m_context.accountScope.captureOperationContext(false);
        if (eligible.isEmpty() || !account) {
            publish(m_context.suggestions, QList<LiveHistoryContextService::Suggestion>());
            continue;
        }
        const QString owner = m_context.accountScope.historyOwnerID();
        const QUuid liveCall = m_context.callID;
        // After every wait: the words read belong to the account and live call the pass began with.
        const auto moved = [&] {
            return context.isCancelled() || m_context.callID != liveCall
                || !m_context.accountScope.operationContextIsCurrent(*account, false)
                || m_context.accountScope.historyOwnerID() != owner;
        };
        bool abandoned = false;

        // The words of the calls not read yet, or changed since.
        QSet<QUuid> listed;
        QList<SavedSessionSummary> unread;
        for (const SavedSessionSummary &summary : eligible) {
            listed.insert(summary.session.id);
            const auto known = m_known.constFind(summary.session.id);
            if (known == m_known.cend() || known->savedAt != summary.session.savedAt
                || known->lineCount != summary.transcript.lineCount)
                unread.append(summary);
        }
        m_known.removeIf([&listed](const auto &known) { return !listed.contains(known.key()); });
        for (qsizetype first = 0; first < unread.size(); first += openBatch) {
            const QList<SavedSessionSummary> batch = unread.mid(first, openBatch);
            QList<SavedSession> opened = co_await m_context.savedCalls.open(context, batch);
            // Read into words, and the lines let go of, off the main thread too.
            const QHash<QUuid, Known> read = co_await async::runOn(*executor(), context,
                [batch, calls = std::move(opened)](TaskContext) mutable -> QCoro::Task<QHash<QUuid, Known>> {
                    QHash<QUuid, QString> tails;
                    for (const SavedSession &call : std::as_const(calls))
                        tails.insert(call.id,
                            LiveHistorySuggestions::transcriptTail(
                                call.entries, LiveHistorySuggestions::candidateTextLimit));
                    calls.clear();
                    // A call whose file no longer reads is ranked on its title and goal alone.
                    QHash<QUuid, Known> known;
                    for (const SavedSessionSummary &summary : batch)
                        known.insert(summary.session.id,
                            { summary.session.savedAt, summary.transcript.lineCount,
                                LiveHistorySuggestions::Candidate::of(summary.session.id, summary.displayTitle(),
                                    summary.session.goal, summary.session.startedAt,
                                    tails.value(summary.session.id)) });
                    co_return known;
                });
            if (m_context.readBeforeUse)
                co_await m_context.readBeforeUse(u"historySuggestions"_s);
            if (moved()) {
                abandoned = true;
                break;
            }
            m_known.insert(read);
        }
        if (abandoned) {
            if (!context.isCancelled())
                m_dirty = true;
            continue;
        }

        QList<LiveHistorySuggestions::Candidate> candidates;
        candidates.reserve(eligible.size());
        for (const SavedSessionSummary &summary : eligible)
            if (const auto known = m_known.constFind(summary.session.id); known != m_known.cend())
                candidates.append(known->candidate);
        const QString title = m_context.meetingTitle.value();
        const QString goal = m_context.callGoal.value();
        const QString liveTail
            = LiveHistorySuggestions::transcriptTail(m_context.transcript.value(), LiveHistorySuggestions::queryLimit);
        const QDateTime now = m_context.clock.now();
        QList<LiveHistoryContextService::Suggestion> ranked = co_await async::runOn(*executor(), context,
            [title, goal, liveTail, candidates = std::move(candidates), now](
                TaskContext) -> QCoro::Task<QList<LiveHistoryContextService::Suggestion>> {
                co_return LiveHistorySuggestions::ranked(title, goal, liveTail, candidates, now);
            });
        if (moved()) {
            if (!context.isCancelled())
                m_dirty = true;
            continue;
        }
        // Published even when something changed meanwhile, so a steady stream of edits never
        // starves the list; the next pass follows at once, and a call no longer live is emptied
        // in this same turn, before any view reads.
        publish(m_context.suggestions, std::move(ranked));
    }
}

} // namespace velmora::appstate
