#include "App/LiveTestHookRegistration.h"

#include "AppState/AppState.h"
#include "AppState/AppStateDependencies.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Settings/UserDefaults.h"

#include "support/ArtifactRoot.h"
#include "support/CapturedLog.h"
#include "support/PrivateBus.h"
#include "support/RunAsync.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString nonce = u"00112233445566778899aabbccddeeff00112233"_s;

void post(QDBusConnection &driver, const QString &hook, const QVariantMap &payload)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/driver"_s, u"ai.brindove.livetest"_s, hook);
    signal << payload;
    ASSERT_TRUE(driver.send(signal));
}

} // namespace

// One test: observers are installed at most once per process.
TEST(LiveTestHookRegistration, OnlyASecureDeveloperRunRegistersAndOnlyItsNonceActs)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection app = bus.connect(u"app"_s);
    QDBusConnection driver = bus.connect(u"driver"_s);
    const test::ArtifactRoot artifacts;
    const test::ArtifactRoot open(0755);
    const QString &root = artifacts.root;
    const QString &shared = open.root;

    AppState store { AppStateDependencies {} };
    MCPConnectionManager::Dependencies connectorDependencies;
    connectorDependencies.tokenStore = std::make_shared<InMemoryKeychainStore>();
    connectorDependencies.defaults = UserDefaults::inMemory();
    MCPConnectionManager connectors(std::move(connectorDependencies));
    QObject owner;

    using Run = LiveTestHookRegistration::Run;
    const Run valid { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = root };
    const std::pair<const char *, Run> refused[] = {
        { "release build", { .isDevBuild = false, .expectedNonce = nonce, .artifactRoot = root } },
        { "no nonce", { .isDevBuild = true, .expectedNonce = u""_s, .artifactRoot = root } },
        { "shared root", { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = shared } },
        { "no root", { .isDevBuild = true, .expectedNonce = nonce, .artifactRoot = std::nullopt } },
    };
    for (const auto &[name, run] : refused) {
        test::CapturedLog log;
        EXPECT_EQ(LiveTestHookRegistration::install(app, store, &connectors, run, &owner), nullptr) << name;
        EXPECT_TRUE(log.text().contains(u"livetest: hooks disabled (missing secure run configuration)"_s)) << name;
    }
    {
        test::CapturedLog log;
        ASSERT_NE(LiveTestHookRegistration::install(app, store, &connectors, valid, &owner), nullptr);
        EXPECT_TRUE(log.text().contains(u"livetest: hooks installed (dev build)"_s));
        EXPECT_EQ(LiveTestHookRegistration::install(app, store, &connectors, valid, &owner), nullptr)
            << "a second store gets no observers";
    }

    // Refused commands write nothing; the authorized one after them lands.
    const QString tools = root + u"/tools.json"_s;
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce.toUpper() }, { u"path"_s, tools } });
    post(driver, u"dumpToolInventory"_s, { { u"path"_s, tools } });
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce }, { u"path"_s, 7 } });
    post(driver, u"dumpToolInventory"_s, { { u"nonce"_s, nonce }, { u"path"_s, QString(shared + u"/tools.json"_s) } });
    post(driver, u"dumpToolInventory"_s,
        { { u"nonce"_s, nonce }, { u"path"_s, QString(root + u"/sub/../elsewhere.json"_s) } });
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(root + u"/elsewhere.json"_s); }));
    EXPECT_FALSE(QFileInfo::exists(tools));
    EXPECT_FALSE(QFileInfo::exists(shared + u"/tools.json"_s));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(root + u"/elsewhere.json"_s).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A driver outside the process, as a developer would post: gdbus on the same bus.
    // gdbus joins the bus as a bus client only through --session; --address would send before its hello.
    QProcess gdbus;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    gdbus.setProcessEnvironment(environment);
    gdbus.start(u"gdbus"_s,
        { u"emit"_s, u"--session"_s, u"--object-path"_s, u"/driver"_s, u"--signal"_s,
            u"ai.brindove.livetest.dumpToolInventory"_s, u"{'nonce': <'%1'>, 'path': <'%2'>}"_s.arg(nonce, tools) });
    ASSERT_TRUE(gdbus.waitForFinished(10000));
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(tools); }));
    QFile written(tools);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(written.readAll()).isObject());
}

} // namespace VELMORA_UNITY_ID
