/*
 * Pins down how a transcript line behaves as a value: construction, the label for its speaker,
 * edited copies and its JSON form. The constructor drops an end time that is not later than the
 * start, while decoding keeps what was stored; editing a decoded line goes through the
 * constructor, so it can lose such an end time. Two helpers build lines from fixed ids and a fixed
 * start, one directly and one from JSON text. The closing tests cover the raw values of the
 * enumerations and the identity of provisional lines.
 */
#include "Models/TranscriptEntry.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Written in lower case here; encoding gives the upper-case form and decoding accepts either,
// which the JSON tests rely on.
const QUuid lineID = QUuid::fromString(u"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"_s);
const QUuid recordingID = QUuid::fromString(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s);
const QDateTime start(QDate(2026, 1, 5), QTime(9, 0, 0), Qt::UTC);

TranscriptEntry line(TranscriptSource source = TranscriptSource::mic, std::optional<QString> speaker = std::nullopt,
    std::optional<TranscriptionEngine> engine = std::nullopt)
{
    return TranscriptEntry(lineID, source, u"Привет, team 👋🏽"_s, start, std::move(speaker), engine);
}

// Parses the text and then decodes it, so a failure in the second step reaches the test as
// DecodingError. With default options dates are ISO 8601 strings, as the literals below show.
TranscriptEntry decoded(const char *text, const CodingOptions &options = {})
{
    return TranscriptEntry::fromJson(json::parse(QByteArray(text)), options);
}

} // namespace

// An end equal to the start is dropped just like an earlier one. The comparison works at
// millisecond precision, so start plus 1 ms is enough to be kept.
TEST(TranscriptEntry, initialiserKeepsOnlyAnEndTimeStrictlyAfterTheStart)
{
    const struct
    {
        const char *name;
        std::optional<QDateTime> end;
        bool kept;
    } cases[] = {
        { "one second later", start.addSecs(1), true },
        { "one millisecond later", start.addMSecs(1), true },
        { "equal", start, false },
        { "earlier", start.addSecs(-5), false },
        { "absent", std::nullopt, false },
    };
    for (const auto &c : cases) {
        const TranscriptEntry entry(lineID, TranscriptSource::system, u"x"_s, start, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, c.end);
        EXPECT_EQ(entry.endTimestamp(), c.kept ? c.end : std::nullopt) << c.name;
    }
}

