#include "HistoryImportCoordinator.h"

#include "Integrations/HistoryImport/HistoryImportKeyStore.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Async/WorkerPool.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <algorithm>
#include <deque>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The keyring blocks on D-Bus: its reads and writes for the import run here, one at a time.
Executor &keyWorker()
{
    static auto *const worker = new SerialExecutor(u"velmora.import-keys"_s);
    return *worker;
}

// The import runs' writes (each a durable replace of a file), one at a time, off the window's thread.
Executor &writeWorker()
{
    static auto *const worker = new SerialExecutor(u"velmora.import-writes"_s);
    return *worker;
}

// Build and encode the next meetings' calls, several at once, while the writer waits on the disk
// for this one.
const WorkerPool &buildPool()
{
    static const auto *const pool = new WorkerPool(u"velmora.import-build"_s, WorkerPool::coresUpTo(4));
    return *pool;
}

// A plan of thousands of transcripts takes tens of milliseconds to free: it is let go on a
// worker, never on the window's thread.
void letGo(std::optional<HistoryImportPlanner::Plan> &plan)
{
    // A small one is freed at once, without starting the pool for it.
    if (!plan || plan->candidates.size() < 200) {
        plan.reset();
        return;
    }
    auto released = std::make_shared<HistoryImportPlanner::Plan>(std::move(*plan));
    plan.reset();
    // Refused once the worker has ended: then it is freed here.
    (void)buildPool().worker(0).post([released = std::move(released)]() mutable { released.reset(); });
}

ChatArchiveEntry archiveEntry(const AIDialogImport::Conversation &conversation, const QString &ownerID,
    const QDateTime &importedAt, const QUuid &batchID)
{
    ChatArchiveEntry entry;
    entry.id = conversation.id;
    entry.source = conversation.source.rawValue(); // the archive's names are the raw values
    entry.ownerAccountID = ownerID;
    entry.title = conversation.title;
    entry.updated = conversation.updated;
    for (const AIDialogImport::Turn &turn : conversation.turns)
        entry.turns.append(
            { turn.speaker == AIDialogImport::Speaker::assistant ? u"assistant"_s : u"person"_s, turn.text });
    entry.importedAt = importedAt;
    entry.batchID = batchID;
    return entry;
}

// Puts `id` in or out of the selection; true when that changed it.
template<typename T> bool toggled(QSet<T> &selection, const T &id, bool selected)
{
    if (selected == selection.contains(id))
        return false;
    if (selected)
        selection.insert(id);
    else
        selection.remove(id);
    return true;
}

// A date past the year 9999 is written as no date at all, and the file would then never read back.
bool dateWritable(const QDateTime &date)
{
    const int year = date.toUTC().date().year();
    return date.isValid() && year >= 1 && year <= 9999;
}

// Whether every date of the call can be written.
bool datesWritable(const SavedSession &call)
{
    return dateWritable(call.startedAt) && dateWritable(call.savedAt)
        && std::all_of(call.entries.cbegin(), call.entries.cend(), [](const TranscriptEntry &entry) {
               return dateWritable(entry.timestamp()) && (!entry.endTimestamp() || dateWritable(*entry.endTimestamp()));
           });
}

} // namespace

HistoryImportCoordinator::HistoryImportCoordinator(QString ownerID, QObject *parent)
    : HistoryImportCoordinator(Dependencies { .ownerID = std::move(ownerID) }, parent)
{ }

HistoryImportCoordinator::HistoryImportCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{ }

// One import run: what it writes and what it has written. Its task owns it; on the worker only
// while the main thread waits for that step.
struct HistoryImportCoordinator::Run
{
    std::shared_ptr<const SessionStore> sessions;
    std::shared_ptr<const ImportBatchStore> batches;
    std::shared_ptr<const ChatArchiveStore> chats;
    std::function<void(const Outcome &outcome)> onFinished;
    const Clock *clock = nullptr;
    QString ownerID;
    QList<HistoryImportCandidate> candidates;
    // The id each candidate's new call gets, by candidate position, chosen before any write.
    QList<QUuid> plannedIDs;
    QList<AIDialogImport::Conversation> conversations;
    QHash<QUuid, HistoryImportDisposition> dispositions;
    HistoryImportBatch batch;
    // The batch's id, apart from the record the writer changes: prepare() reads it beside write().
    QUuid batchID;
    QString sourceName;
    QDateTime now;

