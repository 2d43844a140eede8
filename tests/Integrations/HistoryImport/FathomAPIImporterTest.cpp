/*
 * Drives the Fathom importer against a local server and checks its requests, paging, error
 * handling and the mapping of a meeting to a candidate. The peer tests install an answer function,
 * run fetch() or failure() on a fresh importer and then read the recorded requests. Paging follows
 * a cursor from each page until none is given, and progress reports running totals. The last test
 * calls candidate() directly on JSON, with no server involved.
 */
#include "Integrations/HistoryImport/Connectors/FathomAPIImporter.h"
#include "Integrations/HistoryImport/ImporterPeer.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// Numbers the meetings from first on, so a test can spread consecutive IDs over several pages and
// check that their order survives.
QJsonArray meetings(int count, int first = 0)
{
    QJsonArray list;
    for (int index = 0; index < count; ++index)
        list.append(QJsonObject { { u"recording_id"_s, first + index }, { u"title"_s, u"Call"_s } });
    return list;
}

class FathomAPIImporterPeer : public ImporterPeer
{
protected:
    FathomAPIImporter importer() { return FathomAPIImporter(at("/external/v1")); }
};

TEST_F(FathomAPIImporterPeer, asksForTranscriptsAndSummariesWithTheKeyHeaderAndFollowsTheCursor)
{
    // The three pages also put their list under three different keys, "items", "meetings" and
    // "data", and each has to be read. IDs run 0 to 1, then 2, then 3 to 5.
    answer([](const RecordedRequest &request) {
        const QString cursor = request.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
        if (cursor.isEmpty())
            return json({ { u"items"_s, meetings(2) }, { u"next_cursor"_s, u"c 2+/="_s } });
        if (cursor == u"c 2+/="_s) // a null next cursor gives way to "cursor"
            return json({ { u"meetings"_s, meetings(1, 2) }, { u"next_cursor"_s, QJsonValue::Null },
                { u"cursor"_s, u"c3"_s } });
        // An empty next cursor ends the run, whatever "cursor" says.
        return json({ { u"data"_s, meetings(3, 3) }, { u"next_cursor"_s, u""_s }, { u"cursor"_s, u"c4"_s } });
    });
    const QList<HistoryImportCandidate> found = fetch(importer());
    ASSERT_EQ(found.size(), 6);
    EXPECT_EQ(found.at(5).sourceID, u"5"_s);
    // Totals after each page, not page sizes: 2, then 2 + 1, then 3 + 3.
    EXPECT_EQ(progress, (QList<int> { 2, 3, 6 }));
    const QList<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(0).method, "GET");
    // Compares the raw target, so parameter order and escaping count. The cursor holds a blank, a
    // plus, a slash and an equals sign; an unescaped plus could be read back as a blank and ask
    // for the wrong page.
    EXPECT_EQ(requests.at(0).target, "/external/v1/meetings?include_transcript=true&include_summary=true");
    EXPECT_EQ(requests.at(1).target,
        "/external/v1/meetings?include_transcript=true&include_summary=true&cursor=c%202%2B%2F%3D");
    EXPECT_EQ(requests.at(2).target, "/external/v1/meetings?include_transcript=true&include_summary=true&cursor=c3");
    EXPECT_EQ(requests.at(0).header("X-Api-Key"), "key-1");
    EXPECT_EQ(requests.at(0).header("Accept"), "application/json");
    EXPECT_FALSE(requests.at(0).hasHeader("Authorization"));
}

TEST_F(FathomAPIImporterPeer, aRateLimitKeepsTheMeetingsFetchedAndRefusalsEndTheRun)
{
    int pages = 0;
    int limitedPage = 3;
    // Counts requests instead of reading the cursor, so the counter has to be reset before another
    // run. Each page offers a next cursor, which means only the 429 can stop the run.
    answer([&](const RecordedRequest &) {
        if (++pages == limitedPage)
            return json({}, 429);
        return json({ { u"items"_s, meetings(10) }, { u"next_cursor"_s, u"more"_s } });
    });
    // Two pages of ten are kept, though both carry the same IDs: the importer doesn't drop
    // duplicates.
    EXPECT_EQ(fetch(importer()).size(), 20);
    pages = 0;
    // With nothing fetched yet, the same 429 is reported as an error instead of an empty result.
    limitedPage = 1;
    EXPECT_EQ(failure(importer()), HistoryImportConnectorError::rateLimited());

    // A body cut off in the middle is "not JSON", while a bare JSON string is refused as a
    // meetings page because it isn't an object.
    const QList<std::pair<TlsResponse, HistoryImportConnectorError>> refusals {
        { json({}, 401), HistoryImportConnectorError::unauthorized() },
        { json({}, 403),
            HistoryImportConnectorError::forbidden(
                u"Fathom refused the key; check that your plan includes API access."_s) },
        { json({}, 404), HistoryImportConnectorError::unexpectedStatus(404) },
        { { 200, "{\"items\":", "application/json" }, HistoryImportConnectorError::malformed(u"not JSON"_s) },
        { { 200, "\"page\"", "application/json" }, HistoryImportConnectorError::malformed(u"meetings page"_s) },
    };
    for (const auto &[response, error] : refusals) {
        answer([response](const RecordedRequest &) { return response; });
        EXPECT_EQ(failure(importer()), error) << error.errorDescription().toStdString();
    }
}

