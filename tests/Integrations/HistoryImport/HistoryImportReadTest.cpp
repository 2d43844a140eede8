#include "Integrations/HistoryImport/HistoryImportPlanner.h"
#include "Models/HistoryImport/TranscriptFileParsers.h"

#include "support/RunAsync.h"
#include "support/TestFiles.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace planner = velmora::HistoryImportPlanner;

planner::Collection documents(QList<planner::Document> list)
{
    return planner::Collection { std::move(list),
        { { QUuid::createUuid(), u"gone.txt"_s, u"the file is no longer there"_s } }, planner::Budget {} };
}

QStringList reasons(const QList<planner::SkippedFile> &skipped)
{
    QStringList found;
    for (const planner::SkippedFile &entry : skipped)
        found.append(entry.name + u": "_s + entry.reason);
    return found;
}

// A ChatGPT export: two conversations with text, one without any message text.
QByteArray chatExport()
{
    return R"([
      {"id": "c-old", "title": "Old", "update_time": 1700000000, "current_node": "b",
       "mapping": {"a": {"message": {"author": {"role": "user"}, "content": {"parts": ["Hi there"]}}, "children": ["b"]},
                   "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "content": {"parts": ["Hello"]}}}}},
      {"id": "c-new", "title": "New", "update_time": 1710000000, "current_node": "d",
       "mapping": {"c": {"message": {"author": {"role": "user"}, "content": {"parts": ["Plan the week"]}}, "children": ["d"]},
                   "d": {"parent": "c", "message": {"author": {"role": "assistant"}, "content": {"parts": ["Sure"]}}}}},
      {"id": "c-empty", "title": "Empty", "mapping": {}}
    ])";
}

TEST(HistoryImportRead, readsEachDocumentAsItsKindAndExplainsWhatItLeavesOut)
{
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);
    const planner::Plan plan = planner::read(documents({
                                                 { u"Standup 2024_03_05.txt"_s, u"txt"_s, "Alice: Morning\nBob: Hi\n" },
                                                 { u"Weekly sync 2024-03-05 14.30.vtt"_s, u"vtt"_s,
                                                     "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n<v Alice>Hi</v>\n" },
                                                 { u"blank.txt"_s, u"txt"_s, "  \n\n\t\n" },
                                                 { u"binary.txt"_s, u"txt"_s, QByteArray("ab\0cd", 5) },
                                                 { u"cues.srt"_s, u"srt"_s, "1\n00:00:01,000 --> 00:00:02,000\n\n" },
                                                 { u"table.csv"_s, u"csv"_s, "a,b\n1,2\n" },
                                                 { u"granola.csv"_s, u"csv"_s, "title,summary\nSync,Notes\n" },
                                                 { u"headers.csv"_s, u"csv"_s, "title,summary\n,\n" },
                                                 { u"conversations.json"_s, u"json"_s, chatExport() },
                                                 { u"again.json"_s, u"json"_s, chatExport() },
                                                 { u"settings.json"_s, u"json"_s, "{\"theme\": \"dark\"}" },
                                             }),
        file, { u"c-old"_s });
    ASSERT_EQ(plan.candidates.size(), 3);
    const HistoryImportCandidate &standup = plan.candidates.at(0);
    EXPECT_EQ(standup.tool, u"file"_s);
    EXPECT_EQ(standup.title, u"Standup"_s);
    EXPECT_EQ(standup.startedAt, QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(standup.startedAtIsDayOnly);
    EXPECT_EQ(standup.sourceFileName, u"Standup 2024_03_05.txt"_s);
    EXPECT_EQ(standup.transcript.format, TranscriptFileFormat::speakerLines);
    const HistoryImportCandidate &weekly = plan.candidates.at(1);
    EXPECT_EQ(weekly.title, u"Weekly sync"_s);
    EXPECT_EQ(weekly.startedAt, QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::LocalTime));
    EXPECT_FALSE(weekly.startedAtIsDayOnly);
    EXPECT_EQ(weekly.durationSeconds, 3.0);
    EXPECT_EQ(plan.candidates.at(2).tool, u"file"_s);
    EXPECT_EQ(plan.candidates.at(2).title, u"Sync"_s);

    ASSERT_EQ(plan.conversations.size(), 1);
    EXPECT_EQ(plan.conversations.first().id, u"c-new"_s);
    EXPECT_EQ(reasons(plan.skipped),
        QStringList({ u"gone.txt: the file is no longer there"_s, u"blank.txt: empty"_s,
            u"binary.txt: not a text file"_s, u"cues.srt: nothing readable inside"_s,
            u"table.csv: a CSV without a title and transcript or summary column"_s,
            u"headers.csv: no rows with a title, summary or transcript"_s,
            u"1 conversation in conversations.json: the export carries no message text for them"_s,
            u"1 conversation in again.json: the export carries no message text for them"_s,
            u"settings.json: not a transcript or chat export we recognise (conversations.json is the one that holds chats)"_s,
            u"1 conversation: already in your chat archive"_s }));
    EXPECT_EQ(plan.scannedFileCount, 11);
}

