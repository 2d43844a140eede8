/*
 * Checks the stored form of the engine choice: a raw string per case that round-trips as text and
 * as JSON, exact matching on reading, and an error that tells unknown text apart from a wrong JSON
 * type. Hashing is covered last.
 */
#include "Models/Transcription/TranscriptionEngine.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// The list follows the order of allCases(), so the comparison after the loop fixes both the
// spelling and the order of the four cases.
TEST(TranscriptionEngine, rawValuesAreTheCaseNamesInDeclarationOrder)
{
    QStringList raws;
    for (const TranscriptionEngine engine : TranscriptionEngine::allCases()) {
        raws << engine.rawValue();
        EXPECT_EQ(TranscriptionEngine::fromRawValue(engine.rawValue()), engine);
        EXPECT_EQ(TranscriptionEngine::fromJson(engine.toJson()), engine);
    }
    EXPECT_EQ(raws, (QStringList { u"local"_s, u"server"_s, u"deepgram"_s, u"whisper"_s }));
    EXPECT_EQ(TranscriptionEngine(TranscriptionEngine::deepgram).toJson(), QJsonValue(u"deepgram"_s));
}

// fromRawValue() reports an unknown text by an empty optional, while fromJson() throws:
// DataCorrupted for a string that names no case, TypeMismatch for a value that is not a string,
// null included.
TEST(TranscriptionEngine, otherTextsFailAsCorruptedAndOtherTypesAsMismatched)
{
    EXPECT_FALSE(TranscriptionEngine::fromRawValue(u"Local"_s)) << "raw values are case-sensitive";
    EXPECT_FALSE(TranscriptionEngine::fromRawValue(u"local "_s));
    const struct
    {
        const char *name;
        QJsonValue value;
        DecodingError::Kind kind;
    } cases[] = {
        { "on-device model name", QJsonValue(u"parakeet-v2"_s), DecodingError::Kind::DataCorrupted },
        { "upper case", QJsonValue(u"WHISPER"_s), DecodingError::Kind::DataCorrupted },
        { "empty", QJsonValue(u""_s), DecodingError::Kind::DataCorrupted },
        { "number", QJsonValue(1), DecodingError::Kind::TypeMismatch },
        { "null", QJsonValue(QJsonValue::Null), DecodingError::Kind::TypeMismatch },
    };
    for (const auto &c : cases) {
        try {
            // The third argument names the place being decoded and must come back unchanged in
            // error.path().
            TranscriptionEngine::fromJson(c.value, {}, u"engine"_s);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.path(), u"engine"_s) << c.name;
        }
    }
}

TEST(TranscriptionEngine, hashesAsASetMember)
{
    QSet<TranscriptionEngine> engines { TranscriptionEngine::local, TranscriptionEngine::whisper,
        TranscriptionEngine::local };
    EXPECT_EQ(engines.size(), 2);
    EXPECT_TRUE(engines.contains(TranscriptionEngine::whisper));
    EXPECT_FALSE(engines.contains(TranscriptionEngine::server));
}

} // namespace VELMORA_UNITY_ID
