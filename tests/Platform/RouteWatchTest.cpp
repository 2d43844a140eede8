#include "Platform/RouteWatch.h"
#include "Platform/NetworkReachability.h"

#include "support/RequiredPeers.h"

#include <QEventLoop>
#include <QList>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using State = NetworkReachability::State;

namespace {

// A safety net only: the kernel tells of a carrier's change within a second.
constexpr int patienceMs = 30000;

// A default route, as ip-route(8) names one.
struct Route
{
    int family = AF_INET;
    const char *gateway = nullptr;
    const char *link = nullptr;
    unsigned char type = RTN_UNICAST;
    std::uint32_t table = RT_TABLE_MAIN;
    std::uint32_t metric = 0;
};

// Changes the network namespace of the thread that made it, as ip(8) does, over rtnetlink. Each
// change answers the kernel's errno, 0 when made.
class Rtnetlink final
{
public:
    Rtnetlink()
        : m_socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
        , m_openError(m_socket < 0 ? errno : 0)
    { }
    ~Rtnetlink()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Rtnetlink(const Rtnetlink &) = delete;
    Rtnetlink &operator=(const Rtnetlink &) = delete;

    int addVethPair(const char *name, const char *peer)
    {
        Message message(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        message.put(ifinfomsg { .ifi_family = AF_UNSPEC });
        message.attribute(IFLA_IFNAME, name, std::strlen(name) + 1);
        const std::size_t info = message.begin(IFLA_LINKINFO);
        message.attribute(IFLA_INFO_KIND, "veth", 5);
        const std::size_t data = message.begin(IFLA_INFO_DATA);
        const std::size_t peerInfo = message.begin(VETH_INFO_PEER);
        message.put(ifinfomsg { .ifi_family = AF_UNSPEC });
        message.attribute(IFLA_IFNAME, peer, std::strlen(peer) + 1);
        message.end(peerInfo);
        message.end(data);
        message.end(info);
        return send(message);
    }

    int setUp(const char *link, bool up)
    {
        Message message(RTM_NEWLINK, 0);
        message.put(ifinfomsg { .ifi_family = AF_UNSPEC,
            .ifi_index = int(::if_nametoindex(link)),
            .ifi_flags = up ? unsigned(IFF_UP) : 0u,
            .ifi_change = IFF_UP });
        return send(message);
    }

    int addAddress(const char *link, const char *address, unsigned char prefix)
    {
        Message message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
        message.put(ifaddrmsg { .ifa_family = AF_INET, .ifa_prefixlen = prefix, .ifa_index = ::if_nametoindex(link) });
        in_addr bytes {};
        ::inet_pton(AF_INET, address, &bytes);
        message.attribute(IFA_LOCAL, &bytes, sizeof bytes);
        message.attribute(IFA_ADDRESS, &bytes, sizeof bytes);
        return send(message);
    }

    int add(const Route &route) { return change(RTM_NEWROUTE, route); }
    int remove(const Route &route) { return change(RTM_DELROUTE, route); }

private:
    class Message
    {
    public:
        Message(std::uint16_t type, std::uint16_t flags)
        {
            header().nlmsg_len = NLMSG_HDRLEN;
            header().nlmsg_type = type;
            header().nlmsg_flags = std::uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
        }

        nlmsghdr &header() { return *reinterpret_cast<nlmsghdr *>(m_bytes.data()); }

        template<typename T> std::size_t put(const T &value) { return put(&value, sizeof value); }
        std::size_t put(const void *data, std::size_t size)
        {
            const std::size_t offset = NLMSG_ALIGN(header().nlmsg_len);
            if (offset + size > m_bytes.size()) {
                ADD_FAILURE() << "a request past " << m_bytes.size() << " bytes";
                return offset;
            }
            std::memcpy(m_bytes.data() + offset, data, size);
            header().nlmsg_len = std::uint32_t(offset + size);
            return offset;
        }
        void attribute(std::uint16_t type, const void *data, std::size_t size)
        {
            put(rtattr { std::uint16_t(RTA_LENGTH(size)), type });
            put(data, size);
        }
        // A nested attribute, closed by end().
        std::size_t begin(std::uint16_t type) { return put(rtattr { 0, type }); }
        void end(std::size_t offset)
        {
            const auto length = std::uint16_t(header().nlmsg_len - offset);
            std::memcpy(m_bytes.data() + offset, &length, sizeof length);
        }

    private:
        alignas(nlmsghdr) std::array<unsigned char, 1024> m_bytes {};
    };

    int change(std::uint16_t type, const Route &route)
    {
        const bool adding = type == RTM_NEWROUTE;
        Message message(type, adding ? NLM_F_CREATE | NLM_F_EXCL : 0);
        const bool linkScope = route.type == RTN_UNICAST && !route.gateway;
        message.put(rtmsg { .rtm_family = static_cast<unsigned char>(route.family),
            .rtm_table = static_cast<unsigned char>(route.table < 256 ? route.table : RT_TABLE_UNSPEC),
            .rtm_protocol = static_cast<unsigned char>(adding ? RTPROT_BOOT : RTPROT_UNSPEC),
            .rtm_scope = static_cast<unsigned char>(!adding ? RT_SCOPE_NOWHERE
                    : linkScope && route.family == AF_INET  ? RT_SCOPE_LINK
                                                            : RT_SCOPE_UNIVERSE),
            .rtm_type = route.type });
        message.attribute(RTA_TABLE, &route.table, sizeof route.table);
        std::array<unsigned char, 16> address {};
        const std::size_t size = route.family == AF_INET ? 4 : 16;
        if (route.gateway) {
            ::inet_pton(route.family, route.gateway, address.data());
            message.attribute(RTA_GATEWAY, address.data(), size);
        }
        if (route.link) {
            const std::uint32_t index = ::if_nametoindex(route.link);
            message.attribute(RTA_OIF, &index, sizeof index);
        }
        if (route.metric != 0)
            message.attribute(RTA_PRIORITY, &route.metric, sizeof route.metric);
        return send(message);
    }

    int send(Message &message)
    {
        if (m_socket < 0)
            return m_openError;
        nlmsghdr &request = message.header();
        request.nlmsg_seq = ++m_sequence;
        sockaddr_nl kernel { .nl_family = AF_NETLINK };
        if (::sendto(
                m_socket, &request, request.nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
            < 0)
            return errno;
        alignas(nlmsghdr) std::array<unsigned char, 8192> answer {};
        for (;;) {
            const ssize_t received = ::recv(m_socket, answer.data(), answer.size(), 0);
            if (received < 0)
                return errno;
            const auto *header = reinterpret_cast<const nlmsghdr *>(answer.data());
            if (std::size_t(received) >= NLMSG_LENGTH(sizeof(nlmsgerr)) && header->nlmsg_type == NLMSG_ERROR
                && header->nlmsg_seq == request.nlmsg_seq)
                return -static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
        }
    }

    int m_socket;
    int m_openError;
    std::uint32_t m_sequence = 0;
};

// Without IPv6 a link's carrier and its going down show in links' messages only: its IPv4 routes
// are flagged or flushed without a word.
int withoutIpv6(const char *link)
{
    const std::string path = std::string("/proc/sys/net/ipv6/conf/") + link + "/disable_ipv6";
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return errno;
    const int error = ::write(file, "1", 1) == 1 ? 0 : errno;
    ::close(file);
    return error;
}

std::string failed(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Runs `body` on a thread of its own in a network namespace of its own, where `lo` is up and so are
// the two ends of a veth pair v0–v1 without IPv6, v0 holding 10.0.0.1/24: the test's thread and
// every other keep the real namespace. Answers why it could not, nothing when it ran.
std::optional<std::string> inOwnNetworkNamespace(const std::function<void(Rtnetlink &)> &body)
{
    std::optional<std::string> refused;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = failed("unshare(CLONE_NEWNET)", errno);
            return;
        }
        Rtnetlink net;
        struct Change
        {
            const char *name;
            std::function<int()> make;
        };
        const Change setUp[] {
            { "lo up", [&] { return net.setUp("lo", true); } },
            { "a veth pair", [&] { return net.addVethPair("v0", "v1"); } },
            { "no IPv6 on v0", [] { return withoutIpv6("v0"); } },
            { "no IPv6 on v1", [] { return withoutIpv6("v1"); } },
            { "v1 up", [&] { return net.setUp("v1", true); } },
            { "v0 up", [&] { return net.setUp("v0", true); } },
            { "an address on v0", [&] { return net.addAddress("v0", "10.0.0.1", 24); } },
        };
        for (const Change &change : setUp) {
            if (const int error = change.make()) {
                refused = failed(change.name, error);
                return;
            }
        }
        // The watch's socket notifier needs this thread's event dispatcher, which an event loop
        // makes.
        QEventLoop events;
        body(net);
    });
    thread.join();
    return refused;
}

#define VELMORA_IN_OWN_NETWORK_NAMESPACE(...)                                                                          \
    do {                                                                                                               \
        if (const std::optional<std::string> refused = inOwnNetworkNamespace(__VA_ARGS__))                             \
            VELMORA_SKIP_OR_FAIL("a network namespace of the test's own is needed (" << *refused << ")");              \
    } while (false)

const Route ipv4Default { .gateway = "10.0.0.254", .link = "v0" };
const Route ipv6Default { .family = AF_INET6, .link = "u0" };

std::string name(State state)
{
    return state == State::online ? "online" : state == State::offline ? "offline" : "unknown";
}

// Waits for the watch's reading after a change the kernel announces.
bool settlesAt(const RouteWatch &routes, State expected)
{
    return QTest::qWaitFor([&] { return routes.state() == expected; }, patienceMs);
}

} // namespace

