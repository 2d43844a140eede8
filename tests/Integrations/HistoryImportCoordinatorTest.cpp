/*
 * Drives the history import coordinator through its steps, source, files, review, importing and
 * done, and compares what it reports with what its stores then hold. The file tests write exports
 * into a temporary folder, queue the folder, build a plan, start the run and wait for its outcome,
 * with the stores shared by the coordinators a test makes. Planning and importing finish after the
 * call that begins them has returned, so the tests wait on isPlanning() or step() before they read
 * a result. One test has a child process run the import and kills it partway, to check that the
 * record left on disk is enough for an undo. The last tests answer the Fireflies requests from a
 * local server and follow the API key into and out of the keychain.
 */
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"

#include "Integrations/HistoryImport/Connectors/FirefliesAPIImporter.h"
#include "Integrations/HistoryImport/HistoryImportKeyStore.h"
#include "Integrations/HistoryImport/ImporterPeer.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "support/KilledChild.h"
#include "support/RunAsync.h"
#include "support/SavedCallFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Step = HistoryImportCoordinator::Step;

namespace {

// Building the URL does not touch the disk, so the tests that only queue files can name paths that
// do not exist.
QUrl localFile(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// Covers how add() decides that a file is already queued: paths are compared after their "." and
// ".." components are resolved, so /exports/old/../notes.vtt counts as /exports/notes.vtt.
TEST(HistoryImportCoordinator, addQueuesOnlyFilesNotQueuedBeforeAndAlwaysClearsTheError)
{
    const QUrl notes = localFile(u"/exports/notes.vtt"_s);
    const QUrl board = localFile(u"/exports/board.docx"_s);
    const QUrl chats = localFile(u"/exports/chats.zip"_s);
    // A case gives the URLs queued by a first add(), those given to a second, and the whole queue
    // expected after it. The order matters in the comparison: notes, then chats and board, must
    // come out as notes, chats, board.
    const struct
    {
        const char *name;
        QList<QUrl> queued, given, expected;
    } cases[] = {
        { "new files follow the queued ones in the order given", { notes }, { chats, board }, { notes, chats, board } },
        { "the same file through a current-directory component is not added again", { notes },
            { localFile(u"/exports/./notes.vtt"_s) }, { notes } },
        { "the same file through a parent-directory component", { notes },
            { localFile(u"/exports/old/../notes.vtt"_s) }, { notes } },
        { "all already queued", { notes, board }, { board, notes }, { notes, board } },
        // Compared with the queue as it stood, not with one another.
        { "one file given twice in one call is queued twice", {}, { notes, notes }, { notes, notes } },
        { "nothing given", { notes }, {}, { notes } },
    };
    for (const auto &c : cases) {
        // A fresh coordinator for a case, as the queue of the one before would otherwise count as
        // already queued. The owner's ID alone is enough to build one when nothing is planned or
        // imported.
        HistoryImportCoordinator import(u"local-device"_s);
        import.choose(HistoryImportSource::all().last());
        import.add(c.queued);
        import.add(c.given);
        // The whole list is compared, so a file lost, doubled or moved fails the case as well as
        // one wrongly added.
        EXPECT_EQ(import.urls(), c.expected) << c.name;
        EXPECT_FALSE(import.error().has_value()) << c.name;
    }
}

// Walks one coordinator forward to the files step and back, checking at each stop whether a plan
// may be built. Nothing is planned here, so the queued files need not exist.
TEST(HistoryImportCoordinator, choosingASourceMovesToItsFilesAndGoingBackEmptiesTheQueue)
{
    HistoryImportCoordinator import(u"account:42"_s);
    EXPECT_EQ(import.ownerID(), u"account:42"_s);
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::source);
    // Remembering the key is on from the start. The Fireflies test below relies on this when it
    // expects a typed key in the keychain without having asked for it to be kept.
    EXPECT_TRUE(import.rememberKey());
    EXPECT_FALSE(import.canBuildPlan());
    import.choose(HistoryImportSource::all().last());
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::files);
    // The last source in the list is the plain file one. The test above picks its source the same
    // way, so a source added at the end of the list would change what both tests choose.
    EXPECT_EQ(import.source()->id, u"file"_s);
    // A chosen source is not enough for a plan: the queue is still empty, and the answer turns
    // true only once files are added.
    EXPECT_FALSE(import.canBuildPlan());
    const QUrl notes = localFile(u"/exports/notes.vtt"_s);
    import.add({ notes, localFile(u"/exports/board.docx"_s) });
    EXPECT_TRUE(import.canBuildPlan());
    import.remove(notes);
    // Removal goes by URL and leaves the rest of the queue in place.
    EXPECT_EQ(import.urls(), QList<QUrl> { localFile(u"/exports/board.docx"_s) });
    import.backToSources();
    EXPECT_EQ(import.step(), HistoryImportCoordinator::Step::source);
    // Going back drops the source along with the queue, so the coordinator is where it was before
    // choose().
    EXPECT_FALSE(import.source().has_value());
    EXPECT_TRUE(import.urls().isEmpty());
}

