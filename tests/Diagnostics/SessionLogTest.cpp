// The per-call session log: its Markdown byte for byte, its file and folder, and the recorder of
// the marks it lists, fed from many threads at once.
#include "Diagnostics/SessionLog.h"

#include "Diagnostics/AnalyticsEvent.h"
#include "Persistence/PrivateFiles.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QUuid callID = QUuid::fromString(u"1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"_s);

QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 4), QTime(hour, minute, second, ms)); // local time
}

SessionLog::Input emptyCall()
{
    SessionLog::Input input;
    input.sessionID = callID;
    input.title = u"   "_s;
    input.goal = u" \n\t"_s;
    input.endedAt = at(9, 31, 0);
    input.buildVersion = u"1.4.0"_s;
    input.commit = u"0123456789abcdef"_s;
    return input;
}

TEST(SessionLogDocument, aCallWithNothingInItShowsTheShortFormOfEveryPart)
{
    const QString expected = u"# Session 1F2E3D4C\n"
                             u"\n"
                             u"| | |\n"
                             u"|---|---|\n"
                             u"| title |     |\n"
                             u"| goal | — (none set) |\n"
                             u"| started | — |\n"
                             u"| duration | unknown |\n"
                             u"| build | 1.4.0 · 0123456789ab |\n"
                             u"\n"
                             u"## What the person did\n\nNothing recorded.\n"
                             u"\n"
                             u"## Blind-spot scans\n\n**No scan ran.** Not a quality problem — nothing was asked.\n"
                             u"\n"
                             u"## Assistant dialog\n\nNo prompts were run.\n"
                             u"\n"
                             u"## Transcript\n\nEmpty — nothing was transcribed.\n"
                             u"\n"_s;
    EXPECT_EQ(SessionLog::markdown(emptyCall()).toStdString(), expected.toStdString());
    EXPECT_EQ(SessionLog::fileName(emptyCall()), u"2026-03-04-0931-1F2E3D4C.md"_s) << "the end when there is no start";
}

TEST(SessionLogDocument, aFullCallListsMarksScansDialogAndTranscriptAsTheyWere)
{
    SessionLog::Input input = emptyCall();
    input.title = u"Falcon *rollout*"_s;
    input.goal = u"  Agree the date \n"_s;
    input.startedAt = at(9, 30, 10);
    input.endedAt = at(9, 31, 25, 900); // 75.9 s
    input.engine = u"local"_s;
    input.behaviour = {
        { at(9, 30, 11), u"recording_started_successfully"_s, u"origin=ordinary"_s },
        { at(9, 31, 25), u"first_ai_action"_s, std::nullopt },
    };
    input.scans = { .attempts = 3,
        .successes = 0,
        .empty = 2,
        .failures = 1,
        .probes = { u"risks"_s, u"owners"_s },
        .lastCorrelationID = u"corr-9"_s,
        .lastLatencySeconds = 2.26 };
    Suggestion plain;
    plain.title = u"Owner"_s;
    plain.detail = u"Nobody owns the launch"_s;
    Suggestion withEvidence = plain;
    withEvidence.title = u"Date"_s;
    withEvidence.detail = u"No date agreed"_s;
    withEvidence.evidence = u"we'll see"_s;
    input.suggestions = { plain, withEvidence };
    AIExchange answered;
    answered.prompt = u"Summarise"_s;
    answered.answer = u"Two risks."_s;
    answered.at = at(9, 31, 0);
    answered.promptID = u"summary"_s;
    answered.status = AIExchangeStatus::succeeded;
    AIExchange failed;
    failed.prompt = u"What next?"_s;
    failed.at = at(9, 31, 5);
    failed.status = AIExchangeStatus::failed;
    input.exchanges = { answered, failed };
    input.entries = {
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Hello"_s, at(9, 30, 12)),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Hi"_s, at(9, 30, 13), u""_s),
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"Ready"_s, at(9, 30, 14), u"Ana"_s),
    };

    const QString expected
        = u"# Session 1F2E3D4C\n\n| | |\n|---|---|\n"
          u"| title | Falcon *rollout* |\n| goal | Agree the date |\n| started | 09:30:10 |\n"
          u"| duration | 1m 15s |\n| build | 1.4.0 · 0123456789ab |\n| transcription | local |\n"
          u"\n"
          u"## What the person did\n\n- `09:30:11` recording_started_successfully — origin=ordinary\n"
          u"- `09:31:25` first_ai_action\n"
          u"\n"
          u"## Blind-spot scans\n\n| attempts | answered | empty | failed |\n|---|---|---|---|\n| 3 | 0 | 2 | 1 |\n\n"
          u"Probes run: risks, owners\nLast scan took 2.3s.\nLast backend correlation id: `corr-9`\n\n"
          u"Every scan came back EMPTY — the scanner ran and found nothing worth saying. That is a prompt, goal or "
          u"grounding question, not a transport one.\n\n"
          u"1 scan(s) FAILED — the request did not complete. That is a transport, quota or backend question, not a "
          u"quality one.\n\n"
          u"### Ridav uzivu surfaced\n\n- **Owner** — Nobody owns the launch\n- **Date** — No date agreed\n"
          u"  - evidence: we'll see\n"
          u"\n"
          u"## Assistant dialog\n\n### 09:31:00 (`summary`)\n\n**Asked:** Summarise\n\n**Answered:** Two risks.\n\n"
          u"### 09:31:05\n\n**Asked:** What next?\n\n**Answered:** — (empty)\n\n_Status: failed_\n"
          u"\n"
          u"## Transcript\n\n`09:30:12` **mic:** Hello\n`09:30:13` **:** Hi\n`09:30:14` **Ana:** Ready\n"
          u"\n"_s;
    EXPECT_EQ(SessionLog::markdown(input).toStdString(), expected.toStdString());
    EXPECT_EQ(SessionLog::fileName(input), u"2026-03-04-0930-1F2E3D4C.md"_s);
}