TEST(HistoryImportRead, aChatSourceFilesTheNotesExportUnderItsServiceAndACancelledRunKeepsWhatItHas)
{
    const QList<planner::Document> list { { u"granola.csv"_s, u"csv"_s, "title,summary\nSync,Notes\n" },
        { u"later.txt"_s, u"txt"_s, "Alice: hi\nBob: ho\n" } };
    const planner::Plan chats = planner::read(documents(list), *HistoryImportSource::withID(u"chatgpt"_s), {});
    ASSERT_EQ(chats.candidates.size(), 2);
    EXPECT_EQ(chats.candidates.first().tool, u"granola"_s);
    EXPECT_EQ(chats.candidates.last().tool, u"chatgpt"_s);

    int asked = 0;
    const planner::Plan cancelled = planner::read(
        documents(list), *HistoryImportSource::withID(u"otter"_s), {}, [&asked] { return ++asked > 1; });
    ASSERT_EQ(cancelled.candidates.size(), 1);
    EXPECT_EQ(cancelled.candidates.first().tool, u"otter"_s);
    EXPECT_EQ(cancelled.scannedFileCount, 2);
}

TEST(HistoryImportRead, aMeetingJsonWithoutChatsBecomesACallAndAMeetingFoundTwiceIsKeptOnce)
{
    const QByteArray rows = R"([{"speaker_name": "Alice", "text": "Shall we start?", "start_time": 0},
              {"speaker_name": "Bob", "text": "Yes, the budget first.", "start_time": 42.5}])";
    const planner::Plan plan
        = planner::read(documents({
                            { u"Board 2024-03-05.json"_s, u"json"_s, rows },
                            // The same export dropped again from another folder.
                            { u"Board 2024-03-05.json"_s, u"json"_s, rows },
                            { u"Retro 2024-03-05.txt"_s, u"txt"_s, "Alice: Shall we start?\nBob: Yes.\n" },
                            // Two lines without speakers or times are prose, not a meeting.
                            { u"lines.json"_s, u"json"_s, R"(["first line", "second line"])" },
                        }),
            *HistoryImportSource::withID(u"file"_s), {});
    ASSERT_EQ(plan.candidates.size(), 2);
    const HistoryImportCandidate &board = plan.candidates.first();
    EXPECT_EQ(board.title, u"Board"_s);
    EXPECT_EQ(board.sourceFileName, u"Board 2024-03-05.json"_s);
    EXPECT_EQ(board.transcript.format, TranscriptFileFormat::speakerLines);
    ASSERT_EQ(board.transcript.utterances.size(), 2);
    EXPECT_EQ(board.transcript.utterances.last().speaker, u"Bob"_s);
    EXPECT_EQ(board.durationSeconds, 42.5);
    EXPECT_FALSE(board.transcript.titleHint.has_value());
    EXPECT_EQ(plan.candidates.last().sourceFileName, u"Retro 2024-03-05.txt"_s);
    EXPECT_EQ(reasons(plan.skipped).last(),
        u"lines.json: not a transcript or chat export we recognise (conversations.json is the one that holds chats)"_s);
}