// A coordinator over real stores in the test's folder, its runs' outcomes collected.
class HistoryImportRun : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test writes to stores whose
    // folder could not be made.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    using Dependencies = HistoryImportCoordinator::Dependencies;
    // Makes a new coordinator over the fixture's stores. Two made in one test share calls, batches
    // and keychain, which is how a later plan can recognise what an earlier run imported. Without
    // arguments both the sender and the run spawner are empty.
    std::unique_ptr<HistoryImportCoordinator> coordinator(
        HistoryImportHTTP::Sender sender = {}, decltype(Dependencies::spawnRun) spawnRun = {})
    {
        // The callbacks capture the fixture and the clock is passed by address, so the fixture
        // must outlive the coordinator and any run still going after it. The undo callback is left
        // empty; undo() on these coordinators still works on the stores given here.
        auto made = std::make_unique<HistoryImportCoordinator>(HistoryImportCoordinator::Dependencies {
            .ownerID = owner,
            .sessions = sessions,
            .batches = batches,
            .chats = chats,
            .keychain = keychain,
            .httpSender = std::move(sender),
            .existingSessions = [this] { return sessions->list(); },
            .undo = {},
            .onFinished = [this](const HistoryImportCoordinator::Outcome &outcome) { finished.append(outcome); },
            .clock = &clock,
            .spawnRun = std::move(spawnRun),
        });
        return made;
    }

    // Writes the named files into a folder under the test's home and returns its path, ready to be
    // queued as one URL. An empty list gives an empty folder, which one test below uses as an
    // export with nothing in it.
    QString folder(const QString &name, const QList<std::pair<QString, QByteArray>> &files)
    {
        const QString path = home.filePath(name);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(QDir().mkpath(path));
        for (const auto &[file, bytes] : files)
            test::write(path + u'/' + file, bytes);
        return path;
    }

    // A saved call of the owner with one line and an answer the import must keep.
    SavedSession savedCall(const QString &title, const QDateTime &startedAt)
    {
        // The title comes first in this helper but last in the one it calls. The copy returned is
        // the picture from before the run that tests compare with the store after a merge or an
        // undo.
        SavedSession call = test::savedCall(startedAt, owner, title);
        call.aiResponse = u"Kept answer"_s;
        sessions->save(call);
        return call;
    }

    // Waits for the plan that buildPlan() began. It also returns at once when no plan is running,
    // so call it after buildPlan(). A timeout ends only this helper, not the test that called it,
    // which is why callers go on to check the step or the plan.
    static void planned(HistoryImportCoordinator &import)
    {
        ASSERT_TRUE(test::waitUntil([&] { return !import.isPlanning(); }));
    }

    // Declared before the stores because their initialisers below take paths from it, and members
    // are initialised in the order they are declared. It is also destroyed after them, so the
    // folder outlives the stores.
    QTemporaryDir home;
    QString owner = u"account:user-42"_s;
    // Past a whole second: the files keep dates to the second.
    ManualClock clock { QDateTime(QDate(2026, 2, 3), QTime(9, 0, 0, 250), Qt::UTC) };
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.filePath(u"Sessions"_s));
    std::shared_ptr<ImportBatchStore> batches = std::make_shared<ImportBatchStore>(home.filePath(u"Imports"_s));
    std::shared_ptr<ChatArchiveStore> chats = std::make_shared<ChatArchiveStore>(home.filePath(u"ChatArchive"_s));
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    // Filled by the onFinished callback: one entry when a run ends and one more when it is undone.
    // Tests with several rounds clear it between them, since the fixture lives through all rounds
    // of a test.
    QList<HistoryImportCoordinator::Outcome> finished;
};

// The bytes of a conversations.json with one conversation of two messages, where node "b" answers
// its parent "a" and is the current one. The ID is pasted into the JSON as it is, so it must hold
// no quote or backslash.
QByteArray oneConversation(const char *id)
{
    return QByteArray(R"([{"id": ")") + id + R"(", "title": "Trip", "update_time": 1700000000, "current_node": "b",
       "mapping": {"a": {"message": {"author": {"role": "user"}, "content": {"parts": ["Plan it"]}}, "children": ["b"]},
                   "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "content": {"parts": ["Sure"]}}}}}])";
}

// The longest path through the coordinator: plan, selection, run, record and undo over one folder
// that mixes new, merging, chat and empty files.
TEST_F(HistoryImportRun, aFolderIsReviewedImportedWithItsMergeAndChatsRecordedAndTheRunUndone)
{
    // File names carry no time zone, so the saved call starts at 10:00 local time to fall together
    // with "Board 2024-03-05 10.00.txt" whatever zone the machine is in.
    const QDateTime boardStart(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime);
    const SavedSession board = savedCall(u"Board"_s, boardStart);
    // Five files with three fates: the three dated texts become meetings, conversations.json gives
    // one chat, and the blank file is skipped. The counts below follow from this, 3 candidates and
    // a run total of 3 + 1 = 4.
    const QString path = folder(u"export"_s,
        { { u"Standup 2024-03-04.txt"_s, "Alice: Morning\nBob: Hi there\n" },
            { u"Board 2024-03-05 10.00.txt"_s, "Alice: The budget is approved for this year\nBob: Good news\n" },
            { u"Board review 2024-03-05 10.30.txt"_s, "Carol: And the second half of the meeting, with more said\n" },
            { u"conversations.json"_s, oneConversation("c-1") }, { u"blank.txt"_s, " \n" } });
    const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ localFile(path) });
    import->buildPlan();
    // Planning is marked as running before buildPlan() returns, which is what lets planned() wait
    // for it to end without missing it.
    EXPECT_TRUE(import->isPlanning());
    planned(*import);
    ASSERT_EQ(import->step(), Step::review);
    ASSERT_EQ(import->plan()->candidates.size(), 3);
    int merging = 0;
    for (const HistoryImportCandidate &candidate : import->plan()->candidates) {
        const HistoryImportDisposition disposition = import->dispositions().value(candidate.id);
        // The comparison adds 0 or 1. Both Board files count, the one at 10:00 and "Board review"
        // at 10:30 under another title, while Standup is from another day and becomes a new call.
        merging += disposition == HistoryImportDisposition::mergesInto(board.id, u"Board"_s);
        // Meetings that merge are preselected just like new ones; only those imported before start
        // unchecked, as later tests show.
        EXPECT_TRUE(import->selectedCandidateIDs().contains(candidate.id));
    }
    EXPECT_EQ(merging, 2);
    EXPECT_EQ(import->selectedConversationIDs(), QSet<QString> { u"c-1"_s });
    // The select buttons: all selected becomes none; one left out becomes all again.
    const QSet<QUuid> all = import->selectedCandidateIDs();
    import->selectAllCandidatesOrNone();
    EXPECT_TRUE(import->selectedCandidateIDs().isEmpty());
    import->setCandidateSelected(import->plan()->candidates.first().id, true);
    import->selectAllCandidatesOrNone();
    // With one of three selected the button selects everything. It clears the selection only when
    // nothing is left out.
    EXPECT_EQ(import->selectedCandidateIDs(), all);
    import->selectAllConversationsOrNone();
    EXPECT_TRUE(import->selectedConversationIDs().isEmpty());
    import->selectAllConversationsOrNone();
    EXPECT_EQ(import->selectedConversationIDs(), QSet<QString> { u"c-1"_s });

    import->start(clock.now());
    // The step changes inside start() itself, before any waiting, so the review cannot be used for
    // a second start in between.
    EXPECT_EQ(import->step(), Step::importing);
    // Three meetings and one conversation. The blank file was dropped by the plan and has no part
    // in the progress.
    EXPECT_EQ(import->progress().total, 4);
    ASSERT_TRUE(test::waitUntil([&] { return import->step() == Step::done; }));
    // A copy and not a reference, because undo() later changes the coordinator's own outcome and
    // the checks after it still need this one.
    const HistoryImportCoordinator::Outcome outcome = *import->outcome();
    EXPECT_EQ(outcome.created, 1);
    // Counts meetings merged, not calls changed: two files went into the one board call, which is
    // why there are two merges but a single snapshot below.
    EXPECT_EQ(outcome.merged, 2);
    EXPECT_EQ(outcome.chats, 1);
    EXPECT_EQ(outcome.skipped, 1); // the blank file
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_FALSE(outcome.cancelled);
    // The last title shown is that of the chats, since they are archived after the meetings.
    EXPECT_EQ(import->progress(), (HistoryImportCoordinator::Progress { 4, 4, u"1 conversations"_s }));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first(), outcome);

    // Both meetings merged into the board call in turn; its snapshot is the call before the run.
    ASSERT_EQ(outcome.batch.mergedSnapshots.size(), 1);
    // The snapshot must be from before the first of the two merges. One taken before the second
    // would already hold the lines of the first, and the undo could not bring back the original.
    EXPECT_EQ(outcome.batch.mergedSnapshots.first(), board);
    const SavedSession merged = *sessions->load(board.id, owner);
    EXPECT_EQ(merged.aiResponse, u"Kept answer"_s);
    EXPECT_NE(merged.entries, board.entries) << "the longer imported lines replace the short ones";
    ASSERT_EQ(outcome.batch.createdSessionIDs.size(), 1);
    // The date in the file name goes into the call's start and is left out of its title: "Standup
    // 2024-03-04.txt" becomes "Standup".
    EXPECT_EQ(sessions->load(outcome.batch.createdSessionIDs.first(), owner)->title, u"Standup"_s);
    EXPECT_EQ(chats->existingIDs(owner, u"chatGPT"_s), QSet<QString> { u"c-1"_s });
    const QList<HistoryImportBatch> recorded = batches->list(owner);
    ASSERT_EQ(recorded.size(), 1);
    // The batch read back from disk equals the one in the outcome, so the outcome must hold dates
    // already cut to what the file can keep.
    EXPECT_EQ(recorded.first(), outcome.batch);
    // The clock stands at 09:00:00.250 and the file keeps whole seconds, so 250 milliseconds come
    // off to give 09:00:00.
    EXPECT_EQ(recorded.first().finishedAt, clock.now().addMSecs(-250));

    // One call takes back all three kinds of change: the created call's file is deleted, the board
    // call gets its old lines back and the archived chat is removed.
    EXPECT_TRUE(import->undo());
    EXPECT_FALSE(QFileInfo::exists(sessions->fileOf(outcome.batch.createdSessionIDs.first())));
    EXPECT_EQ(sessions->load(board.id, owner)->entries, board.entries);
    EXPECT_TRUE(chats->existingIDs(owner, u"chatGPT"_s).isEmpty());
    EXPECT_EQ(import->outcome()->batch.undoneAt, clock.now());
    EXPECT_EQ(import->outcome()->created, 1) << "the outcome keeps its counts";
    // An undo reports through onFinished as a run does, with counts of zero. The second undo()
    // returns false and must not report, so the size stays at 2.
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.last().created + finished.last().merged + finished.last().chats, 0);
    EXPECT_FALSE(import->undo()) << "undone once";
    EXPECT_EQ(finished.size(), 2);
}

