/*
 * Drives the Fireflies importer against a local GraphQL endpoint and checks its query, paging,
 * error handling and the mapping of a transcript to a candidate. Pages are requested by a skip
 * offset in steps of 25, and a run ends at a short page, at the offset limit, at an error or on
 * cancellation. The test answers read that offset back through skipOf(), so they depend on the
 * page asked for and not on the number of requests. The last test calls candidate() directly on
 * JSON.
 */
#include "Integrations/HistoryImport/Connectors/FirefliesAPIImporter.h"
#include "Integrations/HistoryImport/ImporterPeer.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace velmora::test {
namespace VELMORA_UNITY_ID {

using Kind = HistoryImportConnectorError::Kind;

// Wraps the list in the "data" envelope of a GraphQL answer. Passing the request's skip as first
// makes the IDs continue from page to page.
QJsonObject transcripts(int count, int first = 0)
{
    QJsonArray list;
    for (int index = 0; index < count; ++index)
        list.append(
            QJsonObject { { u"id"_s, QString(u"t"_s + QString::number(first + index)) }, { u"title"_s, u"Sync"_s } });
    return { { u"data"_s, QJsonObject { { u"transcripts"_s, list } } } };
}

// Falls back to -1, so a request that lacks the offset can't be mistaken for the first page with
// its skip of 0.
int skipOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"variables"_s).toObject().value(u"skip"_s).toInt(-1);
}

class FirefliesAPIImporterPeer : public ImporterPeer
{
protected:
    FirefliesAPIImporter importer() { return FirefliesAPIImporter(at("/graphql")); }
};

TEST_F(FirefliesAPIImporterPeer, postsTheTranscriptsQueryWithTheBearerAndPagesBy25)
{
    answer([](const RecordedRequest &request) {
        const int skip = skipOf(request);
        // Two full pages, then one of 24. Being one short of the limit marks it as the last, so 25
        // + 25 + 24 = 74 arrive and no fourth request is sent.
        return json(transcripts(skip < 50 ? 25 : 24, skip));
    });
    const QList<HistoryImportCandidate> found = fetch(importer());
    ASSERT_EQ(found.size(), 74);
    // The sixth entry of the second page, 25 + 5, which shows that the pages are appended in
    // order.
    EXPECT_EQ(found.at(30).sourceID, u"t30"_s);
    EXPECT_EQ(progress, (QList<int> { 25, 50, 74 }));
    const QList<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 3);
    const RecordedRequest &first = requests.constFirst();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/graphql");
    EXPECT_EQ(first.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(first.body).object();
    // The query is compared as exact text, line breaks and indentation included, so a change to
    // the fields requested by the importer has to be repeated here.
    const QString query = QStringList { u"query Transcripts($limit: Int, $skip: Int) {"_s,
        u"  transcripts(limit: $limit, skip: $skip) {"_s, u"    id title date duration organizer_email"_s,
        u"    participants"_s, u"    meeting_attendees { displayName name email }"_s,
        u"    sentences { index speaker_name text start_time end_time }"_s,
        u"    summary { overview action_items keywords }"_s, u"  }"_s, u"}"_s }
                              .join(u'\n');
    EXPECT_EQ(body.value(u"query"_s).toString(), query);
    EXPECT_EQ(body.value(u"variables"_s).toObject(), (QJsonObject { { u"limit"_s, 25 }, { u"skip"_s, 0 } }));
    EXPECT_EQ(body.keys(), (QStringList { u"query"_s, u"variables"_s }));
    EXPECT_EQ((QList<int> { skipOf(requests.at(1)), skipOf(requests.at(2)) }), (QList<int> { 25, 50 }));
}

TEST_F(FirefliesAPIImporterPeer, aFullPageAtSkip5000IsTheLast)
{
    // A full page each time, so no short page can end the run and the offset limit has to. Skips
    // 0, 25 and so on up to 5000 make 5000 / 25 + 1 = 201 requests.
    answer([](const RecordedRequest &request) { return json(transcripts(25, skipOf(request))); });
    EXPECT_EQ(fetch(importer()).size(), 201 * 25);
    EXPECT_EQ(server().requestCount(), 201);
    EXPECT_EQ(skipOf(server().requests().constLast()), 5000);
}

