/*
 * Checks the import of past calls from a meeting tool, from its loosely shaped answers to a saved
 * call. The parsers turn a text answer into meeting summaries and utterances, and session() builds
 * a call from those, with a digest line and timestamps counted from the meeting's start. For a
 * meeting that is already kept, existingMatch() finds the call and merging() joins the two. The
 * tests share one fixed start time and pass the present moment in as an argument, so results don't
 * depend on the clock.
 */
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Utterance = FirefliesPastCalls::Utterance;
using MeetingSummary = FirefliesPastCalls::MeetingSummary;

const QDateTime ten(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc());

// Makes a call with one entry per line, all stamped at the start. The fresh id lets a test tell
// which of several calls was matched.
SavedSession saved(const QString &title, const QDateTime &start, const QStringList &lines = {})
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = title;
    call.startedAt = start;
    call.savedAt = start;
    for (const QString &line : lines)
        call.entries.append(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, line, start));
    return call;
}

TEST(FirefliesPastCalls, theImportDigestNamesSourceSpeakersLinesAndMinutes)
{
    const QStringList seven { u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s };
    const double infinite = std::numeric_limits<double>::infinity();
    // The count covers all speakers, but at most four are named. Seconds are rounded to minutes:
    // 2700 gives 45, 90 gives 2, and 29 gives a visible 0 min. A duration of exactly 0, an
    // infinite one or none drops that part altogether. The 1e30 row holds more minutes than a
    // 64-bit integer can, so its expected text is built in floating point.
    const QList<std::tuple<QStringList, qsizetype, std::optional<double>, QString>> cases {
        { { u"Ann"_s, u"Bob"_s }, 120, 2700, u"Imported from Fireflies · 2 speakers: Ann, Bob · 120 lines · 45 min"_s },
        { seven, 1, std::nullopt, u"Imported from Fireflies · 7 speakers: A, B, C, D · 1 lines"_s },
        { { u"Ann"_s }, 0, 29, u"Imported from Fireflies · 1 speaker: Ann · 0 lines · 0 min"_s },
        { {}, 3, 90, u"Imported from Fireflies · no speaker labels in the source · 3 lines · 2 min"_s },
        { {}, 3, 0, u"Imported from Fireflies · no speaker labels in the source · 3 lines"_s },
        { {}, 3, 1e30,
            u"Imported from Fireflies · no speaker labels in the source · 3 lines · "_s
                + QString::number(std::round(1e30 / 60), 'f', 0) + u" min"_s },
        { {}, 3, infinite, u"Imported from Fireflies · no speaker labels in the source · 3 lines"_s },
    };
    for (const auto &[speakers, lines, duration, expected] : cases)
        EXPECT_EQ(FirefliesPastCalls::importDigest(u"Fireflies"_s, speakers, lines, duration), expected);
}

