/*
 * Runs each archive query as a cancellable task that waits, searches on a serial worker and then
 * publishes its rows. `search` begins with `stop`, which advances the generation and cancels the
 * previous handle; the new task carries its own copy of that number to compare later.
 */
#include "Presentation/ChatArchiveSearch.h"

#include "Persistence/ChatArchiveStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/TaskScope.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr std::chrono::milliseconds debounce { 200 };

} // namespace

ChatArchiveSearch::ChatArchiveSearch(std::shared_ptr<const ChatArchiveStore> archive, std::function<QString()> ownerID,
    Sleeper &sleeper, QObject *parent)
    : QObject(parent)
    , m_archive(std::move(archive))
    , m_ownerID(std::move(ownerID))
    , m_sleeper(sleeper)
    , m_worker(std::make_shared<SerialExecutor>(u"ChatArchiveSearch"_s))
    , m_tasks(std::make_unique<TaskScope>())
{ }

ChatArchiveSearch::~ChatArchiveSearch()
{
    m_tasks->close();
}

void ChatArchiveSearch::stop()
{
    ++m_generation;
    if (m_run)
        m_run->cancel();
    m_run.reset();
}

void ChatArchiveSearch::search(const QString &query)
{
    stop();
    m_query = query;
    const quint64 generation = m_generation;
    // The owner is fixed as the run starts, so a change of account during the wait does not alter
    // this search.
    const QString owner = m_ownerID ? m_ownerID() : QString();
    m_run = std::make_unique<AnyTaskHandle>(
        m_tasks->spawn([this, generation, query, owner](TaskContext context) -> QCoro::Task<void> {
            try {
                if (!query.isEmpty())
                    co_await m_sleeper.sleep(context, debounce);
                context.checkCancellation();
                // The job holds the archive and the worker by shared pointer and does not use
                // `this`, so both last as long as it does.
                QList<ChatArchiveSummary> found = co_await async::runOn(*m_worker, context,
                    [archive = m_archive, worker = m_worker, query, owner](
                        TaskContext) -> QCoro::Task<QList<ChatArchiveSummary>> {
                        co_return archive ? archive->search(query, owner, limit) : QList<ChatArchiveSummary>();
                    });
                // Checked again after the wait: a result from generation 4 is dropped once a newer
                // search or a stop has made it 5.
                if (context.isCancelled() || generation != m_generation)
                    co_return;
                // The rows are set before the signal, so a slot of `runFinished` reads the new
                // ones.
                m_rows = std::move(found);
                ++m_finishedRuns;
                Q_EMIT runFinished();
            } catch (const CancellationError &) { }
        }));
}

} // namespace velmora

#include "moc_ChatArchiveSearch.cpp"