    // The calls merged into this run, as they stand after it: a later meeting merges into those.
    QHash<QUuid, SavedSession> mergedNow;
    int created = 0;
    int merged = 0;
    int failed = 0;
    int archived = 0;

    // A candidate's new call, built and (unless it may merge) encoded ahead of its write.
    struct Prepared
    {
        SavedSession imported;
        std::optional<QByteArray> encoded;
    };

    bool save(const SavedSession &call, const std::optional<QByteArray> &encoded = std::nullopt) const
    {
        if (!sessions || !datesWritable(call))
            return false;
        try {
            sessions->writeEncoded(call.id, encoded ? *encoded : call.encoded());
            return true;
        } catch (const Error &) {
            return false;
        }
    }
    void checkpoint() const
    {
        if (!batches)
            return;
        try {
            batches->save(batch);
        } catch (const Error &) {
            // The run goes on; the record is written again by the next merge or at the end.
        }
    }
    // Records every call the run may create, before the first one is written: one durable write
    // for the whole run, instead of one after every meeting.
    void begin();
    // The candidate's call as it would be new; reads only what stays as the run began, so it
    // may run beside write().
    Prepared prepare(qsizetype index) const;
    // Writes the prepared call, new or merged into its saved call; a merge's snapshot is
    // recorded before the call is touched.
    void write(qsizetype index, const Prepared &prepared);
    void archiveConversations();
    // The record as the run leaves it: what was written, nothing pending.
    void finish(bool cancelled, const QDateTime &finishedAt);
};

void HistoryImportCoordinator::Run::begin()
{
    batch.pendingSessionIDs = plannedIDs;
    for (const QUuid &id : std::as_const(plannedIDs))
        batch.postImportSavedAt->insert(id, now);
    checkpoint();
}

HistoryImportCoordinator::Run::Prepared HistoryImportCoordinator::Run::prepare(qsizetype index) const
{
    const HistoryImportCandidate &candidate = candidates.at(index);
    Prepared prepared { HistoryImportSessionBuilder::session(candidate, ownerID, batchID, sourceName, now), {} };
    prepared.imported.id = plannedIDs.at(index);
    // A line timed past the last date a file can hold would make the whole call fail, and trying
    // it again would fail the same way: the line is left out. A plan of files names those lines
    // already; a service's meetings come here as the service sent them.
    prepared.imported.entries.removeIf([](const TranscriptEntry &entry) {
        return !dateWritable(entry.timestamp()) || (entry.endTimestamp() && !dateWritable(*entry.endTimestamp()));
    });
    const bool mayMerge = std::holds_alternative<HistoryImportDisposition::MergesInto>(
        dispositions.value(candidate.id, HistoryImportDisposition::makeNew()).value);
    if (!mayMerge) {
        try {
            prepared.encoded = prepared.imported.encoded();
        } catch (const Error &) {
            // Encoded again by the write, which counts the failure.
        }
    }
    return prepared;
}