TEST(FirefliesPastCalls, aListedMeetingBecomesACallStampedFromItsStart)
{
    // Bob speaks first and twice, yet the digest below reads Ann, Bob: names are made unique and
    // sorted. Zed is listed as a participant but says nothing and isn't named.
    const QList<Utterance> said { { u"Bob"_s, u"Hi"_s, 0 }, { u"Ann"_s, u"Yes"_s, 12.5 },
        { std::nullopt, u"Ok"_s, 12.5 }, { u"Bob"_s, u"Bye"_s, 3 } };
    const MeetingSummary meeting { u"m1"_s, u"Roadmap"_s, ten, { u"Zed"_s }, 600 };
    const QDateTime now = ten.addDays(3);
    const SavedSession call = FirefliesPastCalls::session(meeting, said, u"Plan Q3"_s, now);
    EXPECT_EQ(call.title, u"Roadmap"_s);
    EXPECT_EQ(call.startedAt, ten);
    EXPECT_EQ(call.savedAt, now);
    EXPECT_EQ(call.goal, u"Plan Q3"_s);
    EXPECT_EQ(call.digest, u"Imported from Fireflies · 2 speakers: Ann, Bob · 4 lines · 10 min"_s);
    EXPECT_FALSE(call.ownerAccountID);
    EXPECT_FALSE(call.importOrigin);
    ASSERT_EQ(call.entries.size(), 4);
    EXPECT_EQ(call.entries.at(1).timestamp(), ten.addMSecs(12'500));
    EXPECT_EQ(call.entries.at(2).timestamp(), call.entries.at(1).timestamp());
    EXPECT_EQ(call.entries.at(3).timestamp(), ten.addSecs(3)) << "nothing is sorted";
    EXPECT_EQ(call.entries.at(0).source(), TranscriptSource::system);
    EXPECT_EQ(call.entries.at(2).speaker(), std::nullopt);

    // Neither offset can be turned into a date: one is infinite, the other far beyond what 64-bit
    // milliseconds can hold.
    const QList<Utterance> outOfRange { { std::nullopt, u"a"_s, std::numeric_limits<double>::infinity() },
        { std::nullopt, u"b"_s, 1e300 } };
    for (const TranscriptEntry &entry : FirefliesPastCalls::transcriptEntries(outOfRange, ten))
        EXPECT_EQ(entry.timestamp(), ten) << "stamped at the start";
    // This is the same instant in the machine's zone. An offset must add elapsed time whatever the
    // zone, so the second check compares epoch milliseconds: 7200 s is 7,200,000 ms.
    const QDateTime localStart = ten.toLocalTime();
    const QList<TranscriptEntry> counted = FirefliesPastCalls::transcriptEntries(
        { { std::nullopt, u"a"_s, 90.5 }, { std::nullopt, u"b"_s, 7'200 } }, localStart);
    EXPECT_EQ(counted.at(0).timestamp(), localStart.addMSecs(90'500));
    EXPECT_EQ(counted.at(1).timestamp().toMSecsSinceEpoch(), ten.toMSecsSinceEpoch() + 7'200'000);

    // With no title, date or duration, the title gets a placeholder, now stands in for the start,
    // and the digest leaves out the minutes.
    const SavedSession bare = FirefliesPastCalls::session({ u"m2"_s, {}, std::nullopt, {}, std::nullopt }, {}, {}, now);
    EXPECT_EQ(bare.title, u"Untitled meeting"_s);
    EXPECT_EQ(bare.startedAt, now);
    EXPECT_EQ(bare.digest, u"Imported from Fireflies · no speaker labels in the source · 0 lines"_s);
}

TEST(FirefliesPastCalls, theSameMeetingIsTheNearestSimilarTitleWithinTwoHours)
{
    const MeetingSummary meeting { u"m"_s, u"Weekly product sync"_s, ten, {}, std::nullopt };
    // One second outside the window: two hours are 7200 s, and a check further down shows that
    // 7200 itself still matches.
    const SavedSession far = saved(u"Weekly product sync"_s, ten.addSecs(7201));
    const SavedSession twenty = saved(u"weekly product sync"_s, ten.addSecs(-1200));
    // At 600 s this beats the 1200 s of the call above, although that one has the same title apart
    // from case. Similarity only admits a call; the distance in time decides.
    const SavedSession ten_ = saved(u"Product sync"_s, ten.addSecs(600));
    // Starts at the very same moment, but the title is unrelated, so closeness in time alone isn't
    // enough.
    const SavedSession other = saved(u"Board review"_s, ten);
    const SavedSession untitled = saved(QString(), ten);
    EXPECT_EQ(FirefliesPastCalls::existingMatch(meeting, { far, twenty, ten_, other, untitled })->id, ten_.id);
    EXPECT_FALSE(FirefliesPastCalls::existingMatch(meeting, { far, other, untitled }));
    EXPECT_EQ(FirefliesPastCalls::existingMatch(meeting, { saved(u"Weekly product sync"_s, ten.addSecs(7200)) })->title,
        u"Weekly product sync"_s);
    MeetingSummary undated = meeting;
    undated.date.reset();
    EXPECT_FALSE(FirefliesPastCalls::existingMatch(undated, { twenty }));
}

TEST(FirefliesPastCalls, aMergeAdoptsOnlyAClearlyLongerTranscriptAndStacksItsDigestLines)
{
    // The lengths bracket the threshold: against 100 kept characters, 120 imported ones aren't
    // enough, and the 121 used further down are.
    SavedSession kept = saved(QString(), ten, { QString(100, u'a') });
    kept.digest = u"  Earlier summary.\n"_s;
    kept.goal = u"Goal"_s;
    SavedSession imported = saved(u"From tool"_s, ten, { QString(120, u'b') });
    imported.digest = u"Imported from Fathom · 1 lines"_s;
    imported.importOrigin
        = ImportedCallOrigin { u"fathom-api"_s, u"7"_s, std::nullopt, std::nullopt, std::nullopt, ten };
    const QDateTime now = ten.addDays(1);

    const SavedSession notAdopted = FirefliesPastCalls::merging(imported, kept, now, u"Fathom"_s);
    EXPECT_EQ(notAdopted.entries, kept.entries) << "120 characters against 100: kept";
    EXPECT_EQ(notAdopted.id, kept.id);
    EXPECT_EQ(notAdopted.goal, u"Goal"_s);
    EXPECT_EQ(notAdopted.savedAt, now);
    EXPECT_EQ(notAdopted.title, u"From tool"_s) << "an empty title takes the imported one";
    // The origin comes along only with an adopted transcript, as the second merge shows.
    EXPECT_FALSE(notAdopted.importOrigin);
    // The imported line comes first with the outcome of the merge added; the earlier digest
    // follows on its own line, trimmed.
    EXPECT_EQ(notAdopted.digest,
        u"Imported from Fathom · 1 lines · merged into the call you already had, kept the 1-line transcript already "
        u"here\nEarlier summary."_s);

    imported.entries = saved({}, ten, { QString(121, u'b') }).entries;
    kept.title = u"  "_s;
    kept.digest.clear();
    const SavedSession adopted = FirefliesPastCalls::merging(imported, kept, now, u"Fathom"_s);
    EXPECT_EQ(adopted.entries, imported.entries);
    EXPECT_EQ(adopted.title, u"  "_s) << "a title of white space stays";
    EXPECT_EQ(adopted.importOrigin, imported.importOrigin);
    EXPECT_EQ(adopted.digest,
        u"Imported from Fathom · 1 lines · merged into the call you already had, Fathom transcript adopted — it "
        u"carried "
        u"more of the call"_s);

    // Nothing is kept here, so a single character is enough to be adopted.
    const SavedSession empty = saved(u"T"_s, ten);
    EXPECT_EQ(FirefliesPastCalls::merging(saved(u"x"_s, ten, { u"a"_s }), empty, now, u"F"_s).entries.size(), 1);
}

TEST(FirefliesPastCalls, listingsAreReadLooselyAndSortedDatedFirst)
{
    // Nine objects sit between two pieces of prose. The numeric and the empty id are dropped, as a
    // summary needs a non-empty text id, which leaves seven. The rows differ in key names and in
    // the form of their times.
    const QString answer = uR"(Here are your meetings:
        [{"id": "a", "title": "  Vendors ", "date": null, "createdAt": "2024-06-01T10:00:00Z"},
         {"id": "b", "title": "Two", "date": 1717236000000, "participants": [" Ann ", "", "Bob"]},
         {"transcript_id": "c", "title": "", "duration": "90"},
         {"id": 7, "title": "numeric id"},
         {"id": "", "title": "empty id"},
         {"id": "d", "title": "Topics", "meeting_attendees": [{"displayName": "", "name": "x"}, {"name": " Cy "}]},
         {"id": "e", "title": "One", "created_at": 1717236000, "duration_seconds": 5},
         {"id": "f", "title": "Later", "start_time": "2024-06-02T10:00:00.250Z"},
         {"id": "g", "title": "Day", "date": "2024-06-01"}]
        That is all.)"_s;
    const QList<MeetingSummary> meetings = FirefliesPastCalls::parseMeetingList(answer);
    QStringList ids;
    for (const MeetingSummary &meeting : meetings)
        ids.append(meeting.id);
    EXPECT_EQ(ids, (QStringList { u"f"_s, u"b"_s, u"e"_s, u"g"_s, u"d"_s, u"c"_s, u"a"_s }))
        << "dated newest first (equal dates keep their order); then Day, Topics, Untitled meeting, Vendors";
    EXPECT_EQ(meetings.at(0).date->toMSecsSinceEpoch() % 1000, 250);
    EXPECT_EQ(meetings.at(1).date, meetings.at(2).date) << "milliseconds and seconds";
    EXPECT_EQ(meetings.at(1).participants, (QStringList { u"Ann"_s, u"Bob"_s }));
    // The first attendee has an empty displayName, and that ends the lookup: its name x isn't used
    // as a substitute.
    EXPECT_EQ(meetings.at(4).participants, (QStringList { u"Cy"_s }));
    EXPECT_EQ(meetings.at(5).durationSeconds, 90);
    EXPECT_EQ(meetings.at(6).title, u"Vendors"_s);
    EXPECT_FALSE(meetings.at(6).date) << "a null date is the answer; createdAt is not consulted";

    // When both lists are present, data wins over meetings. In the next check data is an object
    // instead of a list, and the search doesn't go down into it.
    EXPECT_EQ(FirefliesPastCalls::parseMeetingList(uR"({"meetings": [{"id": "m"}], "data": [{"id": "d"}]})"_s)
                  .constFirst()
                  .id,
        u"d"_s);
    EXPECT_TRUE(FirefliesPastCalls::parseMeetingList(uR"({"data": {"transcripts": [{"id": "x"}]}})"_s).isEmpty());
    EXPECT_TRUE(FirefliesPastCalls::parseMeetingList(u"no meetings"_s).isEmpty());
}

TEST(FirefliesPastCalls, transcriptsAreReadFromJsonRowsOrPlainLines)
{
    // A row without a usable time takes the last one used: Two takes 12, and Four takes 15 because
    // -5 is refused. The blank row vanishes and its 99 with it. A time may be text (15), and 90000
    // is read as milliseconds and gives 90, while 36000 stays in seconds. A speaker given as an
    // object yields no name, and a numeric speaker id becomes Speaker 3.
    const QString rows = uR"({"sentences": [
        {"text": "One", "speaker_name": " Ann ", "start_time": 12},
        {"sentence": "Two", "speaker_id": 3},
        {"text": "  ", "start_time": 99},
        {"text": "Three", "start": "15", "speaker": {"name": "x"}},
        {"raw_text": "Four", "time": -5},
        {"text": "Five", "startTime": 90000},
        {"text": "Six", "start_time": 36000},
        {"text": "Seven", "start_time": 360000000000000}
    ]})"_s;
    // A time past the year 9999 from a start in 1970 is none: the line keeps the time before it.
    const QList<Utterance> expected { { u"Ann"_s, u"One"_s, 12 }, { u"Speaker 3"_s, u"Two"_s, 12 },
        { std::nullopt, u"Three"_s, 15 }, { std::nullopt, u"Four"_s, 15 }, { std::nullopt, u"Five"_s, 90 },
        { std::nullopt, u"Six"_s, 36000 }, { std::nullopt, u"Seven"_s, 36000 } };
    EXPECT_EQ(FirefliesPastCalls::parseUtterances(rows), expected);
    EXPECT_EQ(FirefliesPastCalls::parseUtterances(uR"({"transcript": {"sentences": [{"text": "In"}]}})"_s).size(), 1);
    EXPECT_TRUE(FirefliesPastCalls::parseUtterances(uR"({"sentences": [{"text": ""}]})"_s).isEmpty())
        << "rows that give nothing are still the answer";

    // Here raw_text alone doesn't mark the list as transcript rows, although it supplied Four
    // above among rows with other keys. The whole answer is then read as one plain line.
    const QString onlyRaw = uR"([{"raw_text": "a"}])"_s;
    EXPECT_EQ(FirefliesPastCalls::parseUtterances(onlyRaw), (QList<Utterance> { { std::nullopt, onlyRaw, 0 } }));
    // A line is split at its first colon only if the part before it looks like a speaker name and
    // something follows. So note stays part of its line, 10:30 standup gives the speaker 10, and
    // Ann: remains whole. Blank lines vanish, and without times the offsets are 0.
    const QList<Utterance> plain { { u"Ann Lee"_s, u"hello"_s, 0 }, { std::nullopt, u"note: remember this"_s, 0 },
        { u"10"_s, u"30 standup"_s, 0 }, { std::nullopt, u"Ann:"_s, 0 } };
    EXPECT_EQ(
        FirefliesPastCalls::parseUtterances(u"Ann Lee: hello\r\n\r\nnote: remember this\n 10:30 standup \nAnn:"_s),
        plain);
}

TEST(FirefliesPastCalls, speakerNamesAreOneToThreeCapitalisedWordsOfAtMost40Characters)
{
    for (const QString &name : { u"Speaker 2"_s, u"Q&A"_s, u"Ann Lee"_s, u"Élodie"_s })
        EXPECT_TRUE(FirefliesPastCalls::looksLikeSpeakerName(name)) << name.toStdString();
    // In order: four words, a lower-case word in the middle, 41 characters, nothing at all, and a
    // single lower-case word.
    for (const QString &name : { u"Ann Van Der Berg"_s, u"Ann van Berg"_s, QString(41, u'A'), u""_s, u"note"_s })
        EXPECT_FALSE(FirefliesPastCalls::looksLikeSpeakerName(name)) << name.toStdString();
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
