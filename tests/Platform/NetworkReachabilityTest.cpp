#include "Platform/NetworkReachability.h"
#include "Platform/RouteWatch.h"

#include <QNetworkInformation>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

// The network "comes back" only when it goes online after having been offline or unknown, not at
// the first reading and not again while it stays online.
TEST(NetworkReachability, itComesBackOnlyWhenItGoesOnlineAfterAReadingThatWasNot)
{
    using State = NetworkReachability::State;
    struct Case
    {
        const char *name;
        QList<State> readings;
        int changes;
        int returns;
    };
    const QList<Case> cases {
        { "online from the start", { State::online, State::online }, 1, 0 },
        { "offline, then online", { State::offline, State::online }, 2, 1 },
        { "offline, online, offline, online", { State::offline, State::online, State::offline, State::online }, 4, 2 },
        { "unknown at first, then online", { State::unknown, State::online }, 1, 1 },
        { "offline twice, then online twice", { State::offline, State::offline, State::online, State::online }, 2, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkReachability network;
        int changes = 0;
        int returns = 0;
        QObject::connect(&network, &NetworkReachability::changed, [&] { ++changes; });
        QObject::connect(&network, &NetworkReachability::cameBack, [&] { ++returns; });
        for (const State state : c.readings)
            network.note(state);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(returns, c.returns);
        EXPECT_EQ(network.state(), c.readings.last());
    }
}

// On Linux Qt's network information answers through NetworkManager or GLib's network monitor; the
// system's reachability follows whichever loaded, and the kernel's default routes besides: online
// where either says so, offline without a default route unless the backend says online.
TEST(NetworkReachability, theSystemsFollowsABackendQtLoadsHereAndTheRoutes)
{
    using State = NetworkReachability::State;
    const NetworkReachability &system = NetworkReachability::system();
    QNetworkInformation *information = QNetworkInformation::instance();
    ASSERT_NE(information, nullptr) << QNetworkInformation::availableBackends().join(u", ").toStdString();
    EXPECT_TRUE(information->supports(QNetworkInformation::Feature::Reachability));
    const QNetworkInformation::Reachability reading = information->reachability();
    const State backend = reading == QNetworkInformation::Reachability::Unknown ? State::unknown
        : reading == QNetworkInformation::Reachability::Disconnected
            || reading == QNetworkInformation::Reachability::Local
        ? State::offline
        : State::online;
    const State routes = RouteWatch().state();
    ASSERT_NE(routes, State::unknown) << "this namespace's routes could not be read";
    const State expected = backend == State::online || routes == State::online ? State::online : State::offline;
    EXPECT_EQ(system.state(), expected);
    EXPECT_EQ(&NetworkReachability::system(), &system);
}

} // namespace VELMORA_UNITY_ID