void HistoryImportCoordinator::Run::write(qsizetype index, const Prepared &prepared)
{
    const HistoryImportCandidate &candidate = candidates.at(index);
    const HistoryImportDisposition disposition = dispositions.value(candidate.id, HistoryImportDisposition::makeNew());
    const SavedSession &imported = prepared.imported;
    std::optional<SavedSession> target;
    if (const auto *into = std::get_if<HistoryImportDisposition::MergesInto>(&disposition.value)) {
        // The listing holds calls without their lines: the merge reads the whole call from its
        // file, or from this run's own merge into it.
        if (mergedNow.contains(into->existingID))
            target = mergedNow.value(into->existingID);
        else if (sessions)
            target = sessions->load(into->existingID, ownerID);
    }
    if (!target) {
        if (save(imported, prepared.encoded)) {
            batch.createdSessionIDs.append(imported.id);
            ++created;
        } else {
            ++failed;
        }
        return;
    }
    const SavedSession merging = FirefliesPastCalls::merging(imported, *target, now, sourceName);
    const bool firstTouch = !mergedNow.contains(target->id);
    if (firstTouch) {
        // The call as it was goes on record before it changes, so that the undo can bring it back.
        batch.mergedSnapshots.append(*target);
        batch.postImportSavedAt->insert(target->id, merging.savedAt);
        checkpoint();
    }
    if (save(merging)) {
        mergedNow.insert(target->id, merging);
        ++merged;
    } else {
        if (firstTouch) {
            batch.mergedSnapshots.removeLast();
            batch.postImportSavedAt->remove(target->id);
        }
        ++failed;
    }
}

void HistoryImportCoordinator::Run::finish(bool cancelled, const QDateTime &finishedAt)
{
    const QSet<QUuid> written(batch.createdSessionIDs.cbegin(), batch.createdSessionIDs.cend());
    for (const QUuid &id : std::as_const(batch.pendingSessionIDs))
        if (!written.contains(id))
            batch.postImportSavedAt->remove(id);
    batch.pendingSessionIDs.clear();
    batch.failedCount = failed;
    batch.cancelled = cancelled;
    batch.finishedAt = finishedAt;
    checkpoint();
}

void HistoryImportCoordinator::Run::archiveConversations()
{
    QList<ChatArchiveEntry> entries;
    for (const AIDialogImport::Conversation &conversation : conversations)
        entries.append(archiveEntry(conversation, ownerID, now, batch.id));
    try {
        if (chats) {
            batch.chatEntryIDs = chats->add(entries);
            archived = int(entries.size());
        }
    } catch (const Error &) { }
    if (archived == 0)
        failed += int(conversations.size());
}

HistoryImportCoordinator::~HistoryImportCoordinator()
{
    // A running import stops before its next meeting and still records and reports its run.
    if (m_applyTask)
        m_applyTask->cancel();
    m_tasks.close();
    letGo(m_plan);
}

QDateTime HistoryImportCoordinator::now() const
{
    return m_deps.clock ? m_deps.clock->now() : QDateTime::currentDateTimeUtc();
}

QList<HistoryImportCandidate> HistoryImportCoordinator::selectedCandidates() const
{
    QList<HistoryImportCandidate> chosen;
    if (m_plan)
        for (const HistoryImportCandidate &candidate : m_plan->candidates)
            if (m_selectedCandidateIDs.contains(candidate.id))
                chosen.append(candidate);
    return chosen;
}

QList<AIDialogImport::Conversation> HistoryImportCoordinator::selectedConversations() const
{
    QList<AIDialogImport::Conversation> chosen;
    if (m_plan)
        for (const AIDialogImport::Conversation &conversation : m_plan->conversations)
            if (m_selectedConversationIDs.contains(conversation.id))
                chosen.append(conversation);
    return chosen;
}

void HistoryImportCoordinator::setAPIKey(const QString &key)
{
    if (key == m_apiKey)
        return;
    m_apiKey = key;
    // What the user typed wins over a remembered key still being read.
    ++m_keyGeneration;
    m_loadingKey = false;
    Q_EMIT changed();
}

void HistoryImportCoordinator::setRememberKey(bool remember)
{
    if (remember == m_rememberKey)
        return;
    m_rememberKey = remember;
    Q_EMIT changed();
}

void HistoryImportCoordinator::setCandidateSelected(const QUuid &id, bool selected)
{
    if (toggled(m_selectedCandidateIDs, id, selected))
        Q_EMIT changed();
}

void HistoryImportCoordinator::setConversationSelected(const QString &id, bool selected)
{
    if (toggled(m_selectedConversationIDs, id, selected))
        Q_EMIT changed();
}

