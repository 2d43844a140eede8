#include "MCP/MemoryServerController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A server that really holds its loopback port, so a taken port really refuses a second start.
class LoopbackMemoryServer final : public MemoryServer
{
public:
    LoopbackMemoryServer(QString token, int *stops)
        : m_token(std::move(token))
        , m_stops(stops)
    { }
    bool listen(quint16 port) { return m_socket.listen(QHostAddress::LocalHost, port); }
    void stop() override
    {
        m_socket.close();
        ++*m_stops;
    }
    QString accessToken() const override { return m_token; }

private:
    QTcpServer m_socket;
    QString m_token;
    int *m_stops;
};

constexpr auto memoryToken = "tok-3f9a1c77e0";

struct ControllerFixture
{
    std::optional<QString> signedInOwner = u"account:u-1"_s;
    QList<quint16> ports;
    int stops = 0;
    int starts = 0;

    std::unique_ptr<MemoryServerController> make()
    {
        auto controller = std::make_unique<MemoryServerController>(
            nullptr, [this] { return signedInOwner; },
            [this] { return ports.isEmpty() ? quint16(0) : ports.takeFirst(); });
        controller->setServerStarter([this](const QString &, quint16 port) -> std::shared_ptr<MemoryServer> {
            ++starts;
            auto server = std::make_shared<LoopbackMemoryServer>(QString::fromLatin1(memoryToken), &stops);
            return server->listen(port) ? server : nullptr;
        });
        return controller;
    }
};

MemoryServerControllerError::Code failureOf(MemoryServerController &controller, const std::optional<QString> &owner)
{
    try {
        controller.enable(owner, 3);
    } catch (const MemoryServerControllerError &error) {
        return error.code();
    }
    ADD_FAILURE() << "the start succeeded";
    return MemoryServerControllerError::Code::noFreePort;
}

quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

TEST(MemoryServerControllerTest, refusesOwnersThatAreNotTheSignedInAccount)
{
    using Code = MemoryServerControllerError::Code;
    struct Case
    {
        std::optional<QString> requested;
        std::optional<QString> signedIn;
        Code expected;
    };
    const Case cases[] = {
        { std::nullopt, u"account:u-1"_s, Code::noAccount },
        { u"account:"_s, u"account:u-1"_s, Code::noAccount },
        { u"device:local"_s, u"account:u-1"_s, Code::noAccount },
        { u"account:u-2"_s, u"account:u-1"_s, Code::accountChanged },
        { u"account:u-1"_s, std::nullopt, Code::accountChanged },
    };
    for (const Case &c : cases) {
        ControllerFixture fixture;
        fixture.signedInOwner = c.signedIn;
        fixture.ports = { freePort() };
        auto controller = fixture.make();
        EXPECT_EQ(failureOf(*controller, c.requested), c.expected) << c.requested.value_or(u"none"_s).toStdString();
        EXPECT_EQ(fixture.starts, 0);
        EXPECT_FALSE(controller->isRunning());
        EXPECT_FALSE(controller->isStarting());
    }
}

TEST(MemoryServerControllerTest, takenPortsEndInNoFreePortAndAFreeOneServes)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    ControllerFixture fixture;
    fixture.ports = QList<quint16>(40, occupant.serverPort());
    auto controller = fixture.make();

    EXPECT_EQ(failureOf(*controller, u" account:u-1 "_s), MemoryServerControllerError::Code::noFreePort);
    EXPECT_EQ(fixture.starts, 32) << "a bounded number of attempts";
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->clientConfig());
    EXPECT_EQ(QString(MemoryServerControllerError(MemoryServerControllerError::Code::noFreePort).userMessage()),
        u"No free local port for the memory server — try again."_s);

    const quint16 port = freePort();
    fixture.ports = { occupant.serverPort(), port };
    controller->enable(u"account:u-1"_s, 3);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(controller->currentPort(), port);

    // Serving that owner already: nothing restarts.
    const int startsBefore = fixture.starts;
    controller->enable(u"account:u-1"_s, 3);
    EXPECT_EQ(fixture.starts, startsBefore);

    controller->disable();
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(controller->currentPort(), std::nullopt);
    EXPECT_EQ(fixture.stops, 1);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << "the stopped server let its port go";
}

TEST(MemoryServerControllerTest, clientConfigPassesTheTokenThroughTheEnvironmentNeverTheArguments)
{
    ControllerFixture fixture;
    const quint16 port = freePort();
    fixture.ports = { port };
    auto controller = fixture.make();
    EXPECT_FALSE(controller->clientConfig()) << "nothing serves yet";
    controller->enable(u"account:u-1"_s, 3);

    const std::optional<QString> config = controller->clientConfig();
    ASSERT_TRUE(config);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(config->toUtf8(), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << config->toStdString();
    const QJsonObject entry
        = document.object().value(u"mcpServers"_s).toObject().value(u"brindove-memory"_s).toObject();
    EXPECT_EQ(entry.value(u"command"_s).toString(), u"npx"_s);

    const QJsonArray args = entry.value(u"args"_s).toArray();
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args.at(0).toString(), u"-y"_s);
    EXPECT_TRUE(args.at(1).toString().startsWith(u"mcp-remote@"_s)) << "the proxy's version is pinned";
    EXPECT_EQ(args.at(2).toString(), u"http://127.0.0.1:%1/mcp"_s.arg(port));
    EXPECT_EQ(args.at(3).toString(), u"--header"_s);
    for (const QJsonValue &arg : args)
        EXPECT_FALSE(arg.toString().contains(QString::fromLatin1(memoryToken))) << arg.toString().toStdString();

    // The header names a variable of the entry's environment, which holds the bearer token.
    const QString header = args.at(4).toString();
    ASSERT_TRUE(header.startsWith(u"Authorization:${"_s) && header.endsWith(u"}"_s)) << header.toStdString();
    const QString variable = header.mid(16, header.size() - 17);
    EXPECT_EQ(
        entry.value(u"env"_s).toObject().value(variable).toString(), u"Bearer "_s + QString::fromLatin1(memoryToken));

    EXPECT_TRUE(config->startsWith(u"{\n  \"mcpServers\": {\n    \"brindove-memory\": {"_s)) << "two-space indents";

    controller->disable();
    EXPECT_FALSE(controller->clientConfig());
}

TEST(MemoryServerControllerTest, aStarterThatCannotServeTheOwnerLeavesNothingStarting)
{
    ControllerFixture fixture;
    auto controller = fixture.make();
    controller->setServerStarter([](const QString &, quint16) -> std::shared_ptr<MemoryServer> {
        throw MemoryServerControllerError(MemoryServerControllerError::Code::noAccount);
    });
    fixture.ports = { freePort() };
    EXPECT_EQ(failureOf(*controller, u"account:u-1"_s), MemoryServerControllerError::Code::noAccount);
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isRunning());

    MemoryServerController bare(nullptr);
    EXPECT_FALSE(bare.canStart()) << "a build without the server cannot turn it on";
}

} // namespace

} // namespace VELMORA_UNITY_ID
