/*
 * Pins the exact bytes that SortedJson::encode writes for nested containers, strings and numbers.
 * Each value is encoded once, compared with a literal, and then parsed by Qt to show that the
 * output is also valid JSON.
 */
#include "Dev/SortedJson.h"

#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(SortedJson, WritesTheDriversByteForByteForm)
{
    struct Case
    {
        const char *name;
        QVariant value;
        QByteArray expected;
    };
    // In UTF-16, U+1F600 starts with the surrogate D83D, which sorts below FF5E although the code
    // point is larger. The large integer is 2^53 + 1, which a double cannot hold, so integers must
    // not pass through one. A float needs its own shortest form: 0.1f widened to double would
    // print as 0.10000000149011612.
    const Case cases[] = {
        { "keys sorted at every level",
            QVariantMap {
                { u"b"_s, QVariantMap { { u"z"_s, 1 }, { u"a"_s, 2 } } }, { u"a"_s, QVariantList { 1, u"x"_s } } },
            R"({"a":[1,"x"],"b":{"a":2,"z":1}})" },
        // QMap orders by UTF-16 units, which puts U+FF5E before the astral U+1F600.
        { "code-point order", QVariantMap { { u"\uFF5E"_s, 1 }, { u"\U0001F600"_s, 2 } },
            "{\"\xEF\xBD\x9E\":1,\"\xF0\x9F\x98\x80\":2}" },
        { "slash and controls escaped", u"a/b\"c\\d\n\t\x01"_s, R"("a\/b\"c\\d\n\t\u0001")" },
        { "non-ASCII as UTF-8", u"é"_s, "\"\xC3\xA9\"" },
        { "ASCII run, then the rest as UTF-8", u"abcé/\n"_s, "\"abc\xC3\xA9\\/\\n\"" },
        { "whole double without fraction", 3.0, "3" },
        { "shortest round trip", 0.1, "0.1" },
        { "fraction kept", 1735689600.25, "1735689600.25" },
        { "float shortest", QVariant(0.1f), "0.1" },
        { "large integer exact", qint64(9007199254740993), "9007199254740993" },
        { "unsigned", quint64(18446744073709551615ULL), "18446744073709551615" },
        { "not a number is null", std::numeric_limits<double>::quiet_NaN(), "null" },
        { "infinity is null", std::numeric_limits<double>::infinity(), "null" },
        { "bools and null", QVariantList { true, false, QVariant() }, "[true,false,null]" },
        { "empty containers", QVariantList { QVariantMap(), QVariantList() }, "[{},[]]" },
    };
    for (const Case &c : cases) {
        const QByteArray written = SortedJson::encode(c.value);
        EXPECT_EQ(written, c.expected) << c.name;
        QJsonParseError error {};
        // The brackets make each result an array, because a QJsonDocument has an array or object
        // at its top level and some cases are bare strings or numbers.
        QJsonDocument::fromJson("[" + written + "]", &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.name;
    }
}

} // namespace VELMORA_UNITY_ID
