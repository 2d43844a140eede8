// A keystroke in the call's notes during a live call with 1,000 saved calls of the owner listed,
// three past calls and four full folders attached: the notes reach the store, the context facade
// takes the change on the next turn of the event loop, and the context totals and the past-call
// suggestions are read. Against a bare baseline in the same run: counting the notes' characters
// and a plain tokenising loop over them. Goal: p95 of one keystroke ≤ 2 ms. The figures are the
// counters p50_ms and p95_ms.
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/EventPrep/EventPrep.h"
#include "AppState/HistorySuggestions/HistorySuggestions.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "AppState/Workspace/Workspace.h"
#include "Context/LiveHistoryContextService.h"
#include "Persistence/SessionStore.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/ContextFacade.h"
#include "StoreBenchMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

constexpr int callCount = 1000;
constexpr int linesPerCall = 40;
constexpr int foldersAttached = 4;
constexpr int filesPerFolder = 40;
// Split evenly over the files, 6,000 characters each; the four folders together bring 960,000
// characters of context.
constexpr qsizetype charactersPerFolder = 240'000;

const QStringList topics { u"pricing"_s, u"renewal"_s, u"rollout"_s, u"hiring"_s, u"security"_s, u"roadmap"_s,
    u"budget"_s, u"onboarding"_s, u"migration"_s, u"support"_s };

// The saved calls, written once for the whole run.
const QString &folder()
{
    // Function statics: the directory and its calls are made on the first use and the directory is
    // removed when the process ends normally. The root must stay declared before the flag, whose
    // initialiser writes into it.
    static QTemporaryDir root(QDir::tempPath() + u"/brindove-pastcall-bench-XXXXXX"_s);
    static const bool written = [] {
        const SessionStore store(root.filePath(u"Sessions"_s));
        const QDateTime newest = QDateTime::currentDateTimeUtc();
        for (int call = 0; call < callCount; ++call) {
            SavedSession session;
            session.id = QUuid::createUuid();
            // Topics repeat every ten calls, so each one covers 100 of the 1,000.
            const QString &topic = topics.at(call % topics.size());
            session.title = u"%1 review %2"_s.arg(topic).arg(call);
            session.goal = u"Agree the %1 plan"_s.arg(topic);
            // Start times are an hour apart going back: call 0 began one hour ago, call 999 a
            // thousand hours ago. Each was saved half an hour after its start.
            session.startedAt = newest.addSecs(-3600LL * (call + 1));
            session.savedAt = session.startedAt.addSecs(1800);
            session.ownerAccountID = u"local-device"_s;
            for (int line = 0; line < linesPerCall; ++line)
                session.entries.append(
                    TranscriptEntry(QUuid::createUuid(), line % 3 ? TranscriptSource::system : TranscriptSource::mic,
                        u"Line %1 about the %2 and who owns the next step."_s.arg(line).arg(topic),
                        session.startedAt.addSecs(line * 2)));
            store.save(session);
        }
        return true;
    }();
    Q_UNUSED(written);
    return *new QString(root.filePath(u"Sessions"_s));
}

QList<ContextFolder> fullFolders()
{
    QList<ContextFolder> folders;
    const QString paragraph = u"The rollout plan names an owner for every step and a date for the review. "_s;
    for (int at = 0; at < foldersAttached; ++at) {
        ContextFolder attached;
        attached.id = QUuid::createUuid();
        attached.name = u"Plans %1"_s.arg(at);
        attached.path = u"/home/ana/Plans %1"_s.arg(at);
        for (int file = 0; file < filesPerFolder; ++file) {
            ImportedContextFile read;
            read.id = QUuid::createUuid();
            read.name = u"notes-%1.md"_s.arg(file);
            // The division rounds down, so one more repeat makes the text long enough to cut: the
            // paragraph has 74 characters, 6000 / 74 + 1 = 82 repeats give 6,068, and left() trims
            // them to 6,000.
            read.text = paragraph.repeated(charactersPerFolder / filesPerFolder / paragraph.size() + 1)
                            .left(charactersPerFolder / filesPerFolder);
            read.origin = ImportedContextOrigin::local;
            attached.files.append(read);
        }
        folders.append(attached);
    }
    return folders;
}

// The notes' words as a plain loop takes them: lower case, split at white space.
qsizetype tokenise(const QString &notes)
{
    qsizetype words = 0;
    // The split is at the space character, with empty parts dropped. Words of one or two
    // characters are not counted, so "Ana owns the renewal" gives 4 and "an owner" gives 1.
    for (const QString &word : notes.toLower().split(u' ', Qt::SkipEmptyParts))
        words += word.size() > 2 ? 1 : 0;
    return words;
}