// Times no saved date can carry: a cue past the year 9999 counted from 1970 is no time at all,
// and one that lands past it from its call's own start is left out of the plan with its reason,
// so that the call saves with the rest of its lines. Every call counted as added lists.
TEST_F(HistoryImportRun, aLineTimedPastTheCalendarFromItsCallsStartIsLeftOutAndTheCallSaves)
{
    // The hours are picked around the year 9999. 99,999,999 hours are about 11,400 years, past it
    // even from 1970. 70,000,000 hours are about 7,985 years: from 1970 that is 9955, still a
    // date, but from the call's start in 2024 it is past 9999.
    const QString path = folder(u"export"_s,
        { { u"Far cue 2024-03-04.srt"_s,
              "1\n99999999:00:00,000 --> 99999999:00:01,000\nAlice: From the far future\n\n"
              "2\n00:00:02,000 --> 00:00:03,000\nBob: Back to now\n\n"
              "3\n70000000:00:00,000 --> 70000000:00:01,000\nCarol: Past 9999 from 2024\n" },
            { u"Far line 2024-03-05.json"_s,
                R"([{"speaker_name": "Alice", "text": "Hello", "start_time": 0},
                    {"speaker_name": "Bob", "text": "Hi", "start_time": 1},
                    {"speaker_name": "Bob", "text": "Much later", "start_time": 253000000000000}])" } });
    const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ localFile(path) });
    import->buildPlan();
    planned(*import);
    ASSERT_EQ(import->step(), Step::review);
    ASSERT_EQ(import->plan()->candidates.size(), 2);
    QStringList said;
    for (const HistoryImportCandidate &candidate : import->plan()->candidates)
        for (const FirefliesPastCalls::Utterance &utterance : candidate.transcript.utterances) {
            said.append(utterance.text);
            // Holds for "From the far future" too: its cue is no time at all, so the line stays in
            // the transcript with a small offset in place of the one written in the file.
            EXPECT_LT(utterance.offsetSeconds, 10) << utterance.text.toStdString();
        }
    // Two lines stay from each file: the first two cues of the subtitles, and "Hello" and "Hi"
    // from the JSON.
    EXPECT_EQ(said.size(), 4);
    EXPECT_FALSE(said.contains(u"Past 9999 from 2024"_s));
    EXPECT_FALSE(said.contains(u"Much later"_s));
    QStringList skipped;
    // The skipped list holds single lines left out of a file as well as whole files, so a call can
    // be a candidate while part of it is listed here.
    for (const HistoryImportPlanner::SkippedFile &entry : import->plan()->skipped)
        skipped.append(entry.name + u": "_s + entry.reason);
    // Sorted so that the comparison does not depend on which file the plan read first.
    skipped.sort();
    EXPECT_EQ(skipped,
        QStringList({ u"1 line of Far cue 2024-03-04.srt: timed past the year 9999 from the call's start"_s,
            u"1 line of Far line 2024-03-05.json: timed past the year 9999 from the call's start"_s }));

    import->start(clock.now());
    ASSERT_TRUE(test::waitUntil([&] { return import->step() == Step::done; }));
    const HistoryImportCoordinator::Outcome outcome = *import->outcome();
    EXPECT_EQ(outcome.created, 2);
    EXPECT_EQ(outcome.failed, 0);
    // A call saved with a date that cannot be read back would count as created and yet be missing
    // from the list. Comparing the listed IDs with those in the batch catches that.
    QSet<QUuid> listed;
    for (const SavedSession &call : sessions->list())
        listed.insert(call.id);
    EXPECT_EQ(listed, QSet<QUuid>(outcome.batch.createdSessionIDs.cbegin(), outcome.batch.createdSessionIDs.cend()));
    // The null ID names no call; it serves only to find the folder the store writes in. Two files
    // there mean that the run left nothing beside the two calls.
    EXPECT_EQ(QFileInfo(sessions->fileOf(QUuid())).dir().entryList(QDir::Files).size(), 2);

    EXPECT_TRUE(import->undo());
    EXPECT_TRUE(sessions->list().isEmpty());
    // Looks at the folder itself, because a file the store cannot read could be missing from its
    // list and still be on disk.
    EXPECT_TRUE(QFileInfo(sessions->fileOf(QUuid())).dir().entryList(QDir::Files).isEmpty());
}

