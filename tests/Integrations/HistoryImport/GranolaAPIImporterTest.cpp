/*
 * Runs the Granola importer against canned HTTP answers and checks the candidates, progress and
 * errors that come out. A network test installs a handler with answer(), then drives a fresh
 * importer through fetch() for the candidates or failure() for the error that ended the run, and
 * can look at the recorded requests afterwards. The last test needs no server: it passes
 * hand-built JSON straight to the static candidate() to pin down which field wins when several
 * could supply a value.
 */
#include "Integrations/HistoryImport/Connectors/GranolaAPIImporter.h"
#include "Integrations/HistoryImport/ImporterPeer.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

// Text that does not parse, or whose top level is not an object, gives an empty object here, so a
// typo in a fixture shows up as missing fields and not as a parse error.
QJsonObject parsed(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

class GranolaAPIImporterPeer : public ImporterPeer
{
protected:
    GranolaAPIImporter importer() { return GranolaAPIImporter(at("/v1/")); }
};

TEST_F(GranolaAPIImporterPeer, listsNotesThenReadsEachNotesDetailAndTranscriptPages)
{
    // The whole target is matched, query included, so a wrong page size or an unescaped cursor
    // falls through to the 404 at the end.
    answer([](const RecordedRequest &request) -> TlsResponse {
        const QByteArray target = request.target;
        // The entries differ on purpose: one has no id, n1 has a full detail, n2 has its date only
        // here, and n3 will be refused. The slash in the cursor must come back percent-encoded, as
        // p%2F2.
        if (target == "/v1/notes?page_size=30")
            return json(parsed(R"({"notes": [{"title": "no id"}, {"id": "n1", "title": "Listed"},
                {"id": "n2", "created_at": "2024-05-02T09:00:00Z"}, {"id": "n3", "title": "Refused"}],
                "hasMore": true, "cursor": "p/2"})"));
        // This page lists its notes under "data". hasMore and has_more disagree and a cursor is
        // given, yet no third page is requested: hasMore wins.
        if (target == "/v1/notes?page_size=30&cursor=p%2F2")
            return json(parsed(R"({"data": [{"id": "n4"}], "hasMore": false, "has_more": true, "cursor": "p3"})"));
        // This title replaces "Listed" from the listing. The second attendee has only an email and
        // does not become a participant.
        if (target == "/v1/notes/n1")
            return json(parsed(R"({"title": "Detail title", "created_at": "2024-05-01T10:00:00Z",
                "attendees": [{"name": "Ada"}, {"email": "x@y.z"}],
                "summary_markdown": "Sum", "private_notes_text": "Mine"})"));
        if (target == "/v1/notes/n1/transcript?page_size=100")
            return json(parsed(R"({"transcript": [{"text": "Hi", "start_time": "2024-05-01T10:00:05Z",
                "speaker": {"name": "Ada"}}], "has_more": true, "cursor": "t2"})"));
        // The last segment ends at 10:02:05, 120 seconds after the first one starts at 10:00:05.
        // That span is the expected duration.
        if (target == "/v1/notes/n1/transcript?page_size=100&cursor=t2")
            return json(parsed(R"({"transcript": [{"text": "Bye", "start_time": "2024-05-01T10:01:35Z",
                "end_time": "2024-05-01T10:02:05Z", "speaker": {"attribution": "them"}}]})"));
        if (target == "/v1/notes/n2" || target == "/v1/notes/n4")
            return json(parsed(R"({"attendees": [{"name": "Bo"}]})"));
        // A 403 on a single note does not end the run: n3 is still returned, built from its
        // listing alone, and its transcript is not requested.
        if (target == "/v1/notes/n3")
            return json({}, 403);
        return json({}, 404); // no transcript for n2 and n4
    });
    const QList<HistoryImportCandidate> found = fetch(importer());
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(progress, (QList<int> { 1, 2, 3, 4 })) << "the listing without id is not counted";

    const HistoryImportCandidate &first = found.at(0);
    EXPECT_EQ(first.tool, u"granola-api"_s);
    EXPECT_EQ(first.sourceID, u"n1"_s);
    EXPECT_EQ(first.title, u"Detail title"_s);
    EXPECT_EQ(first.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(first.participants, (QStringList { u"Ada"_s }));
    EXPECT_EQ(first.transcript.notes, u"Sum\n\nPrivate notes:\nMine"_s);
    // Offsets count from the first segment at 10:00:05, not from created_at at 10:00:00, so "Hi"
    // is at 0 and "Bye" at 90.
    const QList<FirefliesPastCalls::Utterance> said { { u"Ada"_s, u"Hi"_s, 0 }, { u"Them"_s, u"Bye"_s, 90 } };
    EXPECT_EQ(first.transcript.utterances, said);
    EXPECT_EQ(first.durationSeconds, 120);

    EXPECT_EQ(found.at(1).participants, (QStringList { u"Bo"_s }));
    EXPECT_TRUE(found.at(1).transcript.utterances.isEmpty()) << "a 404 transcript is an empty one";
    EXPECT_EQ(found.at(1).startedAt, QDateTime(QDate(2024, 5, 2), QTime(9, 0), QTimeZone::utc()))
        << "no created_at in the detail: the listing's";

    const HistoryImportCandidate &refused = found.at(2);
    EXPECT_EQ(refused.title, u"Refused"_s);
    EXPECT_TRUE(refused.participants.isEmpty());
    // The notes stay unset, which is not the same as an empty text.
    EXPECT_FALSE(refused.transcript.notes);
    EXPECT_EQ(found.at(3).sourceID, u"n4"_s);

    for (const RecordedRequest &request : server().requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(server().requestCount(), 2 + 4 + 4)
        << "two list pages, four details, four transcript pages (none for the refused note)";
}

TEST_F(GranolaAPIImporterPeer, aRefusedKeyOrRateLimitOnANoteKeepsTheNotesBeforeIt)
{
    // A note refused with 403 survives through its listing, but one that meets 401 or 429 is
    // dropped, so four listed notes give three.
    for (const int failing : { 401, 429 }) {
        int notes = 0;
        int refusedNote = 4;
        // Captured by reference, so the same handler serves both runs below once the two counters
        // are changed.
        answer([&](const RecordedRequest &request) -> TlsResponse {
            if (request.path == "/v1/notes")
                return json(parsed(R"({"notes": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}]})"));
            if (request.path.endsWith("/transcript"))
                return json({ { u"transcript"_s, QJsonArray {} } });
            // Only detail requests get this far, so the counter is the position of the note being
            // read.
            return ++notes == refusedNote ? json({}, failing) : json({});
        });
        EXPECT_EQ(fetch(importer()).size(), 3) << failing;
        // Without this reset the count would go on from the first run and never equal 1. With the
        // first note refused there is nothing to keep, and the error itself comes out.
        notes = 0;
        refusedNote = 1;
        EXPECT_EQ(failure(importer()),
            failing == 401 ? HistoryImportConnectorError::unauthorized() : HistoryImportConnectorError::rateLimited());
    }
}

TEST_F(GranolaAPIImporterPeer, theListPageSRefusalsEndTheRun)
{
    // The last two answers have status 200 and still fail: one body is not JSON, the other is
    // valid JSON but an array where an object is expected.
    const QList<std::pair<TlsResponse, HistoryImportConnectorError>> cases {
        { json({}, 401), HistoryImportConnectorError::unauthorized() },
        { json({}, 403),
            HistoryImportConnectorError::forbidden(
                u"Granola refused the key: API keys need a Business or Enterprise plan. "
                u"Basic plans can use the CSV export instead."_s) },
        { json({}, 429), HistoryImportConnectorError::rateLimited() },
        { json({}, 502), HistoryImportConnectorError::unexpectedStatus(502) },
        { { 200, "notes", "text/plain" }, HistoryImportConnectorError::malformed(u"not JSON"_s) },
        { { 200, "[1]", "application/json" }, HistoryImportConnectorError::malformed(u"notes page"_s) },
    };
    for (const auto &[response, error] : cases) {
        answer([response](const RecordedRequest &) { return response; });
        EXPECT_EQ(failure(importer()), error) << error.errorDescription().toStdString();
    }
}

TEST(GranolaAPIImporter, speakersOffsetsStartsAndDurationsFollowTheirFallbacks)
{
    // A name that is blank after trimming gives way to the attribution, and a diarization label
    // beats the attribution. A speaker that is a plain string, or an empty object, gives no name.
    const QList<std::pair<QJsonValue, std::optional<QString>>> speakers {
        { QJsonObject { { u"name"_s, u"  "_s }, { u"attribution"_s, u"them"_s } }, u"Them"_s },
        { QJsonObject { { u"attribution"_s, u"me"_s } }, u"Me"_s },
        { QJsonObject { { u"attribution"_s, u"Me"_s }, { u"diarization_label"_s, u"Speaker B"_s } }, u"Speaker B"_s },
        { QJsonObject { { u"name"_s, u"\tCy "_s } }, u"Cy"_s },
        { u"Ada"_s, std::nullopt },
        { QJsonObject {}, std::nullopt },
    };
    for (const auto &[speaker, expected] : speakers) {
        const QJsonObject segment { { u"text"_s, u"x"_s }, { u"speaker"_s, speaker } };
        EXPECT_EQ(
            GranolaAPIImporter::candidate(u"n"_s, {}, {}, { segment }).transcript.utterances.at(0).speaker, expected);
    }

    // The first segment sets the zero point. "b" starts three seconds before it and is held at 0,
    // "c" has no time and also gets 0, and "d" is 90 seconds in. The blank segment is dropped,
    // which leaves four offsets for five segments.
    const QList<QJsonObject> segments { parsed(R"({"text": "a", "start_time": "2024-05-01T10:00:05Z"})"),
        parsed(R"({"text": "b", "start_time": "2024-05-01T10:00:02Z"})"), parsed(R"({"text": "c"})"),
        parsed(R"({"text": " ", "start_time": "2024-05-01T09:00:00Z"})"),
        parsed(R"({"text": "d", "start_time": "2024-05-01T10:01:35Z"})") };
    const HistoryImportCandidate timed = GranolaAPIImporter::candidate(u"n"_s, {}, {}, segments);
    QList<double> offsets;
    for (const auto &utterance : timed.transcript.utterances)
        offsets.append(utterance.offsetSeconds);
    EXPECT_EQ(offsets, (QList<double> { 0, 0, 0, 90 }));
    EXPECT_EQ(timed.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 5), QTimeZone::utc()))
        << "no start anywhere else: the first segment's";
    EXPECT_FALSE(timed.durationSeconds) << "the last segment has no end";

    const QJsonObject listing = parsed(R"({"title": "L", "created_at": "2024-04-01T08:00:00Z"})");
    // The scheduled start at 15:00 beats created_at at 16:00, and the scheduled half hour gives
    // 1800 seconds. There is no title here, so the listing's is used.
    const QJsonObject scheduled = parsed(R"({"calendar_event": {"scheduled_start_time": "2024-05-03T15:00:00Z",
        "scheduled_end_time": "2024-05-03T15:30:00Z"}, "created_at": "2024-05-03T16:00:00Z"})");
    const HistoryImportCandidate fromEvent = GranolaAPIImporter::candidate(u"n"_s, listing, scheduled, {});
    EXPECT_EQ(fromEvent.startedAt, QDateTime(QDate(2024, 5, 3), QTime(15, 0), QTimeZone::utc()));
    EXPECT_EQ(fromEvent.durationSeconds, 1800);
    EXPECT_EQ(fromEvent.title, u"L"_s);
    const HistoryImportCandidate badCreated
        = GranolaAPIImporter::candidate(u"n"_s, listing, parsed(R"({"created_at": "yesterday"})"), {});
    EXPECT_FALSE(badCreated.startedAt) << "a detail created_at that does not parse does not fall back";
    // With no created_at in the detail at all, the listing's date does apply.
    EXPECT_EQ(GranolaAPIImporter::candidate(u"n"_s, listing, {}, {}).startedAt,
        QDateTime(QDate(2024, 4, 1), QTime(8, 0), QTimeZone::utc()));
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
