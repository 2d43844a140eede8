/*
 * Checks that an import of earlier calls and conversations can be undone without harming anything
 * else. Real stores work on folders below the test's home, and a manual clock supplies the ages. A
 * typical test saves calls, writes the record of a run over them, and lets the store pick and undo
 * a run; results are read back from the files as well as from the listing. Calls must be saved
 * before the record of their run, because the record copies their saved time from disk. The
 * listing is rebuilt in the background, so tests wait for it before reading it.
 */
#include "AppStateTestFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Context/AIDialogImport.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

// A store whose saved calls, import batches and chat archive live in the test's folders.
class HistoryImport : public StoreFixture
{
protected:
    // The stores are members, created before this body runs, so the tests and the rebuilt app
    // state work on the same objects. The owner is read last, since it comes from the new state.
    HistoryImport()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        dependencies.importBatchStore = batches;
        dependencies.chatArchiveStore = chats;
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        rebuildStore(std::move(dependencies));
        owner = state->accountScope().historyOwnerID();
    }

    SavedSession savedCall(const QString &title)
    {
        SavedSession session;
        session.id = QUuid::createUuid();
        session.title = title;
        // The call began 40 days ago, longer than the thirty days allowed for an undo. That limit
        // is on the start of the run, so the age of the call must not matter.
        session.startedAt = clock.now().addDays(-40);
        session.savedAt = clock.now().addDays(-1);
        session.ownerAccountID = owner;
        session.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, title, session.startedAt) };
        sessions->save(session);
        return session;
    }

    // A finished run `daysAgo` days ago that created `created` and merged into `merged` (each as
    // it was before the run, saved as the run left it at `mergedAt`).
    HistoryImportBatch importRun(double daysAgo, const QList<QUuid> &created, const QList<SavedSession> &merged = {},
        const QStringList &chatIDs = {})
    {
        HistoryImportBatch batch;
        batch.id = QUuid::createUuid();
        batch.tool = u"fireflies"_s;
        batch.ownerAccountID = owner;
        batch.startedAt = clock.now().addSecs(qint64(-daysAgo * 86'400));
        batch.createdSessionIDs = created;
        batch.mergedSnapshots = merged;
        batch.chatEntryIDs = chatIDs;
        // Read from the files, so each call has to be on disk in the state the run left it in. For
        // a merged call the snapshot holds the earlier state and the file the merged one. An id
        // that cannot be loaded for this owner would leave nothing to dereference.
        QMap<QUuid, QDateTime> leftAt;
        for (const QUuid &id : created)
            leftAt.insert(id, sessions->load(id, owner)->savedAt);
        for (const SavedSession &before : merged)
            leftAt.insert(before.id, sessions->load(before.id, owner)->savedAt);
        batch.postImportSavedAt = leftAt;
        batches->save(batch);
        return batch;
    }

    bool onDisk(const QUuid &id) const { return QFileInfo::exists(sessions->fileOf(id)); }

    ManualClock clock;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(home.path() + u"/Imports"_s);
    std::shared_ptr<ChatArchiveStore> chats = std::make_shared<ChatArchiveStore>(home.path() + u"/ChatArchive"_s);
    QString owner;
};

TEST_F(HistoryImport, theNewestRunOfTheLastThirtyDaysThatHoldsSomethingIsUndoneOnlyWhileIdle)
{
    const QUuid undoneEarlier = savedCall(u"Undone earlier"_s).id;
    const QUuid tenDaysAgo = savedCall(u"Ten days ago"_s).id;
    const QUuid tooOld = savedCall(u"Thirty-one days ago"_s).id;
    // From newest to oldest the runs are: undone, empty, ten days old, thirty-one days old. The
    // first two have to be passed over and the last is out of range, which leaves the third.
    HistoryImportBatch alreadyUndone = importRun(1, { undoneEarlier });
    alreadyUndone.undoneAt = clock.now();
    batches->save(alreadyUndone);
    importRun(2, {}); // an empty run
    importRun(10, { tenDaysAgo });
    importRun(31, { tooOld });
    state->savedCalls().reload();
    // The remembered id names a run that is already undone, so the choice must come from the
    // records and not from this id. A successful undo clears it.
    seam::setLastHistoryImportBatchID(*state, std::optional<QUuid>(alreadyUndone.id));

    // A refusal in any of these three states has no side effect, as the file check after the loop
    // shows.
    for (const Status &busy : { Status(Status::recording), Status(Status::starting), Status(Status::stopping) }) {
        seam::setStatus(*state, busy);
        EXPECT_FALSE(state->historyImport().undoLast()) << int(busy.kind);
    }
    seam::setStatus(*state, Status::idle);
    EXPECT_TRUE(onDisk(tenDaysAgo));

    const std::optional<ImportBatchStore::UndoResult> undone = state->historyImport().undoLast();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->deleted, 1);
    EXPECT_FALSE(onDisk(tenDaysAgo));
    EXPECT_TRUE(onDisk(undoneEarlier)) << "an undone run is not undone again";
    EXPECT_FALSE(state->historyImport().lastBatchID().value());
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    for (const SavedSessionSummary &listed : state->savedCalls().savedSessions().value())
        EXPECT_NE(listed.session.id, tenDaysAgo);

    EXPECT_FALSE(state->historyImport().undoLast()) << "only a run older than thirty days is left";
    EXPECT_TRUE(onDisk(tooOld));
}

