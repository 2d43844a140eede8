/*
 * Checks the stored JSON form of a call: which keys are required, how nested records decode, what
 * is written back and what makes a document fail. Two constant documents, one minimal and one with
 * every key filled, feed most tests, which change one thing at a time. SavedSession can be built
 * from a parsed object or straight from file bytes, and a long table holds both routes to the same
 * results and the same error messages. The remaining tests cover polished lines keyed by entry id,
 * the length of a call and the reason a transcript is still pending.
 */
#include "Models/Persistence/SavedSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The start time of both documents as a value; expected dates below are written as offsets from
// it.
const QDateTime started(QDate(2026, 1, 5), QTime(9, 0, 0), Qt::UTC);

// Only the eight required keys.
constexpr char minimalDocument[] = R"({
    "id": "6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B",
    "title": "",
    "startedAt": "2026-01-05T09:00:00Z",
    "savedAt": "2026-01-05T10:00:00Z",
    "goal": "",
    "entries": [],
    "aiResponse": "",
    "digest": ""
})";

// Every one of the 30 keys, with nested records in their own forms.
constexpr char fullDocument[] = R"({
    "id": "6f1c2b8e-3a4d-4e5f-9a0b-1c2d3e4f5a6b",
    "title": "Pricing review",
    "startedAt": "2026-01-05T09:00:00Z",
    "savedAt": "2026-01-05T10:00:00Z",
    "goal": "Agree on the new tiers",
    "ownerAccountID": "account:user-42",
    "recordingContext": {"mode": "custom", "customLabel": "Board prep"},
    "entries": [
        {"id": "0A0B0C0D-0000-4000-8000-000000000001", "source": "mic", "text": "Let's start with the enterprise tier.",
         "timestamp": "2026-01-05T09:00:05Z"},
        {"id": "0A0B0C0D-0000-4000-8000-000000000002", "source": "system", "text": "Sure, the numbers are in the deck.",
         "timestamp": "2026-01-05T09:00:09Z", "speaker": "Dana", "transcriptionEngine": "deepgram"}
    ],
    "transcriptionEngine": "deepgram",
    "aiResponse": "Dana owns the deck.",
    "aiResponsePrompt": "Who owns the deck?",
    "aiResponseExportTitle": "Deck owner",
    "aiResponseActivity": {"steps": [], "sources": []},
    "aiHistory": [
        {"id": "1B2C3D4E-0000-4000-8000-000000000001", "prompt": "Who owns the deck?", "answer": "Dana owns the deck.",
         "at": "2026-01-05T09:30:00Z", "status": "succeeded"}
    ],
    "contextFiles": [
        {"id": "2C3D4E5F-0000-4000-8000-000000000001", "name": "Notes", "text": "Tier A is 40 seats.", "origin": "local"}
    ],
    "contextNotes": "Bring last quarter's churn.",
    "notesRTF": "e1xydGYxIGhlbGxvfQ==",
    "suggestions": [
        {"id": "3D4E5F60-0000-4000-8000-000000000001", "title": "Ask about seats", "detail": "They hinted at 40.",
         "kind": "question"}
    ],
    "analysisProfile": {"version": 1, "mode": "standard", "lens": "risks", "outputLanguage": "en"},
    "digest": "They want two tiers. Dana sends the deck.",
    "factClaims": [{"text": "Churn was 4%", "status": "verified", "explanation": "Matches the report."}],
    "rhetoricNote": "Lots of hedging.",
    "facilitationNote": "Dana spoke most.",
    "followUp": {"goalType": "decision", "label": "Decide tiers", "efficiencyScore": 0.75,
                 "actionItems": [{"title": "Send deck", "owner": "Dana", "score": 0.9, "missing": []}]},
    "openQuestions": ["What about the SMB tier?"],
    "decisions": [{"id": "d-1", "title": "Two tiers", "status": "decided", "isLocal": true}],
    "engineTransitions": [{"at": "2026-01-05T09:10:00Z", "from": "server:large-v3", "to": "deepgram",
                           "reason": "Server transcription unavailable", "audioSeconds": 600}],
    "importOrigin": {"tool": "granola", "sourceID": "abc", "batchID": "4E5F6071-0000-4000-8000-000000000001",
                     "durationSeconds": 3600.5, "importedAt": "2026-01-06T08:00:00Z"},
    "polishedLines": {"0A0B0C0D-0000-4000-8000-000000000001": "Let's start with the enterprise tier.",
                      "not-a-uuid": "kept"},
    "pendingTranscript": {"reason": "modelFailed", "detail": "The model file is damaged."},
    "someFutureKey": {"ignored": true}
})";