TEST(SessionLogFile, aLogIsAPrivateFileThatTheSameMinuteReplacesAndTheCallsDeletionRemoves)
{
    test::TempHome home;
    const QString folder = SessionLog::defaultRoot();
    EXPECT_EQ(folder, home.dataHome() + u"/Brindove/SessionLogs"_s);

    SessionLog::Input input = emptyCall();
    input.startedAt = at(9, 30, 0);
    const QString first = SessionLog::write(input, folder);
    input.title = u"second stop"_s;
    const QString second = SessionLog::write(input, folder);
    EXPECT_EQ(first, second);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { u"2026-03-04-0930-1F2E3D4C.md"_s });
    EXPECT_EQ(*PrivateFiles::readWhole(second), SessionLog::markdown(input).toUtf8());
    struct stat file
    {
    };
    struct stat dir
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600);
    EXPECT_EQ(dir.st_mode & 0777, 0700);

    SessionLog::Input other = emptyCall();
    other.sessionID = QUuid::fromString(u"aaaaaaaa-5b6a-4978-8695-a4b3c2d1e0f9"_s);
    SessionLog::write(other, folder);
    input.startedAt = at(10, 0, 0);
    SessionLog::write(input, folder);
    EXPECT_EQ(SessionLog::removeLogsOf(callID, folder), 2);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { SessionLog::fileName(other) });

    // A file where the folder should be: the error is thrown, never swallowed.
    const QString blocked = home.path() + u"/blocked"_s;
    QFile(blocked).open(QIODevice::WriteOnly);
    EXPECT_THROW(SessionLog::write(input, blocked), PrivateFiles::WriteError);
}