TEST(HistoryImportRead, planningWalksAndReadsOffTheCallingThreadAndACancelledPlanIsNotHandedBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::write(folder.filePath(u"Standup 2024_03_05.txt"_s), "Alice: Morning\nBob: Hi\n");
    test::write(folder.filePath(u"call.mp3"_s), "ID3");
    const QList<QUrl> urls { QUrl::fromLocalFile(folder.path()), QUrl::fromLocalFile(folder.filePath(u"gone.vtt"_s)) };
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);

    const planner::Plan plan = test::runAsync(planner::plan(TaskContext(), urls, file, {}, planner::Limits {}));
    ASSERT_EQ(plan.candidates.size(), 1);
    EXPECT_EQ(plan.candidates.first().title, u"Standup"_s);
    EXPECT_EQ(reasons(plan.skipped),
        QStringList({ u"call.mp3: recordings are not imported — export the transcript, not the audio"_s,
            u"gone.vtt: the file is no longer there"_s }));
    EXPECT_EQ(plan.scannedFileCount, 1);

    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_THROW(test::runAsync(planner::plan(cancelled, urls, file, {}, planner::Limits {})), CancellationError);
}

// What a plan says, its random ids left out.
QStringList summary(const planner::Plan &plan)
{
    QStringList lines { u"scanned "_s + QString::number(plan.scannedFileCount) };
    for (const HistoryImportCandidate &candidate : plan.candidates)
        lines.append(u"meeting "_s + candidate.sourceFileName.value_or(QString()) + u": "_s + candidate.title + u", "_s
            + QString::number(candidate.transcript.utterances.size()) + u" lines"_s);
    for (const AIDialogImport::Conversation &conversation : plan.conversations)
        lines.append(u"chat "_s + conversation.id);
    return lines + reasons(plan.skipped);
}

TEST(HistoryImportRead, aRunReadsTheFilesBesideItsWalkAndFindsWhatReadingTheCollectionInOrderFinds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"calls"_s));
    // Enough files that the reading threads take them in every order.
    for (int call = 0; call < 120; ++call)
        test::write(
            folder.filePath(u"calls/Call %1 2024-03-%2.txt"_s.arg(call).arg(1 + call % 28, 2, 10, QLatin1Char('0'))),
            QByteArray("Alice: Call ") + QByteArray::number(call) + "\nBob: Noted\n" + QByteArray(call % 7, '\n')
                + (call % 3 ? "Carol: And more\n" : ""));
    test::write(folder.filePath(u"calls/blank.txt"_s), " \n\n");
    test::write(folder.filePath(u"calls/binary.txt"_s), QByteArray("ab\0cd", 5));
    test::write(folder.filePath(u"calls/call.mp3"_s), "ID3");
    test::write(folder.filePath(u"calls/conversations.json"_s), chatExport());
    test::write(folder.filePath(u"calls/table.csv"_s), "a,b\n1,2\n");
    test::write(folder.filePath(u"calls/notes.zip"_s),
        test::ZipWriter().add(u"Zipped 2024-04-01.txt"_s, "Alice: From the zip\nBob: Yes\n").archive());
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(u"calls/pipe.txt"_s)).constData(), 0600), 0);
    const QStringList paths { folder.filePath(u"calls"_s), folder.filePath(u"gone.vtt"_s) };
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);
    const planner::Limits limits { 100, 1 << 20 }; // the file cap stops the walk inside the folder

    const planner::Plan inOrder = planner::read(planner::collect(paths, limits), file, { u"c-old"_s });
    ASSERT_GE(inOrder.candidates.size(), 90);
    EXPECT_EQ(inOrder.scannedFileCount, 100);
    EXPECT_EQ(summary(inOrder).last(), u"1 conversation: already in your chat archive"_s);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(summary(planner::walkAndRead(paths, file, { u"c-old"_s }, limits)), summary(inOrder)) << round;

    // Cancelled at the eleventh question: what was read before it is kept, in order. Reading a
    // collection counts every file; a run's walk also asks, and ends at the "yes".
    const auto cancelledAt = [&](const std::function<planner::Plan(const std::function<bool()> &)> &run) {
        std::atomic<int> asked = 0;
        return summary(run([&asked] { return ++asked > 10; }));
    };
    const QStringList cancelled = cancelledAt([&](const std::function<bool()> &stop) {
        return planner::read(planner::collect(paths, limits), file, {}, stop);
    });
    EXPECT_EQ(cancelled.first(), u"scanned 100"_s);
    EXPECT_LE(cancelled.filter(u"meeting "_s).size(), 10);
    const QStringList walked = cancelledAt(
        [&](const std::function<bool()> &stop) { return planner::walkAndRead(paths, file, {}, limits, stop); });
    const QStringList meetings = summary(inOrder).filter(u"meeting "_s);
    const QStringList walkedMeetings = walked.filter(u"meeting "_s);
    EXPECT_LE(walkedMeetings.size(), 10);
    EXPECT_EQ(walkedMeetings, meetings.mid(0, walkedMeetings.size()));
    EXPECT_LE(walked.first().sliced(8).toInt(), 10);
}