// A speaker name wins if anything is left after trimming, whatever the engine. Otherwise the local
// engine gives no label, and the other engines, or none at all, fall back to the track: You for
// mic, Them for system. So a blank name with the local engine yields no label rather than a track
// name.
TEST(TranscriptEntry, labelFallsBackToEngineAndTrack)
{
    using E = TranscriptionEngine;
    using S = TranscriptSource;
    // U+00A0 and U+3000 must be trimmed like ASCII blanks, but the space inside the name, before
    // the emoji, stays.
    const struct
    {
        const char *name;
        S source;
        std::optional<QString> speaker;
        std::optional<E> engine;
        std::optional<QString> label;
    } cases[] = {
        { "trimmed speaker", S::mic, u"  Анна \n"_s, E::local, u"Анна"_s },
        { "unicode spaces around an emoji name", S::system, u"\u00A0Zoë 🎧\u3000"_s, std::nullopt, u"Zoë 🎧"_s },
        { "blank speaker, no engine, mic", S::mic, u"   "_s, std::nullopt, u"You"_s },
        { "blank speaker, local engine", S::system, u"\n\t"_s, E::local, std::nullopt },
        { "local mic", S::mic, std::nullopt, E::local, std::nullopt },
        { "local far side", S::system, std::nullopt, E::local, std::nullopt },
        { "no engine far side", S::system, std::nullopt, std::nullopt, u"Them"_s },
        { "server mic", S::mic, std::nullopt, E::server, u"You"_s },
        { "deepgram far side", S::system, std::nullopt, E::deepgram, u"Them"_s },
        { "whisper mic", S::mic, std::nullopt, E::whisper, u"You"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(line(c.source, c.speaker, c.engine).attributionLabel(), c.label) << c.name;
}

// Recovery replaces the text and saves the old one only if none was saved before. Without that
// condition the second call would store the output of the first, and the words as first
// transcribed would be lost.
TEST(TranscriptEntry, repeatedDriftRecoveryKeepsTheFirstOriginalAndTheId)
{
    // The optional fields are filled, apart from the pre-recovery text, so a field that the copy
    // forgets shows up below. The end time is later than the start and therefore survives the
    // copying.
    const TranscriptEntry marked(lineID, TranscriptSource::system, u"privet kak dela"_s, start, u"Ivan"_s,
        TranscriptionEngine::whisper, TranscriptQualityMarker::possibleRussianLanguageDrift, std::nullopt,
        start.addSecs(3), LocalAudioSampleRange { recordingID, 16000, 64000 });
    const TranscriptEntry once = marked.applyingRussianDriftRecovery(u"привет, как дела"_s);
    EXPECT_EQ(once.text(), u"привет, как дела"_s);
    EXPECT_EQ(once.preRecoveryText(), u"privet kak dela"_s);
    EXPECT_EQ(once.qualityMarker(), TranscriptQualityMarker::recoveredRussianLanguageDrift);

    const TranscriptEntry twice = once.applyingRussianDriftRecovery(u"Привет! Как дела?"_s);
    EXPECT_EQ(twice.text(), u"Привет! Как дела?"_s);
    EXPECT_EQ(twice.preRecoveryText(), u"privet kak dela"_s);
    for (const TranscriptEntry &copy : { once, twice }) {
        EXPECT_EQ(copy.id(), lineID);
        EXPECT_EQ(copy.source(), TranscriptSource::system);
        EXPECT_EQ(copy.timestamp(), start);
        EXPECT_EQ(copy.endTimestamp(), start.addSecs(3));
        EXPECT_EQ(copy.localAudioRange(), marked.localAudioRange());
        EXPECT_EQ(copy.speaker(), u"Ivan"_s);
        EXPECT_EQ(copy.transcriptionEngine(), TranscriptionEngine::whisper);
    }
    // Equality is by content and not by id, so a line with a known id can be seen to have changed.
    EXPECT_NE(once, twice) << "same id, other text: different values";
}

// Trimming happens when the label is made, not when the name is stored: the padded name comes back
// with its blanks while the label is Lee. Once the name is removed, the label falls back to the
// track because the engine is not local.
TEST(TranscriptEntry, replacingSpeakerStoresTheNameAsGivenAndCanRemoveIt)
{
    const TranscriptEntry named = line(TranscriptSource::mic, u"Dana"_s, TranscriptionEngine::server);
    const TranscriptEntry padded = named.replacingSpeaker(u"  Lee  "_s);
    EXPECT_EQ(padded.speaker(), u"  Lee  "_s);
    EXPECT_EQ(padded.attributionLabel(), u"Lee"_s);
    const TranscriptEntry unnamed = padded.replacingSpeaker(std::nullopt);
    EXPECT_EQ(unnamed.speaker(), std::nullopt);
    EXPECT_EQ(unnamed.attributionLabel(), u"You"_s);
    EXPECT_EQ(unnamed, line(TranscriptSource::mic, std::nullopt, TranscriptionEngine::server))
        << "every other field is kept";
}

// The stored end is one second before the start, and the sample range runs backwards from 32000 to
// 16000; decoding must take both as they are instead of failing or repairing them. The unknown key
// must be ignored.
TEST(TranscriptEntry, decodesEveryFieldAndKeepsAStoredEndTimeThatIsNotLater)
{
    const TranscriptEntry entry = decoded(R"({
        "id": "6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b",
        "source": "system",
        "text": "  Добрый день \n",
        "timestamp": "2026-01-05T09:00:00Z",
        "endTimestamp": "2026-01-05T08:59:59Z",
        "localAudioRange": {"recordingID": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "startSample": 32000, "endSample": 16000},
        "speaker": "Ольга",
        "transcriptionEngine": "deepgram",
        "qualityMarker": "recoveredRussianLanguageDrift",
        "preRecoveryText": "dobryi den",
        "futureKey": [1, 2, 3]
    })");
    EXPECT_EQ(entry.id(), lineID);
    EXPECT_EQ(entry.source(), TranscriptSource::system);
    EXPECT_EQ(entry.text(), u"  Добрый день \n"_s) << "text is stored untrimmed";
    EXPECT_EQ(entry.timestamp(), start);
    EXPECT_EQ(entry.endTimestamp(), start.addSecs(-1)) << "a decoded end time is kept as stored";
    EXPECT_EQ(entry.localAudioRange(), (LocalAudioSampleRange { recordingID, 32000, 16000 }))
        << "a range whose end is before its start is stored as given";
    EXPECT_EQ(entry.speaker(), u"Ольга"_s);
    EXPECT_EQ(entry.transcriptionEngine(), TranscriptionEngine::deepgram);
    EXPECT_EQ(entry.qualityMarker(), TranscriptQualityMarker::recoveredRussianLanguageDrift);
    EXPECT_EQ(entry.preRecoveryText(), u"dobryi den"_s);

    // Both editing operations go through the initialiser, which drops that end time.
    EXPECT_FALSE(entry.replacingSpeaker(u"Olga"_s).endTimestamp());
    EXPECT_FALSE(entry.applyingRussianDriftRecovery(u"Добрый день"_s).endTimestamp());
}

// A missing key and an explicit null mean the same on reading; on writing, the key is left out
// rather than set to null.
TEST(TranscriptEntry, absentOrNullOptionalsDecodeAsAbsentAndAreNotWritten)
{
    const TranscriptEntry entry = decoded(R"({"id": "6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B", "source": "mic",
        "text": "", "timestamp": "2026-01-05T09:00:00Z", "transcriptionEngine": null, "speaker": null,
        "endTimestamp": null, "localAudioRange": null, "qualityMarker": null, "preRecoveryText": null})");
    EXPECT_EQ(entry, TranscriptEntry(lineID, TranscriptSource::mic, QString(), start));

    const QJsonObject object = entry.toJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order of writing.
    EXPECT_EQ(object.keys(), (QStringList { u"id"_s, u"source"_s, u"text"_s, u"timestamp"_s }));
    EXPECT_EQ(object.value(u"id"_s).toString(), u"6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s);
    EXPECT_EQ(object.value(u"timestamp"_s).toString(), u"2026-01-05T09:00:00Z"_s);
}

// Encoding is checked key by key and then undone. The text holds combining accents (e followed by
// U+0301), and QString compares code units, so the final comparison would fail if a step
// normalised them to single letters.
TEST(TranscriptEntry, encodesEveryPresentFieldAndRoundTripsUnderBothDateStrategies)
{
    const TranscriptEntry full(lineID, TranscriptSource::system, u"e\u0301te\u0301 🇺🇦"_s, start, u"Mx. Ü"_s,
        TranscriptionEngine::local, TranscriptQualityMarker::possibleRussianLanguageDrift, u"before"_s,
        start.addSecs(2), LocalAudioSampleRange { recordingID, 0, 32000 });
    const QJsonObject object = full.toJson();
    // Four required and six optional fields make 10; adding an encoded field changes this number.
    EXPECT_EQ(object.size(), 10);
    EXPECT_EQ(object.value(u"source"_s), QJsonValue(u"system"_s));
    EXPECT_EQ(object.value(u"transcriptionEngine"_s), QJsonValue(u"local"_s));
    EXPECT_EQ(object.value(u"qualityMarker"_s), QJsonValue(u"possibleRussianLanguageDrift"_s));
    EXPECT_EQ(object.value(u"endTimestamp"_s), QJsonValue(u"2026-01-05T09:00:02Z"_s));
    const QJsonObject range = object.value(u"localAudioRange"_s).toObject();
    EXPECT_EQ(range.value(u"recordingID"_s), QJsonValue(u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s));
    EXPECT_EQ(range.value(u"endSample"_s).toInteger(), 32000);

    // The object is serialised to bytes and parsed again, with the same options on both sides, so
    // the formatting of numbers and dates takes part in the round trip.
    for (const CodingOptions options :
        { CodingOptions { DateStrategy::Iso8601 }, CodingOptions { DateStrategy::ReferenceSeconds } })
        EXPECT_EQ(TranscriptEntry::fromJson(json::parse(json::serialize(full.toJson(options))), options), full);
}

// Apart from the last, each text differs from a decodable line in one point, so the named defect
// is what must raise DecodingError. Optional fields may be absent or null, but a wrong type or an
// unknown raw value fails the whole line instead of being dropped.
TEST(TranscriptEntry, malformedLinesFailToDecode)
{
    // QUuid::fromString() itself reads an id in braces, so the braced case requires the decoder to
    // be stricter than Qt.
    const struct
    {
        const char *name;
        const char *json;
    } cases[] = {
        { "no id", R"({"source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z"})" },
        { "null id", R"({"id":null,"source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z"})" },
        { "braced id",
            R"({"id":"{6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z"})" },
        { "no source",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","text":"a","timestamp":"2026-01-05T09:00:00Z"})" },
        { "source in other case",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"Mic","text":"a","timestamp":"2026-01-05T09:00:00Z"})" },
        { "no text",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","timestamp":"2026-01-05T09:00:00Z"})" },
        { "numeric text",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":5,"timestamp":"2026-01-05T09:00:00Z"})" },
        { "no timestamp", R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a"})" },
        { "unreadable end",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","endTimestamp":"soon"})" },
        { "model name as engine",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","transcriptionEngine":"parakeet"})" },
        { "unknown marker",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","qualityMarker":"drift"})" },
        { "numeric speaker",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","speaker":1})" },
        { "range without endSample",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","localAudioRange":{"recordingID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","startSample":0}})" },
        { "fractional sample",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","localAudioRange":{"recordingID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","startSample":0.5,"endSample":1}})" },
        { "range as array",
            R"({"id":"6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b","source":"mic","text":"a","timestamp":"2026-01-05T09:00:00Z","localAudioRange":[]})" },
        { "not an object", R"(["6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"])" },
    };
    for (const auto &c : cases)
        EXPECT_THROW(decoded(c.json), DecodingError) << c.name;
}

// The raw values are what the JSON holds, so renaming one would make lines already stored with it
// unreadable. Looking up an unlisted text returns an empty optional; throwing is left to decoding.
TEST(TranscriptEntry, enumerationsUseTheirExactRawValues)
{
    EXPECT_EQ(
        TranscriptSource::allCases(), (QList<TranscriptSource> { TranscriptSource::system, TranscriptSource::mic }));
    EXPECT_EQ(TranscriptSource(TranscriptSource::system).rawValue(), u"system"_s);
    EXPECT_EQ(TranscriptSource::fromRawValue(u"mic"_s), TranscriptSource::mic);
    EXPECT_FALSE(TranscriptSource::fromRawValue(u"microphone"_s));
    for (const TranscriptQualityMarker marker : TranscriptQualityMarker::allCases())
        EXPECT_EQ(TranscriptQualityMarker::fromRawValue(marker.rawValue()), marker);
    EXPECT_EQ(TranscriptQualityMarker::allCases().size(), 2);
    EXPECT_EQ(TranscriptQualityMarker(TranscriptQualityMarker::possibleRussianLanguageDrift).rawValue(),
        u"possibleRussianLanguageDrift"_s);
    // The duplicate collapses only if qHash agrees with equality.
    EXPECT_EQ(QSet<TranscriptSource>({ TranscriptSource::mic, TranscriptSource::mic }).size(), 1);
}

// The id comes from the source alone, so a longer reading of the same track can take the place of
// the earlier one when matched by id. Equality still covers the text, which is how a change
// between two readings is noticed.
TEST(ProvisionalLine, idIsTheTrackSoOneListHoldsOnePerTrack)
{
    const ProvisionalLine farA { TranscriptSource::system, u"so the plan"_s };
    const ProvisionalLine farB { TranscriptSource::system, u"so the plan is"_s };
    const ProvisionalLine mine { TranscriptSource::mic, u"yes"_s };
    EXPECT_EQ(farA.id(), u"system"_s);
    EXPECT_EQ(farA.id(), farB.id());
    EXPECT_EQ(mine.id(), u"mic"_s);
    EXPECT_NE(farA, farB);
}

} // namespace VELMORA_UNITY_ID