// Gives each caller its own object to change. Text that does not parse would yield an empty object
// instead of an error, so the constants above must stay valid JSON.
QJsonObject objectOf(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

SavedSession minimalSession()
{
    return SavedSession::decoded(QByteArray(minimalDocument));
}

} // namespace

TEST(SavedSession, documentWithOnlyTheRequiredKeysDecodesWithEveryOptionalFieldAbsent)
{
    const SavedSession session = minimalSession();
    EXPECT_EQ(session.id, QUuid(u"6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B"_s));
    EXPECT_EQ(session.startedAt, started);
    EXPECT_EQ(session.savedAt, started.addSecs(3600));
    EXPECT_TRUE(session.entries.isEmpty());
    // Sets just the id and the two dates and leaves the rest at its defaults. Equality then shows
    // that decoding filled in none of the optional fields, and that the empty texts of the
    // document equal unset ones.
    const SavedSession bare { .id = session.id, .startedAt = session.startedAt, .savedAt = session.savedAt };
    EXPECT_EQ(session, bare) << "nothing is defaulted into an optional field";
    // QJsonObject returns its keys in sorted order, so the expected list is alphabetical and does
    // not follow the document.
    EXPECT_EQ(session.toJson().keys(),
        (QStringList {
            u"aiResponse"_s, u"digest"_s, u"entries"_s, u"goal"_s, u"id"_s, u"savedAt"_s, u"startedAt"_s, u"title"_s }))
        << "empty required texts and lists are written, absent optionals are not";
}

TEST(SavedSession, documentWithEveryKeyDecodesEachNestedRecord)
{
    const SavedSession session = SavedSession::decoded(QByteArray(fullDocument));
    // The document holds this id in lower case, while uuidString() writes it in upper case.
    EXPECT_EQ(json::uuidString(session.id), u"6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B"_s) << "either letter case parses";
    EXPECT_EQ(session.ownerAccountID, u"account:user-42"_s);
    // Optional records are asserted before use: ASSERT_TRUE ends the test, where EXPECT_TRUE would
    // go on and dereference an empty optional.
    ASSERT_TRUE(session.recordingContext);
    EXPECT_EQ(session.recordingContext->mode, RecordingContextSelection::Mode::custom);
    ASSERT_EQ(session.entries.size(), 2);
    EXPECT_EQ(session.entries[1].speaker(), u"Dana"_s);
    EXPECT_EQ(session.transcriptionEngine, TranscriptionEngine::deepgram);
    EXPECT_EQ(session.aiResponseExportTitle, u"Deck owner"_s);
    ASSERT_TRUE(session.aiResponseActivity);
    // A record with two empty lists is present and empty, which is not the same as an absent one.
    EXPECT_TRUE(session.aiResponseActivity->isEmpty());
    ASSERT_TRUE(session.aiHistory);
    EXPECT_EQ(session.aiHistory->at(0).status, AIExchangeStatus::succeeded);
    ASSERT_TRUE(session.contextFiles);
    EXPECT_EQ(session.contextFiles->at(0).origin, ImportedContextOrigin::local);
    // The stored field is Base64 and the member holds the decoded bytes; the doubled backslash is
    // C++ escaping for a single one.
    EXPECT_EQ(session.notesRTF, QByteArray("{\\rtf1 hello}"));
    ASSERT_TRUE(session.suggestions);
    EXPECT_EQ(session.suggestions->at(0).title, u"Ask about seats"_s);
    ASSERT_TRUE(session.analysisProfile);
    EXPECT_EQ(session.analysisProfile->lens, CallAnalysisLens::risks);
    ASSERT_TRUE(session.factClaims);
    EXPECT_EQ(session.factClaims->at(0).status, FactClaim::Status::verified);
    EXPECT_EQ(session.facilitationNote, u"Dana spoke most."_s);
    ASSERT_TRUE(session.followUp);
    EXPECT_EQ(session.followUp->actionItems.at(0).owner, u"Dana"_s);
    EXPECT_EQ(session.openQuestions, QStringList { u"What about the SMB tier?"_s });
    ASSERT_TRUE(session.decisions);
    EXPECT_EQ(session.decisions->at(0).isLocal, true);
    ASSERT_TRUE(session.engineTransitions);
    EXPECT_EQ(session.engineTransitions->at(0).audioSeconds, 600);
    ASSERT_TRUE(session.importOrigin);
    EXPECT_EQ(session.importOrigin->tool, u"granola"_s);
    // 3600.5 has an exact binary form, so comparing doubles for equality holds here.
    EXPECT_EQ(session.importOrigin->durationSeconds, 3600.5);
    // The nested record follows the same rule as the outer one: a key left out of it reads as
    // absent.
    EXPECT_EQ(session.importOrigin->sourceFileName, std::nullopt);
    ASSERT_TRUE(session.polishedLines);
    EXPECT_EQ(session.polishedLines->size(), 2) << "a key that is not UUID text stays in the record";
    EXPECT_EQ(session.pendingTranscript,
        (PendingTranscript { PendingTranscript::Reason::modelFailed, u"The model file is damaged."_s }));
}