// The watch follows the real kernel: a default route of either family leads out, and so it stops
// when it goes, or its link goes down or loses its carrier (which only links' messages tell).
TEST(RouteWatch, itFollowsTheDefaultRoutesOfARealNetworkNamespace)
{
    VELMORA_IN_OWN_NETWORK_NAMESPACE([](Rtnetlink &net) {
        struct Step
        {
            const char *name;
            std::function<int()> change;
            State after;
        };
        const QList<Step> steps {
            { "an IPv4 default route", [&] { return net.add(ipv4Default); }, State::online },
            { "its link loses its carrier", [&] { return net.setUp("v1", false); }, State::offline },
            { "its carrier comes back", [&] { return net.setUp("v1", true); }, State::online },
            { "its link goes down", [&] { return net.setUp("v0", false); }, State::offline },
            { "the link up again with an IPv4 default route",
                [&] {
                    const int error = net.setUp("v0", true);
                    return error != 0 ? error : net.add(ipv4Default);
                },
                State::online },
            { "the IPv4 default route goes", [&] { return net.remove(ipv4Default); }, State::offline },
            // Its link made only now, so that IPv6's own messages do not tell of the links' changes above.
            { "an IPv6 default route",
                [&] {
                    for (const auto &change : std::initializer_list<std::function<int()>> {
                             [&] { return net.addVethPair("u0", "u1"); }, [&] { return net.setUp("u1", true); },
                             [&] { return net.setUp("u0", true); }, [&] { return net.add(ipv6Default); } }) {
                        if (const int error = change())
                            return error;
                    }
                    return 0;
                },
                State::online },
            { "the IPv6 default route goes", [&] { return net.remove(ipv6Default); }, State::offline },
        };
        RouteWatch routes;
        EXPECT_EQ(routes.state(), State::offline) << "the first reading, made before the watch is used";
        std::vector<std::string> changes;
        QObject::connect(&routes, &RouteWatch::changed, &routes, [&](State state) { changes.push_back(name(state)); });
        std::vector<std::string> expected;
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_EQ(step.change(), 0);
            expected.push_back(name(step.after));
            EXPECT_TRUE(settlesAt(routes, step.after));
            EXPECT_EQ(changes, expected);
        }
    });
}

