#include "HistoryImportCoordinator.h"

#include "Integrations/HistoryImport/HistoryImportKeyStore.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The keyring blocks on D-Bus: its reads and writes for the import run here, one at a time.
Executor &keyWorker()
{
    static auto *const worker = new SerialExecutor(u"velmora.import-keys"_s);
    return *worker;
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

} // namespace

HistoryImportCoordinator::HistoryImportCoordinator(QString ownerID, QObject *parent)
    : HistoryImportCoordinator(Dependencies { .ownerID = std::move(ownerID) }, parent)
{ }

HistoryImportCoordinator::HistoryImportCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{ }

HistoryImportCoordinator::~HistoryImportCoordinator()
{
    // A running import stops before its next meeting and still records and reports its run.
    m_tasks.close();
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
    for (const HistoryImportCandidate &candidate : plan.candidates) {
        const HistoryImportDisposition disposition = HistoryImportSessionBuilder::disposition(candidate, existing);
        dispositions.insert(candidate.id, disposition);
        if (std::holds_alternative<HistoryImportDisposition::AlreadyImported>(disposition.value))
            preselected.remove(candidate.id);
        else
            preselected.insert(candidate.id);
    }
    m_plan = plan;
    m_dispositions = std::move(dispositions);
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
    m_applyTask = m_tasks.spawn(
        [this, candidates = std::move(candidates), conversations = std::move(conversations), batch = std::move(batch),
            name = m_source->name, now](TaskContext context) -> QCoro::Task<void> {
            co_await importRun(context, candidates, conversations, batch, name, now);
        });
    Q_EMIT changed();
}

QCoro::Task<void> HistoryImportCoordinator::importRun(TaskContext context, QList<HistoryImportCandidate> candidates,
    QList<AIDialogImport::Conversation> conversations, HistoryImportBatch batch, QString sourceName, QDateTime now)
{
    QList<SavedSession> existing = m_deps.existingSessions ? m_deps.existingSessions() : QList<SavedSession> {};
    // The calls merged into this run, as they stand after it: a later meeting merges into those.
    QHash<QUuid, SavedSession> mergedNow;
    int created = 0;
    int merged = 0;
    int failed = 0;
    int chats = 0;
    bool cancelled = false;
    const auto save = [this](const SavedSession &call) {
        if (!m_deps.sessions)
            return false;
        try {
            m_deps.sessions->save(call);
            return true;
        } catch (const Error &) {
            return false;
        }
    };
    const auto checkpoint = [this](const HistoryImportBatch &record) {
        if (!m_deps.batches)
            return;
        try {
            m_deps.batches->save(record);
        } catch (const Error &) {
            // The run goes on; the record is written again after the next meeting.
        }
    };

    for (const HistoryImportCandidate &candidate : candidates) {
        if (context.isCancelled()) {
            cancelled = true;
            break;
        }
        const QString title = text::trimmed(candidate.title);
        m_progress.currentTitle = title.isEmpty() ? u"Untitled meeting"_s : title;
        Q_EMIT changed();
        const HistoryImportDisposition disposition
            = m_dispositions.value(candidate.id, HistoryImportDisposition::makeNew());
        SavedSession imported
            = HistoryImportSessionBuilder::session(candidate, m_deps.ownerID, batch.id, sourceName, now);
        std::optional<SavedSession> target;
        if (const auto *into = std::get_if<HistoryImportDisposition::MergesInto>(&disposition.value)) {
            // The listing holds calls without their lines: the merge reads the whole call from its
            // file, or from this run's own merge into it.
            if (mergedNow.contains(into->existingID))
                target = mergedNow.value(into->existingID);
            else if (m_deps.sessions)
                target = m_deps.sessions->load(into->existingID, m_deps.ownerID);
        }
        if (!target) {
            if (save(imported)) {
                batch.createdSessionIDs.append(imported.id);
                batch.postImportSavedAt->insert(imported.id, imported.savedAt);
                ++created;
            } else {
                ++failed;
            }
        } else {
            const SavedSession merging = FirefliesPastCalls::merging(imported, *target, now, sourceName);
            if (save(merging)) {
                if (!mergedNow.contains(target->id))
                    batch.mergedSnapshots.append(*target);
                mergedNow.insert(target->id, merging);
                batch.postImportSavedAt->insert(merging.id, merging.savedAt);
                const auto listed = std::find_if(
                    existing.begin(), existing.end(), [&](const SavedSession &call) { return call.id == merging.id; });
                if (listed != existing.end())
                    *listed = merging;
                else
                    existing.append(merging);
                ++merged;
            } else {
                ++failed;
            }
        }
        ++m_progress.done;
        checkpoint(batch);
        Q_EMIT changed();
        // The window redraws the progress between two meetings.
        co_await async::yield();
    }

    if (!cancelled && !conversations.isEmpty()) {
        m_progress.currentTitle = QString::number(conversations.size()) + u" conversations"_s;
        Q_EMIT changed();
        QList<ChatArchiveEntry> entries;
        for (const AIDialogImport::Conversation &conversation : conversations)
            entries.append(archiveEntry(conversation, m_deps.ownerID, now, batch.id));
        try {
            if (m_deps.chats) {
                batch.chatEntryIDs = m_deps.chats->add(entries);
                chats = int(entries.size());
            }
        } catch (const Error &) { }
        if (chats == 0)
            failed += int(conversations.size());
        m_progress.done += int(conversations.size());
    }

    batch.failedCount = failed;
    batch.cancelled = cancelled;
    batch.finishedAt = this->now();
    checkpoint(batch);
    // The record as its file holds it, dates to the second: the undo compares the calls' saved
    // times, read back from their files, with it.
    batch = HistoryImportBatch::fromJson(batch.toJson());
    m_outcome = Outcome { batch, created, merged, chats, int(batch.skippedCount), failed, cancelled };
    m_step = Step::done;
    m_applyTask.reset();
    Q_EMIT changed();
    if (m_deps.onFinished)
        m_deps.onFinished(*m_outcome);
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
    m_plan.reset();
    m_dispositions.clear();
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
    m_plan.reset();
    m_dispositions.clear();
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
