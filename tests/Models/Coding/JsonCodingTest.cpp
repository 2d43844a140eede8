/*
 * Pins down the JSON layer by running small literals through it: UUID and date conversion, strict
 * keyed reads, writing and list decoding. Text passes through json::parse into a value, a Reader
 * takes that value with coding options and a path, and a failed read throws a DecodingError whose
 * kind or path is then compared. The options pick the date form, so a number is a date under one
 * strategy and refused under the other. Item, near the end, plays the model type whose fromJson
 * runs per list element.
 */
#include "Models/Coding/JsonCoding.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

QJsonValue parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

TEST(JsonCoding, uuidsAreWrittenUpperCaseAndReadInEitherCaseOnlyInTheHyphenatedForm)
{
    // QUuid compares by value, so both spellings must parse to an id equal to this one, while
    // writing must change its letters to upper case.
    const QUuid id = QUuid::fromString(QStringLiteral("6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(json::uuidString(id), QStringLiteral("6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"));
    EXPECT_EQ(json::parseUuid(QStringLiteral("6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b")), id);
    EXPECT_EQ(json::parseUuid(QStringLiteral("6F1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B")), id);
    // QUuid's own parser accepts braces, so the first entry fails if parseUuid merely forwards to
    // it. The third has a last group of 11 digits instead of 12.
    for (const char *bad : { "{6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}", "6f1c2b7e3a4d4e5f8a9b0c1d2e3f4a5b",
             "6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5", "", "not-a-uuid" })
        EXPECT_FALSE(json::parseUuid(QString::fromLatin1(bad))) << bad;
}

TEST(JsonCoding, datesFollowTheDocumentsStrategy)
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const CodingOptions iso { DateStrategy::Iso8601 };
    const CodingOptions plain { DateStrategy::ReferenceSeconds };
    EXPECT_EQ(json::encodeDate(when, iso).toString(), QStringLiteral("2026-03-04T05:06:07Z"));
    // 07:06:07 at +02:00 is 05:06:07 UTC, so the offset has to be applied, not dropped.
    EXPECT_EQ(json::decodeDate(QJsonValue(QStringLiteral("2026-03-04T07:06:07+02:00")), iso), when);
    // Reference seconds count from 2001-01-01 00:00 UTC, which is 978307200 seconds after the Unix
    // epoch; a stored 0.0 therefore decodes to that midnight.
    EXPECT_DOUBLE_EQ(json::encodeDate(when, plain).toDouble(), double(when.toSecsSinceEpoch() - 978307200));
    EXPECT_EQ(json::decodeDate(json::encodeDate(when, plain), plain), when);
    EXPECT_EQ(json::decodeDate(QJsonValue(0.0), plain), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    for (const char *bad : { "2026-03-04", "2026-13-04T05:06:07Z", "2026-03-04T05:06:07", "yesterday" })
        EXPECT_FALSE(json::decodeDate(QJsonValue(QString::fromLatin1(bad)), iso)) << bad;
    // 1e300 seconds lies far beyond what QDateTime can hold, so decoding yields nothing instead of
    // an overflowed date.
    EXPECT_FALSE(json::decodeDate(QJsonValue(1e300), plain));
    EXPECT_FALSE(json::decodeDate(QJsonValue(12.0), iso));
}

TEST(JsonCoding, readerIsStrictAboutPresenceTypeAndRange)
{
    const QJsonValue object
        = parsed(R"({"s":"x","n":null,"i":3,"f":3.5,"b":true,"big":1e30,"l":["a",1],"o":{"k":"v"}})");
    json::Reader reader(object, {}, QStringLiteral("root"));
    EXPECT_EQ(reader.string(QStringLiteral("s")), QStringLiteral("x"));
    EXPECT_EQ(reader.optionalString(QStringLiteral("n")), std::nullopt) << "null reads as absent";
    EXPECT_EQ(reader.optionalString(QStringLiteral("missing")), std::nullopt);
    EXPECT_EQ(reader.integer(QStringLiteral("i")), 3);
    EXPECT_TRUE(reader.boolean(QStringLiteral("b")));

    struct Case
    {
        const char *key;
        // Held as a callable so that the read runs inside the try block below; run while the table
        // is built, its exception would end the test.
        std::function<void()> read;
        DecodingError::Kind kind;
    };
    const Case cases[] = {
        { "missing", [&] { reader.string(QStringLiteral("missing")); }, DecodingError::Kind::KeyNotFound },
        { "null", [&] { reader.string(QStringLiteral("n")); }, DecodingError::Kind::ValueNotFound },
        { "number as string", [&] { reader.string(QStringLiteral("i")); }, DecodingError::Kind::TypeMismatch },
        { "string as integer", [&] { reader.integer(QStringLiteral("s")); }, DecodingError::Kind::TypeMismatch },
        { "fraction as integer", [&] { reader.integer(QStringLiteral("f")); }, DecodingError::Kind::DataCorrupted },
        { "huge integer", [&] { reader.integer(QStringLiteral("big")); }, DecodingError::Kind::DataCorrupted },
        { "Boolean as integer", [&] { reader.integer(QStringLiteral("b")); }, DecodingError::Kind::TypeMismatch },
        { "mixed list", [&] { reader.strings(QStringLiteral("l")); }, DecodingError::Kind::TypeMismatch },
        { "string as object", [&] { json::Reader(reader.object().value(QStringLiteral("s")), {}); },
            DecodingError::Kind::TypeMismatch },
    };
    for (const Case &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.key << " decoded";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.key;
        }
    }
    try {
        // The path joins the reader's root name, the key and the zero-based index of the number 1
        // in the mixed list.
        reader.strings(QStringLiteral("l"));
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("root.l[1]"));
    }
    EXPECT_THROW(json::parse("{\"a\":"), DecodingError);
}

TEST(JsonCoding, writerOmitsAbsentOptionals)
{
    json::Writer writer({});
    writer.set(QStringLiteral("a"), QStringLiteral("x"))
        .setOptional(QStringLiteral("b"), std::optional<QString>())
        .setOptional(QStringLiteral("c"), std::optional<qint64>(5));
    // An empty optional leaves no key at all, not even a null. QJsonObject sorts its keys, so the
    // exact bytes can be compared.
    EXPECT_EQ(json::serialize(writer.object()), QByteArray(R"({"a":"x","c":5})"));
}

} // namespace

namespace {
struct Item
{
    QString name;
    // The path must be handed on to the inner Reader: the list supplies bad[1] for the empty
    // object and the Reader adds .name, which gives the full path checked below.
    static Item fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
    {
        return Item { json::Reader(value, options, path).string(QStringLiteral("name")) };
    }
};

TEST(JsonCoding, nestedListsDecodeEveryElementOrFailWithItsIndex)
{
    const json::Reader reader(
        json::parse(R"({"items":[{"name":"a"},{"name":"b"}],"bad":[{"name":"a"},{}],"none":null})"), {});
    const auto items = reader.array(QStringLiteral("items"), &Item::fromJson);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name, QStringLiteral("b"));
    EXPECT_FALSE(reader.optionalArray(QStringLiteral("none"), &Item::fromJson));
    try {
        reader.array(QStringLiteral("bad"), &Item::fromJson);
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("bad[1].name"));
    }
}
} // namespace

} // namespace VELMORA_UNITY_ID
