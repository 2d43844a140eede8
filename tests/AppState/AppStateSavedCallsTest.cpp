/*
 * Tests how calls are saved, autosaved, retried, deleted, restored and recovered, against real
 * files in temporary folders. The fixture wires two session stores, one for saved calls and one
 * for recovery copies, into an app state whose clock and sleeper are both a manual clock, so timed
 * saves run only when a test advances it. Calling build() again over the same folders stands for
 * the next launch. Work on the writer and listing threads is awaited with waitUntil before it is
 * checked. The last tests run disabled tests of this file as child processes, kill them inside a
 * write, then launch over what is left on disk.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"
#include "Diagnostics/SessionLog.h"

#include "AppState/RecordingStart/RecordingStart.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Diagnostics/SessionLog.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/WorkflowStep.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionListingIndex.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/PlatformWording.h"
#include "support/CapturedLog.h"
#include "support/KilledChild.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <unistd.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = appstate::RecordingStatus;

// Fails the named step of every durable write with ENOSPC, as a full disk would, for its lifetime;
// writes run on the saved calls' writer thread too.
class FullDisk final
{
public:
    // The name is stored before the table is installed, so the first write that goes through the
    // table already finds the step to fail. Only the pointer is kept, so `step` has to outlive
    // this object; string literals do.
    explicit FullDisk(const char *step)
    {
        failing.store(step);
        PrivateFiles::setFileCalls(&table);
    }
    // Runs in the reverse order of the constructor: the table is taken out first, then the name is
    // cleared. With no name set, fails() answers false and the lambdas pass their calls on.
    ~FullDisk()
    {
        PrivateFiles::setFileCalls(nullptr);
        failing.store(nullptr);
    }
    // The installed table is a member of this very object, and the destructor uninstalls whatever
    // is installed. A copy going out of scope would end the simulated full disk early, so there
    // are no copies.
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    // The lambdas forward to the system's own table rather than to whatever is installed, which
    // would be this table again and would recurse.
    static const PrivateFiles::FileCalls &real() { return PrivateFiles::systemFileCalls(); }
    // Loads the pointer once, so the null check and the comparison see the same value even when
    // another thread changes it in between. The comparison is by text, so "write" from a test
    // matches "write" in a lambda whatever their addresses.
    static bool fails(const char *step)
    {
        const char *named = failing.load();
        if (!named || qstrcmp(named, step) != 0)
            return false;
        // A failing system call returns -1 and leaves its reason in errno. The lambdas supply the
        // -1, this line the reason.
        errno = ENOSPC;
        return true;
    }
    // Static because the lambdas in the table capture nothing and so cannot reach an object;
    // atomic because writes run on more than one thread. As there is one name for the whole
    // process, two FullDisk objects must not overlap: the second would replace the step of the
    // first.
    static inline std::atomic<const char *> failing = nullptr;
    // Only write, fsync and rename can be made to fail. Open, close, unlink and mkdir go through,
    // so a write still creates its temporary and can remove it again, as on a disk that has run
    // out of room for data.
    const PrivateFiles::FileCalls table {
        .open = [](const char *path, int flags, mode_t mode) { return real().open(path, flags, mode); },
        .write = [](int fd, const void *data, size_t size) -> ssize_t {
            // Nothing reaches the file when the step is named: the write fails as a whole instead
            // of coming up short.
            return fails("write") ? -1 : real().write(fd, data, size);
        },
        .fsync = [](int fd) { return fails("fsync") ? -1 : real().fsync(fd); },
        .close = [](int fd) { return real().close(fd); },
        .rename = [](const char *from, const char *to) { return fails("rename") ? -1 : real().rename(from, to); },
        .unlink = [](const char *path) { return real().unlink(path); },
        .mkdir = [](const char *path, mode_t mode) { return real().mkdir(path, mode); },
    };
};

// A store whose saved calls and recovery copies live in the test's own folders, on a manual clock.
class SavedCallsTest : public test::StoreFixture
{
protected:
    // Gives each test a store before its body runs. Tests that need another folder, a custom
    // removal or a log folder call build() again.
    SavedCallsTest() { build(); }

    // Makes new stores and a new app state over folders that may already hold files. Nothing on
    // disk is removed here, which is why a second call with the same folder behaves as a relaunch.
    // An empty `folder` means the test's home; `removeItem` goes to the saved calls' store only,
    // not to the recovery store.
    void build(const QString &folder = {}, SessionStore::RemoveItem removeItem = {})
    {
        const QString base = folder.isEmpty() ? home.path() : folder;
        sessions = std::make_shared<SessionStore>(base + u"/Sessions"_s, std::move(removeItem));
        recovery = std::make_shared<SessionStore>(base + u"/Recovery"_s);
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = recovery;
        // The same manual clock tells the time and wakes the sleepers, so one advance() both moves
        // the timestamps and makes the waits that fall due run.
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        dependencies.analytics = [this](const AnalyticsEvent &event) { events.append(event); };
        dependencies.sessionLogFolder = sessionLogs;
        rebuildStore(std::move(dependencies));
    }

    // A recording under the current history owner, as the recording start leaves it.
    void startCall()
    {
        // No owner is named, so the call belongs to the current history owner. The reset gives the
        // workspace a new session id; an id read before startCall() is that of the previous call.
        state->workspace().resetForNewRecording(std::nullopt, true, false);
        test::seam::enterRunningCall(*state, { .startedAt = clock.now() });
    }

    void say(const QString &text)
    {
        // Inserting at the current size appends, so lines keep the order in which a test says
        // them. Each gets its own id and the manual clock's time, so lines said without an advance
        // in between share a timestamp.
        test::seam::insertLine(*state, state->recordingState().transcript.size(),
            TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now()));
    }

    // What the stop leaves: idle, and the call saved in full.
    bool stopCall()
    {
        // Autosave ends before the status changes, so the full save below is the one that records
        // the stop. The result is true only for `written`; that outcome also covers a call kept as
        // a recovery copy for another owner, so true does not prove that a file exists among the
        // saved calls.
        state->savedCalls().stopAutosave();
        test::seam::setStatus(*state, Status::idle);
        return state->savedCalls().save(false) == appstate::SaveOutcome::written;
    }

    // A call of the current history owner, as a save would leave it.
    SavedSession ownCall() const
    {
        // Only builds the value; the caller decides whether it is saved and to which store. It has
        // no entries, and its start and saved time are the same moment.
        SavedSession session;
        session.id = QUuid::createUuid();
        session.startedAt = clock.now();
        session.savedAt = clock.now();
        session.ownerAccountID = state->accountScope().historyOwnerID();
        return session;
    }

    // Clears the history and waits until its files are deleted.
    void clearHistory()
    {
        // The clear returns before its files are gone, so its end has to be awaited. A failed
        // ASSERT inside this helper leaves the helper only; the calling test goes on.
        state->workspace().clearAllHistory();
        ASSERT_TRUE(test::waitUntil([&] { return !state->workspace().clearsHistory(); }));
    }

    std::optional<SavedSession> savedCall(const QUuid &id) const
    {
        // Reads the file again on each call, under the owner who is current at that moment. After
        // a sign-in or sign-out the same id is looked up for another owner, which is why some
        // tests call the store directly with a fixed owner.
        return sessions->load(id, state->accountScope().historyOwnerID());
    }

    // Stands still until a test advances it, so "29 seconds later" is exact and no test waits for
    // real intervals.
    ManualClock clock;
    std::shared_ptr<SessionStore> sessions;
    std::shared_ptr<SessionStore> recovery;
    // Read by build() when it fills the dependencies. A value set afterwards has no effect until
    // the next build().
    std::optional<QString> sessionLogs;
    // Collects analytics across builds; it is not emptied when the store is rebuilt.
    QList<AnalyticsEvent> events;
};

// Records two calls, each with a log file, deletes the first and then clears the rest. After the
// deletion exactly the second call's log must be left, which shows that logs are matched to their
// call and not removed wholesale.
TEST_F(SavedCallsTest, deletingACallOrClearingTheHistoryRemovesTheSessionLogsThatHoldItsTranscript)
{
    // The fixture's constructor has already built a store without a log folder, so the folder is
    // set first and the store is built once more.
    sessionLogs = home.path() + u"/SessionLogs"_s;
    build();
    const auto recordCallWithLog = [this](const QString &text) {
        startCall();
        say(text);
        EXPECT_TRUE(stopCall());
        SessionLog::Input log;
        // This id ties the log to its call. It is read after the stop, while the stopped call is
        // still the one in the workspace.
        log.sessionID = state->contextState().currentSessionID;
        log.endedAt = clock.now();
        log.entries = state->recordingState().transcript.value();
        SessionLog::write(log, *sessionLogs);
        return log;
    };
    // Reads the folder anew on each use, so the checks see the disk and not an earlier listing.
    const auto logsLeft = [this] { return QDir(*sessionLogs).entryList(QDir::Files); };
    const SessionLog::Input deleted = recordCallWithLog(u"To be deleted"_s);
    const SessionLog::Input kept = recordCallWithLog(u"Kept for now"_s);
    ASSERT_EQ(logsLeft().size(), 2);

    state->workspace().deleteSession(deleted.sessionID);
    EXPECT_EQ(logsLeft(), QStringList { SessionLog::fileName(kept) });
    clearHistory();
    EXPECT_TRUE(logsLeft().isEmpty());
}

TEST_F(SavedCallsTest, eachRecordingIsItsOwnSavedCallWithItsOwnEngineSwitches)
{
    startCall();
    const QUuid first = state->contextState().currentSessionID;
    say(u"First call"_s);
    // The first call gets one engine change. It must show up in the first saved file and must not
    // leak into the second, whose own list starts empty.
    test::seam::setEngineTransitions(
        *state, { EngineTransitionRecord { clock.now(), u"server:large-v3"_s, u"local:base"_s, u"offline"_s, 4 } });
    ASSERT_TRUE(stopCall());

    startCall();
    const QUuid second = state->contextState().currentSessionID;
    EXPECT_NE(second, first);
    EXPECT_TRUE(state->recordingState().transcript.isEmpty());
    EXPECT_TRUE(state->transcriptionRoute().engineTransitions().value().isEmpty());
    say(u"Second call"_s);
    ASSERT_TRUE(stopCall());

    // Two files prove that the second save did not overwrite the first under a shared id.
    ASSERT_EQ(sessions->list().size(), 2);
    ASSERT_TRUE(savedCall(first));
    EXPECT_EQ(savedCall(first)->entries.first().text(), u"First call"_s);
    EXPECT_TRUE(savedCall(first)->engineTransitions);
    EXPECT_EQ(savedCall(second)->entries.first().text(), u"Second call"_s);
    EXPECT_FALSE(savedCall(second)->engineTransitions) << "the first call's switches stay with it";
    // The list is filled in the background, so its size means something only once the listing
    // reports that it is done.
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_EQ(state->savedCalls().savedSessions().value().size(), 2) << "a full save reloads the list";
}

// Makes each save fail by blocking the folder, then tries the ways a workspace can be replaced: a
// new call, a restored call and a new recording. Each has to save the current call first and so
// must refuse. Once the folder can be created, the same request succeeds.
TEST_F(SavedCallsTest, aFailedSaveIsReportedAndTheWorkspaceIsNotReplaced)
{
    startCall();
    say(u"Nothing may lose this"_s);
    const QUuid id = state->contextState().currentSessionID;
    // The folder cannot be created: a file stands in its place.
    QFile blocker(sessions->root());
    // Opening for writing creates the empty file that occupies the folder's path.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(stopCall());
    ASSERT_TRUE(state->contextState().lastError.value());
    EXPECT_TRUE(state->contextState().lastError.value()->startsWith(u"Couldn't save this meeting: "_s));
    EXPECT_TRUE(events.isEmpty()) << "no first-save report for a save that failed";

    // A new call first saves the one on screen. That save fails, so the id and the single line
    // must still be there.
    EXPECT_FALSE(state->workspace().startNewCall());
    EXPECT_EQ(state->contextState().currentSessionID, id);
    EXPECT_EQ(state->recordingState().transcript.size(), 1);

    // This call is the current owner's and is well formed, so the failed save of the open call is
    // the reason left for refusing it.
    SavedSession other;
    other.id = QUuid::createUuid();
    other.ownerAccountID = state->accountScope().historyOwnerID();
    other.startedAt = clock.now();
    other.savedAt = clock.now();
    state->workspace().restoreSession(other);
    EXPECT_EQ(state->contextState().currentSessionID, id) << "the unsaved call stays in the workspace";

    // Nor does the next recording replace it: the start is refused before anything runs.
    const std::optional<TaskHandle<void>> start = state->recordingStart().scheduleRecordingStart();
    ASSERT_TRUE(start);
    // The start is scheduled work; its refusal shows in the status and the error only after the
    // task has run to its end.
    test::runAsync(start->wait());
    EXPECT_EQ(state->recording().status().value().kind, Status::error);
    ASSERT_TRUE(state->contextState().lastError.value());
    EXPECT_TRUE(state->contextState().lastError.value()->startsWith(u"Couldn't save this meeting: "_s));
    EXPECT_EQ(state->contextState().currentSessionID, id);
    EXPECT_EQ(state->recordingState().transcript.size(), 1);
    // The refused start left the status at error. A new call needs an idle workspace, so the
    // status is put back before the successful attempt.
    test::seam::setStatus(*state, Status::idle);

    // With the blocking file gone the folder can be created, and the new call's own save now
    // writes the old call, stores its one line and clears the error.
    ASSERT_TRUE(QFile::remove(sessions->root()));
    EXPECT_TRUE(state->workspace().startNewCall());
    EXPECT_EQ(savedCall(id)->entries.size(), 1);
    EXPECT_NE(state->contextState().currentSessionID, id);
    EXPECT_FALSE(state->contextState().lastError.value());
}

TEST_F(SavedCallsTest, theFirstSaveOfARecordedCallIsReportedOnce)
{
    startCall();
    // Marks the session as one that was really recorded. startCall() makes no such call itself,
    // and the report checked below is about recorded sessions.
    state->recording().noteRecordedSession(state->contextState().currentSessionID);
    say(u"Hello"_s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    // Two successful saves, one event: the report belongs to the call's first save and not to each
    // write.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first(), AnalyticsEvent::sessionSavedSuccessfully(RecordingOrigin::ordinary));
}

TEST_F(SavedCallsTest, autosaveWritesEveryThirtySecondsWhileAnyLineChanged)
{
    startCall();
    state->savedCalls().startAutosave();
    ASSERT_TRUE(state->savedCalls().autosaves());
    // The call has no lines yet, so there is nothing a quit could lose although autosave is
    // running.
    EXPECT_FALSE(state->savedCalls().quitWouldLoseSpeech());
    say(u"one"_s);
    say(u"two"_s);
    EXPECT_TRUE(state->savedCalls().quitWouldLoseSpeech());
    // One second short of the interval. The clock then moves to exactly 30 s, which pins the
    // interval from both sides.
    clock.advance(29s);
    EXPECT_FALSE(savedCall(state->contextState().currentSessionID)) << "never at once";
    clock.advance(1s);
    // The write happens on another thread, so the advance alone does not mean that the file is
    // there. The flag clears once the write is known to have succeeded.
    ASSERT_TRUE(test::waitUntil([&] { return !state->savedCalls().hasUnsavedSpeech(); }));
    EXPECT_EQ(savedCall(state->contextState().currentSessionID)->entries.size(), 2);
    EXPECT_TRUE(state->savedCalls().savedSessions().value().isEmpty()) << "an autosave does not reload the list";

    // One line removed and another added: the count is the same, the speech is not.
    test::seam::removeLines(*state, 0);
    // The call goes from "one, two" to "two, three". A check that compared only the number of
    // lines would find 2 and 2 and skip this save.
    say(u"three"_s);
    EXPECT_TRUE(state->savedCalls().quitWouldLoseSpeech());
    clock.advance(30s);
    ASSERT_TRUE(test::waitUntil([&] { return !state->savedCalls().hasUnsavedSpeech(); }));
    QStringList texts;
    const std::optional<SavedSession> second = savedCall(state->contextState().currentSessionID);
    ASSERT_TRUE(second);
    for (const TranscriptEntry &entry : second->entries)
        texts.append(entry.text());
    EXPECT_EQ(texts, (QStringList { u"two"_s, u"three"_s }));

    // Nothing new: the file is not written again.
    const QDateTime savedAt = savedCall(state->contextState().currentSessionID)->savedAt;
    // Two whole intervals pass. A rewrite would carry the manual clock's new time, so an unchanged
    // saved time shows that no autosave wrote the file.
    clock.advance(60s);
    EXPECT_EQ(savedCall(state->contextState().currentSessionID)->savedAt, savedAt);

    state->savedCalls().stopAutosave();
    EXPECT_FALSE(state->savedCalls().autosaves());
    EXPECT_FALSE(state->savedCalls().quitWouldLoseSpeech());
    // Nothing is unsaved, so the save before quitting has nothing to fail on and lets the quit go
    // ahead.
    EXPECT_TRUE(state->savedCalls().saveBeforeQuit());
}

// Runs the same story for the three places where a durable write can fail: writing the data,
// syncing it, and renaming the temporary into place. In each the call must stay guarded until a
// write really lands.
TEST_F(SavedCallsTest, aCallNoSaveCouldWriteIsGuardedAtQuitInEveryStatusUntilWritten)
{
    for (const char *step : { "write", "fsync", "rename" }) {
        SCOPED_TRACE(step);
        startCall();
        state->savedCalls().startAutosave();
        say(u"Said while the disk was full"_s);
        const QUuid id = state->contextState().currentSessionID;
        {
            // Lives for this inner block only; leaving the block brings the system calls back for
            // the save that must succeed.
            const FullDisk full(step);
            clock.advance(30s);
            // The autosave fails on the writer thread and reports back later. The error's arrival
            // is the sign that the attempt is over.
            ASSERT_TRUE(test::waitUntil([&] { return state->contextState().lastError.value().has_value(); }));
            EXPECT_FALSE(stopCall()) << "the stop's save fails too";
            ASSERT_FALSE(state->savedCalls().autosaves());
            // Autosave is off by now, so the guard cannot come from it. It has to come from the
            // failed save itself, whichever status the call is in.
            for (const Status::Kind kind : { Status::recording, Status::paused, Status::stopping, Status::idle }) {
                test::seam::setStatus(*state, kind);
                EXPECT_TRUE(state->savedCalls().quitWouldLoseSpeech()) << int(kind);
            }
            EXPECT_FALSE(state->savedCalls().saveBeforeQuit()) << "a failed save keeps the app open";
            EXPECT_TRUE(state->savedCalls().quitWouldLoseSpeech()) << "a failed save never counts as saved";
            // No file may appear under the call's name in any of the three cases, as the rename is
            // the last of these steps and it never succeeded.
            EXPECT_FALSE(savedCall(id));
        }
        // The disk has room again, so this save writes the call, the guard drops, and the single
        // line is on disk.
        EXPECT_TRUE(state->savedCalls().saveBeforeQuit());
        EXPECT_FALSE(state->savedCalls().quitWouldLoseSpeech());
        ASSERT_TRUE(savedCall(id));
        EXPECT_EQ(savedCall(id)->entries.size(), 1);
        // The wait at the top of the next round ends as soon as any error is present, so each
        // round has to begin without one.
        test::seam::setLastError(*state, std::nullopt);
    }
}

// On a real full disk the stop's save fails and says so; it is tried again after 5 s, then 10 s
// more, while the disk stays full, and lands once there is room: the error goes and the call is
// listed. A later write in the folder brings the next attempt at once.
TEST_F(SavedCallsTest, aSaveThatFailedOnAFullDiskIsTriedAgainUntilItLandsAndItsErrorGoes)
{
    // A real file system of limited size, which needs support from the machine. Where it cannot be
    // made, the macro decides between skipping and failing.
    test::SmallDisk disk;
    if (!disk.usable())
        VELMORA_SKIP_OR_FAIL(disk.how().toStdString());
    // Both the saved calls and the recovery folder move onto the small disk, so a failed save
    // cannot fall back to a folder that still has room.
    build(disk.path());
    startCall();
    say(u"Said while the disk was full"_s);
    const QUuid id = state->contextState().currentSessionID;
    // Leaves a complete one-line file behind. Later checks use it to show that failed attempts do
    // not damage what was already saved.
    ASSERT_EQ(state->savedCalls().save(true), appstate::SaveOutcome::written) << "written once before the disk fills";
    say(u"Said after it filled"_s);
    ASSERT_TRUE(disk.fill()) << disk.how().toStdString();
    const test::CapturedLog log;
    // Counts log lines, which grow by one for each failed attempt. This makes attempts countable
    // without looking into the retry's own state.
    const auto failures = [&] { return log.text().count(u"event=saved_call_write_failed"_s); };
    const auto error = [&] { return state->contextState().lastError.value().value_or(QString()); };

    EXPECT_FALSE(stopCall());
    EXPECT_TRUE(error().startsWith(u"Couldn't save this meeting: "_s)) << error().toStdString();
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(state->savedCalls().retriesSave());
    // One millisecond before the first retry is due. The next advance reaches 5 s exactly, and the
    // second failure appears.
    clock.advance(4999ms);
    EXPECT_EQ(failures(), 1);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return failures() == 2; }));
    // The second wait is 10 s: 9 s bring no attempt, one more second does. The delays so far are 5
    // s and 10 s.
    clock.advance(9s);
    EXPECT_EQ(failures(), 2) << "twice as long after the second failure";
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return failures() == 3; }));
    EXPECT_TRUE(error().startsWith(u"Couldn't save this meeting: "_s));
    EXPECT_EQ(savedCall(id)->entries.size(), 1) << "the file before the disk filled stays whole";

    disk.free();
    // Doubling again makes the third wait 20 s. There is room by now, so this attempt succeeds and
    // the count of failures stays at 3.
    clock.advance(20s);
    ASSERT_TRUE(test::waitUntil([&] { return !state->savedCalls().retriesSave(); }));
    EXPECT_EQ(failures(), 3);
    EXPECT_EQ(error(), QString()) << "the error goes when the save lands";
    // Both lines are on disk: the retry writes the call as it now stands, not the state of the
    // save before the disk filled.
    EXPECT_EQ(savedCall(id)->entries.size(), 2);
    EXPECT_FALSE(state->savedCalls().quitWouldLoseSpeech());
    ASSERT_TRUE(test::waitUntil([&] {
        return state->savedCalls().isListed() && !state->savedCalls().savedSessions().value().isEmpty();
    })) << "the full save it stood for reloads the list";

    // An edit on a full disk fails its save; the next write that lands in the folder (a copy
    // filed from the recovery folder) brings the retry without waiting. The listing above writes
    // its index on the writer's thread, up to 2 s later, and a fill while that write is under way
    // leaves room once the index's older file goes: the disk fills once the index holds the call.
    const auto indexHoldsTheCall = [&] {
        // Compares the stamp stored in the index row with the file's present stamp. A row of the
        // same name but with an older stamp would mean that the index still describes an earlier
        // version of the call.
        const SessionListingIndex index = SessionListingIndex::read(sessions->listingIndexPath(), sessions->root());
        const QString file = sessions->fileOf(id);
        const auto row = index.rows().constFind(QFileInfo(file).fileName());
        return row != index.rows().constEnd() && row->stamp == PrivateFiles::stampOf(file);
    };
    ASSERT_TRUE(test::waitUntil(indexHoldsTheCall));
    SavedSession copy = ownCall();
    copy.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Kept aside"_s, clock.now()));
    // Written while there is still room, because the copy has to exist before the disk is filled
    // again.
    recovery->save(copy);
    ASSERT_TRUE(disk.fill());
    state->callContext().setMeetingTitle(u"Renamed on a full disk"_s);
    // The idle save of the new title falls due after 2 s, fails on the full disk and brings the
    // fourth logged failure.
    clock.advance(2s);
    ASSERT_TRUE(test::waitUntil([&] { return failures() == 4; }));
    ASSERT_TRUE(state->savedCalls().retriesSave());
    disk.free();
    // Filing the copy is a write that lands in the saved calls' folder, which sets off the pending
    // retry. The clock is not advanced and nothing is awaited before the next checks, so the retry
    // has to finish within this call.
    EXPECT_EQ(state->savedCalls().fileRecoveryCopies(), 1);
    EXPECT_FALSE(state->savedCalls().retriesSave());
    EXPECT_EQ(savedCall(id)->title, u"Renamed on a full disk"_s);
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(failures(), 4);
}

// A copy is compared with a save by time first, then by number of lines. With the first save at
// time t, the copy carries t+60 and three lines. The call, with two lines, is then saved at t,
// t+60 and t+61, and only the last of these may remove the copy.
TEST_F(SavedCallsTest, aSaveRemovesOnlyARecoveryCopyNoNewerThanItAndAnOwnerChangeFilesTheRest)
{
    startCall();
    const QUuid id = state->contextState().currentSessionID;
    say(u"one"_s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    // A copy written later than the saves below, with more of the call.
    SavedSession copy = *savedCall(id);
    // Dates the copy one minute ahead of the manual clock, so it is newer than the next save
    // although it is written now.
    copy.savedAt = clock.now().addSecs(60);
    for (const QString &text : { u"two"_s, u"three"_s })
        copy.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, text, clock.now()));
    recovery->save(copy);

    say(u"two"_s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_EQ(recovery->list().size(), 1) << "an older save leaves the newer copy";
    // The times are now equal, both t+60. Two lines against the copy's three decide, and the copy
    // stays.
    clock.advance(60s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    ASSERT_EQ(recovery->list().size(), 1) << "as late with fewer lines is still older";
    // At t+61 the save is later than the copy, and its having fewer lines no longer matters.
    clock.advance(1s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    EXPECT_TRUE(recovery->list().isEmpty()) << "a save not older than the copy removes it";

    // A call kept as a copy for another account is filed as soon as that account is current.
    startCall();
    const QUuid other = state->contextState().currentSessionID;
    // Changes only the owner recorded on the call; the current account stays as it was. The save
    // that follows therefore cannot file the call and leaves a copy.
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:someone-else"_s);
    say(u"Recorded for another account"_s);
    ASSERT_TRUE(stopCall());
    ASSERT_EQ(recovery->list().size(), 1);
    // The sign-in alone must set off the filing. This test never calls the reconcile step itself.
    signIn(account(u"someone-else"_s));
    ASSERT_TRUE(test::waitUntil([&] { return recovery->list().isEmpty(); }));
    EXPECT_TRUE(sessions->load(other, u"account:someone-else"_s));
}

// Covers four fields that can be edited after the stop. For each it checks that the edit counts as
// unsaved at once, is not on disk before two seconds have passed, and is there afterwards.
TEST_F(SavedCallsTest, everyEditOfASavedFieldIsGuardedAndAnIdleEditIsSavedTwoSecondsAfterTheLast)
{
    // One field under test: `edit` changes it through the app state, and `written` tells from the
    // loaded file whether the change arrived.
    struct Case
    {
        const char *name;
        std::function<void(AppState &)> edit;
        std::function<bool(const SavedSession &)> written;
    };
    // The lambdas below hold this by reference, so it has to live as long as the list of cases.
    const QByteArray notes("{\\rtf1 typed after the stop}");
    const QList<Case> cases {
        { "notes", [&](AppState &s) { s.callContext().updateMeetingNotes(notes); },
            [&](const SavedSession &call) { return call.notesRTF == notes; } },
        { "title", [](AppState &s) { s.callContext().setMeetingTitle(u"Renamed"_s); },
            [](const SavedSession &call) { return call.title == u"Renamed"_s; } },
        { "goal", [](AppState &s) { s.liveWatches().setCallGoal(u"Agree the price"_s); },
            [](const SavedSession &call) { return call.goal == u"Agree the price"_s; } },
        { "context notes", [](AppState &s) { test::seam::setContextNotes(s, u"Bring the contract"_s); },
            [](const SavedSession &call) { return call.contextNotes == u"Bring the contract"_s; } },
    };
    for (const Case &change : cases) {
        SCOPED_TRACE(change.name);
        startCall();
        say(u"Hello"_s);
        ASSERT_TRUE(stopCall());
        const QUuid id = state->contextState().currentSessionID;
        // The starting point has to be clean, otherwise the guard seen after the edit could come
        // from the stop.
        ASSERT_FALSE(state->savedCalls().quitWouldLoseSpeech());

        change.edit(*state);
        EXPECT_TRUE(state->savedCalls().quitWouldLoseSpeech()) << "an edit after the stop is unsaved";
        // The edit was at 0 s and is repeated here at 1.5 s. If the repeat restarted the delay,
        // the save would be due at 3.5 s, and the wait below would never end well with the clock
        // stopped at 2 s.
        clock.advance(1500ms);
        change.edit(*state); // the same value again is no edit: the save stays due at 2 s
        EXPECT_FALSE(change.written(*savedCall(id)));
        clock.advance(500ms);
        ASSERT_TRUE(test::waitUntil([&] { return !state->savedCalls().quitWouldLoseSpeech(); }));
        EXPECT_TRUE(change.written(*savedCall(id)));
    }
}

// Follows one call through three launches' worth of state: recorded for an account that is not
// current, kept aside, left alone while signed out, and filed once that account is current.
TEST_F(SavedCallsTest, aCallThatCannotBeFiledIsKeptAsACopyForItsOwnOwner)
{
    startCall();
    const QUuid id = state->contextState().currentSessionID;
    // From here on the call belongs to an account that is not the current one, so the stop's save
    // may not put it among the saved calls.
    test::seam::setCurrentSessionOwnerAccountID(*state, u"account:someone-else"_s);
    say(u"Recorded for another account"_s);
    // Still succeeds, as writing the recovery copy counts as written. The error text tells the
    // user why the call is not in the list.
    ASSERT_TRUE(stopCall());
    EXPECT_EQ(state->contextState().lastError.value(),
        u"This call belongs to another account. Switch back before saving it."_s);
    EXPECT_FALSE(QFile::exists(sessions->fileOf(id)));
    ASSERT_EQ(recovery->list().size(), 1);
    // The copy carries the call's owner and not the account current at the time of writing; the
    // later filing depends on it.
    EXPECT_EQ(recovery->list().first().ownerAccountID, u"account:someone-else"_s);

    // The next launch while signed out: the copy is not the device's call and waits.
    build();
    // Returns the number of copies filed. Zero, and the copy still being there, show that a copy
    // for another owner is neither filed nor dropped.
    EXPECT_EQ(state->savedCalls().reconcileRecoveredSessions(), 0);
    EXPECT_EQ(recovery->list().size(), 1);
    EXPECT_TRUE(sessions->list().isEmpty());

    // Its owner signs in while the app is closed: at the next launch it is filed under that owner
    // and leaves the recovery folder.
    state.reset();
    // The app state has been destroyed, so nothing running can react to this sign-in. The copy is
    // filed by the reconcile after the next build().
    signIn(account(u"someone-else"_s));
    build();
    EXPECT_EQ(state->savedCalls().reconcileRecoveredSessions(), 1);
    EXPECT_TRUE(recovery->list().isEmpty());
    ASSERT_TRUE(sessions->load(id, u"account:someone-else"_s));
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_EQ(state->savedCalls().savedSessions().value().size(), 1);
}

// Sets up three calls: one with a newer copy, one that was deleted, and one whose deletion is only
// journalled. After the relaunch exactly the first may gain anything from its copy.
TEST_F(SavedCallsTest, aNewerRecoveryCopyReplacesTheSavedCallAndADeletedOneNeverComesBack)
{
    const auto recordCall = [this](const QString &text) {
        startCall();
        say(text);
        EXPECT_TRUE(stopCall());
        return state->contextState().currentSessionID;
    };
    // Builds a copy from the saved file, so the call has to be on disk when this runs. The copy
    // gets one more line, a later saved time and no owner.
    const auto leftoverCopy = [this](const QUuid &id, int laterSeconds) {
        SavedSession copy = *savedCall(id);
        copy.ownerAccountID.reset();
        copy.savedAt = copy.savedAt.addSecs(laterSeconds);
        copy.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Said later"_s, clock.now()));
        recovery->save(copy);
    };
    // A later copy of a saved call, with more speech, as a crash during an account change leaves.
    const QUuid kept = recordCall(u"Saved early"_s);
    leftoverCopy(kept, 120);
    // A call deleted by the user, with a newer copy left over from before.
    const QUuid deleted = recordCall(u"To be deleted"_s);
    leftoverCopy(deleted, 600);
    // A normal deletion: both the saved file and the leftover copy must go, or the copy would
    // bring the call back at the next launch.
    state->workspace().deleteSession(deleted);
    EXPECT_FALSE(QFile::exists(sessions->fileOf(deleted)));
    EXPECT_FALSE(QFile::exists(recovery->fileOf(deleted))) << "its copy goes with it";
    leftoverCopy(kept, 0); // the copy of `kept` is replaced by one that is as old as the saved call...
    leftoverCopy(kept, 120); // ...and then by the newer one again
    // A call whose deletion is journalled but whose file could not be removed yet.
    const QUuid pending = recordCall(u"Deletion pending"_s);
    leftoverCopy(pending, 600);
    // Writes the journal entry without touching any file, which is the state left when a deletion
    // was recorded but not carried out.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion(
        { pending }, state->accountScope().historyOwnerID(), false, UserDefaults::standard()));

    build();
    // Of the two copies left, only that of `kept` counts as filed. The one for the journalled
    // deletion is removed without being filed, so the result is 1 and the recovery folder is
    // empty.
    EXPECT_EQ(state->savedCalls().reconcileRecoveredSessions(), 1);
    EXPECT_TRUE(recovery->list().isEmpty());
    // The early line and the one from the newer copy.
    EXPECT_EQ(savedCall(kept)->entries.size(), 2);
    EXPECT_FALSE(QFile::exists(sessions->fileOf(deleted))) << "a deleted call stays deleted";
    // The launch finishes the journalled deletion, and the call's copy is not filed again.
    EXPECT_FALSE(QFile::exists(sessions->fileOf(pending)));
    EXPECT_EQ(sessions->list().size(), 1);
}

TEST_F(SavedCallsTest, nothingIsFiledAtLaunchWhileTheDeletionJournalCannotBeRead)
{
    SavedSession copy = ownCall();
    copy.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Unsaved"_s, clock.now()) };
    recovery->save(copy);
    const QString journal = MeetingDeletionOutbox::productionLedgerURL();
    // The journal's folder may not exist yet in a fresh test home, and opening the file would then
    // fail.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
    QFile damaged(journal);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The journal exists but cannot be parsed, which is not the same as having no journal: its
    // content might name the very call that is waiting.
    damaged.write("{ not json");
    damaged.close();

    // The copy might be of a call whose deletion only the journal knows of.
    EXPECT_EQ(state->savedCalls().reconcileRecoveredSessions(), 0);
    EXPECT_TRUE(QFile::exists(recovery->fileOf(copy.id)));
    EXPECT_FALSE(QFile::exists(sessions->fileOf(copy.id)));

    // A missing journal means that no deletions are pending, so the same copy is now filed. Only
    // an unreadable one holds filing back.
    ASSERT_TRUE(QFile::remove(journal));
    EXPECT_EQ(state->savedCalls().reconcileRecoveredSessions(), 1);
    EXPECT_TRUE(savedCall(copy.id));
}

// Three kinds of unreadable file are covered: JSON cut off in the middle, an empty file and text
// that is no JSON. They must not hide the readable call, and their bytes must survive both a
// reconcile and a reload.
TEST_F(SavedCallsTest, savedCallFilesThatCannotBeReadStayAsTheyAreAndTheListSaysHowMany)
{
    sessions->save(ownCall());
    // Writes the bytes straight to the path of a new call id, past the store, so the listing meets
    // a file with a proper name and bad content. The path is returned for the later comparison.
    const auto damage = [&](const QByteArray &bytes) {
        const QString path = sessions->fileOf(QUuid::createUuid());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const QMap<QString, QByteArray> damaged { { damage("{ \"id\": "), "{ \"id\": " } };
    build();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_EQ(state->savedCalls().savedSessions().value().size(), 1);
    EXPECT_EQ(state->savedCalls().unreadableNotice().value(), u"One saved call could not be read."_s);

    QMap<QString, QByteArray> more = damaged;
    more.insert(damage(QByteArray()), QByteArray());
    more.insert(damage("not json"), "not json");
    // The reconcile runs over the folder too and must leave the damaged files alone; the byte
    // comparison below would show a rewrite or removal.
    state->savedCalls().reconcileRecoveredSessions();
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_EQ(state->savedCalls().unreadableNotice().value(), u"3 saved calls could not be read."_s);
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        QFile file(it.key());
        // Opening fails if the file was removed or renamed, so this also checks that each is still
        // in its place.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), it.value()) << "left as it was";
    }

    for (auto it = more.cbegin(); it != more.cend(); ++it)
        QFile::remove(it.key());
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    // With no unreadable files the notice is absent altogether, not a text saying zero.
    EXPECT_EQ(state->savedCalls().unreadableNotice().value(), std::nullopt);
    EXPECT_EQ(state->savedCalls().savedSessions().value().size(), 1);
}

// Shows on which thread the reading happens by blocking the listing thread: while it is held, a
// reload must return without having decoded a single file.
TEST_F(SavedCallsTest, aReloadScansAndReadsTheFolderOnTheListingThreadAlsoWhileTheLaunchListsIt)
{
    // Reloads during the launch's listing (its batches not yet received) and after it.
    for (const bool launchListed : { false, true }) {
        SCOPED_TRACE(launchListed);
        sessions->save(ownCall());
        build();
        if (launchListed)
            ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        // The listing thread is held up once the launch's listing has run there, so nothing the
        // reload hands it can run before the test lets it.
        std::promise<void> release;
        // A shared future can be copied into the posted task, so the task holds its own handle on
        // the signal. The flag is held by reference and has to outlive the task.
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding = false;
        // The task runs after whatever was posted to that thread before, the launch's listing
        // included, and then keeps the thread occupied until release.
        ASSERT_TRUE(test::seam::savedCallListing(*state).post([released, &holding] {
            holding = true;
            released.wait();
        }));
        // Sleeps instead of turning the event loop. In the round where the launch's listing was
        // not awaited, its results thus stay undelivered to the main thread when reload() is
        // called. The loop gives up after about ten seconds.
        for (int i = 0; i < 10'000 && !holding.load(); ++i)
            QThread::msleep(1);
        ASSERT_TRUE(holding.load());
        // Taken once the thread is held, so reads made by the launch's listing are already in the
        // count.
        const quint64 decoded = sessions->filesDecoded();

        // The first of two files unknown to the listing; this one is there before the reload is
        // asked for.
        sessions->save(ownCall());
        state->savedCalls().reload();
        EXPECT_EQ(sessions->filesDecoded(), decoded) << "the reload read a file on the main thread";
        // Written after the reload returned: listed only when the folder is scanned afterwards.
        sessions->save(ownCall());
        release.set_value();
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
        // Two files were added since the count was taken, one before the reload and one after it.
        // A higher number would mean that files already known were read again.
        EXPECT_EQ(sessions->filesDecoded(), decoded + 2) << "only the new files are read";
        EXPECT_EQ(state->savedCalls().savedSessions().value().size(), sessions->listSummaries().size());
        EXPECT_EQ(state->savedCalls().unreadableNotice().value(), std::nullopt);
    }
}

// Stores three calls of the current owner and one of another. Clearing must use the owners learnt
// by the listing, so the decode count stays where it was while the three files go and the fourth
// stays.
TEST_F(SavedCallsTest, clearingTheHistoryReadsNoCallTheListingKnowsAndLeavesOtherOwnersCalls)
{
    QList<QUuid> own;
    for (int i = 0; i < 3; ++i) {
        SavedSession call = ownCall();
        call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Said"_s, clock.now()) };
        sessions->save(call);
        own.append(call.id);
    }
    SavedSession foreign = ownCall();
    foreign.ownerAccountID = u"account:someone-else"_s;
    sessions->save(foreign);
    build();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    // Taken after the listing, which had to read the files once to learn their owners.
    const quint64 decoded = sessions->filesDecoded();

    clearHistory();
    EXPECT_EQ(sessions->filesDecoded(), decoded) << "every file was listed already";
    for (const QUuid &id : own)
        EXPECT_FALSE(QFile::exists(sessions->fileOf(id)));
    // Checked on disk, because another owner's call does not show in this owner's list either way.
    EXPECT_TRUE(QFile::exists(sessions->fileOf(foreign.id)));
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_TRUE(state->savedCalls().savedSessions().value().isEmpty());
}

// Checks that the deletions run off the main thread. The first removal waits until a timer on the
// main thread has fired, which cannot happen if the main thread is the one deleting.
TEST_F(SavedCallsTest, theEventLoopKeepsTurningWhileAClearDeletesItsFilesAndASecondClearIsHarmless)
{
    // The first deletion waits for a timer of the main thread to fire while it is under way,
    // bounded so that a main thread held by the deletion fails the test instead of hanging it.
    std::atomic<bool> deleting = false;
    std::atomic<bool> turned = false;
    std::atomic<bool> sawTurn = false;
    std::atomic<int> removals = 0;
    // This removal replaces the store's own, so it has to delete the file itself at the end. It
    // runs on whatever thread the clear uses, hence the atomics.
    build({}, [&](const QString &path) {
        // fetch_add returns the value before the addition, so only the first removal sees 0 and
        // waits; the others delete at once.
        if (removals.fetch_add(1) == 0) {
            deleting = true;
            // Gives up after about five seconds. `sawTurn` then stays false and the test fails
            // instead of hanging.
            for (int i = 0; i < 5'000 && !turned.load(); ++i)
                QThread::msleep(1);
            sawTurn = turned.load();
        }
        QFile::remove(path);
    });
    QList<QUuid> own;
    for (int i = 0; i < 50; ++i) {
        SavedSession call = ownCall();
        sessions->save(call);
        own.append(call.id);
    }
    SavedSession foreign = ownCall();
    foreign.ownerAccountID = u"account:someone-else"_s;
    sessions->save(foreign);
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    ASSERT_EQ(state->savedCalls().savedSessions().value().size(), own.size());

    state->workspace().clearAllHistory();
    // Both checks come right after the call, with no event loop turn in between: the clear is
    // still under way, yet the list is already empty.
    EXPECT_TRUE(state->workspace().clearsHistory());
    EXPECT_TRUE(state->savedCalls().savedSessions().value().isEmpty()) << "the list hides the calls at once";
    // Saved while the first clear runs: a second clear takes it and leaves the first one's calls
    // to it.
    SavedSession late = ownCall();
    // Saved straight through the store while the first clear runs. It was not part of that clear
    // and has to be taken by the second.
    sessions->save(late);
    own.append(late.id);
    state->workspace().clearAllHistory();
    QTimer tick;
    // Copies `deleting` instead of setting true, so a tick that fires before the first removal has
    // begun does not count as a turn during the deletion.
    QObject::connect(&tick, &QTimer::timeout, [&] { turned = deleting.load(); });
    tick.start(1);
    ASSERT_TRUE(test::waitUntil([&] { return !state->workspace().clearsHistory(); }));

    EXPECT_TRUE(sawTurn.load()) << "the main thread was held while the files were deleted";
    // 50 calls from the loop and the late one make 51 removals. If the second clear took the first
    // one's files as well, the count would be higher.
    EXPECT_EQ(removals.load(), own.size()) << "each file is deleted once";
    for (const QUuid &id : std::as_const(own))
        EXPECT_FALSE(QFile::exists(sessions->fileOf(id)));
    EXPECT_TRUE(QFile::exists(sessions->fileOf(foreign.id)));
    EXPECT_EQ(state->contextState().lastError.value(), std::nullopt);
    const QString owner = state->accountScope().historyOwnerID();
    // The journal has to be empty once the files are gone, otherwise the next launch would try the
    // same deletions again.
    EXPECT_TRUE(
        MeetingDeletionOutbox::readState(owner, UserDefaults::standard()).state.pendingLocalSessionIDs.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    EXPECT_TRUE(state->savedCalls().savedSessions().value().isEmpty());
}

// Changes two files after the clear has started but before their turn comes. The clear must look
// at each file again when it gets to it, leave those it may no longer delete, and name them in the
// error.
TEST_F(SavedCallsTest, aClearChecksEachFileWhenItDeletesItAndReportsWhatItLeftInIdOrder)
{
    // The first deletion waits until the test has changed two later files.
    std::atomic<bool> changed = false;
    std::atomic<bool> waiting = false;
    build({}, [&](const QString &path) {
        waiting = true;
        // Holds the first removal until `changed` is set; later ones find it set and pass straight
        // through. The wait is bounded to about ten seconds.
        for (int i = 0; i < 10'000 && !changed.load(); ++i)
            QThread::msleep(1);
        QFile::remove(path);
    });
    QList<QUuid> ids;
    for (int i = 0; i < 4; ++i) {
        SavedSession call = ownCall();
        sessions->save(call);
        ids.append(call.id);
    }
    // Files are deleted in the order of their id text, so sorting the same way tells the test
    // which come last. The first removal concerns ids[0], and ids[2] and ids[3] are still
    // untouched when they are changed.
    std::sort(ids.begin(), ids.end(),
        [](const QUuid &a, const QUuid &b) { return json::uuidString(a) < json::uuidString(b); });
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));

    state->workspace().clearAllHistory();
    // From here the clear is known to be stopped inside its first removal, so the two edits below
    // cannot come too late.
    ASSERT_TRUE(test::waitUntil([&] { return waiting.load(); }));
    // Listed as the owner's, then changed before their turn: one unreadable, one another owner's.
    QFile unreadable(sessions->fileOf(ids[2]));
    // Truncating keeps the file in place under the same name and replaces its content with
    // something unreadable.
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly | QIODevice::Truncate));
    unreadable.write("{ not json");
    unreadable.close();
    // The call can still be loaded, as the clear has not reached it. It is saved again under the
    // same id but for another owner.
    SavedSession moved = *savedCall(ids[3]);
    moved.ownerAccountID = u"account:someone-else"_s;
    sessions->save(moved);
    changed = true;
    ASSERT_TRUE(test::waitUntil([&] { return !state->workspace().clearsHistory(); }));

    EXPECT_FALSE(QFile::exists(sessions->fileOf(ids[0])));
    EXPECT_FALSE(QFile::exists(sessions->fileOf(ids[1])));
    EXPECT_TRUE(QFile::exists(sessions->fileOf(ids[2])));
    EXPECT_TRUE(QFile::exists(sessions->fileOf(ids[3])));
    const QString prefix
        = u"Some saved calls are still on "_s + PlatformWording::thisComputer() + u" and will be retried: "_s;
    const std::optional<QString> message = state->contextState().lastError.value();
    ASSERT_TRUE(message);
    // The reason given for the unreadable file is not checked, only that its id comes first. The
    // entry for the other one has to close the message.
    ASSERT_TRUE(message->startsWith(prefix + json::uuidString(ids[2]) + u": "_s)) << message->toStdString();
    EXPECT_TRUE(message->endsWith(u"; "_s + json::uuidString(ids[3]) + u": ownership changed"_s))
        << message->toStdString();
    // What is left stays journalled for the next launch.
    const QString owner = state->accountScope().historyOwnerID();
    // Only the two that were left; the two deleted ones have been taken off the journal.
    EXPECT_EQ(MeetingDeletionOutbox::readState(owner, UserDefaults::standard()).state.pendingLocalSessionIDs,
        (QSet<QUuid> { ids[2], ids[3] }));
}

// While the call is recording, neither a deletion nor a clear may touch its file. After the stop
// the same deletion goes through.
TEST_F(SavedCallsTest, theLiveCallsSavedFileCannotBeDeletedWhileItRecords)
{
    startCall();
    say(u"Still talking"_s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    const QUuid id = state->contextState().currentSessionID;

    state->workspace().deleteSession(id);
    EXPECT_TRUE(QFile::exists(sessions->fileOf(id)));
    EXPECT_EQ(state->contextState().lastError.value(), u"Stop the recording before deleting this call."_s);
    // The clear skips the live call's file instead of failing: it ends normally and the file is
    // still there.
    clearHistory();
    EXPECT_TRUE(QFile::exists(sessions->fileOf(id)));
    say(u"Still saved"_s);
    ASSERT_TRUE(stopCall());
    // The line said after both attempts is saved too, so the refused deletion did not mark the
    // call as deleted.
    EXPECT_EQ(savedCall(id)->entries.size(), 2);

    // Once stopped and shown, deleting it empties the workspace.
    state->workspace().deleteSession(id);
    // The deleted call was the one on screen. Keeping it there would let the next save write the
    // file again, so the workspace gets a new id and no lines.
    EXPECT_FALSE(QFile::exists(sessions->fileOf(id)));
    EXPECT_NE(state->contextState().currentSessionID, id);
    EXPECT_TRUE(state->recordingState().transcript.isEmpty());
}

// Makes a write wait in the writer's queue while its call is deleted, then lets the queue run. The
// write must find the call deleted and leave no file in either folder.
TEST_F(SavedCallsTest, anAutosaveQueuedBeforeTheCallIsDeletedNeverWritesItAgain)
{
    startCall();
    say(u"Deleted while it stops"_s);
    ASSERT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::written);
    const QUuid id = state->contextState().currentSessionID;
    state->savedCalls().startAutosave();
    say(u"Said just before the stop"_s);

    // The writer thread is busy, so the autosave's write waits in its queue.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    // Posted first, so it occupies the writer thread; writes posted later queue up behind it until
    // the promise is fulfilled.
    ASSERT_TRUE(test::seam::savedCallWriter(*state).post([released, &holding] {
        holding = true;
        released.wait();
    }));
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    // The autosave falls due and hands its write to the blocked thread.
    clock.advance(30s);

    // The stop has begun and the user clears the history, this call with it.
    test::seam::setStatus(*state, Status::stopping);
    // The status is no longer recording, so the clear does not spare this call as it would a live
    // one. It also has to finish without the writer thread, which is still held.
    clearHistory();
    EXPECT_FALSE(QFile::exists(sessions->fileOf(id)));

    release.set_value();
    std::atomic<bool> drained = false;
    // Queued behind the autosave's write. Once this task has run, the write before it has run as
    // well, so the missing file is a result and not just a matter of time.
    ASSERT_TRUE(test::seam::savedCallWriter(*state).post([&drained] { drained = true; }));
    ASSERT_TRUE(test::waitUntil([&] { return drained.load(); }));
    // Lets whatever the writer sent back to the main thread be handled before the folders are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(sessions->fileOf(id))) << "the queued write would bring the call back";
    EXPECT_FALSE(QFile::exists(recovery->fileOf(id)));
    state->savedCalls().stopAutosave();
}

TEST_F(SavedCallsTest, aNewOrARestoredCallStartsWithoutTheConnectedAppChoicesOfTheCallBefore)
{
    // A manager with in-memory settings, one account and a tool call that returns an empty text,
    // so nothing outside the test is contacted.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies(
        { .scope = MCPTokenAccountScope::account(u"ada"_s),
            .toolCallOverride = [](TaskContext, MCPServerDescriptor, QString,
                                    std::optional<QJsonObject>) -> QCoro::Task<QString> { co_return QString(); },
            .defaults = UserDefaults::inMemory() }) };
    const MCPServerDescriptor notion { .id = u"notion"_s, .name = u"Notion"_s };
    MCPConnectionFixture::setCatalog(manager, { notion });
    MCPConnectionFixture::setState(manager, notion.id, MCPConnectionManager::ConnectionState::connected(0));
    state->assistantSettings().setMCP(&manager);
    const ConnectorReadContext choice { .bindings = { { u"database"_s, u"roadmap"_s } } };
    // Builds the id text from the current session each time, so it follows the workspace from call
    // to call.
    const auto callText = [&] { return state->contextState().currentSessionID.toString(QUuid::WithoutBraces); };
    // What a connected-apps sheet does on the call on screen.
    const auto choose = [&] {
        // The manager has to be on the current call before a choice is made for it; the choice
        // names the same call id.
        manager.beginOpportunityCall(callText());
        return manager.setOpportunityReadContext(choice, notion, callText());
    };

    startCall();
    const QUuid first = state->contextState().currentSessionID;
    say(u"Roadmap first"_s);
    ASSERT_TRUE(choose());
    ASSERT_EQ(manager.opportunityReadContext(notion.id), choice);
    ASSERT_TRUE(stopCall());
    ASSERT_TRUE(state->workspace().startNewCall());
    // The manager follows to the new call's id and the choice is gone. Without the second part,
    // the next call would read from what was picked for the last one.
    EXPECT_EQ(manager.opportunityCallID(), callText());
    EXPECT_EQ(manager.opportunityReadContext(notion.id), std::nullopt) << "the next call reads without it";

    // A choice is made on the new call as well, so that the restore below has something to drop.
    ASSERT_TRUE(choose());
    state->workspace().restoreSession(*savedCall(first));
    // Checks first that the restore took place. A refused one would leave the id unchanged, and
    // the checks after it would say nothing about restoring.
    ASSERT_EQ(state->contextState().currentSessionID, first)
        << state->contextState().lastError.value().value_or(QString()).toStdString();
    EXPECT_EQ(manager.opportunityCallID(), first.toString(QUuid::WithoutBraces));
    EXPECT_EQ(manager.opportunityReadContext(notion.id), std::nullopt) << "the restored call reads without it";
    // The manager is a local that ends with this test, while the app state belongs to the fixture
    // and lives on. Detaching it avoids a dangling pointer.
    state->assistantSettings().setMCP(nullptr);
}

TEST_F(SavedCallsTest, aRestoredCallComesBackIntoTheWorkspaceAndSavesUnderItsId)
{
    startCall();
    const QUuid id = state->contextState().currentSessionID;
    test::seam::setMeetingTitle(*state, u"Planning"_s);
    say(u"Budget first"_s);
    // The answer's text begins with "Error:". After the restore, the answer is expected to have
    // the status failed.
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, u"Error: the model was unreachable"_s);
    ASSERT_TRUE(stopCall());
    ASSERT_TRUE(state->workspace().startNewCall());
    // The title must be gone from the new call, so that finding it after the restore shows it came
    // from the file.
    EXPECT_TRUE(state->assistant().meetingTitle.value().isEmpty());

    state->workspace().restoreSession(*savedCall(id));
    EXPECT_EQ(state->contextState().currentSessionID, id);
    EXPECT_TRUE(state->workspace().isViewingRestoredSession().value());
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Planning"_s);
    EXPECT_EQ(state->recordingState().transcript.size(), 1);
    EXPECT_EQ(state->liveAnswer().answer().value().status, AIExchangeStatus::failed);
    EXPECT_TRUE(state->workspace().canStartNewCall());

    // Another account's workspace is emptied at the boundary, under the new owner.
    state->workspace().evictWorkspaceIfUnauthorized(u"account:next"_s);
    // The eviction names another owner than the restored call's, so the workspace gets a new id
    // under that owner, loses its lines and is no longer a restored call.
    EXPECT_NE(state->contextState().currentSessionID, id);
    EXPECT_EQ(state->contextState().currentSessionOwnerAccountID, u"account:next"_s);
    EXPECT_FALSE(state->workspace().isViewingRestoredSession().value());
    EXPECT_TRUE(state->recordingState().transcript.isEmpty());
    EXPECT_FALSE(state->workspace().canStartNewCall());
}

// A reopened call is dated by its own start, not by the app's launch.
TEST_F(SavedCallsTest, aRestoredCallIsDatedByItsStart)
{
    SavedSession saved = ownCall();
    saved.startedAt = clock.now().addDays(-3);
    // A precondition: if both dates were already the same, the last check would pass without the
    // restore having done anything.
    ASSERT_NE(state->recording().sessionDate().value(), saved.startedAt);
    state->workspace().restoreSession(saved);
    ASSERT_EQ(state->contextState().currentSessionID, saved.id);
    // The start is three days before the manual clock's time, so neither the saved time nor the
    // present could be taken for it.
    EXPECT_EQ(state->recording().sessionDate().value(), saved.startedAt);
}

// Restores one call that holds several things a workspace must not take as they are, then checks
// which context files the reset for the next recording keeps.
TEST_F(SavedCallsTest, aRestoreTakesOnlyWhatBelongsInTheWorkspaceAndANewCallOnlyWhenIdle)
{
    // A file with a source session is text taken from a past call; without one it is an ordinary
    // file.
    const auto file = [](const QString &name, std::optional<QUuid> pastCall = std::nullopt) {
        ImportedContextFile context;
        context.id = QUuid::createUuid();
        context.name = name;
        context.text = u"text"_s;
        context.origin = ImportedContextOrigin::local;
        context.sourceSessionID = pastCall;
        return context;
    };
    SavedSession saved;
    saved.id = QUuid::createUuid();
    saved.title = u"Review"_s;
    saved.startedAt = clock.now();
    saved.savedAt = clock.now();
    saved.ownerAccountID = state->accountScope().historyOwnerID();
    saved.transcriptionEngine = TranscriptionEngine::server;
    // The first line names no engine and has to take the call's, server. The second names local
    // and keeps it.
    saved.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"unnamed"_s, clock.now()),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"named"_s, clock.now(), std::nullopt,
            TranscriptionEngine::local) };
    CallAnalysisProfile later;
    // A profile of a version the workspace does not use is replaced by the default one instead of
    // being half understood.
    later.version = 2;
    saved.analysisProfile = later;
    WorkflowStep running;
    running.label = u"Reading the ledger"_s;
    // Nothing can still be running in a call read from disk, so a step saved as running comes back
    // as cancelled.
    running.status = WorkflowStep::Status::running;
    saved.aiResponse = u"  \n"_s;
    saved.aiResponseActivity = PromptActivitySnapshot({ running }, {}, std::nullopt, {});
    saved.contextFiles = QList<ImportedContextFile> { file(u"Agenda"_s), file(u"Earlier call"_s, QUuid::createUuid()) };

    state->workspace().restoreSession(saved);
    ASSERT_EQ(state->contextState().currentSessionID, saved.id);
    EXPECT_EQ(state->recordingState().transcript.value().at(0).transcriptionEngine(), TranscriptionEngine::server);
    EXPECT_EQ(state->recordingState().transcript.value().at(1).transcriptionEngine(), TranscriptionEngine::local);
    EXPECT_EQ(state->workspace().callAnalysisProfile().value(), CallAnalysisProfile())
        << "a profile of another version";
    ASSERT_EQ(state->liveAnswer().workflowSteps().value().size(), 1);
    EXPECT_EQ(state->liveAnswer().workflowSteps().value().first().status, WorkflowStep::Status::cancelled);
    EXPECT_FALSE(state->liveAnswer().answer().value().status) << "a blank answer has no status";
    ASSERT_EQ(state->contextState().contextFiles.value().size(), 1);
    EXPECT_EQ(state->contextState().contextFiles.value().first().name, u"Agenda"_s);

    // The next recording's reset drops the last research pass's files (known by id: a file only
    // named like research stays) and past-call files, and keeps the others.
    test::seam::setContextFiles(*state,
        { file(u"Agenda"_s), file(u"Research · market"_s), file(u"Research notes"_s), file(u"Past"_s, saved.id) });
    // Marks only "Research · market" as written by the research pass. "Research notes" has a
    // similar name but is not in the set.
    test::seam::setResearchFileIDs(*state, { state->contextState().contextFiles.value()[1].id });
    test::seam::setStatus(*state, Status::recording);
    // With a recording in progress a new call is neither possible nor offered, and the restored
    // call stays in the workspace.
    EXPECT_FALSE(state->workspace().startNewCall());
    EXPECT_FALSE(state->workspace().canStartNewCall());
    EXPECT_EQ(state->contextState().currentSessionID, saved.id);
    state->workspace().resetForNewRecording(std::nullopt, false, false);
    QStringList names;
    for (const ImportedContextFile &kept : state->contextState().contextFiles.value())
        names.append(kept.name);
    // Two of the four are gone: the marked research file by its id, and "Past" because it has a
    // source session.
    EXPECT_EQ(names, (QStringList { u"Agenda"_s, u"Research notes"_s }));
    EXPECT_FALSE(state->workspace().isViewingRestoredSession().value());
    // Named just like a research file, but its id is not in the set, so the reset has to keep it.
    test::seam::setContextFiles(*state, { file(u"Research · my own"_s) });
    state->workspace().resetForNewRecording(std::nullopt, false, false);
    EXPECT_EQ(state->contextState().contextFiles.value().size(), 1);
}

// A saved call names an engine only when the lines that name one agree. Lines without an engine
// are left out of the comparison, so "none, server" gives server, while "local, server" gives
// nothing.
TEST_F(SavedCallsTest, theSnapshotNamesTheCallsEngineOnlyWhenItHadOne)
{
    using Engine = std::optional<TranscriptionEngine>;
    // `lines` holds the engine of each line to be recorded, in order; `expected` is what the saved
    // call as a whole should name.
    struct Case
    {
        const char *name;
        QList<Engine> lines;
        Engine expected;
    };
    const Case cases[] = {
        { "one engine", { TranscriptionEngine::local, TranscriptionEngine::local }, TranscriptionEngine::local },
        { "unnamed lines do not count", { std::nullopt, TranscriptionEngine::server }, TranscriptionEngine::server },
        { "mixed engines", { TranscriptionEngine::local, TranscriptionEngine::server }, std::nullopt },
        { "no engine named", { std::nullopt, std::nullopt }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startCall();
        for (const Engine &engine : c.lines)
            test::seam::insertLine(*state, state->recordingState().transcript.size(),
                TranscriptEntry(
                    QUuid::createUuid(), TranscriptSource::system, u"line"_s, clock.now(), std::nullopt, engine));
        ASSERT_TRUE(stopCall());
        EXPECT_EQ(savedCall(state->contextState().currentSessionID)->transcriptionEngine, c.expected);
    }
}

// The first half checks what a save leaves out of the file. The second checks that a call marked
// as deleted while open is written neither as a saved call nor as a recovery copy.
TEST_F(SavedCallsTest, aSavedCallKeepsOnlyItsOwnPolishAndContextAndADeletedOneIsWrittenNowhere)
{
    startCall();
    say(u"Kept line"_s);
    const QUuid line = state->recordingState().transcript.value().first().id();
    // One polished line belongs to an entry of the call, the other to an id that no entry has.
    // Only the first may be saved.
    test::seam::setPolishedTranscript(*state, { { line, u"Kept line."_s }, { QUuid::createUuid(), u"Gone."_s } });
    ImportedContextFile agenda;
    agenda.id = QUuid::createUuid();
    agenda.name = u"Agenda"_s;
    agenda.origin = ImportedContextOrigin::local;
    ImportedContextFile pastCall = agenda;
    pastCall.id = QUuid::createUuid();
    pastCall.name = u"Earlier call"_s;
    // The source session is what makes this copy of the agenda a past call; its name plays no
    // part.
    pastCall.sourceSessionID = QUuid::createUuid();
    test::seam::setContextFiles(*state, { agenda, pastCall });
    ASSERT_TRUE(stopCall());
    const std::optional<SavedSession> saved = savedCall(state->contextState().currentSessionID);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->polishedLinesByEntryID(), (QHash<QUuid, QString> { { line, u"Kept line."_s } }));
    ASSERT_TRUE(saved->contextFiles);
    EXPECT_EQ(*saved->contextFiles, QList<ImportedContextFile> { agenda }) << "past calls are never copied";

    // Neither under its owner nor, for another owner's call, as a recovery copy.
    for (const bool othersCall : { false, true }) {
        SCOPED_TRACE(othersCall);
        state->workspace().resetForNewRecording(
            othersCall ? std::optional<QString>(u"account:someone-else"_s) : std::nullopt, true, false);
        // The steps of startCall() are spelled out here because the owner differs between the two
        // rounds.
        test::seam::enterRunningCall(*state, { .startedAt = clock.now() });
        say(u"Deleted while it was open"_s);
        state->savedCalls().markDeleted({ state->contextState().currentSessionID });
        state->savedCalls().stopAutosave();
        test::seam::setStatus(*state, Status::idle);
        // Not an error: for a deleted call there is nothing to save, so no message appears and
        // nothing will be tried again.
        EXPECT_EQ(state->savedCalls().save(false), appstate::SaveOutcome::nothingToSave);
        EXPECT_FALSE(QFile::exists(sessions->fileOf(state->contextState().currentSessionID)));
        EXPECT_FALSE(QFile::exists(recovery->fileOf(state->contextState().currentSessionID)));
    }
}

// Moving from one saved call to another, or to a new call, writes the one left only when it changed
// since it was opened: a rewrite would move its saved time and send it to the meeting sync again.
TEST_F(SavedCallsTest, aCallLeftUnchangedAfterItWasOpenedIsNotWrittenAgain)
{
    // Leaves the call saved and the workspace on a fresh empty call, so that later restores start
    // from a workspace with nothing of its own.
    const auto record = [&](const QString &line) {
        startCall();
        say(line);
        EXPECT_TRUE(stopCall());
        const QUuid id = state->contextState().currentSessionID;
        EXPECT_TRUE(state->workspace().startNewCall());
        return id;
    };
    const QUuid first = record(u"First call"_s);
    const QUuid second = record(u"Second call"_s);
    // The whole file is compared, saved time included, so even a rewrite with the same content
    // would show.
    const auto bytes = [&](const QUuid &id) { return test::contentsOf(sessions->fileOf(id)).toStdString(); };
    const auto settle = [&] {
        // Past any idle save a change would have scheduled.
        clock.advance(5s);
        QCoreApplication::processEvents();
    };

    // Without this hour a rewrite could carry the same saved time and produce the same bytes, and
    // the test would not notice it.
    clock.advance(1h);
    const std::string firstOnDisk = bytes(first);
    const std::string secondOnDisk = bytes(second);
    state->workspace().restoreSession(*savedCall(first));
    settle();
    state->workspace().restoreSession(*savedCall(second));
    settle();
    EXPECT_EQ(bytes(first), firstOnDisk) << "left as it was opened";
    ASSERT_TRUE(state->workspace().startNewCall());
    settle();
    EXPECT_EQ(bytes(second), secondOnDisk) << "left for a new call as it was opened";

    // A call changed after it was opened is written when it is left.
    state->workspace().restoreSession(*savedCall(first));
    state->callContext().setMeetingTitle(u"Renamed"_s);
    // The title was changed and no time has passed, so the idle save has not run. Leaving the call
    // has to write it.
    state->workspace().restoreSession(*savedCall(second));
    EXPECT_EQ(savedCall(first)->title, u"Renamed"_s);
    // The saved time is the present one, an hour and more after the recording: this file was
    // written again, while the second one keeps its bytes.
    EXPECT_EQ(savedCall(first)->savedAt, clock.now());
    EXPECT_EQ(bytes(second), secondOnDisk);
}

TEST_F(SavedCallsTest, aRestoreIsRefusedForADeletedOrForeignCallAndNeverSavesTheCallItReopens)
{
    startCall();
    say(u"Kept"_s);
    ASSERT_TRUE(stopCall());
    const QUuid shown = state->contextState().currentSessionID;

    // Copies of the shown call with new ids serve as the refused calls, so they differ from a
    // valid one only in owner or in being deleted.
    SavedSession foreign = *savedCall(shown);
    foreign.id = QUuid::createUuid();
    foreign.ownerAccountID = u"account:someone-else"_s;
    state->workspace().restoreSession(foreign);
    EXPECT_EQ(state->contextState().lastError.value(),
        u"This saved call belongs to another account or needs a legacy ownership migration."_s);
    EXPECT_EQ(state->contextState().currentSessionID, shown);

    test::seam::setLastError(*state, std::nullopt);
    SavedSession deleted = *savedCall(shown);
    deleted.id = QUuid::createUuid();
    // Only the id is marked; there is no file for it. The refusal therefore rests on the mark, as
    // when a list still shows a call that was just deleted.
    state->savedCalls().markDeleted({ deleted.id });
    state->workspace().restoreSession(deleted);
    EXPECT_EQ(state->contextState().currentSessionID, shown);
    EXPECT_FALSE(state->contextState().lastError.value()) << "a deleted call is refused without a word";

    // Reopening the call already shown does not save it first: here a save would fail, as its
    // file cannot be replaced, and the restore would stop.
    SavedSession again = *savedCall(shown);
    again.title = u"Renamed elsewhere"_s;
    ASSERT_TRUE(QFile::remove(sessions->fileOf(shown)));
    // Puts a directory with something in it where the call's file was. A file cannot be renamed
    // over it, so any save of the shown call would now fail.
    ASSERT_TRUE(QDir().mkpath(sessions->fileOf(shown) + u"/inside"_s));
    state->workspace().restoreSession(again);
    // The given version is taken although the id is the one already shown, so the title changes
    // and no save error appears.
    EXPECT_EQ(state->assistant().meetingTitle.value(), u"Renamed elsewhere"_s);
    EXPECT_FALSE(state->contextState().lastError.value());
}

// Runs the reset twice from the same prepared title, goal and profile, first dropping and then
// keeping them. The session id and the profile's revision have to change in both rounds.
TEST_F(SavedCallsTest, aResetKeepsThePreparedIntentOnlyWhenAskedAndAlwaysMovesTheProfileRevision)
{
    CallAnalysisProfile prepared;
    prepared.mode = BlindSpotMode::missedOpportunities;
    for (const bool keep : { false, true }) {
        SCOPED_TRACE(keep);
        test::seam::setMeetingTitle(*state, u"Board review"_s);
        state->liveWatches().setCallGoal(u"Agree the budget"_s);
        test::seam::setCallAnalysisProfile(*state, prepared);
        const auto revision = state->assistant().callAnalysisProfileRevision.value();
        const QUuid previous = state->contextState().currentSessionID;

        state->workspace().resetForNewRecording(std::nullopt, keep, false);
        EXPECT_NE(state->contextState().currentSessionID, previous);
        EXPECT_EQ(state->assistant().meetingTitle.value(), keep ? u"Board review"_s : QString());
        EXPECT_EQ(state->assistant().callGoal.value(), keep ? u"Agree the budget"_s : QString());
        EXPECT_EQ(state->workspace().callAnalysisProfile().value(), keep ? prepared : CallAnalysisProfile());
        // Goes up by exactly one even when the profile itself stays the same, so a result computed
        // for the call before can be told apart by its revision.
        EXPECT_EQ(state->assistant().callAnalysisProfileRevision.value(), revision + 1);
    }
}

// An eviction needs three things at once: an idle status, a different owner and some content. Each
// case leaves out at most one of them.
TEST_F(SavedCallsTest, anEvictionEmptiesOnlyAnIdleWorkspaceThatHoldsSomethingOfAnotherOwner)
{
    const QString first = u"account:first"_s;
    const QString next = u"account:next"_s;
    // `fill` puts content into a workspace owned by the first account, `boundaryOwner` is the
    // account then passed to the eviction, and `evicted` says whether the workspace must be
    // replaced.
    struct Case
    {
        const char *name;
        std::function<void()> fill;
        Status status;
        QString boundaryOwner;
        bool evicted;
    };
    const auto title = [this] { test::seam::setMeetingTitle(*state, u"Plan"_s); };
    const Case cases[] = {
        { "a titled workspace of another owner", title, Status::idle, next, true },
        { "notes only", [this] { test::seam::setContextNotes(*state, u"Call Dana"_s); }, Status::idle, next, true },
        { "a recording call of another owner", [this] { say(u"Live"_s); }, Status::recording, next, false },
        { "a paused call of another owner", [this] { say(u"Live"_s); }, Status::paused, next, false },
        { "the same owner", title, Status::idle, first, false },
        { "an empty workspace", [] {}, Status::idle, next, false },
        { "only blank title and notes",
            [this] {
                // A title and notes made of white space only do not count as content.
                test::seam::setMeetingTitle(*state, u"  "_s);
                test::seam::setContextNotes(*state, u"\n\t"_s);
            },
            Status::idle, next, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a recording or paused status; the workspace is made idle
        // before it is reset for this one.
        test::seam::setStatus(*state, Status::idle);
        state->workspace().resetForNewRecording(first, false, false);
        // Emptied explicitly, so that notes from an earlier case cannot be the content that
        // decides this one.
        test::seam::setContextNotes(*state, QString());
        c.fill();
        test::seam::setStatus(*state, c.status);
        const QUuid before = state->contextState().currentSessionID;

        state->workspace().evictWorkspaceIfUnauthorized(c.boundaryOwner);
        // A new session id is the sign that the workspace was replaced. When it was not, the id,
        // the owner and the status all have to be as before.
        EXPECT_EQ(state->contextState().currentSessionID != before, c.evicted);
        EXPECT_EQ(state->contextState().currentSessionOwnerAccountID, c.evicted ? next : first);
        EXPECT_EQ(state->recording().status().value(), c.evicted ? Status(Status::idle) : c.status);
        if (c.evicted) {
            EXPECT_TRUE(state->assistant().meetingTitle.value().isEmpty());
            EXPECT_TRUE(state->contextState().contextNotes.value().isEmpty());
        }
    }
}

// A new call keeps the recording context only when it was chosen explicitly; otherwise it goes
// back to the meeting context.
TEST_F(SavedCallsTest, aNewCallKeepsAChosenRecordingContextAndIsOfferedForAContextFolderAlone)
{
    const RecordingContextSelection interview(RecordingContextSelection::Mode::interview);
    for (const bool chosen : { false, true }) {
        test::seam::setRecordingContextSelection(*state, interview);
        test::seam::setHasChosenRecordingContext(*state, chosen);
        ASSERT_TRUE(state->workspace().startNewCall());
        EXPECT_EQ(state->assistant().recordingContextSelection.value(),
            chosen ? interview : RecordingContextSelection(RecordingContextSelection::Mode::meeting));
    }

    // The loop left an empty workspace, so a new call is not offered. This is the baseline for the
    // folder checks below.
    EXPECT_FALSE(state->workspace().canStartNewCall());
    ImportedContextFile notes;
    notes.id = QUuid::createUuid();
    notes.name = u"notes.md"_s;
    notes.text = u"Agenda"_s;
    notes.origin = ImportedContextOrigin::local;
    test::seam::setContextFolders(*state, { ContextFolder { .path = u"/tmp/prep"_s } });
    EXPECT_FALSE(state->workspace().canStartNewCall()) << "an empty folder holds nothing";
    test::seam::setContextFolders(*state, { ContextFolder { .path = u"/tmp/prep"_s, .files = { notes } } });
    // The same folder with one file in it counts as content, though there is no transcript, title
    // or note.
    EXPECT_TRUE(state->workspace().canStartNewCall());
}

TEST_F(SavedCallsTest, onlyARestoredCallWithoutAnswersOffersStartersReadFromItsTranscript)
{
    const QStringList said { u"Where do we stand on the launch plan for the northern region?"_s,
        u"Who owns the rollout checklist this quarter?"_s, u"Can the support team cover the weekend shifts?"_s,
        u"What does the customer survey actually tell us?"_s, u"I'll send the survey summary after lunch."_s,
        u"We will book the training room for the new hires."_s,
        u"The team walked through the onboarding flow screen by screen."_s,
        u"Marketing shared the draft of the spring newsletter with everyone."_s };
    ASSERT_GE(said.join(u'\n').size(), 400);

    // A live call with the same lines is not a saved call under review.
    startCall();
    for (const QString &line : said)
        say(line);
    // Same lines, but the call is running and not restored, so the list of starters has to be
    // empty.
    EXPECT_TRUE(state->workspace().importedCallStarters().isEmpty());
    ASSERT_TRUE(stopCall());

    SavedSession saved;
    saved.id = QUuid::createUuid();
    saved.startedAt = clock.now();
    saved.savedAt = clock.now();
    saved.ownerAccountID = state->accountScope().historyOwnerID();
    for (const QString &line : said)
        saved.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, line, clock.now()));
    state->workspace().restoreSession(saved);
    ASSERT_TRUE(state->workspace().isViewingRestoredSession().value());
    using Starter = ImportedCallStarters::Starter;
    // The starters carry counts from the transcript: 4 questions, 2 promises and all 8 lines. The
    // order is part of the comparison.
    EXPECT_EQ(state->workspace().importedCallStarters(),
        (QList<Starter> { { u"unresolved"_s, u"Unresolved Issues"_s, u"4 questions asked in the call"_s },
            { u"tasks"_s, u"Tasks Follow-Up"_s, u"2 promises made out loud"_s },
            { u"summary"_s, u"Summarize Call"_s, u"8 lines you have not read"_s } }));

    // The same call with an answer in its feed offers none.
    AIExchange answered;
    answered.id = QUuid::createUuid();
    answered.prompt = u"Summarize"_s;
    answered.answer = u"A short summary."_s;
    answered.at = clock.now();
    answered.status = AIExchangeStatus::succeeded;
    // A new id makes this another call, so the restore cannot be taken for a reopening of the one
    // already shown.
    saved.id = QUuid::createUuid();
    saved.aiHistory = QList<AIExchange> { answered };
    state->workspace().restoreSession(saved);
    ASSERT_TRUE(state->workspace().isViewingRestoredSession().value());
    EXPECT_TRUE(state->workspace().importedCallStarters().isEmpty());
}

// Where the child of the kill test stops and waits to be killed: "between" (lines added since the
// last save, no write running), or a step of an autosave ("autosave-…") or of a full save
// ("save-…"), as PrivateFiles names them. Armed once the call is under way.
struct KillPoint
{
    const char *name;
    std::optional<PrivateFiles::WriteStep> step; // none: between writes
    // Tells an autosave's write from a full save's, since both pass through the same steps. The
    // observer works it out from the thread it runs on.
    bool autosave = false;
};
// Reads as the life of one durable write: temporary created, partly written, synced, renamed. The
// parent looks points up by name, so names must be unique; the order decides which rounds of the
// kill test use recovery copies.
constexpr KillPoint killPoints[] = {
    { "between", std::nullopt },
    { "autosave-created", PrivateFiles::WriteStep::temporaryCreated, true },
    { "autosave-partly", PrivateFiles::WriteStep::temporaryPartlyWritten, true },
    { "autosave-synced", PrivateFiles::WriteStep::temporarySynced, true },
    { "autosave-renamed", PrivateFiles::WriteStep::renamed, true },
    { "save-created", PrivateFiles::WriteStep::temporaryCreated },
    { "save-partly", PrivateFiles::WriteStep::temporaryPartlyWritten },
    { "save-synced", PrivateFiles::WriteStep::temporarySynced },
    { "save-renamed", PrivateFiles::WriteStep::renamed },
};
// Set only in a child process that was given a known name. Null means no fixed stopping point, and
// the child runs until it is killed.
const KillPoint *childKillPoint = nullptr;
// Set on the main thread and read on the writer's thread as well, hence atomic. Until it is set,
// writes pass the kill point, so some complete saves are on disk first.
std::atomic<bool> childKillPointArmed = false;

// The line has to be flushed, as the parent waits for it before it kills and this process never
// reaches a normal exit. pause() returns after a handled signal, so it is called in a loop.
[[noreturn]] void waitToBeKilled(const QString &at)
{
    std::printf("at %s\n", qPrintable(at));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

void stopAtKillPoint(PrivateFiles::WriteStep step, const QString &path)
{
    // Called at each step of a durable write, on the thread that writes. A point without a step,
    // "between", never equals a step, so this function does not stop there.
    const KillPoint *point = childKillPoint;
    if (!point || !childKillPointArmed.load() || point->step != step)
        return;
    // Autosaves write on their own thread, full saves on the main thread.
    const bool autosave = QThread::currentThread() != QCoreApplication::instance()->thread();
    // Only the calls' own JSON files count. Writes of the listing index go through the same steps
    // and must not set off the kill.
    if (autosave == point->autosave && path.endsWith(u".json"_s))
        waitToBeKilled(QString::fromLatin1(point->name) + u' ' + path);
}

// What the kill tests' child says as line %1, and writes as its notes at its edit %1.
const QString childLine = u"Line %1 of a long call, with enough words to make the file grow."_s;
// The number makes the notes of each edit different, so the parent can tell from the file which
// edit survived.
const QString childNotes = u"{\\rtf1 notes after edit %1}"_s;
// How many lines the child says before it stops the call whose notes it edits.
constexpr qsizetype childLinesBeforeNotes = 40;

// Run only as the child of the next tests: records a call with autosave until it is killed, or
// (VELMORA_SAVED_CALLS_CHILD_NOTES) stops it and edits its notes while idle until it is killed.
TEST_F(SavedCallsTest, DISABLED_recordsUntilKilled)
{
    // The name's DISABLED_ prefix keeps this out of normal runs. If it is run by hand without the
    // folder, it fails here instead of looping for ever.
    const QString folder = qEnvironmentVariable("VELMORA_SAVED_CALLS_CHILD_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray stopAt = qgetenv("VELMORA_SAVED_CALLS_CHILD_STOP");
    for (const KillPoint &point : killPoints)
        if (stopAt == point.name)
            childKillPoint = &point;
    // Installed before the store is built, so no write can slip past it; the armed flag keeps it
    // quiet until the call is under way.
    PrivateFiles::setWriteStepObserver(stopAtKillPoint);
    if (qEnvironmentVariableIsSet("VELMORA_SAVED_CALLS_CHILD_OWNER"))
        signIn(account(qEnvironmentVariable("VELMORA_SAVED_CALLS_CHILD_OWNER")));
    build(folder);
    startCall();
    // Signed in for the start, then gone: every save becomes a recovery copy for that owner.
    if (qEnvironmentVariableIsSet("VELMORA_SAVED_CALLS_CHILD_OWNER"))
        signOut();
    std::printf("call %s\n", qPrintable(json::uuidString(state->contextState().currentSessionID)));
    if (qEnvironmentVariableIsSet("VELMORA_SAVED_CALLS_CHILD_NOTES")) {
        for (qsizetype i = 0; i < childLinesBeforeNotes; ++i)
            say(childLine.arg(state->recordingState().transcript.size()));
        ASSERT_TRUE(stopCall());
        // Has no end condition: the process leaves this loop by being killed or by a failed
        // assertion.
        for (qlonglong edit = 1;; ++edit) {
            state->callContext().updateMeetingNotes(childNotes.arg(edit).toUtf8());
            // Printed before the save falls due. When the kill comes during the write, the parent
            // thus sees "edited" one higher than "saved".
            std::printf("edited %lld\n", edit);
            std::fflush(stdout);
            // The idle save falls due two seconds after the last edit.
            clock.advance(2s);
            ASSERT_TRUE(test::waitUntil([&] { return !state->savedCalls().quitWouldLoseSpeech(); }));
            std::printf("saved %lld\n", edit);
            std::fflush(stdout);
            // Three saves have finished by now, so the parent can rely on an earlier version on
            // disk, and the kill strikes in the fourth save or later.
            if (edit == 3) {
                childKillPointArmed = true;
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    }
    state->savedCalls().startAutosave();
    const int perInterval = qEnvironmentVariableIntValue("VELMORA_SAVED_CALLS_CHILD_LINES");
    for (int batch = 1;; ++batch) {
        for (int i = 0; i < perInterval; ++i)
            say(childLine.arg(state->recordingState().transcript.size()));
        std::printf("appended %lld\n", qlonglong(state->recordingState().transcript.size()));
        std::fflush(stdout);
        // The lines of this batch have been added and reported, but neither kind of save has run
        // for them.
        if (childKillPointArmed && childKillPoint && !childKillPoint->step)
            waitToBeKilled(u"between"_s);
        // The seventh batch is written by a full save, as are the 14th and so on. With 20 lines a
        // batch, the first "save-" kill comes at 140 lines with 120 on disk.
        if (batch % 7 == 0) {
            // The stop's full save, between autosaves.
            state->savedCalls().save(false);
        } else {
            clock.advance(30s);
            // A recovery copy leaves the speech counted as unsaved: wait for the file itself, and
            // for the loop to sleep again.
            const qsizetype lines = state->recordingState().transcript.size();
            ASSERT_TRUE(test::waitUntil([&] {
                // The autosave loop has to be asleep on the manual clock again, otherwise the next
                // advance would pass while nobody waits and an interval would be lost.
                if (clock.sleeperCount() == 0)
                    return false;
                // The call is in one folder or the other, depending on whether its owner is signed
                // in. The write is complete when a file of this call holds as many lines as the
                // transcript.
                for (const SessionStore *store : { sessions.get(), recovery.get() })
                    for (const SavedSession &saved : store->list())
                        if (saved.id == state->contextState().currentSessionID && saved.entries.size() == lines)
                            return true;
                return false;
            })) << state->contextState().lastError.value().value_or(QString()).toStdString();
        }
        // After three batches there are three finished autosaves. The kill point takes effect from
        // the fourth batch on.
        if (batch == 3) {
            childKillPointArmed = true;
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

// Each named point once, then at random moments: while lines arrive, during an autosave write,
// during a full save. Half the rounds write recovery copies (the owner signed out mid-call).
TEST_F(SavedCallsTest, aKilledRecordingLosesAtMostOneAutosaveIntervalAndNoFileIsEverUnreadable)
{
    constexpr int perInterval = 20;
    constexpr int randomRounds = 6;
    // Nine named points and six random rounds make fifteen rounds.
    constexpr int namedRounds = int(std::size(killPoints));
    for (int round = 0; round < namedRounds + randomRounds; ++round) {
        const KillPoint *point = round < namedRounds ? &killPoints[round] : nullptr;
        // Odd rounds use recovery copies. Among the named points these are the created and synced
        // steps of autosave and full save; the random rounds are split evenly.
        const bool recoveryRound = round % 2 == 1;
        const QString folder = home.path() + u"/round-%1"_s.arg(round);
        const std::string label = "round " + std::to_string(round) + (point ? std::string(" at ") + point->name : "");
        // With a kill point the parent waits for the child's "at" line and kills at once. Without
        // one it waits for "ready" and kills after a random delay of up to 600 ms.
        test::KilledChild child { .test = u"SavedCallsTest.DISABLED_recordsUntilKilled"_s,
            .environment = { { u"VELMORA_SAVED_CALLS_CHILD_FOLDER"_s, folder },
                { u"VELMORA_SAVED_CALLS_CHILD_LINES"_s, QString::number(perInterval) } },
            .awaited = point ? QByteArray("at ") + point->name : QByteArray("ready"),
            .randomDelay = point ? 0ms : 600ms,
            .label = label };
        if (point)
            child.environment.insert(u"VELMORA_SAVED_CALLS_CHILD_STOP"_s, QString::fromLatin1(point->name));
        if (recoveryRound)
            child.environment.insert(u"VELMORA_SAVED_CALLS_CHILD_OWNER"_s, u"killed-%1"_s.arg(round));
        QByteArray output;
        ASSERT_NO_FATAL_FAILURE(test::runUntilKilled(child, output));
        const QString text = QString::fromUtf8(output);

        const QRegularExpressionMatch call = QRegularExpression(u"call ([0-9A-F-]{36})"_s).match(text);
        ASSERT_TRUE(call.hasMatch()) << output.constData();
        const QUuid id = QUuid::fromString(call.captured(1));
        qlonglong appended = 0;
        QRegularExpressionMatchIterator lines = QRegularExpression(u"appended (\\d+)"_s).globalMatch(text);
        // The highest number reported counts, as that is the number of lines the child had said
        // before it died.
        while (lines.hasNext())
            appended = std::max(appended, lines.next().captured(1).toLongLong());

        // A write stopped before its rename leaves its temporary beside the old file.
        if (point && point->step && *point->step != PrivateFiles::WriteStep::renamed) {
            const QRegularExpressionMatch at = QRegularExpression(u"(?m)^at \\S+ (.+)$"_s).match(text);
            ASSERT_TRUE(at.hasMatch()) << label;
            // The child printed the path it was writing. Its temporary lies in the same folder and
            // may be hidden, so hidden files are listed too.
            const QStringList names = QFileInfo(at.captured(1)).dir().entryList(QDir::Files | QDir::Hidden);
            EXPECT_TRUE(std::any_of(names.cbegin(), names.cend(), PrivateFiles::isTemporaryName)) << label;
        }

        // Every file that is there reads: no torn or half-written document.
        for (const QString &store : { u"/Sessions"_s, u"/Recovery"_s }) {
            const QDir dir(folder + store);
            for (const QString &name : dir.entryList({ u"*.json"_s }, QDir::Files | QDir::Hidden)) {
                QFile file(dir.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                // Temporaries are not looked at here, as their names do not match the pattern; a
                // half-written one is expected. What bears a call's real name has to decode.
                EXPECT_NO_THROW(SavedSession::decoded(file.readAll())) << label << " " << name.toStdString();
            }
        }

        // The next launch, as the call's owner.
        if (recoveryRound)
            signIn(account(u"killed-%1"_s.arg(round)));
        else
            signOut();
        // A new store over the child's folder, with the child's owner current. For a recovery
        // round the sign-in has to come first, or the copy would not be filed.
        build(folder);
        state->savedCalls().reconcileRecoveredSessions();
        const std::optional<SavedSession> saved = sessions->load(id, state->accountScope().historyOwnerID());
        ASSERT_TRUE(saved) << label;
        // Example: killed at "autosave-partly" in the fourth batch, 80 lines were reported and 60
        // are on disk, so 20 are lost, which is one interval.
        const qlonglong lost = appended - saved->entries.size();
        EXPECT_LE(lost, perInterval) << label;
        // The kept lines must be the call's first ones in order, without gaps or repeats, not
        // merely the right number of them.
        for (qsizetype line = 0; line < saved->entries.size(); ++line)
            ASSERT_EQ(saved->entries[line].text(), childLine.arg(line)) << label << ": line " << line;
        if (point) {
            // Killed before the new document was whole: exactly the lines since the last save are
            // lost. Once it was whole in its temporary, the next launch puts it in place.
            const bool whole = point->step == PrivateFiles::WriteStep::temporarySynced
                || point->step == PrivateFiles::WriteStep::renamed;
            // For the fourth batch's autosave: 80 of 80 lines after "synced" or "renamed", 60 of
            // 80 after "created" or "partly".
            EXPECT_EQ(lost, whole ? 0 : perInterval) << label;
        }
        // After the reconcile the call lives in one place only: the copy has been filed and
        // removed, and the saved calls' folder holds the one file.
        EXPECT_TRUE(recovery->list().isEmpty()) << label;
        EXPECT_EQ(QDir(folder + u"/Sessions"_s).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << label << ": no temporary left after the launch";
        EXPECT_TRUE(QDir(folder + u"/Recovery"_s).entryList(QDir::Files | QDir::Hidden).isEmpty()) << label;
    }
}

// A kill while notes edited after the stop are saved (two seconds after the edit), at each step of
// that write and at random moments: the next launch finds the notes of the last finished save or
// of a later edit, never older ones, and every file reads.
TEST_F(SavedCallsTest, aKillDuringAnIdleNotesSaveKeepsTheNotesOfTheLastSaveOrNewer)
{
    // The idle save writes on the main thread, as a full save does, so points marked as autosave
    // would never be reached. That leaves four, followed by three null entries for random moments.
    QList<const KillPoint *> rounds;
    for (const KillPoint &point : killPoints)
        if (point.step && !point.autosave)
            rounds.append(&point);
    rounds.append({ nullptr, nullptr, nullptr });
    for (qsizetype round = 0; round < rounds.size(); ++round) {
        const KillPoint *point = rounds[round];
        const QString folder = home.path() + u"/notes-%1"_s.arg(round);
        const std::string label = "round " + std::to_string(round) + (point ? std::string(" at ") + point->name : "");
        test::KilledChild child { .test = u"SavedCallsTest.DISABLED_recordsUntilKilled"_s,
            .environment
            = { { u"VELMORA_SAVED_CALLS_CHILD_FOLDER"_s, folder }, { u"VELMORA_SAVED_CALLS_CHILD_NOTES"_s, u"1"_s } },
            .awaited = point ? QByteArray("at ") + point->name : QByteArray("ready"),
            .randomDelay = point ? 0ms : 300ms,
            .label = label };
        if (point)
            child.environment.insert(u"VELMORA_SAVED_CALLS_CHILD_STOP"_s, QString::fromLatin1(point->name));
        QByteArray output;
        ASSERT_NO_FATAL_FAILURE(test::runUntilKilled(child, output));
        const QString text = QString::fromUtf8(output);
        // Gives the highest number printed with the given word, or 0 when it never appears. The
        // patterns match whole lines, so a line cut off by the kill is not read as a smaller
        // number.
        const auto last = [&](const QString &pattern) {
            qlonglong at = 0;
            for (QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text); it.hasNext();)
                at = std::max(at, it.next().captured(1).toLongLong());
            return at;
        };
        const qlonglong edited = last(u"(?m)^edited (\\d+)$"_s);
        const qlonglong saved = last(u"(?m)^saved (\\d+)$"_s);
        const QRegularExpressionMatch call = QRegularExpression(u"call ([0-9A-F-]{36})"_s).match(text);
        ASSERT_TRUE(call.hasMatch()) << output.constData();
        // The child prints "ready" only after its third save and arms the kill point at the same
        // time, so a lower number would mean that the kill came too early.
        ASSERT_GE(saved, 3) << label;

        const QDir dir(folder + u"/Sessions"_s);
        for (const QString &name : dir.entryList({ u"*.json"_s }, QDir::Files | QDir::Hidden))
            EXPECT_NO_THROW(SavedSession::decoded(test::contentsOf(dir.filePath(name))))
                << label << " " << name.toStdString();

        // The next launch.
        build(folder);
        state->savedCalls().reconcileRecoveredSessions();
        const std::optional<SavedSession> found
            = sessions->load(QUuid::fromString(call.captured(1)), state->accountScope().historyOwnerID());
        ASSERT_TRUE(found) << label;
        ASSERT_TRUE(found->notesRTF) << label;
        qlonglong kept = -1;
        // Looks for the edit whose text is exactly what was found, from the last finished save to
        // the last edit reported. Older or damaged notes match none and leave -1.
        for (qlonglong edit = saved; edit <= edited; ++edit)
            if (*found->notesRTF == childNotes.arg(edit).toUtf8())
                kept = edit;
        ASSERT_NE(kept, -1) << label
                            << ": notes older than the last save, or damaged: " << found->notesRTF->constData();
        if (point) {
            // The edit being written is kept once its document was whole in the temporary.
            const bool whole = point->step == PrivateFiles::WriteStep::temporarySynced
                || point->step == PrivateFiles::WriteStep::renamed;
            // In the fourth save "edited" is 4 and "saved" is 3. A kill at "created" or "partly"
            // keeps edit 3; at "synced" or "renamed" it keeps edit 4.
            EXPECT_EQ(kept, whole ? edited : saved) << label;
        }
        // The notes' save rewrites the whole call, so the 40 lines recorded before the stop must
        // have come through unharmed as well.
        ASSERT_EQ(found->entries.size(), childLinesBeforeNotes) << label;
        for (qsizetype line = 0; line < found->entries.size(); ++line)
            ASSERT_EQ(found->entries[line].text(), childLine.arg(line)) << label << ": line " << line;
        EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 1)
            << label << ": no temporary left after the launch";
    }
}

// Where the child of the next kill test stops inside a write of the listing index.
struct IndexKillPoint
{
    const char *name;
    // Unlike the kill points for calls, each of these has a step; there is no stop between writes.
    PrivateFiles::WriteStep step;
};
constexpr IndexKillPoint indexKillPoints[] = {
    { "index-created", PrivateFiles::WriteStep::temporaryCreated },
    { "index-partly", PrivateFiles::WriteStep::temporaryPartlyWritten },
    { "index-synced", PrivateFiles::WriteStep::temporarySynced },
    { "index-renamed", PrivateFiles::WriteStep::renamed },
};
// Empty in processes that are not this child. The test sets it before it installs the observer.
std::optional<PrivateFiles::WriteStep> childIndexStop;

// Stops only in writes of the index; the calls' own files pass. No arming is needed, as the first
// index write is already the one to be interrupted.
void stopInIndexWrite(PrivateFiles::WriteStep step, const QString &path)
{
    if (childIndexStop == step && path.endsWith(u".index"_s))
        waitToBeKilled(u"index "_s + path);
}

// Run only as the child of the next test: launches over a history its index does not cover and
// stops inside the index's write until it is killed.
TEST_F(SavedCallsTest, DISABLED_listsUntilKilledDuringAnIndexWrite)
{
    const QString folder = qEnvironmentVariable("VELMORA_LISTING_CHILD_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray stopAt = qgetenv("VELMORA_LISTING_CHILD_STOP");
    for (const IndexKillPoint &point : indexKillPoints)
        if (stopAt == point.name)
            childIndexStop = point.step;
    // An unknown or missing name would leave nothing to stop at, so the child fails at once
    // instead of waiting.
    ASSERT_TRUE(childIndexStop);
    PrivateFiles::setWriteStepObserver(stopInIndexWrite);
    build(folder);
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    std::puts("listed");
    std::fflush(stdout);
    // The index is written on the writer's thread; this one waits for the kill.
    test::waitUntil([] { return false; }, 60s);
    // Reached only when a minute has passed without a kill, which means that the index write never
    // came to the chosen step.
    FAIL() << "the index was never written";
}

// At every step of the index's write: the next launch lists every call, and leaves no temporary.
TEST_F(SavedCallsTest, aKillDuringAListingIndexWriteLosesNoCallFromTheNextLaunchsList)
{
    constexpr int indexed = 5;
    // The index knows 5 of the 20 calls, so the child's launch has 15 to add and a reason to write
    // the index.
    constexpr int calls = 20;
    for (const IndexKillPoint &point : indexKillPoints) {
        const QString folder = home.path() + u"/"_s + QString::fromLatin1(point.name);
        const SessionStore store(folder + u"/Sessions"_s);
        // An index of an earlier launch that knows only the first calls.
        for (int i = 0; i < calls; ++i) {
            // When i is 5, the calls 0 to 4 are on disk. The index is written at that moment and
            // is out of date as soon as the next call is saved.
            if (i == indexed) {
                SessionListingIndex index(store.root());
                store.listIndexed(index);
                ASSERT_TRUE(index.write(store.listingIndexPath())) << point.name;
            }
            SavedSession call = ownCall();
            // Spaces the starts one minute apart, going back in time, so the calls differ in date
            // as well as in id.
            call.startedAt = call.startedAt.addSecs(-60 * i);
            store.save(call);
        }

        QByteArray output;
        ASSERT_NO_FATAL_FAILURE(
            test::runUntilKilled({ .test = u"SavedCallsTest.DISABLED_listsUntilKilledDuringAnIndexWrite"_s,
                                     .environment = { { u"VELMORA_LISTING_CHILD_FOLDER"_s, folder },
                                         { u"VELMORA_LISTING_CHILD_STOP"_s, QString::fromLatin1(point.name) } },
                                     .awaited = "at index ",
                                     .label = point.name },
                output));

        // The next launch.
        build(folder);
        state->savedCalls().reconcileRecoveredSessions();
        ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); })) << point.name;
        // All 20, whether the kill left the old index, the new one or a temporary beside it. The
        // index may save reading, but it must not decide which calls exist.
        EXPECT_EQ(state->savedCalls().savedSessions().value().size(), calls) << point.name;
        // Its own write of the index covers every call.
        EXPECT_TRUE(test::waitUntil([&] {
            return SessionListingIndex::read(store.listingIndexPath(), store.root()).rows().size() == calls;
        })) << point.name;
        // Nothing the killed write left stays. The launch's own write has a temporary of its own
        // while it runs, so the folder is read until none is there.
        QStringList left;
        EXPECT_TRUE(test::waitUntil([&] {
            // Looks in the folder above the saved calls, where the index and its temporaries are
            // kept. The list is kept outside the lambda, so a failure can name what was still
            // there.
            left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            return std::none_of(left.cbegin(), left.cend(), PrivateFiles::isTemporaryName);
        })) << point.name
            << ": " << left.join(u", "_s).toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