TEST(SessionBehaviourRecorder, keepsTheNewest500MarksWithTheirSortedDetail)
{
    std::atomic<int> tick { 0 };
    SessionBehaviourRecorder recorder([&tick] { return at(9, 0, 0).addSecs(tick++); });
    recorder.record(AnalyticsEvent::sessionEnded(DurationBucket::under15m, true, false));
    for (int i = 0; i < 500; ++i)
        recorder.record(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
    const QList<SessionLog::BehaviourMark> marks = recorder.marks();
    ASSERT_EQ(marks.size(), 500);
    EXPECT_EQ(marks.front(), (SessionLog::BehaviourMark { at(9, 0, 1), u"app_open"_s, std::nullopt }))
        << "the oldest went";

    // Past several turns of the ring the marks still come oldest first, the newest last.
    for (int i = 0; i < 1'234; ++i)
        recorder.record(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
    const QList<SessionLog::BehaviourMark> later = recorder.marks();
    ASSERT_EQ(later.size(), 500);
    for (qsizetype i = 0; i < later.size(); ++i)
        ASSERT_EQ(later.at(i).at, at(9, 0, 0).addSecs(1'235 + i)) << i;

    recorder.reset();
    recorder.record(AnalyticsEvent::sessionEnded(DurationBucket::under15m, true, false));
    ASSERT_EQ(recorder.marks().size(), 1);
    EXPECT_EQ(recorder.marks().front().detail, u"duration=5-15m had_transcript=true used_ai=false"_s);
}

TEST(SessionBehaviourRecorder, marksFromEightThreadsAreAllKeptUpToTheCapacity)
{
    SessionBehaviourRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&recorder, t] {
            for (int i = 0; i < 50; ++i)
                recorder.record(AnalyticsEvent::featureUsed(
                    t % 2 ? AnalyticsEvent::Feature::pauseResume : AnalyticsEvent::Feature::glossary));
            (void)recorder.marks();
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(recorder.marks().size(), 400);
    for (int i = 0; i < 200; ++i)
        recorder.record(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
    EXPECT_EQ(recorder.marks().size(), 500);
}

TEST(SessionBehaviourRecorder, marksOfThreadsTakingTurnsComeBackInTheOrderTheyWereRecorded)
{
    std::atomic<int> tick { 0 };
    SessionBehaviourRecorder recorder([&tick] { return at(9, 0, 0).addSecs(tick++); });
    // A second recorder the first thread also writes to: each keeps only its own marks.
    SessionBehaviourRecorder other;
    std::atomic<int> turn { 0 };
    constexpr int turns = 600;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int mine = t; mine < turns; mine += 2) {
                while (turn.load() != mine)
                    std::this_thread::yield();
                recorder.record(AnalyticsEvent::featureUsed(
                    t ? AnalyticsEvent::Feature::pauseResume : AnalyticsEvent::Feature::glossary));
                if (t == 0)
                    other.record(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
                turn.store(mine + 1);
            }
        });
    for (std::thread &thread : threads)
        thread.join();

    const QList<SessionLog::BehaviourMark> marks = recorder.marks();
    ASSERT_EQ(marks.size(), 500);
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const int recorded = int(i) + turns - 500;
        ASSERT_EQ(marks.at(i).at, at(9, 0, 0).addSecs(recorded)) << i;
        ASSERT_EQ(marks.at(i).detail, recorded % 2 ? u"feature=pause_resume"_s : u"feature=glossary"_s) << i;
    }
    const QList<SessionLog::BehaviourMark> others = other.marks();
    ASSERT_EQ(others.size(), turns / 2);
    EXPECT_TRUE(std::all_of(others.cbegin(), others.cend(),
        [](const SessionLog::BehaviourMark &mark) { return mark.name == u"app_open"_s; }));
}

// A thread that ends hands its marks on: the recorder holds rings only for threads still
// running, however many came and went, and reads the newest 500 of all of them in order.
TEST(SessionBehaviourRecorder, threadsThatEndLeaveNoRingBehindAndTheirNewestMarksStay)
{
    std::atomic<int> tick { 0 };
    SessionBehaviourRecorder recorder([&tick] { return at(9, 0, 0).addSecs(tick++); });
    constexpr int threads = 200;
    constexpr int each = 3;
    for (int t = 0; t < threads; ++t)
        std::thread([&recorder] {
            for (int i = 0; i < each; ++i)
                recorder.record(AnalyticsEvent::of(AnalyticsEvent::Kind::appOpen));
        }).join();
    EXPECT_EQ(recorder.threadRingCount(), 0);

    // One that still runs keeps its ring, and its marks come after the ended ones.
    std::atomic<bool> recorded { false };
    std::atomic<bool> finish { false };
    std::thread running([&] {
        recorder.record(AnalyticsEvent::featureUsed(AnalyticsEvent::Feature::glossary));
        recorded = true;
        while (!finish)
            std::this_thread::yield();
    });
    while (!recorded)
        std::this_thread::yield();
    EXPECT_EQ(recorder.threadRingCount(), 1);
    constexpr int total = threads * each + 1;
    const auto expectNewest = [&](const QList<SessionLog::BehaviourMark> &marks) {
        ASSERT_EQ(marks.size(), 500);
        for (qsizetype i = 0; i < marks.size(); ++i)
            ASSERT_EQ(marks.at(i).at, at(9, 0, 0).addSecs(total - 500 + int(i))) << i;
        EXPECT_EQ(marks.back().detail, u"feature=glossary"_s);
    };
    expectNewest(recorder.marks());
    finish = true;
    running.join();
    EXPECT_EQ(recorder.threadRingCount(), 0);
    expectNewest(recorder.marks());

    recorder.reset();
    EXPECT_TRUE(recorder.marks().isEmpty()) << "a reset also drops the ended threads' marks";
}

} // namespace

} // namespace VELMORA_UNITY_ID
