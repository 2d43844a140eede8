/*
 * Checks the record of a switch between transcription engines: how whole audio seconds are
 * computed and how the record is read from and written to JSON. Both parts measure from the shared
 * time started, and decoding is strict about its five keys while it tolerates others.
 */
#include "Models/EngineTransitionRecord.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
// Given in UTC so that it agrees with the Z times in the literals whatever the machine's time
// zone.
const QDateTime started(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);
}

TEST(EngineTransitionRecord, audioSecondsAreWholeSecondsSinceTheStart)
{
    EXPECT_EQ(EngineTransitionRecord::audioSecondsSince(started, started.addMSecs(90'900)), 90);
    EXPECT_EQ(EngineTransitionRecord::audioSecondsSince(started, started.addMSecs(999)), 0);
    EXPECT_EQ(EngineTransitionRecord::audioSecondsSince(started, started.addSecs(3600)), 3600);
    EXPECT_EQ(EngineTransitionRecord::audioSecondsSince(std::nullopt, started), 0) << "no known start";
    // A time before the start is not clamped to 0: -1.5 seconds gives -1, where rounding down
    // would give -2.
    EXPECT_EQ(EngineTransitionRecord::audioSecondsSince(started, started.addMSecs(-1'500)), -1)
        << "truncated towards zero";
}

TEST(EngineTransitionRecord, decodesTheStoredFormAndRoundTrips)
{
    // 10:01:30 is 90 seconds after started. The key "extra" is ignored on reading and, as the key
    // list below shows, is not kept.
    const auto record = EngineTransitionRecord::fromJson(json::parse(R"({
        "at": "2026-01-05T10:01:30Z", "from": "server:large-v3", "to": "local:parakeet-tdt-0.6b",
        "reason": "Server transcription unavailable — using on-device", "audioSeconds": 90, "extra": true})"));
    const EngineTransitionRecord expected { started.addSecs(90), u"server:large-v3"_s, u"local:parakeet-tdt-0.6b"_s,
        u"Server transcription unavailable — using on-device"_s, 90 };
    EXPECT_EQ(record, expected);
    EXPECT_EQ(record.toJson().keys(), (QStringList { u"at"_s, u"audioSeconds"_s, u"from"_s, u"reason"_s, u"to"_s }));
    // Writing and reading must use the same options. The time falls on a whole second, so neither
    // date form has a fraction to lose.
    for (const CodingOptions options :
        { CodingOptions { DateStrategy::Iso8601 }, CodingOptions { DateStrategy::ReferenceSeconds } })
        EXPECT_EQ(EngineTransitionRecord::fromJson(record.toJson(options), options), record);
}

TEST(EngineTransitionRecord, everyKeyIsRequiredAndTyped)
{
    // Each literal breaks one key. 1.5 is refused and not cut to 1, unlike the truncation in
    // audioSecondsSince, and the text "1" is not converted to a number.
    const struct
    {
        const char *name;
        const char *json;
    } cases[] = {
        { "no reason", R"({"at":"2026-01-05T10:00:00Z","from":"deepgram","to":"local:x","audioSeconds":1})" },
        { "null reason",
            R"({"at":"2026-01-05T10:00:00Z","from":"deepgram","to":"local:x","reason":null,"audioSeconds":1})" },
        { "no at", R"({"from":"deepgram","to":"local:x","reason":"r","audioSeconds":1})" },
        { "no from", R"({"at":"2026-01-05T10:00:00Z","to":"local:x","reason":"r","audioSeconds":1})" },
        { "numeric to", R"({"at":"2026-01-05T10:00:00Z","from":"deepgram","to":2,"reason":"r","audioSeconds":1})" },
        { "fractional seconds",
            R"({"at":"2026-01-05T10:00:00Z","from":"deepgram","to":"local:x","reason":"r","audioSeconds":1.5})" },
        { "seconds as text",
            R"({"at":"2026-01-05T10:00:00Z","from":"deepgram","to":"local:x","reason":"r","audioSeconds":"1"})" },
        { "unreadable date", R"({"at":"10:00","from":"deepgram","to":"local:x","reason":"r","audioSeconds":1})" },
    };
    // The literals are well-formed JSON, so parse succeeds and the exception has to come from
    // fromJson.
    for (const auto &c : cases)
        EXPECT_THROW(EngineTransitionRecord::fromJson(json::parse(QByteArray(c.json))), DecodingError) << c.name;
}

} // namespace VELMORA_UNITY_ID