TEST(SavedSession, roundTripKeepsEveryFieldAndWritesOneSortedLine)
{
    // Starting from decoded text rather than a session built by hand lets the byte checks cover
    // differences between input and output, such as the lower-case id and the unknown key.
    const SavedSession session = SavedSession::decoded(QByteArray(fullDocument));
    const QByteArray bytes = session.encoded();
    EXPECT_FALSE(bytes.contains('\n')) << "not pretty printed";
    // "aiHistory" is the smallest of the keys, since a capital H sorts before the R of
    // "aiResponse", so it has to open the document.
    EXPECT_TRUE(bytes.startsWith(R"({"aiHistory":)")) << "keys sorted";
    EXPECT_TRUE(bytes.contains(R"("id":"6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B")")) << "upper-case UUID text";
    EXPECT_TRUE(bytes.contains(R"("notesRTF":"e1xydGYxIGhlbGxvfQ==")"));
    EXPECT_FALSE(bytes.contains("someFutureKey")) << "unknown keys are not kept";
    const SavedSession again = SavedSession::decoded(bytes);
    // A fact claim's id is not part of its stored form, so compare the claims by their documents.
    EXPECT_EQ(again.toJson(), session.toJson());
    // With the claims removed on both sides, the remaining fields are compared as values. This
    // catches a difference that toJson() would hide by not writing a field.
    SavedSession withoutClaims = session;
    withoutClaims.factClaims.reset();
    SavedSession againWithoutClaims = again;
    againWithoutClaims.factClaims.reset();
    EXPECT_EQ(againWithoutClaims, withoutClaims);
}

TEST(SavedSession, datesAreWrittenInWholeUtcSecondsAndComeBackTruncated)
{
    SavedSession session = minimalSession();
    // 11:00:00.750 at two hours east of UTC is 09:00:00.750 UTC. The text must show the converted
    // hour and drop the 750 milliseconds.
    session.startedAt = QDateTime(QDate(2026, 1, 5), QTime(11, 0, 0, 750), Qt::OffsetFromUTC, 2 * 3600);
    // 1.999 seconds after the start: truncation gives second 01, where rounding would give 02.
    session.savedAt = started.addMSecs(1999);
    const QJsonObject object = session.toJson();
    EXPECT_EQ(object.value(u"startedAt"_s).toString(), u"2026-01-05T09:00:00Z"_s);
    EXPECT_EQ(object.value(u"savedAt"_s).toString(), u"2026-01-05T09:00:01Z"_s);
    // A session with fractions of a second does not come back equal to itself, so the decoded
    // dates are compared with whole seconds.
    const SavedSession again = SavedSession::decoded(session.encoded());
    EXPECT_EQ(again.startedAt, started);
    EXPECT_EQ(again.savedAt, started.addSecs(1));
}