// What looks like a way out but is none: with it in the table, the last real default route's
// going is still offline.
TEST(RouteWatch, aDefaultRouteThatLeadsNowhereIsNoWayOut)
{
    VELMORA_IN_OWN_NETWORK_NAMESPACE([](Rtnetlink &net) {
        // w0 is up, but without its peer it has no carrier.
        ASSERT_EQ(net.addVethPair("w0", "w1"), 0);
        ASSERT_EQ(net.setUp("w0", true), 0);
        struct Decoy
        {
            const char *name;
            Route route;
        };
        const QList<Decoy> decoys {
            { "an unreachable default", { .type = RTN_UNREACHABLE, .metric = 100 } },
            { "a prohibit default of IPv6", { .family = AF_INET6, .type = RTN_PROHIBIT, .metric = 100 } },
            { "a default of a table of its own", { .gateway = "10.0.0.254", .link = "v0", .table = 1000 } },
            { "a default through a link without a carrier", { .link = "w0", .metric = 100 } },
        };
        RouteWatch routes;
        ASSERT_EQ(routes.state(), State::offline);
        int changes = 0;
        QObject::connect(&routes, &RouteWatch::changed, &routes, [&] { ++changes; });
        for (const Decoy &decoy : decoys) {
            SCOPED_TRACE(decoy.name);
            ASSERT_EQ(net.add(decoy.route), 0);
            ASSERT_EQ(net.add(ipv4Default), 0);
            EXPECT_TRUE(settlesAt(routes, State::online));
            ASSERT_EQ(net.remove(ipv4Default), 0);
            EXPECT_TRUE(settlesAt(routes, State::offline)) << "the decoy was taken for a way out";
            ASSERT_EQ(net.remove(decoy.route), 0);
        }
        EXPECT_EQ(changes, 2 * decoys.size());
    });
}