// A file without a date or an id of its own, dropped again: the same tool, file name and lines
// are the call it made before, shown as such and left unchecked. Another tool, other lines or
// another name are a new call.
TEST_F(HistoryImportRun, theSameUndatedFileDroppedAgainIsImportedBeforeAndUnchecked)
{
    const QString first = folder(u"first"_s, { { u"Standup notes.txt"_s, "Alice: Morning\nBob: Hi there\n" } });
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);
    const HistoryImportSource otter = *HistoryImportSource::withID(u"otter"_s);
    // Plans one folder with a new coordinator and hands it back at the review. The stores are
    // shared, so after the first run is done a later plan sees the call it made.
    const auto planOf = [&](const HistoryImportSource &tool, const QString &path) {
        std::unique_ptr<HistoryImportCoordinator> import = coordinator();
        import->choose(tool);
        import->add({ localFile(path) });
        import->buildPlan();
        planned(*import);
        EXPECT_EQ(import->step(), Step::review);
        return import;
    };
    const std::unique_ptr<HistoryImportCoordinator> once = planOf(file, first);
    ASSERT_EQ(once->plan()->candidates.size(), 1);
    // The name holds no date and the lines no times, so the candidate has no start. The call has
    // to be recognised by tool, file name and lines alone.
    EXPECT_FALSE(once->plan()->candidates.first().startedAt);
    once->start(clock.now());
    ASSERT_TRUE(test::waitUntil([&] { return once->step() == Step::done; }));
    ASSERT_EQ(once->outcome()->created, 1);
    // The ID the first run gave its call. The plan for the same file must point to this very call,
    // not just say that some import took place.
    const QUuid made = once->outcome()->batch.createdSessionIDs.first();

    const QString otherLines
        = folder(u"edited"_s, { { u"Standup notes.txt"_s, "Alice: Morning\nBob: Something else\n" } });
    const QString otherName = folder(u"renamed"_s, { { u"Standup.txt"_s, "Alice: Morning\nBob: Hi there\n" } });
    // After the repeat, each case changes one of the three things that identify the file, the
    // tool, the lines or the name, and keeps the other two. Any one change is enough to make it a
    // new call.
    const struct
    {
        const char *label;
        HistoryImportSource tool;
        QString path;
        HistoryImportDisposition disposition;
    } cases[] = {
        { "the same file again", file, first, HistoryImportDisposition::alreadyImported(made) },
        { "through another tool", otter, first, HistoryImportDisposition::makeNew() },
        { "other lines under the name", file, otherLines, HistoryImportDisposition::makeNew() },
        { "the lines under another name", file, otherName, HistoryImportDisposition::makeNew() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::unique_ptr<HistoryImportCoordinator> again = planOf(c.tool, c.path);
        ASSERT_EQ(again->plan()->candidates.size(), 1);
        const QUuid id = again->plan()->candidates.first().id;
        // The second argument is what an ID without an entry reads as, so the cases that expect a
        // new call pass whether or not the plan wrote an entry for it.
        EXPECT_EQ(again->dispositions().value(id, HistoryImportDisposition::makeNew()), c.disposition);
        // The checkbox must follow from the disposition: unchecked for a call imported before,
        // checked otherwise.
        EXPECT_EQ(again->selectedCandidateIDs().contains(id),
            !std::holds_alternative<HistoryImportDisposition::AlreadyImported>(c.disposition.value));
    }
}

// A merge whose imported lines carry clearly more takes them instead of the recorded ones: the
// review knows which merges do, and the undo brings the recorded lines back.
TEST_F(HistoryImportRun, theReviewKnowsWhichMergesReplaceTheRecordedLinesAndTheUndoBringsThemBack)
{
    const SavedSession board = savedCall(u"Board"_s, QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime));
    // Made without the fixture's savedCall(), which saves at once. The entries are replaced first,
    // so the store sees only the call with the long line.
    SavedSession retro = test::savedCall(QDateTime(QDate(2024, 3, 6), QTime(15, 0), Qt::LocalTime), owner, u"Retro"_s);
    retro.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic,
        u"What went well, what did not, and what we change next time"_s, retro.startedAt) };
    sessions->save(retro);
    // Two merges with opposite results. The Board file brings a full sentence, more than the saved
    // call's one line, while the Retro file brings "Ok" against a recorded line of a dozen words.
    const QString path = folder(u"export"_s,
        { { u"Board 2024-03-05 10.00.txt"_s, "Alice: The budget is approved for this year\n" },
            { u"Retro 2024-03-06 15.00.txt"_s, "Alice: Ok\n" } });
    const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ localFile(path) });
    import->buildPlan();
    planned(*import);
    ASSERT_EQ(import->plan()->candidates.size(), 2);
    QSet<QUuid> replacing;
    for (const HistoryImportCandidate &candidate : import->plan()->candidates) {
        EXPECT_TRUE(std::holds_alternative<HistoryImportDisposition::MergesInto>(
            import->dispositions().value(candidate.id).value));
        if (candidate.title == u"Board"_s)
            replacing.insert(candidate.id);
    }
    // The set is compared whole, so Retro wrongly marked as replacing fails as surely as Board
    // left out.
    EXPECT_EQ(import->replacingCandidateIDs(), replacing);

    import->start(clock.now());
    ASSERT_TRUE(test::waitUntil([&] { return import->step() == Step::done; }));
    // Retro counts as merged although its recorded lines stay as they were; the count says that a
    // file went into a call, not that its lines were taken.
    EXPECT_EQ(import->outcome()->merged, 2);
    EXPECT_NE(sessions->load(board.id, owner)->entries, board.entries);
    EXPECT_EQ(sessions->load(retro.id, owner)->entries, retro.entries);
    EXPECT_TRUE(import->undo());
    EXPECT_EQ(sessions->load(board.id, owner)->entries, board.entries);
}

