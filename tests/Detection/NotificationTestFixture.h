#pragma once

#include "FakeNotificationServer.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

// A private bus with the fake notification service on it and the app's center on a connection
// of its own, on a manual clock.
class NotificationTestFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("service")));
        center = std::make_unique<UserNotificationCenter>(bus.connect(QStringLiteral("app")), clock, clock);
    }

    void TearDown() override
    {
        center.reset();
        server.reset();
    }

    bool waitForNotifications(qsizetype count)
    {
        return waitUntil([&] { return server->notifications.size() >= count; });
    }

    PrivateBus bus;
    ManualClock clock;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<UserNotificationCenter> center;
};

} // namespace velmora::test