TEST(SavedSession, emptyOptionalListIsWrittenAndNullOptionalReadsAsAbsent)
{
    SavedSession session = minimalSession();
    // Here the optional holds an empty list. Leaving out the key would turn "no files" into "never
    // set" on the next read.
    session.contextFiles = QList<ImportedContextFile> {};
    EXPECT_EQ(session.toJson().value(u"contextFiles"_s), QJsonValue(QJsonArray())) << "empty, not left out";
    EXPECT_TRUE(SavedSession::decoded(session.encoded()).contextFiles.has_value());

    // The seven keys cover different kinds of field: texts, a list, Base64 bytes, a nested record,
    // a map, an engine name and the pending reason. A null in a required key is rejected instead,
    // as the table of malformed documents shows with "null digest".
    QJsonObject withNulls = objectOf(minimalDocument);
    for (const QString &key : { u"ownerAccountID"_s, u"aiHistory"_s, u"notesRTF"_s, u"importOrigin"_s,
             u"polishedLines"_s, u"transcriptionEngine"_s, u"pendingTranscript"_s })
        withNulls.insert(key, QJsonValue::Null);
    EXPECT_EQ(SavedSession::fromJson(withNulls), minimalSession()) << "null is the same as a missing key";
}

// Each document is the full one with a single change. Since the full document decodes, a failure
// can be put down to that change.
TEST(SavedSession, malformedDocumentsAreRejectedWhole)
{
    const auto without = [](const QString &key) {
        QJsonObject object = objectOf(fullDocument);
        object.remove(key);
        return object;
    };
    const auto with = [](const QString &key, const QJsonValue &value) {
        QJsonObject object = objectOf(fullDocument);
        object.insert(key, value);
        return object;
    };
    // Takes the value as JSON text, for cases that are easier to read that way. The text has to be
    // a valid list or object: anything else would be inserted as an empty object, and the case
    // would then test something other than its name says.
    const auto nested = [](const QString &key, const char *json) {
        QJsonObject object = objectOf(fullDocument);
        object.insert(key,
            QJsonDocument::fromJson(QByteArray(json)).isArray()
                ? QJsonValue(QJsonDocument::fromJson(QByteArray(json)).array())
                : QJsonValue(QJsonDocument::fromJson(QByteArray(json)).object()));
        return object;
    };
    // The table asks for more strictness than Qt's own parsers. QUuid accepts an id in braces, and
    // QByteArray::fromBase64 by default skips bad characters and tolerates missing padding, so the
    // decoder has to check these forms itself. An optional key may be missing or null, but once it
    // has a value of the wrong kind the whole call fails, and so does one bad entry among good
    // ones.
    const struct
    {
        const char *name;
        QJsonObject document;
    } cases[] = {
        { "no id", without(u"id"_s) },
        { "no title", without(u"title"_s) },
        { "no startedAt", without(u"startedAt"_s) },
        { "no savedAt", without(u"savedAt"_s) },
        { "no goal", without(u"goal"_s) },
        { "no entries", without(u"entries"_s) },
        { "no aiResponse", without(u"aiResponse"_s) },
        { "no digest", without(u"digest"_s) },
        { "null digest", with(u"digest"_s, QJsonValue::Null) },
        { "numeric title", with(u"title"_s, 3) },
        { "id not a UUID", with(u"id"_s, u"6F1C2B8E-3A4D-4E5F-9A0B"_s) },
        { "id with braces", with(u"id"_s, u"{6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B}"_s) },
        { "date as a number", with(u"startedAt"_s, 789'000'000.0) },
        { "date with fraction", with(u"savedAt"_s, u"2026-01-05T10:00:00.250Z"_s) },
        { "date without zone", with(u"savedAt"_s, u"2026-01-05T10:00:00"_s) },
        { "entries not a list", with(u"entries"_s, QJsonObject()) },
        { "one bad entry", nested(u"entries"_s, R"([{"id":"0A0B0C0D-0000-4000-8000-000000000001","source":"mic",
                                                  "text":"x","timestamp":"2026-01-05T09:00:05Z"},
                                                 {"id":"0A0B0C0D-0000-4000-8000-000000000002","source":"radio",
                                                  "text":"y","timestamp":"2026-01-05T09:00:06Z"}])") },
        { "owner of the wrong type", with(u"ownerAccountID"_s, true) },
        { "unknown engine", with(u"transcriptionEngine"_s, u"carrier-pigeon"_s) },
        { "Base64 with a bad character", with(u"notesRTF"_s, u"e1xydGYx*GhlbGxvfQ=="_s) },
        { "Base64 not padded", with(u"notesRTF"_s, u"e1xydGYxIGhlbGxvfQ"_s) },
        { "Base64 as a list", with(u"notesRTF"_s, QJsonArray { 1, 2 }) },
        { "polished line not text", nested(u"polishedLines"_s, R"({"0A0B0C0D-0000-4000-8000-000000000001": 1})") },
        { "polished lines as a list", with(u"polishedLines"_s, QJsonArray()) },
        { "open question not text", nested(u"openQuestions"_s, R"(["ok", 2])") },
        { "import origin without importedAt", nested(u"importOrigin"_s, R"({"tool":"granola"})") },
        { "import origin with a bad batch id",
            nested(u"importOrigin"_s, R"({"tool":"granola","batchID":"x","importedAt":"2026-01-06T08:00:00Z"})") },
        { "fact claim without status", nested(u"factClaims"_s, R"([{"text":"t","explanation":"e"}])") },
        { "fact claim with a numeric status",
            nested(u"factClaims"_s, R"([{"text":"t","status":3,"explanation":"e"}])") },
        { "follow-up without label",
            nested(u"followUp"_s, R"({"goalType":"g","efficiencyScore":1,"actionItems":[]})") },
        { "decision list holding a text", nested(u"decisions"_s, R"(["Two tiers"])") },
        { "pending transcript without a reason", nested(u"pendingTranscript"_s, R"({"detail":"x"})") },
        { "pending transcript with a numeric reason", nested(u"pendingTranscript"_s, R"({"reason":2})") },
        { "pending transcript as text", with(u"pendingTranscript"_s, u"offline"_s) },
    };
    // EXPECT_THROW asks for DecodingError itself, so callers can catch one type whichever field is
    // at fault.
    for (const auto &c : cases)
        EXPECT_THROW(SavedSession::fromJson(c.document), DecodingError) << c.name;

    // Covers no input, a truncated object, two valid JSON values that are no object, and an object
    // missing its closing brace. All of them must end in the same error type as a bad field.
    for (const char *bytes : { "", "{", "[]", "null", R"({"id": "6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B")" })
        EXPECT_THROW(SavedSession::decoded(QByteArray(bytes)), DecodingError) << bytes;
}