TEST_F(FathomAPIImporterPeer, aPageWithoutMeetingsStillFollowsItsCursor)
{
    // The first answer has a cursor but no list under any key. That counts as an empty page, not
    // as a malformed one; the second answer has no cursor and ends the run.
    answer([](const RecordedRequest &request) {
        if (request.query.hasQueryItem(u"cursor"_s))
            return json({ { u"items"_s, meetings(1) } });
        return json({ { u"next_cursor"_s, u"n"_s } });
    });
    EXPECT_EQ(fetch(importer()).size(), 1);
    EXPECT_EQ(server().requestCount(), 2);
}

TEST(FathomAPIImporter, aMeetingBecomesACandidateWithItsTimesSpeakersAndSummary)
{
    // Each field with a fallback is given twice here: meeting_title has to win over title, and the
    // recording times over the scheduled ones.
    const QJsonObject meeting = QJsonDocument::fromJson(R"({
        "recording_id": 123456, "meeting_title": "Pipeline", "title": "ignored",
        "recording_start_time": "2024-05-01T10:00:00Z", "recording_end_time": "2024-05-01T10:45:30Z",
        "scheduled_start_time": "2024-05-01T09:00:00Z", "scheduled_end_time": "2024-05-01T09:30:00Z",
        "transcript": [
            {"text": "Hi", "speaker": {"display_name": " Ada "}},
            {"text": "Yes", "timestamp": "00:01:05", "speaker": {"display_name": ""}},
            {"text": "", "timestamp": "00:09:00"},
            {"text": "Ok", "speaker": "Ben"}
        ],
        "default_summary": {"markdown_formatted": "## Notes"},
        "calendar_invitees": [{"name": "Ada"}, {"email": "b@x.io"}, {"name": "Cy"}]
    })")
                                    .object();
    const HistoryImportCandidate candidate = FathomAPIImporter::candidate(meeting);
    EXPECT_EQ(candidate.tool, u"fathom-api"_s);
    EXPECT_EQ(candidate.title, u"Pipeline"_s);
    EXPECT_EQ(candidate.sourceID, u"123456"_s);
    EXPECT_EQ(candidate.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    // 10:00:00 to 10:45:30 is 45 * 60 + 30 = 2730 seconds.
    EXPECT_EQ(candidate.durationSeconds, 2730);
    // An utterance without a timestamp takes the offset of the one before it, or 0 at the start,
    // so the last one inherits 65 from 00:01:05. The entry with empty text is dropped and its
    // 00:09:00 isn't carried on. Display names keep their blanks, an empty one gives no speaker,
    // and neither does a speaker that is plain text instead of an object.
    const QList<FirefliesPastCalls::Utterance> expected {
        { u" Ada "_s, u"Hi"_s, 0 },
        { std::nullopt, u"Yes"_s, 65 },
        { std::nullopt, u"Ok"_s, 65 },
    };
    EXPECT_EQ(candidate.transcript.utterances, expected);
    EXPECT_EQ(candidate.transcript.notes, u"## Notes"_s);
    // An invitee with just an email address is left out.
    EXPECT_EQ(candidate.participants, (QStringList { u"Ada"_s, u"Cy"_s }));

    struct Case
    {
        const char *name;
        QJsonObject changes; // null values remove the key
        std::optional<QString> sourceID;
        std::optional<double> duration;
    };
    // Without recording times the scheduled half hour counts, 1800 seconds. An end before the
    // start gives a negative duration, which is neither clamped nor dropped. An ID may be text or
    // a whole number; an object, a fraction or a number too large for an integer leaves the
    // candidate without a source ID.
    const QList<Case> cases {
        { "scheduled times",
            { { u"recording_start_time"_s, QJsonValue::Null }, { u"recording_end_time"_s, QJsonValue::Null } },
            u"123456"_s, 1800 },
        { "an end before the start", { { u"recording_end_time"_s, u"2024-05-01T09:59:00Z"_s } }, u"123456"_s, -60 },
        { "a text id", { { u"recording_id"_s, u"r-9"_s } }, u"r-9"_s, 2730 },
        { "an object id", { { u"recording_id"_s, QJsonObject {} } }, std::nullopt, 2730 },
        { "a fraction", { { u"recording_id"_s, 1.5 } }, std::nullopt, 2730 },
        { "a number past any integer", { { u"recording_id"_s, 1e300 } }, std::nullopt, 2730 },
    };
    for (const Case &c : cases) {
        // Works on a copy, so that one case's changes don't leak into the next.
        QJsonObject changed = meeting;
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
            if (it.value().isNull())
                changed.remove(it.key());
            else
                changed.insert(it.key(), it.value());
        }
        const HistoryImportCandidate read = FathomAPIImporter::candidate(changed);
        EXPECT_EQ(read.sourceID, c.sourceID) << c.name;
        EXPECT_EQ(read.durationSeconds, c.duration) << c.name;
    }

    const QJsonObject undated = QJsonDocument::fromJson(
        R"({"transcript": [{"text": "a", "timestamp": "00:00:04"}, {"text": "b", "timestamp": "00:41:10"}]})")
                                    .object();
    EXPECT_FALSE(FathomAPIImporter::candidate(undated).startedAt);
    // With no times at all, the last timestamp becomes the duration: 41 * 60 + 10 = 2470, measured
    // from zero and not from the first timestamp at 4.
    EXPECT_EQ(FathomAPIImporter::candidate(undated).durationSeconds, 2470);
    const QJsonObject atZero = QJsonDocument::fromJson(R"({"transcript": [{"text": "a", "timestamp": 0}]})").object();
    // A fallback of zero seconds is reported as no duration, not as 0.
    EXPECT_FALSE(FathomAPIImporter::candidate(atZero).durationSeconds);
    EXPECT_EQ(FathomAPIImporter::candidate(atZero).title, QString());
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
