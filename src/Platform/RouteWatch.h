#pragma once

#include "Platform/NetworkReachability.h"

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct nlmsghdr;

namespace velmora {

// Whether the kernel has a default route (IPv4 0.0.0.0/0 or IPv6 ::/0 of the main table, unicast,
// through a link with a carrier), followed over rtnetlink: every change of a link, an address or a
// route reads the table again. Every Linux desktop has it, NetworkManager or not. Lives on the
// thread it was made on, which needs an event loop.
class RouteWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RouteWatch)

public:
    using State = NetworkReachability::State;

    // Watches the calling thread's network namespace: the socket stays in it wherever it is read.
    // The first reading is made before this returns; unknown (and a warning) where no socket opens.
    explicit RouteWatch(QObject *parent = nullptr);
    ~RouteWatch() override;

    // Unknown without a socket or before the kernel's first answer; online with a default route.
    State state() const { return m_state; }

Q_SIGNALS:
    void changed(velmora::RouteWatch::State state);

private:
    void receive();
    void take(const nlmsghdr *header);
    void requestTable();
    void stop(const char *what, int error);

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::uint32_t m_port = 0;
    std::uint32_t m_sequence = 0;
    // The sequence number of the table read under way, 0 when none is.
    std::uint32_t m_reading = 0;
    bool m_readingFound = false;
    // A change came (or some went missing) since the last reading began.
    bool m_stale = false;
    State m_state = State::unknown;
};

} // namespace velmora