// A cancelled run's walk goes no further than the entry it was on, however much is left: a
// folder's next file, a zip's next member, the next slice of a large member. The one worker of
// every run is then free for the next one.
TEST(HistoryImportRead, aCancelledRunStopsWalkingAtTheNextEntry)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"calls"_s));
    test::ZipWriter many;
    for (int call = 0; call < 300; ++call) {
        const QByteArray text = "Alice: Call " + QByteArray::number(call) + "\nBob: Noted\n";
        test::write(folder.filePath(u"calls/Call %1.txt"_s.arg(call)), text);
        many.add(u"Call %1.txt"_s.arg(call), text, 8);
    }
    test::write(folder.filePath(u"many.zip"_s), many.archive());
    test::write(folder.filePath(u"large.zip"_s),
        test::ZipWriter()
            .add(u"Long call.txt"_s, "Alice: Hi\n" + QByteArray(8 << 20, ' ') + "\nBob: Bye\n", 8)
            .archive());
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);

    struct Case
    {
        const char *label;
        QString path;
        int yesFrom; // the first question answered "cancelled"
    };
    const QList<Case> cases {
        { "a folder of 300 files", folder.filePath(u"calls"_s), 1 },
        { "a zip of 300 members", folder.filePath(u"many.zip"_s), 1 },
        // Asked before the path, before the member, then between its slices.
        { "one large member", folder.filePath(u"large.zip"_s), 3 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        std::atomic<int> asked = 0;
        const planner::Plan plan = planner::walkAndRead(
            { test.path }, file, {}, planner::Limits {}, [&] { return ++asked >= test.yesFrom; });
        EXPECT_EQ(plan.scannedFileCount, 0);
        EXPECT_TRUE(plan.candidates.isEmpty());
        EXPECT_LE(asked.load(), test.yesFrom + 1);
    }
}

// A speaker-lines transcript of about 70 bytes a line.
QByteArray longTranscript(int lines)
{
    QByteArray text;
    text.reserve(qsizetype(lines) * 72);
    for (int line = 0; line < lines; ++line)
        text += (line % 2 ? "Alice: " : "Bob: ") + QByteArray::number(line)
            + " we should ship the draft on Thursday and review it again\n";
    return text;
}

