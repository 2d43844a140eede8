#include "Platform/RouteWatch.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

Q_LOGGING_CATEGORY(lcRouteWatch, "velmora.network.routes", QtInfoMsg)

namespace velmora {

namespace {

bool isDefaultRoute(const nlmsghdr *header)
{
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(header));
    if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0)
        return false;
    // An unreachable or prohibit default (a VPN's kill switch) reaches nothing; nor does one through
    // a link without a carrier, which the kernel keeps in the table, flagged.
    if (route->rtm_type != RTN_UNICAST || (route->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) != 0)
        return false;
    // Tables past 255 are named only by the attribute.
    std::uint32_t table = route->rtm_table;
    int left = int(RTM_PAYLOAD(header));
    for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof table)
            std::memcpy(&table, RTA_DATA(attribute), sizeof table);
    }
    return table == RT_TABLE_MAIN;
}

// A non-blocking NETLINK_ROUTE socket of the calling thread's network namespace, told of every
// change of its links (a carrier's loss flushes or flags routes without a route message), addresses
// and routes; -1 where none opens.
int openSocket()
{
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket < 0) {
        qCWarning(lcRouteWatch, "the kernel's routes are not watched: no netlink socket (%s)", std::strerror(errno));
        return -1;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(socket);
        qCWarning(lcRouteWatch, "the kernel's routes are not watched: their changes cannot be followed (%s)",
            std::strerror(error));
        return -1;
    }
    return socket;
}

} // namespace

RouteWatch::RouteWatch(QObject *parent)
    : QObject(parent)
    , m_socket(openSocket())
{
    if (m_socket < 0)
        return;
    // The table's answers come back to this socket's port; changes carry their makers'.
    sockaddr_nl local {};
    socklen_t size = sizeof local;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &size) != 0) {
        stop("has no port", errno);
        return;
    }
    m_port = local.nl_pid;
    m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RouteWatch::receive);
    requestTable();
    // The kernel answers at once: the first reading is there for whoever asks next.
    pollfd ready { m_socket, POLLIN, 0 };
    while (m_state == State::unknown && m_reading != 0 && m_socket >= 0 && ::poll(&ready, 1, 2000) > 0)
        receive();
}

RouteWatch::~RouteWatch()
{
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void RouteWatch::requestTable()
{
    struct
    {
        nlmsghdr header;
        rtmsg route;
    } request {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // 0 stands for no reading under way.
    request.header.nlmsg_seq = ++m_sequence == 0 ? ++m_sequence : m_sequence;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    m_stale = false;
    if (::sendto(m_socket, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        < 0) {
        // Asked again at the next change.
        qCWarning(lcRouteWatch, "the kernel's routes could not be read (%s)", std::strerror(errno));
        return;
    }
    m_reading = request.header.nlmsg_seq;
    m_readingFound = false;
}

void RouteWatch::receive()
{
    // The kernel fills no datagram past 32 KiB, whatever the reader offers.
    alignas(nlmsghdr) char buffer[32768];
    while (m_socket >= 0) {
        sockaddr_nl from {};
        socklen_t fromSize = sizeof from;
        const ssize_t received = ::recvfrom(
            m_socket, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // Changes came faster than they were read: the table is read anew, whatever part of
            // the reading under way was lost with them.
            if (errno == ENOBUFS) {
                m_reading = 0;
                m_stale = true;
                continue;
            }
            stop("cannot be read", errno);
            return;
        }
        // Only the kernel speaks for the routes.
        if (from.nl_pid != 0)
            continue;
        if (std::size_t(received) > sizeof buffer) {
            m_reading = 0;
            m_stale = true;
            continue;
        }
        // As NLMSG_OK and NLMSG_NEXT walk a datagram (their macros compare across signs).
        const std::size_t length = std::size_t(received);
        for (std::size_t offset = 0; length - offset >= sizeof(nlmsghdr);) {
            const auto *header = reinterpret_cast<const nlmsghdr *>(buffer + offset);
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - offset)
                break;
            take(header);
            offset += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), length - offset);
        }
    }
    if (m_stale && m_reading == 0 && m_socket >= 0)
        requestTable();
}

void RouteWatch::take(const nlmsghdr *header)
{
    // What is not an answer to this socket tells of a change; an answer to a reading given up is
    // left.
    if (header->nlmsg_pid != m_port) {
        m_stale = true;
        return;
    }
    if (m_reading == 0 || header->nlmsg_seq != m_reading)
        return;
    // The table changed while it was read out.
    if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
        m_stale = true;
    if (header->nlmsg_type != NLMSG_ERROR && header->nlmsg_type != NLMSG_DONE) {
        m_readingFound = m_readingFound || isDefaultRoute(header);
        return;
    }
    int error = 0;
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof error))
        std::memcpy(&error, NLMSG_DATA(header), sizeof error);
    m_reading = 0;
    if (error != 0) {
        // A reading given up while the kernel still answered it blocks the next one a moment.
        if (error == -EBUSY)
            m_stale = true;
        else
            qCWarning(lcRouteWatch, "the kernel's routes could not be read (%s)", std::strerror(-error));
        return;
    }
    const State now = m_readingFound ? State::online : State::offline;
    if (std::exchange(m_state, now) != now)
        Q_EMIT changed(now);
}

void RouteWatch::stop(const char *what, int error)
{
    qCWarning(
        lcRouteWatch, "the kernel's routes are no longer watched: their socket %s (%s)", what, std::strerror(error));
    m_notifier.reset();
    ::close(m_socket);
    m_socket = -1;
}

} // namespace velmora