TEST_F(FirefliesAPIImporterPeer, rateLimitsKeepWhatWasFetchedAndOtherRefusalsEndTheRun)
{
    struct Case
    {
        const char *name;
        TlsResponse third; // the answer to the third page; the first two are full
        bool onFirstPage; // answered to the first page instead
        std::optional<HistoryImportConnectorError> error; // none: the 50 fetched are returned
    };
    // Builds a GraphQL failure, which is reported in the body's "errors" list and not through the
    // HTTP status.
    const auto errors = [](QJsonArray list) { return json({ { u"errors"_s, list } }); };
    // Only a rate limit keeps the 50 already fetched, and only if there are some; other failures
    // discard them. A GraphQL message counts as a rate limit in any letter case and even where
    // "rate" merely sits inside a word, as in "generate". Other messages become the text of a
    // malformed error, with "GraphQL error" where there is none. Valid JSON that isn't an object
    // is told apart from a body that can't be parsed.
    const QList<Case> cases {
        { "429 after 50", json({}, 429), false, std::nullopt },
        { "429 first", json({}, 429), true, HistoryImportConnectorError::rateLimited() },
        { "Too Many Requests after 50", errors({ QJsonObject { { u"message"_s, u"Too Many Requests"_s } } }), false,
            std::nullopt },
        { "Too Many Requests first", errors({ QJsonObject { { u"message"_s, u"too many REQUESTS"_s } } }), true,
            HistoryImportConnectorError::rateLimited() },
        { "rate inside a word", errors({ QJsonObject { { u"message"_s, u"Could not generate"_s } } }), true,
            HistoryImportConnectorError::rateLimited() },
        { "another error", errors({ QJsonObject { { u"message"_s, u"Unknown field"_s } } }), false,
            HistoryImportConnectorError::malformed(u"Unknown field"_s) },
        { "an error without message", errors({ QJsonObject { { u"code"_s, 7 } } }), true,
            HistoryImportConnectorError::malformed(u"GraphQL error"_s) },
        { "401", json({}, 401), false, HistoryImportConnectorError::unauthorized() },
        { "403", json({}, 403), true, HistoryImportConnectorError::forbidden(u"Fireflies refused the key."_s) },
        { "500", json({}, 500), false, HistoryImportConnectorError::unexpectedStatus(500) },
        { "not JSON", { 200, "<html>", "text/html" }, false, HistoryImportConnectorError::malformed(u"not JSON"_s) },
        { "an array", { 200, "[]", "application/json" }, false,
            HistoryImportConnectorError::malformed(u"GraphQL response"_s) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer([&c](const RecordedRequest &request) {
            const int skip = skipOf(request);
            // Picks the failing page by its offset, 0 or 50, and answers the others with full
            // pages. As no counter is involved, a repeated run gets the same answers.
            return (c.onFirstPage ? skip == 0 : skip == 50) ? c.third : json(transcripts(25, skip));
        });
        if (c.error) {
            // The text after the comparison is evaluated only when it fails, and then runs the
            // import once more to describe the error.
            EXPECT_EQ(failure(importer()), c.error) << failure(importer())->errorDescription().toStdString();
        } else {
            EXPECT_EQ(fetch(importer()).size(), 50);
        }
    }
}

TEST_F(FirefliesAPIImporterPeer, anEmptyErrorListOrAnAnswerWithoutTranscriptsEndsQuietly)
{
    // The list of errors is present but empty, which must not count as a failure. Three entries
    // are fewer than 25, so the run also stops there.
    answer([](const RecordedRequest &) {
        QJsonObject page = transcripts(3);
        page.insert(u"errors"_s, QJsonArray {});
        return json(page);
    });
    EXPECT_EQ(fetch(importer()).size(), 3);
    // Data without a transcripts list reads as an empty page, not as a malformed answer.
    answer([](const RecordedRequest &) { return json({ { u"data"_s, QJsonObject {} } }); });
    EXPECT_TRUE(fetch(importer()).isEmpty());
}

TEST_F(FirefliesAPIImporterPeer, aRunCancelledBeforeItsFirstPageAsksNothing)
{
    // Cancelling is not an error for the importer: the run returns what it has, here nothing, and
    // the context is checked before the first request.
    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_TRUE(fetch(importer(), cancelled).isEmpty());
    EXPECT_EQ(server().requestCount(), 0);
}

TEST(FirefliesAPIImporter, aTranscriptBecomesACandidateWithRunningOffsetsNotesAndAttendees)
{
    // The date is in milliseconds since the epoch and the duration in minutes. One start time is
    // text with a decimal comma, which has to be read as 30.5.
    const QJsonObject transcript = QJsonDocument::fromJson(R"({
        "id": "abc", "title": "Weekly", "date": 1714557600000, "duration": 45,
        "sentences": [
            {"text": "First", "speaker_name": " \tAda "},
            {"text": "Hello", "speaker_name": "Ben", "start_time": 12.0},
            {"text": "   ", "start_time": 20},
            {"text": "Again", "speaker_name": "  "},
            {"text": " Later\n", "start_time": "30,5", "end_time": 2712.4}
        ],
        "meeting_attendees": [
            {"displayName": "Ada L", "name": "ada"}, {"name": "Ben"}, {"email": "c@x.io"}, {}
        ],
        "participants": ["ignored@x.io"],
        "summary": {"overview": "We met.", "action_items": "- Ship"}
    })")
                                       .object();
    const HistoryImportCandidate candidate = FirefliesAPIImporter::candidate(transcript);
    EXPECT_EQ(candidate.tool, u"fireflies-api"_s);
    EXPECT_EQ(candidate.title, u"Weekly"_s);
    EXPECT_EQ(candidate.sourceID, u"abc"_s);
    EXPECT_EQ(candidate.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_FALSE(candidate.startedAtIsDayOnly);
    EXPECT_FALSE(candidate.sourceFileName);
    // A sentence without a start time takes the offset of the one before it, or 0 for the first.
    // The blank sentence is dropped and its 20 isn't carried on, so the fourth stays at 12. Text
    // and speaker names are trimmed, and a blank name gives no speaker.
    const QList<FirefliesPastCalls::Utterance> expected {
        { u"Ada"_s, u"First"_s, 0 },
        { u"Ben"_s, u"Hello"_s, 12 },
        { std::nullopt, u"Again"_s, 12 },
        { std::nullopt, u"Later"_s, 30.5 },
    };
    EXPECT_EQ(candidate.transcript.utterances, expected);
    EXPECT_EQ(candidate.transcript.notes, u"We met.\n\nAction items:\n- Ship"_s);
    EXPECT_EQ(candidate.transcript.format, TranscriptFileFormat::speakerLines);
    // The stated 45 minutes, 45 * 60 = 2700 seconds, win over the last sentence's end at 2712.4.
    EXPECT_EQ(candidate.durationSeconds, 2700);
    EXPECT_EQ(candidate.transcript.durationHint, 2700);
    // Each attendee gives the display name, else the name, else the email address; an empty entry
    // is skipped. The participants list is ignored as long as attendees are present.
    EXPECT_EQ(candidate.participants, (QStringList { u"Ada L"_s, u"Ben"_s, u"c@x.io"_s }));

    // Takes away the preferred sources so that the fallbacks show: the end of the last sentence
    // for the duration, and participants for the empty attendee list. A null summary gives no
    // notes at all, not empty ones.
    QJsonObject bare = transcript;
    bare.remove(u"duration"_s);
    bare.insert(u"meeting_attendees"_s, QJsonArray {});
    bare.insert(u"summary"_s, QJsonValue::Null);
    const HistoryImportCandidate fallback = FirefliesAPIImporter::candidate(bare);
    EXPECT_EQ(fallback.durationSeconds, 2712.4) << "the last sentence's end";
    EXPECT_EQ(fallback.participants, (QStringList { u"ignored@x.io"_s }));
    EXPECT_FALSE(fallback.transcript.notes);
    bare.insert(u"summary"_s, QJsonObject { { u"overview"_s, u""_s }, { u"action_items"_s, u"- Call"_s } });
    // An empty overview is left out together with the blank line that would follow it.
    EXPECT_EQ(FirefliesAPIImporter::candidate(bare).transcript.notes, u"Action items:\n- Call"_s);
    // The candidate's own ID is new on each call, even for the same transcript, so it can't be
    // used to recognize a meeting imported before; sourceID carries the service's ID.
    EXPECT_NE(FirefliesAPIImporter::candidate(bare).id, FirefliesAPIImporter::candidate(bare).id);
}

} // namespace VELMORA_UNITY_ID
} // namespace velmora::test