TEST_F(HistoryImport, undoingTheRunOfTheOpenCallLeavesNeitherItNorTheMergeBehind)
{
    // The run created one call and merged into another; each is opened in turn when undone.
    const SavedSession created = savedCall(u"Imported"_s);
    SavedSession before = savedCall(u"Before the import"_s);
    // `before` becomes the record's snapshot, while the file gets the merged title and a later
    // saved time, now instead of yesterday.
    SavedSession merged = before;
    merged.title = u"Merged"_s;
    merged.savedAt = clock.now();
    sessions->save(merged);
    // The ages set the order: the first undo takes the run of one day ago, which created a call,
    // and the second takes the merge of two days ago.
    importRun(1, { created.id });
    importRun(2, {}, { before });

    state->workspace().restoreSession(created);
    ASSERT_EQ(state->contextState().currentSessionID, created.id);
    // The file of the open call goes away, so the workspace must move to a new call; if it kept
    // the old id, a later save could write the call back.
    ASSERT_TRUE(state->historyImport().undoLast());
    EXPECT_NE(state->contextState().currentSessionID, created.id) << "a new call replaces the undone one";
    EXPECT_FALSE(state->workspace().isViewingRestoredSession().value());
    EXPECT_TRUE(state->recordingState().transcript.isEmpty());
    EXPECT_FALSE(onDisk(created.id)) << "the workspace's save never writes it back";

    state->workspace().restoreSession(*sessions->load(merged.id, owner));
    ASSERT_EQ(state->assistant().meetingTitle.value(), u"Merged"_s);
    ASSERT_TRUE(state->historyImport().undoLast());
    // A merged call existed before the run, so the undo restores it in place: same id, earlier
    // title, in the file and in the open workspace alike.
    EXPECT_EQ(state->contextState().currentSessionID, merged.id);
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Before the import"_s)
        << "the workspace shows the call as restored";
    // Leaves the open call, after which the file must still hold the restored title: no copy with
    // the merged one has overwritten it.
    ASSERT_TRUE(state->workspace().startNewCall());
    EXPECT_EQ(sessions->load(merged.id, owner)->title, u"Before the import"_s);
}

TEST_F(HistoryImport, aMergedCallBeingDeletedIsNeverBroughtBackByTheUndo)
{
    SavedSession before = savedCall(u"Before the import"_s);
    SavedSession merged = before;
    merged.title = u"Merged"_s;
    merged.savedAt = clock.now();
    sessions->save(merged);
    importRun(1, {}, { before });
    // Queued for deletion; its file is not removed yet.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ merged.id }, owner, false, UserDefaults::standard()));

    // The call queued for deletion is passed over, but the undo still succeeds: there is a result,
    // with nothing restored and the id reported under `keptChanged`. Restoring the snapshot would
    // rewrite a file that is about to be removed.
    const std::optional<ImportBatchStore::UndoResult> undone = state->historyImport().undoLast();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->restored, 0);
    EXPECT_EQ(undone->keptChanged, QList<QUuid> { merged.id });
    EXPECT_EQ(sessions->load(merged.id, owner)->title, u"Merged"_s);
}