void HistoryImportCoordinator::selectAllCandidatesOrNone()
{
    if (!m_plan)
        return;
    if (m_selectedCandidateIDs.size() == m_plan->candidates.size()) {
        m_selectedCandidateIDs.clear();
    } else {
        for (const HistoryImportCandidate &candidate : m_plan->candidates)
            m_selectedCandidateIDs.insert(candidate.id);
    }
    Q_EMIT changed();
}

void HistoryImportCoordinator::selectAllConversationsOrNone()
{
    if (!m_plan)
        return;
    if (!m_selectedConversationIDs.isEmpty()) {
        m_selectedConversationIDs.clear();
    } else {
        for (const AIDialogImport::Conversation &conversation : m_plan->conversations)
            m_selectedConversationIDs.insert(conversation.id);
    }
    Q_EMIT changed();
}

void HistoryImportCoordinator::choose(const HistoryImportSource &source)
{
    m_source = source;
    m_step = Step::files;
    m_error.reset();
    if (source.kind == HistoryImportSource::Kind::apiKey) {
        m_apiKey.clear();
        const quint64 generation = ++m_keyGeneration;
        if (m_keyTask)
            m_keyTask->cancel();
        m_loadingKey = bool(m_deps.keychain);
        if (m_deps.keychain)
            m_keyTask = m_tasks.spawn([this, generation, id = source.id](TaskContext context) -> QCoro::Task<void> {
                const std::optional<QString> remembered = co_await async::runOn(keyWorker(), context,
                    [id, keychain = m_deps.keychain](TaskContext) -> QCoro::Task<std::optional<QString>> {
                        co_return HistoryImportKeyStore::load(id, *keychain);
                    });
                if (generation != m_keyGeneration)
                    co_return;
                m_loadingKey = false;
                m_apiKey = remembered.value_or(QString());
                Q_EMIT changed();
            });
    }
    Q_EMIT changed();
}

bool HistoryImportCoordinator::canBuildPlan() const
{
    if (!m_source)
        return false;
    if (m_source->kind == HistoryImportSource::Kind::apiKey)
        return !text::trimmed(m_apiKey).isEmpty();
    return !m_urls.isEmpty();
}

void HistoryImportCoordinator::cancelPlanning()
{
    if (m_planTask)
        m_planTask->cancel();
    m_isPlanning = false;
}

void HistoryImportCoordinator::buildPlan()
{
    if (!m_source || m_urls.isEmpty())
        return;
    if (m_planTask)
        m_planTask->cancel();
    m_isPlanning = true;
    m_error.reset();
    QSet<QString> archived;
    if (m_deps.chats)
        archived = m_deps.chats->existingIDs(m_deps.ownerID, u"chatGPT"_s)
                       .unite(m_deps.chats->existingIDs(m_deps.ownerID, u"claude"_s));
    m_planTask = m_tasks.spawn([this, urls = m_urls, source = *m_source, archived = std::move(archived),
                                   limits = m_deps.limits](TaskContext context) -> QCoro::Task<void> {
        HistoryImportPlanner::Plan plan = co_await HistoryImportPlanner::plan(context, urls, source, archived, limits);
        if (context.isCancelled())
            co_return;
        finishPlan(plan);
    });
    Q_EMIT changed();
}

