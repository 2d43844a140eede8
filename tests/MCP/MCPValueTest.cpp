// The connector protocol's JSON value: number kinds and exact integers that QJsonValue loses,
// the compact sorted encoding, and hostile input refused.
#include "Models/MCP/MCPValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// The kind follows how the number is spelled, not its value: 3 is an integer, while 3.0 and 1e2
// are whole yet stay numbers. Each row is parsed, queried and encoded again, so a change in any of
// these steps shows up against the same text.
TEST(MCPValue, numbersKeepTheirKindAndIntegersStayExact)
{
    struct Case
    {
        const char *json;
        MCPValue::Kind kind;
        // Empty for two different reasons: the value is of the number kind, or it is an integer
        // too large for qint64.
        std::optional<qint64> integer;
        const char *encoded;
    };
    const Case cases[] = {
        { "3", MCPValue::Kind::integer, 3, "3" },
        { "3.0", MCPValue::Kind::number, std::nullopt, "3.0" },
        { "1e2", MCPValue::Kind::number, std::nullopt, "100.0" },
        { "-0.0", MCPValue::Kind::number, std::nullopt, "-0.0" },
        { "-9223372036854775808", MCPValue::Kind::integer, std::numeric_limits<qint64>::min(), "-9223372036854775808" },
        // Beyond the signed range: still an exact integer, only not a qint64.
        { "18446744073709551615", MCPValue::Kind::integer, std::nullopt, "18446744073709551615" },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.json);
        const std::optional<MCPValue> value = MCPValue::parse(test.json);
        // The lines below dereference the optional, so a failed parse has to end the test here.
        ASSERT_TRUE(value);
        EXPECT_EQ(value->kind(), test.kind);
        EXPECT_EQ(value->toInteger(), test.integer);
        EXPECT_TRUE(value->toNumber().has_value());
        // A number is written with a fraction even when it is whole, so 1e2 becomes 100.0 and
        // would be read back as a number, not an integer. The sign of -0.0 survives as well.
        EXPECT_EQ(value->toJson(), QByteArray(test.encoded));
    }
    // What Qt's reader makes of the same text: an integer either way.
    EXPECT_TRUE(QJsonDocument::fromJson("[3.0]").array().first().toVariant().typeId() == QMetaType::LongLong);
}

TEST(MCPValue, encodesCompactWithSortedKeysAndUnescapedSlashes)
{
    const std::optional<MCPValue> value = MCPValue::parse(R"({ "b": [1, 2.5, null], "a": "x/y \u00e9", "A": true })");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toJson(), QByteArray(R"({"A":true,"a":"x/y é","b":[1,2.5,null]})"));
    EXPECT_EQ(value->keys(), (QStringList { u"A"_s, u"a"_s, u"b"_s }));
    EXPECT_EQ(value->member(u"a"_s)->toString(), u"x/y é"_s);
    EXPECT_FALSE(value->member(u"missing"_s));
    // Asking for the wrong type gives an empty optional, not a conversion; likewise an index into
    // an object below.
    EXPECT_FALSE(value->member(u"a"_s)->toInteger());
    EXPECT_FALSE(value->at(0));
    EXPECT_EQ(value->member(u"b"_s)->size(), 3);
    // Numbers compare by value; a member compares like the value it holds.
    EXPECT_EQ(*MCPValue::parse("[1, 2.0]"), *MCPValue::parse("[1.0, 2]"));
    EXPECT_EQ(*value->member(u"A"_s), MCPValue(true));
}

TEST(MCPValue, refusesWhatIsNotOneJsonValue)
{
    // One level over the limit, while deepest sits exactly on it, so the two together fix the
    // bound as inclusive.
    const QByteArray deep
        = QByteArray(QByteArray(MCPValue::maxDepth + 1, '[') + QByteArray(MCPValue::maxDepth + 1, ']'));
    const QByteArray deepest = QByteArray(QByteArray(MCPValue::maxDepth, '[') + QByteArray(MCPValue::maxDepth, ']'));
    for (const QByteArray &bad : { QByteArray(""), QByteArray("{"), QByteArray("1 2"), QByteArray("\"\xff\""),
             QByteArray("{\"a\":1,}"), QByteArray("NaN"), deep }) {
        // Cut to 40 bytes because the nested case would otherwise flood the trace with brackets.
        SCOPED_TRACE(bad.left(40).toStdString());
        EXPECT_FALSE(MCPValue::parse(bad));
    }
    EXPECT_TRUE(MCPValue::parse(deepest));
    // Brackets inside a string are text, not nesting.
    EXPECT_TRUE(MCPValue::parse(QByteArray(QByteArray("\"") + QByteArray(1000, '[') + QByteArray("\""))));
}

TEST(MCPValue, copiesAndMembersAreIndependentOnceWritten)
{
    MCPValue original = *MCPValue::parse(R"({"inner":{"n":1}})");
    MCPValue inner = *original.member(u"inner"_s);
    MCPValue copy = original;
    // The key exists already, so its value is replaced. Neither this write nor the next reaches
    // original: member() gave a value of its own, not a view into the parent.
    inner.insert(u"n"_s, 2);
    copy.insert(u"added"_s, u"yes"_s);
    EXPECT_EQ(original.toJson(), QByteArray(R"({"inner":{"n":1}})"));
    EXPECT_EQ(inner.toJson(), QByteArray(R"({"n":2})"));
    EXPECT_EQ(copy.toJson(), QByteArray(R"({"added":"yes","inner":{"n":1}})"));

    // A default value encodes as null, as the array below shows, but the first append turns it
    // into a list.
    MCPValue list;
    list.append(1);
    list.append(u"two"_s);
    EXPECT_EQ(list.toJson(), QByteArray(R"([1,"two"])"));
    EXPECT_EQ(MCPValue::array({ MCPValue(), 1.5, qint64(7) }).toJson(), QByteArray("[null,1.5,7]"));
}

TEST(MCPValue, convertsToAndFromQtsJson)
{
    const QJsonObject object { { u"i"_s, 3 }, { u"d"_s, 2.5 }, { u"s"_s, u"t"_s }, { u"l"_s, QJsonArray { true } } };
    const MCPValue value = MCPValue::fromQJsonValue(object);
    EXPECT_EQ(value.member(u"i"_s)->kind(), MCPValue::Kind::integer);
    EXPECT_EQ(value.member(u"d"_s)->kind(), MCPValue::Kind::number);
    // Equality with the source object shows that nothing is lost on the way there and back,
    // including the difference between 3 and 2.5 checked above.
    EXPECT_EQ(value.toQJsonValue().toObject(), object);
    EXPECT_EQ(value.toJson(), QByteArray(R"({"d":2.5,"i":3,"l":[true],"s":"t"})"));
}

} // namespace VELMORA_UNITY_ID