// A verdict a newer version wrote drops that claim alone: the call and its other claims still open.
TEST(SavedSession, aClaimWithAnUnknownVerdictIsLeftOutAndTheOthersKept)
{
    QJsonObject object = objectOf(fullDocument);
    // Four claims, of which two survive. "disputed" is unknown and "Verified" has the wrong case,
    // so both are dropped; "needs_context" is known, and its empty explanation does no harm. A
    // status that is not text at all is treated differently and fails the whole document, as the
    // table above shows.
    object.insert(u"factClaims"_s,
        QJsonDocument::fromJson(R"([{"text":"Churn was 4%","status":"verified","explanation":"Matches."},
                                    {"text":"ARR doubled","status":"disputed","explanation":"New verdict."},
                                    {"text":"Ten seats","status":"Verified","explanation":"Other case."},
                                    {"text":"Q3 closed","status":"needs_context","explanation":""}])")
            .array());
    const SavedSession session = SavedSession::fromJson(object);
    ASSERT_TRUE(session.factClaims);
    // Size and positions together show that the kept claims close up in their old order, with no
    // placeholder for a dropped one.
    ASSERT_EQ(session.factClaims->size(), 2);
    EXPECT_EQ(session.factClaims->at(0).text, u"Churn was 4%"_s);
    EXPECT_EQ(session.factClaims->at(1).text, u"Q3 closed"_s);
    EXPECT_EQ(session.factClaims->at(1).status, FactClaim::Status::needsContext);

    // When the one claim there is gets dropped, the result is an empty list and not an absent
    // field: the document did have claims.
    object.insert(
        u"factClaims"_s, QJsonDocument::fromJson(R"([{"text":"t","status":"disputed","explanation":"e"}])").array());
    const SavedSession alone = SavedSession::fromJson(object);
    ASSERT_TRUE(alone.factClaims);
    EXPECT_TRUE(alone.factClaims->isEmpty());
    // The bytes of a saved file take the same road.
    const SavedSession read = SavedSession::decoded(QJsonDocument(object).toJson());
    EXPECT_TRUE(read.factClaims && read.factClaims->isEmpty());
}