// Times each call by itself, because the library reports a mean and the goal is a percentile.
// Storing a sample falls outside its own measured span. At least one iteration is needed, as the
// percentiles index into the samples.
template<typename Keystroke> void timed(benchmark::State &state, Keystroke &&keystroke)
{
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        keystroke();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 2,000 samples this is index 1900 of the sorted list, leaving 99 slower ones above it;
    // the median is index 1000.
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// One store for the run: listed, live, its suggestions ranked, its context attached.
struct LiveCall
{
    // The order matters: the saved calls are listed first, then the live call is set up and left
    // to settle, and then past calls are picked from the eligible ones. The last settle keeps the
    // work of attaching out of the first timed keystroke.
    LiveCall()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = std::make_shared<SessionStore>(folder());
        store = std::make_unique<AppState>(std::move(dependencies));
        facade = std::make_unique<ContextFacade>(*store);
        store->savedCalls().reload();
        // The listing finishes through the event loop, so events have to be run here until it
        // reports done.
        while (!store->savedCalls().isListed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The seam sets the state of a running call directly, so no audio is recorded for the
        // benchmark.
        Seam::setCurrentSessionID(*store, QUuid::createUuid());
        Seam::setCurrentSessionOwnerAccountID(*store, store->accountScope().historyOwnerID());
        Seam::setStatus(*store, appstate::RecordingStatus { appstate::RecordingStatus::recording });
        Seam::setMeetingTitle(*store, u"Pricing review"_s);
        QList<TranscriptEntry> lines;
        // The 200 lines speak of renewal and pricing, two of the saved calls' topics, so the
        // suggestions have something to match.
        for (int line = 0; line < 200; ++line)
            lines.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                u"We talked about the renewal and the pricing tiers, line %1."_s.arg(line),
                QDateTime::currentDateTimeUtc()));
        Seam::setTranscript(*store, lines);
        settle();
        const QList<SavedSessionSummary> eligible = store->savedCalls().liveHistoryEligibleSessions();
        // Takes the first three eligible calls, or fewer if the list is shorter.
        for (int at = 0; at < 3 && at < eligible.size(); ++at)
            store->workspace().addPastCallContext(eligible.at(at).session.id, std::nullopt);
        Seam::setContextFolders(*store, fullFolders());
        settle();
    }
    // Runs events at least once before asking, since a change just made may still be queued and
    // the suggestions would report the settled state from before it. The pass after the loop
    // delivers what the settling itself has queued.
    void settle()
    {
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (!store->historySuggestions().isSettled());
        QCoreApplication::processEvents();
    }

    // Declared before the facade, which is built on a reference to it: members are destroyed in
    // reverse order, so the store would outlive the facade.
    std::unique_ptr<AppState> store;
    std::unique_ptr<ContextFacade> facade;
};

// Left to the process's end: its threads cannot be joined once the application object is gone.
LiveCall &liveCall()
{
    static LiveCall *call = new LiveCall;
    return *call;
}

void BM_NotesKeystrokeWithPastCalls(benchmark::State &state)
{
    // The first call builds the whole store, which takes far longer than a keystroke, so it has to
    // stay ahead of the timed loop.
    LiveCall &call = liveCall();
    // Without suggestions or a full list the keystroke would have less to do and the figures would
    // look better than they are, so the run reports an error instead.
    if (call.facade->liveHistorySuggestions().isEmpty() || call.facade->liveHistoryEligibleSessions().size() < 999) {
        state.SkipWithError("the live call has no suggestions or not all saved calls are listed");
        return;
    }
    QString notes = u"Ana owns the renewal"_s;
    timed(state, [&] {
        // Types a space whenever the length is a multiple of 7 and an "e" otherwise. From 20
        // characters the notes go to "renewale", a space, then words of six letters, reaching
        // 2,020 characters after 2,000 keystrokes; later ones thus handle longer notes.
        notes += notes.size() % 7 ? u'e' : u' ';
        Seam::setContextNotes(*call.store, notes);
        // Must stand between the change and the reads: the facade takes the change on this turn of
        // the event loop, and its cost belongs to the keystroke.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(call.store->eventPrep().totalContextChars());
        benchmark::DoNotOptimize(call.facade->contextSourceCount());
        benchmark::DoNotOptimize(call.facade->liveHistorySuggestions());
    });
    // Read after the timed loop, so these two figures add nothing to the percentiles; they show
    // what the run had to work with.
    state.counters["suggestions"] = double(call.facade->liveHistorySuggestions().size());
    state.counters["attached"] = double(call.store->contextState().contextFiles.value().size());
}
// The fixed count gives the percentiles the same number of samples and the notes the same final
// length in every run. The unit applies to the library's own time column; the counters are in
// milliseconds.
BENCHMARK(BM_NotesKeystrokeWithPastCalls)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_NotesCountAndTokeniseBaseline(benchmark::State &state)
{
    QString notes = u"Ana owns the renewal"_s;
    timed(state, [&] {
        // The same start text, typing rule and iteration count as in the keystroke benchmark.
        // Change them together, or the two no longer handle notes of equal length.
        notes += notes.size() % 7 ? u'e' : u' ';
        benchmark::DoNotOptimize(text::characterCount(notes));
        benchmark::DoNotOptimize(tokenise(notes));
    });
}
BENCHMARK(BM_NotesCountAndTokeniseBaseline)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char **argv)
{
    return runStoreBenchmarks(argc, argv);
}