TEST_F(HistoryImportRun, aCancelBetweenMeetingsEndsTheRunThereAndOneAfterTheLastStillArchivesTheChats)
{
    // Ten meetings on ten different days, "Meeting 0 2024-01-10.txt" up to "Meeting 9
    // 2024-01-19.txt", so that none merges with another. With the conversation the run has 11
    // steps, the chats last.
    QList<std::pair<QString, QByteArray>> files { { u"conversations.json"_s, oneConversation("c-9") } };
    for (int i = 0; i < 10; ++i)
        files.append({ u"Meeting %1 2024-01-%2.txt"_s.arg(i).arg(10 + i, 2), "Alice: hello\nBob: hi\n" });
    const QString path = folder(u"ten"_s, files);
    // After 3 meetings the cancel ends the run, with 3 calls and no chats. After 10 no meeting is
    // left to stop before: the chats are still archived and the run counts as complete. The undo
    // that closes a round removes its calls, so the next round can create them anew from the same
    // folder.
    for (const int cancelAfter : { 3, 10 }) {
        finished.clear();
        const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
        import->choose(*HistoryImportSource::withID(u"file"_s));
        import->add({ localFile(path) });
        import->buildPlan();
        planned(*import);
        ASSERT_EQ(import->plan()->candidates.size(), 10);
        // The cancel is given from inside the change signal, at the moment the wanted number of
        // meetings is done. A timer or a second wait could let further meetings be written first,
        // and the exact counts below would not hold.
        QObject::connect(import.get(), &HistoryImportCoordinator::changed, import.get(), [&] {
            if (import->step() == Step::importing && import->progress().done == cancelAfter)
                import->cancel();
        });
        import->start(clock.now());
        ASSERT_TRUE(test::waitUntil([&] { return import->step() == Step::done; }));
        const HistoryImportCoordinator::Outcome &outcome = *import->outcome();
        EXPECT_EQ(outcome.created, cancelAfter);
        EXPECT_EQ(outcome.cancelled, cancelAfter < 10) << cancelAfter;
        EXPECT_EQ(outcome.chats, cancelAfter < 10 ? 0 : 1) << cancelAfter;
        EXPECT_EQ(outcome.skipped, 0);
        // Found by the batch's ID and not by its place in the list, because both rounds record
        // into the same store.
        const std::optional<HistoryImportBatch> recorded = [&]() -> std::optional<HistoryImportBatch> {
            for (const HistoryImportBatch &batch : batches->list(owner))
                if (batch.id == outcome.batch.id)
                    return batch;
            return std::nullopt;
        }();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->cancelled, cancelAfter < 10);
        // A cancelled run is still closed properly: its record has an end time. The killed run
        // further down is the one whose record has none.
        EXPECT_TRUE(recorded->finishedAt);
        EXPECT_EQ(recorded->createdSessionIDs.size(), cancelAfter);
        EXPECT_EQ(finished.size(), 1);
        import->undo();
    }
}

// Destroys the coordinator in the middle of a run and checks that the run still finishes its
// current write, stores its record and reports through onFinished, which belongs to the fixture
// and not to the coordinator.
TEST_F(HistoryImportRun, aSheetClosedMidImportLeavesItsRunToFinishTheWriteRecordAndReport)
{
    QList<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 10; ++i)
        files.append({ u"Meeting %1 2024-01-%2.txt"_s.arg(i).arg(10 + i, 2), "Alice: hello\nBob: hi\n" });
    const QString path = folder(u"ten"_s, files);
    // The run can belong to either side, and both must end alike: given to an outside scope
    // through spawnRun, or kept by the coordinator when spawnRun returns nothing.
    for (const bool storeOwnsTheRun : { false, true }) {
        SCOPED_TRACE(storeOwnsTheRun ? "the store's run" : "the sheet's own run");
        finished.clear();
        // No undo closes these rounds, so both stores are emptied by hand. Calls left from the
        // first round would make the second find its meetings already imported.
        QDir(sessions->root()).removeRecursively();
        QDir(batches->root()).removeRecursively();
        TaskScope store;
        std::unique_ptr<HistoryImportCoordinator> import = coordinator({}, [&](Dependencies::RunBody body) {
            // Returning a handle tells the coordinator that the scope has taken the run. An empty
            // optional leaves the body unused and the coordinator to run it by itself.
            return storeOwnsTheRun ? std::optional<TaskHandle<void>>(store.spawn(std::move(body))) : std::nullopt;
        });
        import->choose(*HistoryImportSource::withID(u"file"_s));
        import->add({ localFile(path) });
        import->buildPlan();
        planned(*import);
        // Gone while the fourth meeting is being written.
        QObject::connect(import.get(), &HistoryImportCoordinator::changed, import.get(), [&] {
            // Three meetings done and a title showing means the fourth has begun. The reset waits
            // for the next turn of the event loop, because destroying the coordinator here would
            // pull it away while it is still emitting this signal. Another change may queue a
            // second reset, which does nothing to an empty pointer.
            if (import && import->progress().done == 3 && !import->progress().currentTitle.isEmpty())
                QTimer::singleShot(0, [&] { import.reset(); });
        });
        import->start(clock.now());
        // Waits for both ends, the coordinator gone and the report received, since the run
        // outlives its coordinator and either could be seen first.
        ASSERT_TRUE(test::waitUntil([&] { return !import && finished.size() == 1; }));
        const HistoryImportCoordinator::Outcome &outcome = finished.first();
        EXPECT_TRUE(outcome.cancelled);
        // A range and not an exact number: three meetings were done for certain, and the fourth
        // may be completed before the run notices that it should stop.
        EXPECT_GE(outcome.created, 3);
        EXPECT_LT(outcome.created, 10);
        // Every call on disk is one the batch records, so the undo takes back all of them.
        QSet<QUuid> written;
        for (const SavedSession &call : sessions->list())
            written.insert(call.id);
        const QList<HistoryImportBatch> recorded = batches->list(owner);
        ASSERT_FALSE(recorded.isEmpty());
        EXPECT_EQ(recorded.first().id, outcome.batch.id);
        EXPECT_TRUE(recorded.first().cancelled);
        // Equality in both directions: a call missing from the record could not be undone, and a
        // recorded ID without a call would name something never written.
        EXPECT_EQ(QSet<QUuid>(recorded.first().createdSessionIDs.cbegin(), recorded.first().createdSessionIDs.cend()),
            written);
        EXPECT_EQ(written.size(), outcome.created);
        EXPECT_TRUE(store.close());
    }
}

