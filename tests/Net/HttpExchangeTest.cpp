#include "Net/HttpExchange.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(HttpReplyFields, anIdBecomesAPathSegmentOnlyWhenNothingInItNeedsEncoding)
{
    const std::pair<QString, bool> cases[] = {
        { u"abc-DEF_123"_s, true },
        { QString(256, u'a'), true },
        { QString(257, u'a'), false },
        { QString(), false },
        { u"../etc"_s, false },
        { u"a/b"_s, false },
        { u"a b"_s, false },
        { u"a%2Fb"_s, false },
        // A regular expression's "$" also matches before a final line feed.
        { u"-\n"_s, false },
        { u"job_42\n"_s, false },
    };
    for (const auto &[id, accepted] : cases)
        EXPECT_EQ(Http::safePathSegment(id).has_value(), accepted) << id.toStdString();
}

TEST(HttpReplyFields, theErrorTextIsReadOnlyFromAnObjectOfStrings)
{
    const std::pair<QByteArray, QString> cases[] = {
        { R"({"error":"Too many requests"})", u"Too many requests"_s },
        { R"({"error":"Audio too long.","code":"E1"})", u"Audio too long."_s },
        { R"({"error":"Audio too long.","code":1})", QString() },
        { R"({"message":"no error member"})", QString() },
        { R"(["error"])", QString() },
        { "not json", QString() },
    };
    for (const auto &[body, text] : cases)
        EXPECT_EQ(Http::flatErrorText(body), text) << body.toStdString();

    const QString bounded = Http::flatErrorText("{\"error\":\"" + QByteArray(600, 'x') + "\"}");
    EXPECT_EQ(bounded, QString(500, u'x') + u"…"_s);
}

} // namespace VELMORA_UNITY_ID
