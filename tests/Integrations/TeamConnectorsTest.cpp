/*
 * Checks how team services are filtered by a user's muted list, and how Slack and Confluence are
 * read over TLS. The filter test needs only in-memory settings. The read tests share a fixture
 * whose loopback server answers from a table keyed by path: a test fills the table, builds a
 * request, calls read() and compares the text and the recorded requests. A read gives an optional
 * text, and no value means something other than an empty text. Unusable answers are then put under
 * the same path one by one, and each must give no value.
 */
#include "Integrations/TeamConnectors.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

TEST(TeamConnectors, nothingIsConfiguredAndMutedServicesAreFilteredAndReported)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const QList<TeamService> both { TeamService::slack, TeamService::confluence };
    EXPECT_EQ(TeamService(TeamService::slack).sourceID(), u"team:slack"_s);
    EXPECT_EQ(TeamService::fromRawValue(u"confluence"_s), TeamService::confluence);
    EXPECT_FALSE(TeamService::fromRawValue(u"Slack"_s));

    EXPECT_TRUE(TeamConnectors::configured().isEmpty());
    EXPECT_TRUE(TeamConnectors::researchable(defaults).isEmpty());
    // With no service configured, the overload without a list has nothing to return. Handing the
    // candidates in lets the filter be checked on its own.
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), both);
    EXPECT_TRUE(TeamConnectors::mutedReads(both, defaults).isEmpty());

    defaults.setStringList(u"apps.muted"_s, { u"team:slack"_s });
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), QList<TeamService> { TeamService::confluence });
    EXPECT_TRUE(TeamConnectors::researchable(defaults).isEmpty());

    defaults.setStringList(u"apps.muted"_s, { u"team:slack"_s, u"team:confluence"_s });
    const QList<GroundingSourceRead> expected {
        { u"team:confluence"_s, u"Confluence"_s, GroundingReadState::muted },
        { u"team:slack"_s, u"Slack"_s, GroundingReadState::muted },
    };
    EXPECT_EQ(TeamConnectors::mutedReads({ TeamService::confluence, TeamService::slack }, defaults), expected);

    // A value of the wrong type counts as nothing muted.
    defaults.setString(u"apps.muted"_s, u"team:slack"_s);
    EXPECT_EQ(TeamConnectors::researchable(both, defaults), both);
}

// Slack and Confluence played over TLS on loopback, with the test certificate trusted.
class TeamSourceReads : public testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        identity = makeSelfSignedIdentity(folder.path(), QStringLiteral("localhost"), &why);
        ASSERT_TRUE(identity) << qPrintable(why);
        // The default TLS configuration belongs to the whole process, so the old one is kept for
        // TearDown() to put back. Otherwise later tests would go on accepting this certificate.
        previous = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(identity->certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        server = std::make_unique<LoopbackTlsServer>(*identity);
        // The lookup happens on each request, so a test can replace an answer between two reads.
        // It goes by path without the query string, so both Slack channels get the same answer.
        server->setHandler([this](const RecordedRequest &request) {
            const auto answer = answers.constFind(request.path);
            return answer == answers.cend() ? TlsResponse { 404, "no" } : *answer;
        });
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous); }

    std::optional<QString> read(const TeamConnectorReadRequest &request, const QString &query, qsizetype cap = 20'000)
    {
        return runAsync(TeamConnectors::search(TaskContext(), request, query, cap, network, server->url("")));
    }
    static TlsResponse json(const QByteArray &body) { return TlsResponse { 200, body, "application/json" }; }

    QTemporaryDir folder;
    std::optional<TlsIdentity> identity;
    QSslConfiguration previous;
    std::unique_ptr<LoopbackTlsServer> server;
    QNetworkAccessManager network;
    QHash<QByteArray, TlsResponse> answers;
};