// Run only as the child of the next test: imports the folder "export" of the home it is given into
// that home's stores. Stopping "merge", it says "written" once the meeting that merges into a
// saved call and at least one new one are written, and waits there to be killed before anything
// else is written; otherwise it says "importing" as the run begins and goes on.
TEST(HistoryImportChildProcess, DISABLED_importsUntilKilled)
{
    // The parent passes its folder and the point to stop at through the environment. The DISABLED_
    // prefix keeps this out of ordinary runs, where the variable is not set and the next check
    // would fail.
    const QString home = qEnvironmentVariable("VELMORA_IMPORT_CHILD_HOME");
    ASSERT_FALSE(home.isEmpty());
    const bool stopAfterMerge = qEnvironmentVariable("VELMORA_IMPORT_CHILD_STOP") == u"merge"_s;
    // Must be the same owner as the fixture's, and the folder names below the same as its stores',
    // because the parent reads the calls and records back through its own stores.
    const QString owner = u"account:user-42"_s;
    const auto sessions = std::make_shared<SessionStore>(home + u"/Sessions"_s);
    HistoryImportCoordinator import(HistoryImportCoordinator::Dependencies {
        .ownerID = owner,
        .sessions = sessions,
        .batches = std::make_shared<ImportBatchStore>(home + u"/Imports"_s),
        .chats = std::make_shared<ChatArchiveStore>(home + u"/ChatArchive"_s),
        .existingSessions = [sessions] { return sessions->list(); },
    });
    import.choose(*HistoryImportSource::withID(u"file"_s));
    import.add({ QUrl::fromLocalFile(home + u"/export"_s) });
    import.buildPlan();
    ASSERT_TRUE(test::waitUntil([&] { return !import.isPlanning(); }, std::chrono::seconds(30)));
    ASSERT_EQ(import.step(), Step::review);
    // Finds where in the plan the meeting that merges stands. The plan decides the order of the
    // files, so the place is looked up and not assumed.
    qsizetype mergeAt = -1;
    const QList<HistoryImportCandidate> &candidates = import.plan()->candidates;
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (std::holds_alternative<HistoryImportDisposition::MergesInto>(
                import.dispositions().value(candidates.at(i).id).value))
            mergeAt = i;
    ASSERT_GE(mergeAt, 0);
    // Meetings are written in plan order, so the merge is done once mergeAt + 1 are. At least two
    // are needed for a new call to be among them: a merge at 0 gives max(1, 2) = 2, and one at 5
    // gives max(6, 2) = 6.
    const int stopAt = int(std::max<qsizetype>(mergeAt + 1, 2));
    QObject::connect(&import, &HistoryImportCoordinator::changed, &import, [&] {
        // Blocking inside the signal holds the run at this exact point, because the coordinator
        // cannot go on until the handler returns, and it never does.
        if (stopAfterMerge && import.step() == Step::importing && import.progress().done == stopAt) {
            std::fputs("written\n", stdout);
            // Output that does not go to a terminal is buffered in blocks. Without the flush the
            // word would stay in this process and the parent would wait in vain.
            std::fflush(stdout);
            // pause() returns when a signal has been handled, so it is called in a loop. Only a
            // kill ends the process.
            for (;;)
                ::pause();
        }
    });
    import.start(QDateTime::currentDateTimeUtc());
    std::fputs("importing\n", stdout);
    std::fflush(stdout);
    ASSERT_TRUE(test::waitUntil([&] { return import.step() == Step::done; }, std::chrono::seconds(60)));
    // A run may be over before the parent's delay has passed. Staying alive here lets the kill
    // land after the end, which is one of the moments the parent wants to cover.
    for (;;)
        ::pause();
}

TEST_F(HistoryImportRun, aRunKilledBetweenItsWritesLeavesARecordWhoseUndoTakesBackEveryCallWrittenAndNothingElse)
{
    // The two calls that must come through unchanged: one the run merges into, and one it has no
    // reason to touch. They are kept as values because the loop below saves them afresh for each
    // round.
    const SavedSession board = savedCall(u"Board"_s, QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::LocalTime));
    const SavedSession unrelated = savedCall(u"Unrelated"_s, QDateTime(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC));
    QList<std::pair<QString, QByteArray>> files {
        { u"Board 2024-03-05 10.00.txt"_s, "Alice: The budget is approved for this year\nBob: Good news\n" },
    };
    // Adds 24 new meetings for 1 to 24 January, padded to two digits as in "Meeting 0
    // 2024-01-01.txt". With the Board file that makes 25 writes, which gives the random kills
    // something to land in.
    for (int i = 0; i < 24; ++i)
        files.append({ u"Meeting %1 2024-01-%2.txt"_s.arg(i).arg(1 + i, 2, 10, QLatin1Char('0')),
            "Alice: hello there\nBob: hi\n" });
    folder(u"export"_s, files);
    // The first round kills at a known point and can be checked exactly. The others wait for the
    // run to begin and then kill after a random delay, so their checks must hold wherever the kill
    // falls.
    const struct
    {
        const char *stop;
        const char *awaited;
        std::chrono::milliseconds randomDelay;
    } rounds[] = {
        { "merge", "written", std::chrono::milliseconds(0) },
        // Anywhere in the run: before the record, inside a meeting's write, or after the end.
        { "never", "importing", std::chrono::milliseconds(400) },
        { "never", "importing", std::chrono::milliseconds(400) },
    };
    int index = 0;
    for (const auto &round : rounds) {
        const std::string label = "round " + std::to_string(index++) + " (" + round.stop + ")";
        SCOPED_TRACE(label);
        // Brings the folder back to the state before any import: no records, and only the two
        // original calls. What the last round left would otherwise be taken for calls written in
        // this one.
        QDir(sessions->root()).removeRecursively();
        QDir(batches->root()).removeRecursively();
        sessions->save(board);
        sessions->save(unrelated);
        QByteArray output;
        // A fatal failure inside a helper ends only the helper. The macro passes it on and stops
        // the test, which would otherwise check stores no child had written to.
        ASSERT_NO_FATAL_FAILURE(
            test::runUntilKilled({ .test = u"HistoryImportChildProcess.DISABLED_importsUntilKilled"_s,
                                     .environment = { { u"VELMORA_IMPORT_CHILD_HOME"_s, home.path() },
                                         { u"VELMORA_IMPORT_CHILD_STOP"_s, QString::fromLatin1(round.stop) } },
                                     .awaited = round.awaited,
                                     .randomDelay = round.randomDelay,
                                     .label = label },
                output));
        // As the next launch does: a whole call that missed its rename is put in place.
        sessions->recoverTemporaries(QDateTime::currentDateTimeUtc().addSecs(5));

        // What the child created: every call in the store except the two put there by the parent.
        // The merged call is left out, since the record keeps it as a snapshot and not among the
        // created IDs.
        QSet<QUuid> written;
        for (const SavedSession &call : sessions->list())
            if (call.id != board.id && call.id != unrelated.id)
                written.insert(call.id);
        const QList<HistoryImportBatch> recorded = batches->list(owner, sessions.get());
        // Only this round knows how far the run came: recorded but not finished, with at least one
        // new call and the merge on disk.
        if (std::string_view(round.stop) == "merge") {
            ASSERT_EQ(recorded.size(), 1);
            EXPECT_FALSE(recorded.first().finishedAt) << "killed before the run's last record";
            EXPECT_FALSE(written.isEmpty());
            EXPECT_NE(sessions->load(board.id, owner)->entries, board.entries) << "killed after the merge";
        }
        // The run must be recorded before its first call is written. A kill before the record
        // therefore finds no calls either; a call without a record could never be undone.
        if (recorded.isEmpty()) {
            EXPECT_TRUE(written.isEmpty()) << "a call was written before its run was recorded";
            continue;
        }
        ASSERT_EQ(recorded.size(), 1);
        const HistoryImportBatch &run = recorded.first();
        EXPECT_EQ(QSet<QUuid>(run.createdSessionIDs.cbegin(), run.createdSessionIDs.cend()), written)
            << "the record names every call written and none other";
        // Goes through the batch store directly, as the coordinator that made the run died with
        // the child. All the undo has is what was read back from disk.
        const ImportBatchStore::UndoResult undone = batches->undo(run, *sessions, chats.get(), clock.now());
        // Only created calls are counted as deleted. The board call gets its snapshot back and is
        // not part of the number.
        EXPECT_EQ(undone.deleted, written.size());
        QList<SavedSession> left = sessions->list();
        ASSERT_EQ(left.size(), 2);
        // The whole call is compared, not only its lines, so an answer or a date changed by the
        // merge and not restored would show.
        EXPECT_EQ(*sessions->load(board.id, owner), board) << "the merged call is as it was";
        EXPECT_EQ(*sessions->load(unrelated.id, owner), unrelated);
    }
}

