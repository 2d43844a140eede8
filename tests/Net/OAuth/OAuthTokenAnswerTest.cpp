// How a sign-in server's answer that is not a token reads: a refusal of the grant, or a "not now".
#include "Net/OAuth/OAuthTokenAnswer.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// A refusal means the credential itself is no longer good. Every other answer must leave it
// standing, or a passing fault would cost the user the sign-in.
TEST(OAuthTokenAnswer, onlyA401OrACodeNamingTheGrantOrTheClientRefusesTheCredential)
{
    const struct
    {
        // No status stands for a request that got no HTTP answer, which refuses nothing.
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
    // The code is taken from the body first and then judged with the status. A 401 refuses
    // whatever its body holds, while INVALID_GRANT does not, since codes are compared with their
    // case. The page that merely contains invalid_grant is not JSON and yields no code.
    for (const auto &test : cases)
        EXPECT_EQ(
            OAuthTokenAnswer::refusesCredential(test.status, OAuthTokenAnswer::errorCode(test.body)), test.refuses)
            << test.status.value_or(0) << " " << test.body.constData();
}

TEST(OAuthTokenAnswer, aRetryAfterIsWholeSecondsOrAnHttpDateInAnyOfItsThreeForms)
{
    // The clock is passed in, so the dated rows give fixed results: 07:28:00 is 60 seconds after
    // this moment, and 07:00:00 is already past and gives 0, not a negative wait.
    const QDateTime now = QDateTime(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC);
    const struct
    {
        QByteArray header;
        // No value means the header could not be read, which differs from 0, a wait that is
        // already over.
        std::optional<qint64> seconds;
    } cases[] = {
        { "30", 30 },
        { " 120 ", 120 },
        { "0", 0 },
        { "999999999", 999999999 },
        { "Wed, 21 Oct 2015 07:28:00 GMT", 60 },
        { "Wed, 21 Oct 2015 07:00:00 GMT", 0 },
        // The obsolete RFC 850 form; its two-digit year is the nearest one not 50 years ahead.
        { "Wednesday, 21-Oct-15 07:28:00 GMT", 60 },
        { "Thursday, 21-Oct-65 07:27:00 GMT", qint64(50 * 365 + 13) * 86400 },
        { "Monday, 21-Oct-69 07:28:00 GMT", 0 },
        // asctime, its day padded with a space.
        { "Wed Oct 21 07:28:00 2015", 60 },
        { "Sun Nov  1 07:27:00 2015", 11 * 86400 },
        { "Sun Nov 1 07:27:00 2015", std::nullopt },
        { "Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt },
        { "wed, 21 oct 2015 07:28:00 gmt", std::nullopt },
        { "Wed, 21 Oct 2015 07:28:00 UTC", std::nullopt },
        { "", std::nullopt },
        { "-5", std::nullopt },
        { "1.5", std::nullopt },
        { "9999999999999", std::nullopt },
        { "soon", std::nullopt },
    };
    // In the two-digit years, 65 is exactly 50 years ahead and stays 2065, with 13 leap days in
    // between. 69 would be 54 years ahead, so it becomes 1969 and the wait is 0.
    for (const auto &test : cases)
        EXPECT_EQ(OAuthTokenAnswer::retryAfterSeconds(test.header, now), test.seconds) << test.header.constData();
    // From 07:27 to 07:32 is 300 seconds, told as 5 minutes.
    EXPECT_EQ(
        OAuthTokenAnswer::passingFailure(u"Notes"_s, { 429, "Wed, 21 Oct 2015 07:32:00 GMT", {} }, now).userMessage(),
        u"Notes is limiting sign-in requests (HTTP 429). Try again in 5 minutes."_s);
    // Every wait reads in a unit a person takes in at once.
    const struct
    {
        QByteArray header;
        QString wait;
    } waits[] = {
        { "1", u"1 second"_s },
        { "90", u"90 seconds"_s },
        { "600", u"10 minutes"_s },
        { "7200", u"2 hours"_s },
        { "Fri, 23 Oct 2015 19:27:00 GMT", u"3 days"_s },
        { "999999999", u"more than a month"_s },
    };
    // 90 seconds stay seconds, while 600 become 10 minutes. The Friday date lies two and a half
    // days ahead and reads as 3 days, so the user is not sent back too early.
    for (const auto &test : waits)
        EXPECT_EQ(
            OAuthTokenAnswer::passingFailure(u"Notes"_s, { 503, test.header, {} }, now).userMessage().toStdString(),
            QString(u"Notes is not answering right now (HTTP 503). Try again in "_s + test.wait + u"."_s).toStdString())
            << test.header.constData();
    // The body is a single space: white space alone counts as empty.
    EXPECT_EQ(OAuthTokenAnswer::passingFailure(u"Notes"_s, { 200, {}, " " }, now).userMessage(),
        u"Notes sent an empty answer to the sign-in. Try again."_s);
    // A 200 that carries HTML gets its own message, because trying again does not help until the
    // user has signed in to the network.
    EXPECT_EQ(OAuthTokenAnswer::passingFailure(u"Notes"_s, { 200, {}, "<html></html>" }, now).userMessage(),
        u"Notes answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "
        u"network asks you to sign in, do that, then try again."_s);
}

} // namespace VELMORA_UNITY_ID
