// How a sign-in server's answer that is not a token reads: a refusal of the grant, or a "not now".
#include "Net/OAuth/OAuthTokenAnswer.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(OAuthTokenAnswer, onlyA401OrACodeNamingTheGrantOrTheClientRefusesTheCredential)
{
    const struct
    {
        std::optional<int> status;
        QByteArray body;
        bool refuses;
    } cases[] = {
        { 400, R"({"error":"invalid_grant"})", true },
        { 400, R"({"error":"invalid_client"})", true },
        { 400, R"({"error":"unauthorized_client"})", true },
        { 401, "", true },
        { 401, "<html>sign in</html>", true },
        { 400, R"({"error":"temporarily_unavailable"})", false },
        { 400, R"({"error":"invalid_request"})", false },
        { 400, R"({"error":"INVALID_GRANT"})", false },
        { 403, R"({"error":"access_denied"})", false },
        { 429, R"({"error":"slow_down"})", false },
        { 200, "<html>invalid_grant</html>", false },
        { std::nullopt, "", false },
    };
    for (const auto &test : cases)
        EXPECT_EQ(
            OAuthTokenAnswer::refusesCredential(test.status, OAuthTokenAnswer::errorCode(test.body)), test.refuses)
            << test.status.value_or(0) << " " << test.body.constData();
}

TEST(OAuthTokenAnswer, aRetryAfterIsWholeSecondsOrAnHttpDate)
{
    const QDateTime now = QDateTime(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC);
    const struct
    {
        QByteArray header;
        std::optional<qint64> seconds;
    } cases[] = {
        { "30", 30 },
        { " 120 ", 120 },
        { "0", 0 },
        { "Wed, 21 Oct 2015 07:28:00 GMT", 60 },
        { "Wed, 21 Oct 2015 07:00:00 GMT", 0 },
        { "", std::nullopt },
        { "-5", std::nullopt },
        { "1.5", std::nullopt },
        { "9999999999999", std::nullopt },
        { "soon", std::nullopt },
    };
    for (const auto &test : cases)
        EXPECT_EQ(OAuthTokenAnswer::retryAfterSeconds(test.header, now), test.seconds) << test.header.constData();
    EXPECT_EQ(
        OAuthTokenAnswer::passingFailure(u"Notes"_s, { 429, "Wed, 21 Oct 2015 07:32:00 GMT", {} }, now).userMessage(),
        u"Notes is limiting sign-in requests (HTTP 429). Try again in 5 minutes."_s);
    EXPECT_EQ(OAuthTokenAnswer::passingFailure(u"Notes"_s, { 503, "1", {} }, now).userMessage(),
        u"Notes is not answering right now (HTTP 503). Try again in 1 second."_s);
    EXPECT_EQ(OAuthTokenAnswer::passingFailure(u"Notes"_s, { 200, {}, " " }, now).userMessage(),
        u"Notes sent an empty answer to the sign-in. Try again."_s);
    EXPECT_EQ(OAuthTokenAnswer::passingFailure(u"Notes"_s, { 200, {}, "<html></html>" }, now).userMessage(),
        u"Notes answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "
        u"network asks you to sign in, do that, then try again."_s);
}

} // namespace VELMORA_UNITY_ID