void HistoryImportCoordinator::fetchFromAPI()
{
    if (!m_source || m_source->kind != HistoryImportSource::Kind::apiKey)
        return;
    const HistoryImportConnector *connector = HistoryImportConnectors::forSource(m_source->id);
    const QString key = text::trimmed(m_apiKey);
    if (!connector || key.isEmpty() || !m_deps.httpSender)
        return;
    if (m_planTask)
        m_planTask->cancel();
    m_isPlanning = true;
    m_fetchedCount = 0;
    m_error.reset();
    m_planTask = m_tasks.spawn(
        [this, connector, key, id = m_source->id, remember = m_rememberKey](TaskContext context) -> QCoro::Task<void> {
            if (const std::shared_ptr<KeychainStore> keychain = m_deps.keychain)
                // Stored before the fetch, whatever it then finds; the keyring's answer is not shown.
                co_await async::runOn(
                    keyWorker(), context, [keychain, key, id, remember](TaskContext) -> QCoro::Task<void> {
                        if (remember)
                            HistoryImportKeyStore::save(key, id, *keychain);
                        else
                            HistoryImportKeyStore::forget(id, *keychain);
                        co_return;
                    });
            QPointer<HistoryImportCoordinator> self(this);
            const HistoryImportProgress progress = [self, context](int fetched, std::optional<int>) {
                async::runOnMainThread(self, [context, fetched](HistoryImportCoordinator &coordinator) {
                    if (!context.isCancelled() && coordinator.m_fetchedCount != fetched) {
                        coordinator.m_fetchedCount = fetched;
                        Q_EMIT coordinator.changed();
                    }
                });
            };
            QList<HistoryImportCandidate> fetched;
            try {
                fetched = co_await connector->fetchAll(context, key, m_deps.httpSender, progress);
            } catch (const Error &error) {
                if (context.isCancelled())
                    co_return;
                m_isPlanning = false;
                m_error = error.userMessage();
                m_step = Step::files;
                Q_EMIT changed();
                co_return;
            }
            if (context.isCancelled())
                co_return;
            HistoryImportPlanner::Plan plan;
            plan.scannedFileCount = fetched.size();
            plan.candidates = HistoryImportSessionBuilder::deduplicated(fetched);
            finishPlan(plan);
        });
    Q_EMIT changed();
}

void HistoryImportCoordinator::finishPlan(const HistoryImportPlanner::Plan &plan)
{
    const QList<SavedSession> existing = m_deps.existingSessions ? m_deps.existingSessions() : QList<SavedSession> {};
    QHash<QUuid, HistoryImportDisposition> dispositions;
    QSet<QUuid> preselected;
    const HistoryImportSessionBuilder::CallLoader wholeCall = [this](const QUuid &id) -> std::optional<SavedSession> {
        if (!m_deps.sessions)
            return std::nullopt;
        try {
            return m_deps.sessions->load(id, m_deps.ownerID);
        } catch (const Error &) {
            return std::nullopt;
        }
    };
    QSet<QUuid> replacing;
    for (const HistoryImportCandidate &candidate : plan.candidates) {
        const HistoryImportDisposition disposition
            = HistoryImportSessionBuilder::disposition(candidate, existing, wholeCall);
        dispositions.insert(candidate.id, disposition);
        // The listing holds no lines: the merge target is read whole to tell what the merge keeps.
        if (const auto *into = std::get_if<HistoryImportDisposition::MergesInto>(&disposition.value))
            if (const std::optional<SavedSession> target = wholeCall(into->existingID);
                target && FirefliesPastCalls::replacesTranscript(candidate.transcript.utterances, target->entries))
                replacing.insert(candidate.id);
        if (std::holds_alternative<HistoryImportDisposition::AlreadyImported>(disposition.value))
            preselected.remove(candidate.id);
        else
            preselected.insert(candidate.id);
    }
    letGo(m_plan);
    m_plan = plan;
    m_dispositions = std::move(dispositions);
    m_replacingCandidateIDs = std::move(replacing);
    m_selectedCandidateIDs = std::move(preselected);
    m_selectedConversationIDs.clear();
    for (const AIDialogImport::Conversation &conversation : plan.conversations)
        m_selectedConversationIDs.insert(conversation.id);
    m_isPlanning = false;
    if (plan.candidates.isEmpty() && plan.conversations.isEmpty()) {
        m_error = plan.skipped.isEmpty() ? u"Nothing readable in what you added."_s
                                         : u"Nothing readable in what you added — see why below."_s;
        m_step = Step::files;
    } else {
        m_step = Step::review;
    }
    Q_EMIT changed();
}