// A cancel that comes while a document is parsed ends that parse within a few thousand lines: the
// first question after the walk's and the reading's own is the parse's, and nothing is asked
// after its "yes".
TEST(HistoryImportRead, aCancelWhileATranscriptIsParsedEndsTheParse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::write(folder.filePath(u"Long call.txt"_s), longTranscript(200'000));
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);
    std::atomic<int> asked = 0;
    // Asked before the path, before the document, then by its parse.
    const planner::Plan plan = planner::walkAndRead(
        { folder.filePath(u"Long call.txt"_s) }, file, {}, planner::Limits {}, [&] { return ++asked >= 3; });
    EXPECT_EQ(asked.load(), 3);
    EXPECT_TRUE(plan.candidates.isEmpty());
}

// A cancel reaches every pass over a transcript, whatever ends its lines: the parse asks every
// few thousand lines, also while it turns carriage returns into line feeds (in place, a pass of its
// own before the parsers'), and stops at its next question, so a cancelled run holds the planner's
// serial worker no longer than that. The pass's progress is read from the text it rewrites: the
// line feeds before the first carriage return left. The next plan then runs on that worker.
TEST(HistoryImportRead, aCancelledParseStopsWithinAFewThousandLinesOfEveryPassAndTheNextPlanRuns)
{
    constexpr int lines = 100'000;
    const QByteArray lf = longTranscript(lines);
    const struct
    {
        const char *ends;
        QByteArray text;
    } cases[] = {
        { "line feeds", lf },
        { "carriage returns and line feeds", QByteArray(lf).replace("\n", "\r\n") },
        { "carriage returns", QByteArray(lf).replace('\n', '\r') },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ends);
        QString text = QString::fromLatin1(c.text);
        const QChar *const buffer = text.constData();
        const qsizetype size = text.size();
        const bool returns = text.contains(u'\r');
        // Where the scan of the rewritten text is and the lines it has passed: carriage returns only
        // ever go, so the first one left never moves back (the lines moved down leave a copy of
        // a few behind them). Read while the pass may still be under way, and once after it.
        qsizetype scanned = 0;
        qsizetype normalised = 0;
        QList<qsizetype> progress;
        int asked = 0;
        const auto question = [&] {
            ++asked;
            if (returns && normalised < lines - 4096) {
                while (scanned < size && buffer[scanned] != u'\r')
                    normalised += buffer[scanned++] == u'\n';
                progress.append(normalised);
            }
            return false;
        };
        const ImportedTranscript parsed = TranscriptFileParsers::parse(std::move(text), u"txt"_s, question);
        EXPECT_EQ(parsed.utterances.size(), lines);
        EXPECT_GE(asked, lines / 2048) << "the parsers' loop asks as it goes";
        if (returns) {
            ASSERT_FALSE(progress.isEmpty());
            EXPECT_GE(progress.last(), lines - 4096) << "asked all through the pass";
            qsizetype before = 0;
            for (const qsizetype at : std::as_const(progress)) {
                EXPECT_LE(at - before, 2048 + 2) << "lines turned without a question, up to line " << at;
                before = at;
            }
        }
        // A "yes" ends the parse at that question: nothing is asked after it.
        int stoppedAfter = 0;
        EXPECT_THROW(TranscriptFileParsers::parse(
                         QString::fromLatin1(c.text), u"txt"_s, [&] { return ++stoppedAfter >= asked / 2; }),
            TranscriptFileParsers::ParseStopped);
        EXPECT_EQ(stoppedAfter, asked / 2);
    }

    // On the planner's serial worker, a cancelled run is not handed back and the plan after it runs.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::write(folder.filePath(u"Short call.txt"_s), "Alice: Morning\nBob: Hi\n");
    test::write(folder.filePath(u"Long call.txt"_s), cases[1].text);
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);
    const TaskContext first = TaskContext().child();
    QCoro::Task<planner::Plan> long_
        = planner::plan(first, { QUrl::fromLocalFile(folder.filePath(u"Long call.txt"_s)) }, file, {}, {});
    first.cancel();
    const planner::Plan next = test::runAsync(
        planner::plan(TaskContext(), { QUrl::fromLocalFile(folder.filePath(u"Short call.txt"_s)) }, file, {}, {}));
    EXPECT_EQ(next.candidates.size(), 1);
    EXPECT_THROW(test::runAsync(std::move(long_)), CancellationError);
}