// A file's lines are read from its bytes where they can be: every line, of whatever shape, must
// come out as the parsed document's line does (or fail with the same error), and every other
// field as well.
TEST(SavedSession, aFileDecodesAsItsParsedDocumentWhateverTheShapeOfItsLines)
{
    // A well-formed line to stand on both sides of the line under test.
    const QByteArray plain
        = R"({"id":"0A0B0C0D-0000-4000-8000-000000000001","source":"mic","text":"Hello.","timestamp":"2026-01-05T09:00:05Z"})";
    // Puts the line under test between two good ones, so a reader that loses its place shows it in
    // the line that follows. The extra text goes in front of the "entries" key and must bring its
    // own trailing comma.
    const auto document = [&](const QByteArray &line, const QByteArray &more = {}) -> QByteArray {
        return R"({"id":"6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B","title":"","startedAt":"2026-01-05T09:00:00Z",)"
               R"("savedAt":"2026-01-05T10:00:00Z","goal":"","aiResponse":"","digest":"",)"
            + more + R"("entries":[)" + plain + ',' + line + ',' + plain + "]}";
    };
    // Supplies id and timestamp, which leaves a case to spell out just the fields it is about.
    // These follow a comma, so they must be non-empty and must not end in one.
    const auto line = [](const QByteArray &fields) -> QByteArray {
        return R"({"id":"0A0B0C0D-0000-4000-8000-000000000002","timestamp":"2026-01-05T09:00:09Z",)" + fields + '}';
    };
    const struct
    {
        const char *name;
        // In the non-ASCII case the literal is split after \x9f because a hex escape takes every
        // hex digit that follows, and the next letter is an e.
        QByteArray bytes;
    } cases[] = {
        { "every field",
            document(line(R"("source":"system","text":"Sure.","speaker":"Dana",)"
                          R"("endTimestamp":"2026-01-05T10:00:12+01:00","transcriptionEngine":"deepgram",)"
                          R"("qualityMarker":"recoveredRussianLanguageDrift","preRecoveryText":"Da.")")) },
        { "escapes", document(line(R"("source":"mic","text":"He said \"no\"\n\\ \/ \u00e9 \ud83d\ude00 \ud800")")) },
        { "text beyond ASCII",
            document(line("\"source\":\"mic\",\"text\":\"Gr\xc3\xbc\xc3\x9f"
                          "e \xe2\x80\x94 \xf0\x9f\x8e\x89\"")) },
        { "a key twice", document(line(R"("source":"mic","text":"first","text":"second")")) },
        { "a key spelled with an escape", document(line(R"("source":"mic","text":"first","te\u0078t":"second")")) },
        { "nulls for optional fields",
            document(line(R"("source":"mic","text":"x","speaker":null,"endTimestamp":null,"qualityMarker":null)")) },
        { "unknown keys of every kind",
            document(line(R"("later":{"a":[1,2.5e3,{"b":"}]\""}],"c":true},"n":-0.5,"f":false,"z":null,)"
                          R"("source":"mic","text":"x")")) },
        { "white space between every token", document(" \n\t" + line(R"( "source" : "mic" ,
              "text" : "x" )") + "\r\n ") },
        { "an end before its start",
            document(line(R"("source":"mic","text":"x","endTimestamp":"2026-01-05T09:00:01Z")")) },
        { "an audio range",
            document(
                line(R"("source":"mic","text":"x","localAudioRange":)"
                     R"({"recordingID":"0A0B0C0D-0000-4000-8000-000000000009","startSample":0,"endSample":16000})")) },
        { "a lower-case id",
            document(
                R"({"id":"0a0b0c0d-0000-4000-8000-00000000000a","source":"mic","text":"x","timestamp":"2026-01-05T09:00:09Z"})") },
        { "an unknown source", document(line(R"("source":"radio","text":"x")")) },
        { "an unknown engine", document(line(R"("source":"mic","text":"x","transcriptionEngine":"pigeon")")) },
        { "a number for text", document(line(R"("source":"mic","text":3)")) },
        { "a null text", document(line(R"("source":"mic","text":null)")) },
        { "no text", document(line(R"("source":"mic")")) },
        { "an audio range as text", document(line(R"("source":"mic","text":"x","localAudioRange":"0-16000")")) },
        { "a date with a fraction",
            document(line(R"("source":"mic","text":"x","endTimestamp":"2026-01-05T09:00:12.5Z")")) },
        { "a line that is no object", document(R"("Hello.")") },
        { "an empty line", document("{}") },
        { "lines twice", document(line(R"("source":"mic","text":"x")"), R"("entries":[],)") },
        { "lines twice, the first with a bad line",
            document(line(R"("source":"mic","text":"x")"), R"("entries":[{"id":"x"}],)") },
        { "a document key spelled with an escape",
            document(line(R"("source":"mic","text":"x")"), R"("\u0065ntries":[],)") },
        { "lines not a list",
            R"({"id":"6F1C2B8E-3A4D-4E5F-9A0B-1C2D3E4F5A6B","title":"","startedAt":"2026-01-05T09:00:00Z",)"
            R"("savedAt":"2026-01-05T10:00:00Z","goal":"","aiResponse":"","digest":"","entries":{}})" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The parsed route serves as the reference, so the table needs no expected values of its
        // own.
        const QJsonDocument parsed = QJsonDocument::fromJson(c.bytes);
        // Each case has to be valid JSON with an object on top. Otherwise there would be no
        // reference, and an empty object would stand in for it.
        ASSERT_TRUE(parsed.isObject()) << c.bytes.constData();
        // Stays empty when the reference route throws; the checks below use that to tell which
        // outcome to demand.
        std::optional<SavedSession> expected;
        QString expectedError;
        try {
            expected = SavedSession::fromJson(parsed.object());
        } catch (const DecodingError &error) {
            expectedError = error.message();
        }
        try {
            const SavedSession session = SavedSession::decoded(c.bytes);
            // Reached when the bytes decoded. If the reference failed, the test stops here, which
            // also keeps the next line from dereferencing an empty optional.
            ASSERT_TRUE(expected) << "decoded, where the parsed document fails with: " << expectedError.toStdString();
            EXPECT_EQ(session, *expected);
            // Adds the two line counts to the output, which tells a lost line from a changed one
            // when the sessions differ.
            EXPECT_EQ(session.entries.size(), expected->entries.size());
        } catch (const DecodingError &error) {
            EXPECT_FALSE(expected) << "failed where the parsed document decodes: " << error.message().toStdString();
            // The messages must match too, so a user or a log sees the same text whichever route
            // read the file.
            EXPECT_EQ(error.message(), expectedError);
        }
    }
}

TEST(SavedSession, polishedLinesAreKeyedByUpperCaseUuidTextAndReadBackInEitherCase)
{
    EXPECT_EQ(SavedSession::polishedLinesFrom({}), std::nullopt) << "no key is written for no polished line";
    // Written in lower case and ending in the letter a, so the upper-case lookup below fails if
    // the key is stored as it was given. An id made of digits alone would not show the difference.
    const QUuid first(u"0a0b0c0d-0000-4000-8000-00000000000a"_s);
    const QUuid second = QUuid::createUuid();
    // The second id is random, so its key is looked up through uuidString() instead of a fixed
    // text.
    const auto lines = SavedSession::polishedLinesFrom({ { first, u"One."_s }, { second, u"Two."_s } });
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 2);
    EXPECT_EQ(lines->value(u"0A0B0C0D-0000-4000-8000-00000000000A"_s), u"One."_s);
    EXPECT_EQ(lines->value(json::uuidString(second)), u"Two."_s);

    SavedSession session = minimalSession();
    EXPECT_TRUE(session.polishedLinesByEntryID().isEmpty());
    // One key is a lower-case id and the other is no id at all, both of which a stored map may
    // hold.
    session.polishedLines = QMap<QString, QString> { { u"0a0b0c0d-0000-4000-8000-00000000000a"_s, u"lower"_s },
        { u"line-7"_s, u"not an id"_s } };
    // The lower-case key is found under its id, and "line-7" is left out of the result without an
    // error. The field itself is not changed by this: such keys stay in the record and are written
    // again.
    const QHash<QUuid, QString> byID = session.polishedLinesByEntryID();
    EXPECT_EQ(byID, (QHash<QUuid, QString> { { first, u"lower"_s } }));
}