TEST_F(HistoryImport, theImportSheetsUndoNeverBringsBackACallBeingDeletedAndTheStoreTakesTheRunOver)
{
    const SavedSession board = savedCall(u"Board"_s);
    const QString folder = home.path() + u"/export"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    // The name repeats the saved call's title and its start to the minute in local time, for
    // example `Board 2026-01-02 08.00.txt`, so that the import can match the file to the call. The
    // test depends on that ending in one merge.
    QFile file(folder + u"/Board "_s + board.startedAt.toLocalTime().toString(u"yyyy-MM-dd HH.mm"_s) + u".txt"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Alice: The budget for the year is approved, after a long talk\nBob: Good news for everyone\n");
    // Closing flushes the text; until then the import could read an empty file.
    file.close();
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));

    // Built from the store's own dependencies, so the run started here and its undo both reach the
    // store's remembered id. Planning and running finish in the background, hence the waits for
    // the review step before the start and for the done step before the outcome is read.
    HistoryImportCoordinator import(state->historyImport().coordinatorDependencies());
    import.choose(*HistoryImportSource::withID(u"file"_s));
    import.add({ QUrl::fromLocalFile(folder) });
    import.buildPlan();
    ASSERT_TRUE(test::waitUntil([&] { return import.step() == HistoryImportCoordinator::Step::review; }));
    import.start(clock.now());
    ASSERT_TRUE(test::waitUntil([&] { return import.step() == HistoryImportCoordinator::Step::done; }));
    ASSERT_EQ(import.outcome()->merged, 1);
    EXPECT_EQ(state->historyImport().lastBatchID().value(), import.outcome()->batch.id);

    // Queued for deletion after the import; its file is not removed yet.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ board.id }, owner, false, UserDefaults::standard()));
    import.undo();
    // Entries that differ from the original mean that the merged text is still in the file. The
    // store forgets the run all the same.
    EXPECT_NE(sessions->load(board.id, owner)->entries, board.entries) << "the call being deleted was brought back";
    EXPECT_FALSE(state->historyImport().lastBatchID().value());
}

TEST_F(HistoryImport, aFailedUndoSaysSoAndKeepsWhatItAlreadyRemovedOutOfTheList)
{
    const QUuid created = savedCall(u"Imported"_s).id;
    HistoryImportBatch run = importRun(1, { created });
    // The run's file cannot be replaced: a folder with something in it stands at its name. The
    // run itself is still listed from another file.
    ASSERT_TRUE(QFile::rename(batches->fileOf(run.id), batches->root() + u"/moved.json"_s));
    // The record stays readable under its other name, but the undo cannot write to the usual path,
    // so it fails at a point where the call is already deleted.
    ASSERT_TRUE(QDir().mkpath(batches->fileOf(run.id) + u"/inside"_s));
    seam::setLastHistoryImportBatchID(*state, std::optional<QUuid>(run.id));
    state->savedCalls().reload();

    // A failure gives no result and sets an error whose beginning is fixed, while the rest depends
    // on the cause. The remembered id stays, and the listing is refreshed although the undo
    // failed, because the call's file is gone.
    EXPECT_FALSE(state->historyImport().undoLast());
    ASSERT_TRUE(state->contextState().lastError.value());
    EXPECT_TRUE(state->contextState().lastError.value()->startsWith(u"Couldn't undo the import: "_s))
        << state->contextState().lastError.value()->toStdString();
    EXPECT_EQ(state->historyImport().lastBatchID().value(), run.id);
    EXPECT_FALSE(onDisk(created));
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_TRUE(state->savedCalls().savedSessions().value().isEmpty());
}

TEST_F(HistoryImport, aFinishedRunIsListedAndBecomesTheOneToUndoUnlessItRolledBack)
{
    for (const bool rolledBack : { false, true }) {
        SCOPED_TRACE(rolledBack);
        const QUuid created = savedCall(u"Imported"_s).id;
        HistoryImportCoordinator::Outcome outcome;
        outcome.batch = importRun(0, { created });
        outcome.created = 1;
        if (rolledBack)
            outcome.batch.undoneAt = clock.now();
        outcome.cancelled = rolledBack;
        // A random id is planted first, so both rounds must change it: a finished run puts its own
        // id there, a rolled-back one clears it.
        seam::setLastHistoryImportBatchID(*state, std::optional<QUuid>(QUuid::createUuid()));

        state->historyImport().didFinish(outcome);
        EXPECT_EQ(
            state->historyImport().lastBatchID().value(), rolledBack ? std::nullopt : std::optional(outcome.batch.id));
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        EXPECT_TRUE(std::any_of(state->savedCalls().savedSessions().value().cbegin(),
            state->savedCalls().savedSessions().value().cend(),
            [&](const SavedSessionSummary &listed) { return listed.session.id == created; }));
    }
}

ChatArchiveEntry archived(const QString &id, const QString &owner, const QString &source, const QString &title,
    QList<ChatArchiveEntry::Turn> turns
    = { { u"person"_s, u"How do I price this?"_s }, { u"assistant"_s, u"Start from the value."_s } })
{
    ChatArchiveEntry entry;
    entry.id = id;
    entry.source = source;
    entry.ownerAccountID = owner;
    entry.title = title;
    entry.turns = std::move(turns);
    entry.importedAt = QDateTime(QDate(2026, 1, 2), QTime(8, 0), Qt::UTC);
    return entry;
}