// A default route's return is the network's possible return whatever Qt's backend said, so that
// what waited for it is tried again; its going is offline only where the backend does not say
// online.
TEST(NetworkReachabilityWithRoutes, itFollowsTheRealKernelsDefaultRoutes)
{
    VELMORA_IN_OWN_NETWORK_NAMESPACE([](Rtnetlink &net) {
        struct Case
        {
            const char *name;
            std::optional<State> backend;
            // At the first reading (no default route), then after one is added, removed, added.
            QList<State> states;
            QList<int> returns;
        };
        const QList<Case> cases {
            { "no backend", std::nullopt, { State::offline, State::online, State::offline, State::online },
                { 0, 1, 1, 2 } },
            { "a backend that saw the network go but not return", State::offline,
                { State::offline, State::online, State::offline, State::online }, { 0, 1, 1, 2 } },
            { "a backend that says online throughout", State::online,
                { State::online, State::online, State::online, State::online }, { 0, 1, 1, 2 } },
        };
        RouteWatch routes;
        ASSERT_EQ(routes.state(), State::offline);
        struct Follower
        {
            NetworkReachability network;
            int returns = 0;
        };
        std::array<Follower, 3> followers;
        ASSERT_EQ(followers.size(), std::size_t(cases.size()));
        for (qsizetype i = 0; i < cases.size(); ++i) {
            Follower &follower = followers[std::size_t(i)];
            QObject::connect(&follower.network, &NetworkReachability::cameBack, &follower.network,
                [&follower] { ++follower.returns; });
            if (cases[i].backend)
                follower.network.note(*cases[i].backend);
            follower.network.followRoutes(routes);
        }
        const std::array<std::function<int()>, 4> steps {
            [] { return 0; },
            [&] { return net.add(ipv4Default); },
            [&] { return net.remove(ipv4Default); },
            [&] { return net.add(ipv4Default); },
        };
        const std::array<State, 4> routesAfter { State::offline, State::online, State::offline, State::online };
        for (std::size_t step = 0; step < steps.size(); ++step) {
            ASSERT_EQ(steps[step](), 0);
            ASSERT_TRUE(settlesAt(routes, routesAfter[step]));
            for (qsizetype i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(std::string(cases[i].name) + ", step " + std::to_string(step));
                EXPECT_EQ(followers[std::size_t(i)].network.state(), cases[i].states[qsizetype(step)]);
                EXPECT_EQ(followers[std::size_t(i)].returns, cases[i].returns[qsizetype(step)]);
            }
        }
    });
}

} // namespace VELMORA_UNITY_ID