TEST(SavedSession, recordsDifferingOnlyInSaveTimeShareAnIdentityButAreNotEqual)
{
    const SavedSession first = minimalSession();
    SavedSession second = first;
    // Saving again moves savedAt, so equality cannot answer whether two records are the same call;
    // the id does that.
    second.savedAt = first.savedAt.addSecs(60);
    EXPECT_EQ(first.id, second.id);
    EXPECT_NE(first, second);
}

TEST(SavedSession, lengthIsTheRecordingsOrTheImportedOne)
{
    struct Case
    {
        const char *name;
        qint64 savedAfterMs;
        // Two levels of optional tell three cases apart: outer empty is a recorded call, inner
        // empty an imported one without a length, and a number an imported one with it. Passing
        // std::optional<double>() sets the outer level and leaves the inner one empty.
        std::optional<std::optional<double>> origin; // none: recorded in the app
        QList<qint64> linesAtMs; // from 10:00:00
        qint64 seconds;
    };
    // A recorded call counts from start to save and truncates: 90.9 seconds give 90, and its
    // lines, 5 seconds apart, are ignored. An imported length is rounded, 89.5 to 90. If it is
    // missing, zero or not a number, the span of the lines is rounded instead: 0.4 to 300 seconds
    // is 299.6, which gives 300. An infinite length gives 0 and does not fall back on the lines,
    // and negative spans give 0 as well.
    const Case cases[] = {
        { "recorded, truncated", 90'900, std::nullopt, { 0, 5'000 }, 90 },
        { "recorded, saved before its start", -5'000, std::nullopt, {}, 0 },
        { "imported length, halves up", 0, std::optional<double>(89.5), { 0, 1'000 }, 90 },
        { "imported length zero: the lines", 0, std::optional<double>(0.0), { 400, 300'000 }, 300 },
        { "no imported length: the lines", 0, std::optional<double>(), { 400, 300'000 }, 300 },
        { "not a number: the lines", 0, std::optional<double>(std::nan("")), { 0, 1'500 }, 2 },
        { "infinite length", 0, std::optional<double>(INFINITY), { 0, 1'000 }, 0 },
        { "last line before the first", 0, std::optional<double>(), { 5'000, 1'000 }, 0 },
        { "imported without lines", 3'600'000, std::optional<double>(), {}, 0 },
    };
    const QDateTime ten(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);
    for (const Case &c : cases) {
        SavedSession session = minimalSession();
        // Set for imported calls too. The last case is saved an hour after its start and still
        // expects 0, so an import must not borrow the recorded length.
        session.savedAt = session.startedAt.addMSecs(c.savedAfterMs);
        if (c.origin)
            session.importOrigin
                = ImportedCallOrigin { .tool = u"otter"_s, .durationSeconds = *c.origin, .importedAt = ten };
        // The lines are appended as listed and not sorted, which lets one case put the last line
        // four seconds before the first.
        for (const qint64 at : c.linesAtMs)
            session.entries.append(
                TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, u"line"_s, ten.addMSecs(at)));
        EXPECT_EQ(session.durationSeconds(), c.seconds) << c.name;
    }
}

// A call waiting for its words: each reason written by its name and read back, and one a newer
// version wrote read as the generic one, so the call still opens and keeps its audio.
TEST(SavedSession, aPendingTranscriptKeepsItsReasonAndAnUnknownOneReadsAsUnavailable)
{
    using Reason = PendingTranscript::Reason;
    // A reason added to the enum has to be added to this list by hand, or its stored name goes
    // unchecked.
    for (const Reason reason :
        { Reason::modelNotReady, Reason::offline, Reason::modelFailed, Reason::unavailable, Reason::decodeFailed }) {
        SavedSession session = minimalSession();
        // No detail is given, so the explanation checked below has to say something from the
        // reason alone.
        session.pendingTranscript = PendingTranscript { reason, std::nullopt };
        const SavedSession again = SavedSession::decoded(session.encoded());
        EXPECT_EQ(again.pendingTranscript, session.pendingTranscript)
            << PendingTranscript::rawValue(reason).toStdString();
        EXPECT_FALSE(again.pendingTranscript->explanation().isEmpty());
    }
    QJsonObject newer = objectOf(minimalDocument);
    // An unknown transcription engine fails the whole document, but an unknown reason does not: it
    // falls back to a general one. A reason that is missing or not text is still an error.
    newer.insert(u"pendingTranscript"_s, QJsonObject { { u"reason"_s, u"quantumFlux"_s } });
    const SavedSession read = SavedSession::fromJson(newer);
    ASSERT_TRUE(read.pendingTranscript);
    EXPECT_EQ(read.pendingTranscript->reason, Reason::unavailable);
    // A failed decode says what failed, without doubling its full stop.
    const PendingTranscript failed { Reason::decodeFailed, u"The decoder ran out of memory."_s };
    // The detail already ends in a full stop, and the expected text has exactly one at its end.
    EXPECT_EQ(
        failed.explanation(), u"Its transcript couldn't be made from the kept audio: The decoder ran out of memory."_s);
}

} // namespace VELMORA_UNITY_ID