TEST_F(HistoryImport, anArchivedConversationIsAttachedOnlyForItsOwnerUnderItsKindsName)
{
    // The entries cover what the shown name and lines depend on: pasted text appears as ChatGPT, a
    // missing title gets a placeholder, and the speaker `human` becomes `You`. The third entry
    // belongs to another account.
    chats->add({ archived(u"c-1"_s, owner, u"pasted"_s, u"Pricing"_s),
        archived(u"c-2"_s, owner, u"claude"_s, QString(),
            { { u"assistant"_s, u"Hi."_s }, { u"human"_s, u"Speakers other than the model are the user."_s } }),
        archived(u"c-3"_s, u"account:someone-else"_s, u"chatGPT"_s, u"Theirs"_s) });
    // Another account's conversation and an unknown id give the same message, so the answer does
    // not tell whether the id exists.
    const QString missing = u"That conversation is no longer in the archive."_s;
    struct Case
    {
        QString id;
        std::optional<QString> name; // none: refused
        QStringList lines;
    };
    const Case cases[] = {
        { u"c-1"_s, u"ChatGPT · Pricing"_s, { u"You: How do I price this?"_s, u"AI: Start from the value."_s } },
        { u"c-2"_s, u"Claude · Untitled conversation"_s,
            { u"AI: Hi."_s, u"You: Speakers other than the model are the user."_s } },
        { u"c-3"_s, std::nullopt, {} },
        { u"gone"_s, std::nullopt, {} },
    };
    AIDialogImport::Conversation waiting;
    waiting.id = u"waiting"_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Files, error and waiting choice are reset for each case, so nothing left by one can
        // satisfy the next. The choice holds one conversation so that an attach can be seen to
        // clear it and a refusal to keep it.
        seam::setContextFiles(*state, {});
        seam::setLastError(*state, std::nullopt);
        seam::setPendingAIDialogChoice(*state, QList<AIDialogImport::Conversation> { waiting });
        state->historyImport().attachArchivedConversation(c.id);
        if (!c.name) {
            EXPECT_EQ(state->contextState().lastError.value(), missing);
            EXPECT_TRUE(state->contextState().contextFiles.value().isEmpty());
            EXPECT_EQ(state->contextState().pendingAIDialogChoice.value().size(), 1);
            continue;
        }
        EXPECT_FALSE(state->contextState().lastError.value());
        ASSERT_EQ(state->contextState().contextFiles.value().size(), 1);
        const ImportedContextFile &file = state->contextState().contextFiles.value().first();
        EXPECT_EQ(file.name, *c.name);
        EXPECT_EQ(file.origin, ImportedContextOrigin::local);
        EXPECT_TRUE(file.text.endsWith(c.lines.join(u"\n\n"_s))) << file.text.toStdString();
        EXPECT_TRUE(state->contextState().pendingAIDialogChoice.value().isEmpty());
    }
}

TEST_F(HistoryImport, deletingTheChatArchiveRemovesOnlyTheOwnersConversations)
{
    chats->add({ archived(u"c-1"_s, owner, u"chatGPT"_s, u"Mine"_s), archived(u"c-2"_s, owner, u"claude"_s, u"Also"_s),
        archived(u"c-3"_s, u"account:someone-else"_s, u"chatGPT"_s, u"Theirs"_s) });
    const quint64 revision = state->historyImport().chatArchiveRevision().value();
    state->historyImport().deleteChatArchive();
    EXPECT_TRUE(chats->list(owner).isEmpty());
    EXPECT_EQ(chats->list(u"account:someone-else"_s).size(), 1);
    EXPECT_TRUE(chats->load(u"c-3"_s, u"account:someone-else"_s));
    EXPECT_GT(state->historyImport().chatArchiveRevision().value(), revision) << "views that list the archive redraw";
}