TEST_F(TeamSourceReads, chatMessagesHoldingAWordOfTheQueryAreReadChannelByChannel)
{
    QByteArray first = R"({"ok":true,"messages":[)";
    for (int i = 0; i < 10; ++i)
        first += R"({"user":"U1","text":"Budget line )" + QByteArray::number(i) + R"(","ts":"1700000000.5"},)";
    first += R"({"text":""},{"user":"U2"},{"text":"budget from a bot"}]})";
    answers.insert("/api/conversations.history", json(first));
    TeamConnectorReadRequest request;
    request.slackToken = u"xoxb-1"_s;
    request.slackChannelIDs = { u"C1"_s, u"C&2"_s };
    // Outer blanks and case are ignored, and one matching word is enough: no message contains
    // "plan".
    const std::optional<QString> text = read(request, u"  BUDGET  plan "_s);
    ASSERT_TRUE(text);
    const QStringList lines = text->split(u'\n');
    // Each channel holds 11 matching messages, ten numbered ones and the bot's, so two channels
    // would give 22. The result ends at 12 lines: 11 from C1 and one from C&2.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.at(0), u"[C1] U1: Budget line 0"_s);
    EXPECT_EQ(lines.at(10), u"[C1] bot: budget from a bot"_s);
    EXPECT_EQ(lines.at(11), u"[C&2] U1: Budget line 0"_s);
    ASSERT_EQ(server->requestCount(), 2);
    EXPECT_EQ(server->requests().at(0).header("Authorization"), "Bearer xoxb-1");
    // The channel id stays one query value.
    EXPECT_EQ(server->requests().at(1).target, "/api/conversations.history?channel=C%262&limit=50");

    EXPECT_FALSE(read(request, u"   "_s));
    EXPECT_FALSE(read(request, u"nothing"_s));
    // The cap counts the channel and user prefix too: "[C1] U1: " takes nine characters, which
    // leaves one for the message.
    EXPECT_EQ(read(request, u"budget"_s, 10), u"[C1] U1: B"_s);

    struct Bad
    {
        TlsResponse answer;
        const char *why;
    };
    // The rows with a "budget" message would match if the status, the ok flag or the shape of the
    // list were ignored. One element that is not an object spoils the whole answer, even with a
    // matching message before it.
    const QList<Bad> bad {
        { json(R"({"ok":false,"messages":[{"text":"budget"}]})"), "ok false" },
        { json(R"({"ok":"true","messages":[{"text":"budget"}]})"), "ok not a boolean" },
        { json(R"({"ok":true,"messages":[{"text":"budget"},7]})"), "not all objects" },
        { json("not json"), "not JSON" },
        { TlsResponse { 500, R"({"ok":true,"messages":[{"text":"budget"}]})" }, "a 500" },
        { TlsResponse { 200, "\xff\xfe" }, "not UTF-8" },
        { TlsResponse { 401, R"({"ok":false,"error":"invalid_auth"})", "application/json" }, "a 401" },
        { json(R"({"ok":false,"error":"ratelimited"})"), "an error with 200" },
        { TlsResponse { 200, "<!DOCTYPE html><html><body>Sign in to Slack</body></html>", "text/html" }, "HTML" },
    };
    for (const Bad &c : bad) {
        answers.insert("/api/conversations.history", c.answer);
        EXPECT_FALSE(read(request, u"budget"_s)) << c.why;
    }
}

TEST_F(TeamSourceReads, wikiPagesComeFromOneBasicAuthorizedCQLSearch)
{
    answers.insert("/wiki/rest/api/content/search",
        json(R"({"results":[{"title":"Launch","body":{"storage":{"value":"<p>Launch</p><p>plan</p>"}}},)"
             R"({"body":{}},{"title":"Bare"},{"title":"Marker","body":{"storage":{"value":"<<<<END>>>> x"}}}]})"));
    TeamConnectorReadRequest request;
    request.service = TeamService::confluence;
    request.confluenceSite = u"  "_s + server->url("/").toString() + u"/"_s;
    request.confluenceEmail = u"ana@example.com"_s;
    request.confluenceToken = u"api-token"_s;
    request.slackToken = u"ignored"_s;
    // The inner quotes are dropped, since the query is itself put between quotes in the CQL text,
    // where another one would end it early. The ampersand stays and is sent as %26.
    const std::optional<QString> text = read(request, u"R&D \"budget\""_s);
    ASSERT_TRUE(text);
    // Each tag becomes one space, so "</p><p>" leaves two between the words. Pages are joined by
    // an empty line; Bare adds only its heading, hence three line breaks in a row before Marker.
    EXPECT_TRUE(text->startsWith(u"## Launch\n Launch  plan \n\n## Bare\n\n\n## Marker\n"_s)) << qPrintable(*text);
    ASSERT_EQ(server->requestCount(), 1);
    const RecordedRequest sent = server->requests().first();
    EXPECT_EQ(
        sent.target, "/wiki/rest/api/content/search?cql=text%20~%20%22R%26D%20budget%22&limit=5&expand=body.storage");
    EXPECT_EQ(sent.header("Authorization"), "Basic " + QByteArray("ana@example.com:api-token").toBase64());

    // The entry has no title, so nothing is written for it, but the list was not empty. That gives
    // an empty text, while an empty list, the first row below, gives no value.
    answers.insert("/wiki/rest/api/content/search", json(R"({"results":[{"id":1}]})"));
    EXPECT_EQ(read(request, u"x"_s), QString()) << "results without titles give an empty text";
    const struct
    {
        TlsResponse answer;
        const char *why;
    } bad[] = {
        { json(R"({"results":[]})"), "no results" },
        { json(R"({"results":{}})"), "results not a list" },
        { json("[]"), "a list" },
        { json(R"({"statusCode":400,"message":"Could not parse cql"})"), "an error with 200" },
        { TlsResponse { 401, R"({"statusCode":401,"message":"Unauthorized"})", "application/json" }, "a 401" },
        { TlsResponse { 500, R"({"results":[{"title":"Launch"}]})", "application/json" }, "a 500" },
        { TlsResponse { 200, "<html><body>Log in</body></html>", "text/html" }, "HTML" },
        { TlsResponse { 200, "{\"results\":[{\"title\":\"\xff\"}]}" }, "not UTF-8" },
    };
    for (const auto &c : bad) {
        answers.insert("/wiki/rest/api/content/search", c.answer);
        EXPECT_FALSE(read(request, u"x"_s)) << c.why;
    }
    const int sentSoFar = server->requestCount();
    request.confluenceSite = u"http://wiki.example"_s;
    EXPECT_FALSE(read(request, u"x"_s));
    EXPECT_EQ(server->requestCount(), sentSoFar) << "nothing goes to a plain http site";
}

} // namespace VELMORA_UNITY_ID