// Two matters in one test: a plan that finds nothing to import keeps the user on the files step,
// and a plan that has been replaced or abandoned must not show up later.
TEST_F(HistoryImportRun, whatHoldsNothingReadableStaysOnTheFilesStepSayingWhyAndOnlyTheNewestPlanIsShown)
{
    // The message depends on whether the plan has reasons to show. An empty folder has none, while
    // a blank file is listed as skipped and the text points to it.
    const struct
    {
        QList<std::pair<QString, QByteArray>> files;
        QString error;
    } cases[] = {
        { {}, u"Nothing readable in what you added."_s },
        { { { u"blank.txt"_s, "\n\n" } }, u"Nothing readable in what you added — see why below."_s },
    };
    int index = 0;
    for (const auto &c : cases) {
        const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
        import->choose(*HistoryImportSource::withID(u"otter"_s));
        import->add({ localFile(folder(u"case"_s + QString::number(index++), c.files)) });
        import->buildPlan();
        planned(*import);
        EXPECT_EQ(import->step(), Step::files);
        EXPECT_EQ(import->error(), c.error);
        import->start(clock.now());
        // start() was called without anything to review and must change nothing, neither the step
        // nor the stores.
        EXPECT_EQ(import->step(), Step::files) << "nothing to import";
    }

    const std::unique_ptr<HistoryImportCoordinator> import = coordinator();
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ localFile(folder(u"first"_s, { { u"One.txt"_s, "Alice: a\nBob: b\n" } })) });
    import->buildPlan();
    import->add({ localFile(folder(u"second"_s, { { u"Two.txt"_s, "Alice: a\nBob: b\n" } })) });
    import->buildPlan();
    planned(*import);
    ASSERT_TRUE(import->plan());
    // The first plan was begun with one file queued and the second with both, so 2 shows that the
    // newer one is on screen.
    EXPECT_EQ(import->plan()->candidates.size(), 2);
    // The first plan, cancelled, never replaces it.
    (void)test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // The wait before this can never succeed; it only keeps events running for 200 milliseconds. A
    // late result from the first plan would have brought the count down to 1.
    EXPECT_EQ(import->plan()->candidates.size(), 2);

    // Going back while a plan runs leaves nothing running for the next source.
    import->choose(*HistoryImportSource::withID(u"file"_s));
    import->add({ localFile(home.filePath(u"first"_s)) });
    import->buildPlan();
    import->backToSources();
    // Planning counts as ended as soon as backToSources() returns, without waiting for the
    // abandoned plan to wind down.
    EXPECT_FALSE(import->isPlanning());
    (void)test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(import->step(), Step::source) << "the dropped plan never reaches the review";
}

// The Fireflies road through the coordinator: the service is served from this machine, the
// requests reaching it through the sender the app hands to its importers.
class HistoryImportKeyRoad : public test::ImporterPeer
{
protected:
    // Notes the host the importer asked for and then points the request at the test server,
    // keeping only the path of the URL; a query would be lost. The headers stay on the request, so
    // the key can be checked on arrival. The lambda captures the fixture, which must outlive the
    // coordinators using it.
    HistoryImportHTTP::Sender rerouted()
    {
        return [this](TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) {
            // Must come before the URL is replaced, or the list would hold the test server's own
            // host.
            hosts.append(request.url().host());
            request.setUrl(at(request.url().path().toUtf8()));
            return sender(context, std::move(request), std::move(verb), std::move(body));
        };
    }

    // Comes before the session store, which takes its path from it when the members are
    // initialised.
    QTemporaryDir home;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.filePath(u"Sessions"_s));
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    QStringList hosts;
};

