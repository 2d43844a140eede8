/*
 * Checks how the connection manager finds a tool for a request and which failure it reports when
 * it can't. The fixture starts with an activated account and a connected Notion server, and a test
 * then changes the part it is about. list() sets what the server offers, and require() runs the
 * lookup and folds the tool name or the error text into one string. State set in a test stays for
 * the calls after it, so the order of steps within a test matters.
 */
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

class RequireTool : public testing::Test
{
protected:
    // The revision and the token generation are both 1 here; the lease test below goes stale by
    // carrying 0 and fails by clearing the generation.
    RequireTool()
    {
        MCPConnectionFixture::setAccountContextActivated(manager, true);
        MCPConnectionFixture::setTokenAccountScope(manager, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(manager, 1);
        MCPConnectionFixture::setTokenGeneration(manager, 1);
        server.id = u"notion"_s;
        server.name = u"Notion"_s;
        MCPConnectionFixture::addServer(manager, server);
        MCPConnectionFixture::setState(manager, server.id, MCPConnectionManager::ConnectionState::connected(0));
    }
    void list(const QStringList &names)
    {
        QList<MCPTool> tools;
        for (const QString &name : names)
            tools.append(MCPTool { name, std::nullopt, {}, std::nullopt, std::nullopt });
        MCPConnectionFixture::setTools(manager, server.id, tools);
    }
    // The tool found, or the failure's text.
    QString require(const QStringList &named, std::optional<MCPConnectionLease> lease = std::nullopt,
        std::optional<MCPAccountLease> account = std::nullopt)
    {
        // Only MCPConnectionError is caught. Any other exception escapes and fails the test, so a
        // plain Error thrown by a sign-in must have been converted on the way.
        try {
            return runAsync(manager.requireTool(TaskContext(), server, named, account, lease)).name;
        } catch (const MCPConnectionError &error) {
            return u"failed: "_s + error.userMessage();
        }
    }

    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    MCPServerDescriptor server;
};

} // namespace

TEST_F(RequireTool, findsTheWantedToolByExactNameFirstAndNeverAnUnsafeOne)
{
    // In order of preference; the first name is also the one the failure text quotes.
    const QStringList wanted { u"notion-fetch"_s, u"fetch"_s };
    struct Case
    {
        QStringList tools;
        QStringList named;
        QString result;
    };
    // A looser match ignores case and accepts a longer name, and the result keeps the server's own
    // spelling. fetch_and_update contains "fetch" and is still refused. An empty list reads as a
    // failed connection, not as a missing tool.
    const Case cases[] = {
        { { u"search"_s, u"notion-fetch"_s }, wanted, u"notion-fetch"_s },
        { { u"search"_s, u"notion_fetch_page"_s }, wanted, u"notion_fetch_page"_s },
        { { u"get_page"_s, u"search"_s }, wanted, u"failed: notion-fetch failed: no matching tool on Notion"_s },
        { { u"Fireflies_Get_Transcripts"_s }, { u"fireflies_get_transcripts"_s }, u"Fireflies_Get_Transcripts"_s },
        { { u"fetch_and_update"_s }, wanted, u"failed: notion-fetch failed: no matching tool on Notion"_s },
        { {}, wanted, u"failed: Couldn't connect to Notion."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tools.join(u',').toStdString());
        list(c.tools);
        EXPECT_EQ(require(c.named), c.result);
    }
}

TEST_F(RequireTool, leasesAndTheAccountAreCheckedBeforeTheTools)
{
    list({ u"notion-fetch"_s });
    const MCPConnectionLease lease { manager.captureAccountLease(), server.id, 0 };
    EXPECT_EQ(require({ u"fetch"_s }, lease), u"notion-fetch"_s);
    // Same account and revision, other server: the server id alone makes this lease unfit.
    const MCPConnectionLease other { manager.captureAccountLease(), u"linear"_s, 0 };
    EXPECT_TRUE(require({ u"fetch"_s }, other).startsWith(u"failed: The Notion account changed"_s));
    // Moves the provider on from revision 0, so the lease that passed above is now stale.
    MCPConnectionFixture::setProviderRevision(manager, server.id, 1);
    EXPECT_TRUE(require({ u"fetch"_s }, lease).startsWith(u"failed: The Notion account changed"_s));

    // Right scope, but revision 0 against the fixture's 1. This gives the Brindove account
    // message, not the Notion one.
    const MCPAccountLease stale { manager.tokenAccountScope(), 0 };
    EXPECT_EQ(require({ u"fetch"_s }, std::nullopt, stale),
        u"failed: The Brindove account changed while this request was running. Try again."_s);
    // Kept for last, because without a generation the lookup fails even with no lease and a
    // matching tool listed.
    MCPConnectionFixture::setTokenGeneration(manager, std::nullopt);
    EXPECT_EQ(require({ u"fetch"_s }),
        u"failed: "_s + MCPConnectionError(MCPConnectionError::Code::credentialStateUnavailable).userMessage());
}

TEST_F(RequireTool, aServerThatIsNotConnectedIsConnectedFirst)
{
    MCPConnectionFixture::setState(manager, server.id, MCPConnectionManager::ConnectionState::disconnected());
    int signIns = 0;
    QString failure;
    // Both locals are captured by reference, so setting failure later changes what the next
    // sign-in does.
    manager.setSignIn([&](TaskContext, MCPServerDescriptor) -> QCoro::Task<QList<MCPTool>> {
        ++signIns;
        if (!failure.isEmpty())
            throw Error(failure);
        co_return QList<MCPTool> { MCPTool { u"notion-fetch"_s, std::nullopt, {}, std::nullopt, std::nullopt } };
    });
    EXPECT_EQ(require({ u"fetch"_s }), u"notion-fetch"_s);
    EXPECT_EQ(signIns, 1);

    // The first lookup left a connection and its tools behind; both are cleared so that the next
    // one has to sign in again.
    MCPConnectionFixture::setState(manager, server.id, MCPConnectionManager::ConnectionState::disconnected());
    MCPConnectionFixture::setTools(manager, server.id, {});
    failure = u"the sign-in was refused"_s;
    // The sign-in's own text is carried into the connection error, with the full stop added.
    EXPECT_EQ(require({ u"fetch"_s }), u"failed: Couldn't connect to Notion: the sign-in was refused."_s);
    // One sign-in per lookup: the refused one was not tried again.
    EXPECT_EQ(signIns, 2);
}

} // namespace VELMORA_UNITY_ID