void HistoryImportCoordinator::start(const QDateTime &now)
{
    if (!m_source || m_step != Step::review || m_applyTask || !m_plan)
        return;
    QList<HistoryImportCandidate> candidates = selectedCandidates();
    QList<AIDialogImport::Conversation> conversations = selectedConversations();
    if (candidates.isEmpty() && conversations.isEmpty())
        return;
    m_step = Step::importing;
    m_progress = { 0, int(candidates.size() + conversations.size()), QString() };

    HistoryImportBatch batch;
    batch.id = QUuid::createUuid();
    batch.tool = m_source->id;
    batch.ownerAccountID = m_deps.ownerID;
    batch.startedAt = now;
    batch.skippedCount = m_plan->skipped.size() + (m_plan->candidates.size() - candidates.size())
        + (m_plan->conversations.size() - conversations.size());
    batch.postImportSavedAt = QMap<QUuid, QDateTime> {};
    QList<QUuid> plannedIDs;
    plannedIDs.reserve(candidates.size());
    for (qsizetype index = 0; index < candidates.size(); ++index)
        plannedIDs.append(QUuid::createUuid());

    auto run = std::make_shared<Run>(Run { .sessions = m_deps.sessions,
        .batches = m_deps.batches,
        .chats = m_deps.chats,
        .onFinished = m_deps.onFinished,
        .clock = m_deps.clock,
        .ownerID = m_deps.ownerID,
        .candidates = std::move(candidates),
        .plannedIDs = std::move(plannedIDs),
        .conversations = std::move(conversations),
        .dispositions = m_dispositions,
        .batch = batch,
        .batchID = batch.id,
        .sourceName = m_source->name,
        .now = now });
    Dependencies::RunBody body = [run, self = QPointer<HistoryImportCoordinator>(this)](
                                     TaskContext context) { return importRun(std::move(context), run, self); };
    m_applyTask = m_deps.spawnRun ? m_deps.spawnRun(body) : std::nullopt;
    if (!m_applyTask)
        m_applyTask = m_tasks.spawn(std::move(body));
    Q_EMIT changed();
}

QCoro::Task<void> HistoryImportCoordinator::importRun(
    TaskContext context, std::shared_ptr<Run> run, QPointer<HistoryImportCoordinator> self)
{
    // Each write runs whole once begun, also when the run is cancelled meanwhile: a call on disk
    // is always one the batch records, and the run ends only after its last write.
    const auto onWorker = [&](auto step) {
        return async::runOn(writeWorker(), context.unlinked(), [run, step](TaskContext) -> QCoro::Task<void> {
            step(*run);
            co_return;
        });
    };
    bool cancelled = false;
    // The next meetings' calls are built on the build pool while this one is written, as many at
    // once as the pool has workers and one more: building a call takes longer than writing it.
    std::deque<TaskHandle<Run::Prepared>> ahead;
    qsizetype built = 0;
    const auto prepareAhead = [&] {
        const qsizetype window = buildPool().size() + 1;
        while (built < run->candidates.size() && qsizetype(ahead.size()) < window) {
            const qsizetype index = built++;
            ahead.push_back(async::spawn(
                context.unlinked(),
                [run, index](TaskContext) -> QCoro::Task<Run::Prepared> { co_return run->prepare(index); },
                &buildPool().worker(index)));
        }
    };
    if (!run->candidates.isEmpty()) {
        prepareAhead();
        co_await onWorker([](Run &state) { state.begin(); });
    }
    for (qsizetype index = 0; index < run->candidates.size(); ++index) {
        if (context.isCancelled()) {
            cancelled = true;
            break;
        }
        if (self) {
            const QString title = text::trimmed(run->candidates.at(index).title);
            self->m_progress.currentTitle = title.isEmpty() ? u"Untitled meeting"_s : title;
            Q_EMIT self->changed();
        }
        const TaskHandle<Run::Prepared> build = ahead.front();
        ahead.pop_front();
        prepareAhead();
        // The writer awaits the build itself: the main thread makes one round trip a meeting.
        co_await async::runOn(writeWorker(), context.unlinked(), [run, index, build](TaskContext) -> QCoro::Task<void> {
            const Run::Prepared prepared = co_await build.value();
            run->write(index, prepared);
        });
        if (self) {
            ++self->m_progress.done;
            Q_EMIT self->changed();
        }
    }

    // Calls built ahead for meetings the cancel left out are dropped once built.
    for (const TaskHandle<Run::Prepared> &build : ahead)
        co_await build.wait();

    if (!cancelled && !run->conversations.isEmpty()) {
        if (self) {
            self->m_progress.currentTitle = QString::number(run->conversations.size()) + u" conversations"_s;
            Q_EMIT self->changed();
        }
        co_await onWorker([](Run &state) { state.archiveConversations(); });
        if (self) {
            self->m_progress.done += int(run->conversations.size());
            Q_EMIT self->changed();
        }
    }

    const QDateTime finishedAt = run->clock ? run->clock->now() : QDateTime::currentDateTimeUtc();
    co_await onWorker([cancelled, finishedAt](Run &state) {
        state.finish(cancelled, finishedAt);
        // The record as its file holds it, dates to the second: the undo compares the calls'
        // saved times, read back from their files, with it.
        state.batch = HistoryImportBatch::fromJson(state.batch.toJson());
    });
    const Outcome outcome { run->batch, run->created, run->merged, run->archived, int(run->batch.skippedCount),
        run->failed, cancelled };
    if (self) {
        self->m_outcome = outcome;
        self->m_step = Step::done;
        self->m_applyTask.reset();
        Q_EMIT self->changed();
    }
    if (run->onFinished)
        run->onFinished(outcome);
}