TEST_F(HistoryImport, theOverviewListsTheOwnersArchiveAndTheBatchToUndoOnAWorker)
{
    chats->add({ archived(u"c-1"_s, owner, u"chatGPT"_s, u"Mine"_s), archived(u"c-2"_s, owner, u"claude"_s, u"Also"_s),
        archived(u"c-3"_s, u"account:someone-else"_s, u"chatGPT"_s, u"Theirs"_s) });
    const QUuid created = savedCall(u"Imported"_s).id;
    // Both runs hold a call, but this one is past the limit, so the run of three days ago must be
    // the one reported.
    importRun(40, { savedCall(u"Too old"_s).id });
    const HistoryImportBatch recent = importRun(3, { created });

    const appstate::ImportedHistoryOverview overview = runAsync(state->historyImport().readOverview(TaskContext()));
    EXPECT_EQ(overview.archivedConversations, 2);
    ASSERT_TRUE(overview.lastImport);
    EXPECT_EQ(overview.lastImport->id, recent.id);

    // The owner's import folder is gone: no batch, and the archive is still counted.
    ASSERT_TRUE(QDir(batches->root()).removeRecursively());
    // The count and the batch come from different folders, so losing one must not spoil the other,
    // and the missing folder is not an error.
    const appstate::ImportedHistoryOverview afterwards = runAsync(state->historyImport().readOverview(TaskContext()));
    EXPECT_EQ(afterwards.archivedConversations, 2);
    EXPECT_FALSE(afterwards.lastImport);
}

TEST_F(HistoryImport, aRunStoppedBeforeItsLastRecordIsOfferedAndUndoneByTheCallsItWrote)
{
    // The app stopped during the run: the record still lists what the run was to write.
    const QUuid written = savedCall(u"Written before the stop"_s).id;
    const QUuid other = savedCall(u"Not the run's"_s).id;
    HistoryImportBatch run = importRun(1, {});
    // One pending id has a saved call behind it and the other has none. The first is reported as
    // created and the second is dropped, although the record's own `createdSessionIDs` is empty.
    run.pendingSessionIDs = { QUuid::createUuid(), written };
    batches->save(run);
    state->savedCalls().reload();

    const appstate::ImportedHistoryOverview overview = runAsync(state->historyImport().readOverview(TaskContext()));
    ASSERT_TRUE(overview.lastImport);
    EXPECT_EQ(overview.lastImport->createdSessionIDs, QList<QUuid> { written });
    const std::optional<ImportBatchStore::UndoResult> undone = state->historyImport().undoLast();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->deleted, 1);
    EXPECT_FALSE(onDisk(written));
    EXPECT_TRUE(onDisk(other));
}

TEST(HistoryImportUndoableBatch, theNewestRunOfThirtyDaysToTheSecondThatHoldsSomethingAndIsNotUndone)
{
    const QDateTime now(QDate(2026, 12, 19), QTime(12, 0), Qt::UTC);
    const auto run = [&](qint64 secondsAgo, int created, int merged, int chats, bool undone) {
        HistoryImportBatch batch;
        batch.id = QUuid::createUuid();
        batch.startedAt = now.addSecs(-secondsAgo);
        for (int i = 0; i < created; ++i)
            batch.createdSessionIDs.append(QUuid::createUuid());
        for (int i = 0; i < merged; ++i)
            batch.mergedSnapshots.append(SavedSession {});
        for (int i = 0; i < chats; ++i)
            batch.chatEntryIDs.append(QString::number(i));
        if (undone)
            batch.undoneAt = now;
        return batch;
    };
    // The limit includes its last second: 30 · 86'400 = 2'592'000 s is still taken, one second
    // more is not. A created call, a merge or an archived chat is enough on its own; an empty run
    // or an undone one is ruled out.
    const struct
    {
        const char *name;
        HistoryImportBatch batch;
        bool taken;
    } cases[] = {
        { "thirty days to the second", run(2'592'000, 1, 0, 0, false), true },
        { "one second older", run(2'592'001, 1, 0, 0, false), false },
        { "a merge only", run(60, 0, 1, 0, false), true },
        { "archived chats only", run(60, 0, 0, 1, false), true },
        { "nothing in it", run(60, 0, 0, 0, false), false },
        { "undone", run(60, 1, 0, 0, true), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Qualified because the fixture in this namespace has the same name.
        const std::optional<HistoryImportBatch> chosen = appstate::HistoryImport::undoableBatch({ c.batch }, now);
        EXPECT_EQ(chosen.has_value(), c.taken);
    }
    // Down the list past every batch that does not qualify.
    const HistoryImportBatch older = run(3600, 2, 0, 0, false);
    // The undone run of 60 s ago and the empty one of 90 s ago are skipped, and the search goes on
    // to the one of an hour ago instead of giving up at the first entry.
    EXPECT_EQ(
        appstate::HistoryImport::undoableBatch({ run(60, 1, 0, 0, true), run(90, 0, 0, 0, false), older }, now)->id,
        older.id);
}

} // namespace

} // namespace VELMORA_UNITY_ID