// Follows one keychain through two coordinators: the first loads a stored key and replaces it, the
// second finds the new one and forgets it.
TEST_F(HistoryImportKeyRoad, theTrimmedKeyIsRememberedOrForgottenBeforeTheFetchAndMeetingsAlreadyHereAreNotPreselected)
{
    const QString owner = u"account:1"_s;
    SavedSession earlier;
    earlier.id = QUuid::createUuid();
    earlier.title = u"Sync"_s;
    earlier.startedAt = QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    earlier.savedAt = earlier.startedAt;
    earlier.ownerAccountID = owner;
    // This is what ties the call to the service's meeting: the same tool and the ID "t0", which
    // the answer below gives to its first transcript. The call itself is never saved; the
    // coordinator learns of it through existingSessions.
    earlier.importOrigin = ImportedCallOrigin { .tool = u"fireflies-api"_s, .sourceID = u"t0"_s };
    // Called twice, over the same keychain, so the second coordinator starts as the app would when
    // the import is opened again.
    const auto make = [&] {
        return std::make_unique<HistoryImportCoordinator>(HistoryImportCoordinator::Dependencies {
            .ownerID = owner,
            .sessions = sessions,
            .keychain = keychain,
            .httpSender = rerouted(),
            .existingSessions = [&] { return QList<SavedSession> { earlier }; },
        });
    };
    const HistoryImportSource fireflies = *HistoryImportSource::withID(u"fireflies-api"_s);
    ASSERT_TRUE(HistoryImportKeyStore::save(u"remembered"_s, fireflies.id, *keychain));

    std::unique_ptr<HistoryImportCoordinator> import = make();
    import->choose(fireflies);
    // choose() begins loading the stored key and returns before it is there, so apiKey() can be
    // read only after this wait.
    ASSERT_TRUE(test::waitUntil([&] { return !import->isLoadingKey(); }));
    EXPECT_EQ(import->apiKey(), u"remembered"_s);
    import->setAPIKey(u"   "_s);
    // A key of nothing but spaces counts as no key. fetchFromAPI() then begins nothing, and the
    // stored key is not overwritten with an empty one.
    EXPECT_FALSE(import->canBuildPlan());
    import->fetchFromAPI();
    EXPECT_FALSE(import->isPlanning());

    // Two meetings with the same title, so only their IDs can tell the one already here from the
    // new one.
    answer([](const test::RecordedRequest &) {
        QJsonArray list;
        for (const char *id : { "t0", "t1" })
            list.append(QJsonObject { { u"id"_s, QString::fromLatin1(id) }, { u"title"_s, u"Sync"_s } });
        return json({ { u"data"_s, QJsonObject { { u"transcripts"_s, list } } } });
    });
    import->setAPIKey(u"  key-2 \n"_s);
    import->fetchFromAPI();
    ASSERT_TRUE(test::waitUntil([&] { return !import->isPlanning(); }));
    ASSERT_EQ(import->step(), Step::review) << import->error().value_or(QString()).toStdString();
    // The key was typed as "  key-2 " with a line break at the end. Both the keychain and the
    // request header must hold the trimmed form.
    EXPECT_EQ(HistoryImportKeyStore::load(fireflies.id, *keychain), u"key-2"_s);
    EXPECT_EQ(server().requests().first().header("Authorization"), "Bearer key-2");
    EXPECT_EQ(hosts.first(), FirefliesAPIImporter::endpoint().host());
    // Counts what the service returned, including the meeting that is already here and will not be
    // preselected.
    EXPECT_EQ(import->fetchedCount(), 2);
    ASSERT_EQ(import->plan()->candidates.size(), 2);
    const HistoryImportCandidate &first = import->plan()->candidates.first();
    EXPECT_EQ(import->dispositions().value(first.id), HistoryImportDisposition::alreadyImported(earlier.id));
    // Only "t1" is checked. "t0" stays in the plan for the user to see and select by hand.
    EXPECT_EQ(import->selectedCandidateIDs(), QSet<QUuid> { import->plan()->candidates.last().id });

    // From here on the server refuses the key, so the second coordinator's fetch fails after its
    // key has been loaded.
    answer([](const test::RecordedRequest &) { return test::TlsResponse { 401, "{}", "application/json" }; });
    import = make();
    import->choose(fireflies);
    ASSERT_TRUE(test::waitUntil([&] { return !import->isLoadingKey(); }));
    EXPECT_EQ(import->apiKey(), u"key-2"_s);
    import->setRememberKey(false);
    import->fetchFromAPI();
    ASSERT_TRUE(test::waitUntil([&] { return !import->isPlanning(); }));
    EXPECT_EQ(import->step(), Step::files);
    EXPECT_EQ(import->error(), HistoryImportConnectorError::unauthorized().errorDescription());
    // The fetch failed and the key is gone all the same: unticking the box takes effect whether or
    // not the service accepts the key.
    EXPECT_FALSE(HistoryImportKeyStore::load(fireflies.id, *keychain)) << "forgotten before the fetch";
}

// A service's meeting with a line its own start puts past the year 9999: the call is written
// with its other lines, not counted as failed with a retry that would fail the same way.
TEST_F(HistoryImportKeyRoad, aServiceLineTimedPastTheCalendarIsLeftOutAndItsCallSaves)
{
    const QString owner = u"account:1"_s;
    // No batch store, clock or onFinished is given. The run still reaches its outcome, with the
    // created IDs in it, and the check at the end reads them from there.
    const auto import = std::make_unique<HistoryImportCoordinator>(HistoryImportCoordinator::Dependencies {
        .ownerID = owner,
        .sessions = sessions,
        .keychain = keychain,
        .httpSender = rerouted(),
        .existingSessions = [] { return QList<SavedSession> {}; },
    });
    answer([](const test::RecordedRequest &) {
        const QJsonArray sentences {
            QJsonObject { { u"text"_s, u"Hello"_s }, { u"speaker_name"_s, u"Ann"_s }, { u"start_time"_s, 1 } },
            // Milliseconds that land in the year 10000 from a start in 2024.
            QJsonObject { { u"text"_s, u"Far"_s }, { u"speaker_name"_s, u"Ben"_s }, { u"start_time"_s, 2.6e14 } },
        };
        const QJsonObject transcript { { u"id"_s, u"t9"_s }, { u"title"_s, u"Weekly"_s },
            { u"date"_s, 1714557600000.0 }, { u"sentences"_s, sentences } };
        return json({ { u"data"_s, QJsonObject { { u"transcripts"_s, QJsonArray { transcript } } } } });
    });
    import->choose(*HistoryImportSource::withID(u"fireflies-api"_s));
    // Nothing is stored under this source here, but the load still has to end before a key is
    // typed, so that the two do not overlap.
    ASSERT_TRUE(test::waitUntil([&] { return !import->isLoadingKey(); }));
    import->setAPIKey(u"key-1"_s);
    import->fetchFromAPI();
    ASSERT_TRUE(test::waitUntil([&] { return !import->isPlanning(); }));
    ASSERT_EQ(import->step(), Step::review) << import->error().value_or(QString()).toStdString();
    // The meeting stays selected although one of its lines was dropped from the plan.
    ASSERT_EQ(import->selectedCandidateIDs().size(), 1);

    import->start(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(test::waitUntil([&] { return import->step() == Step::done; }));
    EXPECT_EQ(import->outcome()->created, 1);
    EXPECT_EQ(import->outcome()->failed, 0);
    // value(0) gives a null ID when the list is empty, where first() would abort the whole test
    // program. A missing call then fails the check below.
    const std::optional<SavedSession> saved
        = sessions->load(import->outcome()->batch.createdSessionIDs.value(0), owner);
    ASSERT_TRUE(saved);
    // One of the two sentences is left, so the far one was dropped and not saved under some other
    // time.
    ASSERT_EQ(saved->entries.size(), 1);
    EXPECT_EQ(saved->entries.first().text(), u"Hello"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