void HistoryImportCoordinator::cancel()
{
    if (m_applyTask)
        m_applyTask->cancel();
    if (m_planTask)
        m_planTask->cancel();
    if (m_step == Step::files || m_step == Step::review) {
        m_isPlanning = false;
        Q_EMIT changed();
    }
}

bool HistoryImportCoordinator::undo()
{
    if (!m_outcome || m_outcome->batch.undoneAt)
        return false;
    const QDateTime at = now();
    ImportBatchStore::UndoResult result;
    try {
        if (m_deps.undo)
            result = m_deps.undo(m_outcome->batch, at);
        else if (m_deps.batches && m_deps.sessions)
            result = m_deps.batches->undo(m_outcome->batch, *m_deps.sessions, m_deps.chats.get(), at);
        else
            return false;
    } catch (const Error &error) {
        m_error = u"Couldn't undo the import: "_s + error.userMessage();
        Q_EMIT changed();
        return false;
    }
    m_outcome->batch.undoneAt = at;
    Q_EMIT changed();
    if (m_deps.onFinished)
        m_deps.onFinished(Outcome { m_outcome->batch, 0, 0, 0, 0, 0, false });
    return result.deleted + result.restored + result.chatsRemoved > 0;
}

void HistoryImportCoordinator::reset()
{
    if (m_applyTask)
        m_applyTask->cancel();
    cancelPlanning();
    m_source.reset();
    m_urls.clear();
    letGo(m_plan);
    m_dispositions.clear();
    m_replacingCandidateIDs.clear();
    m_selectedCandidateIDs.clear();
    m_selectedConversationIDs.clear();
    m_progress = {};
    m_outcome.reset();
    m_error.reset();
    m_step = Step::source;
    Q_EMIT changed();
}

void HistoryImportCoordinator::backToSources()
{
    cancelPlanning();
    m_source.reset();
    m_urls.clear();
    letGo(m_plan);
    m_dispositions.clear();
    m_replacingCandidateIDs.clear();
    m_step = Step::source;
    Q_EMIT changed();
}

QUrl HistoryImportCoordinator::standardized(const QUrl &url)
{
    return url.adjusted(QUrl::NormalizePathSegments);
}

void HistoryImportCoordinator::add(const QList<QUrl> &urls)
{
    QSet<QUrl> queued;
    for (const QUrl &url : std::as_const(m_urls))
        queued.insert(standardized(url));
    for (const QUrl &url : urls)
        if (!queued.contains(standardized(url)))
            m_urls.append(url);
    m_error.reset();
    Q_EMIT changed();
}

void HistoryImportCoordinator::remove(const QUrl &url)
{
    m_urls.removeAll(url);
    Q_EMIT changed();
}

} // namespace velmora