// Lines cost memory their bytes do not show: a file of more lines than one may hold, and every
// file after the run's lines are spent, get a row each and are not parsed.
TEST(HistoryImportRead, aRunBoundsTheLinesItParsesPerFileAndInAllAndSaysSo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList paths;
    const auto add = [&](const QString &name, const QByteArray &bytes) {
        test::write(folder.filePath(name), bytes);
        paths.append(folder.filePath(name));
    };
    add(u"long.txt"_s, QByteArray("Alice: hi\n").repeated(1'000'001));
    // A million lines each, all but one of them blank: four of them are the run's lines.
    for (const char *name : { "a", "b", "c", "d" })
        add(QString::fromLatin1(name) + u".txt"_s, QByteArray("Alice: hi\n") + QByteArray(999'999, '\n'));
    add(u"e.txt"_s, "Bob: one line more\n");
    add(u"lone.json"_s, "[]");
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);

    const planner::Plan plan = planner::walkAndRead(paths, file, {}, planner::Limits {});
    QStringList read;
    for (const HistoryImportCandidate &candidate : plan.candidates)
        read.append(*candidate.sourceFileName);
    EXPECT_EQ(read, QStringList({ u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"d.txt"_s }));
    EXPECT_EQ(reasons(plan.skipped),
        QStringList({ u"long.txt: more than 1,000,000 lines — split it and import the parts"_s,
            u"e.txt: stopped at 4,000,000 lines in one run — import the rest separately"_s,
            u"lone.json: not a transcript or chat export we recognise (conversations.json is the one that holds chats)"_s }));
}

// A ChatGPT export of one conversation whose mapping holds `messages` nodes, the first with text.
QByteArray exportOfMessages(const QByteArray &id, int messages)
{
    QByteArray text = R"([{"id": ")" + id + R"(", "title": ")" + id + R"(", "mapping": {)"
        + R"("m0": {"message": {"author": {"role": "user"}, "content": {"parts": ["Hi from )" + id + R"("]}}})";
    text.reserve(text.size() + qsizetype(messages) * 12);
    for (int message = 1; message < messages; ++message)
        text += ", \"m" + QByteArray::number(message) + "\": 0";
    return text + "}}]";
}

// Chat exports are bounded as transcripts are, by what their reading keeps for each message (and
// for each value at all): a file over the bounds, and every export after the run's messages are
// spent, get a row each and are not parsed, while the run's text files are read on.
TEST(HistoryImportRead, aRunBoundsTheMessagesOfChatExportsPerFileAndInAllAndSaysSo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList paths;
    const auto add = [&](const QString &name, const QByteArray &bytes) {
        test::write(folder.filePath(name), bytes);
        paths.append(folder.filePath(name));
    };
    add(u"big.json"_s, exportOfMessages("big", 250'001));
    // Every value is a node of the reading's: twelve million of them, whatever they mean.
    add(u"values.json"_s, "[" + QByteArray("0,").repeated(12'000'000) + "0]");
    for (const char *name : { "a", "b", "c", "d" })
        add(QString::fromLatin1(name) + u".json"_s, exportOfMessages(name, 250'000));
    add(u"e.json"_s, exportOfMessages("e", 1));
    add(u"call.txt"_s, "Alice: still read\n");
    const HistoryImportSource file = *HistoryImportSource::withID(u"file"_s);

    const planner::Plan plan = planner::walkAndRead(paths, file, {}, planner::Limits {});
    QStringList read;
    for (const AIDialogImport::Conversation &conversation : plan.conversations)
        read.append(conversation.id);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, QStringList({ u"a"_s, u"b"_s, u"c"_s, u"d"_s }));
    EXPECT_EQ(plan.candidates.size(), 1) << "the transcript after the spent messages";
    EXPECT_EQ(reasons(plan.skipped),
        QStringList(
            { u"big.json: more than 250,000 messages — too many for one import; import the conversations in parts"_s,
                u"values.json: more than 12,000,000 JSON values — too large to read at once"_s,
                u"e.json: stopped at 1,000,000 messages in one run — import the rest separately"_s }));
}

} // namespace VELMORA_UNITY_ID
