#pragma once

#include <QObject>

#include <atomic>

namespace velmora {

class RouteWatch;

// Whether this computer has a network, as the system says: Qt's network information, which on
// Linux asks NetworkManager over D-Bus where it runs and GLib's network monitor elsewhere, and the
// kernel's default routes, which tell of the network's return where GLib's monitor stayed silent.
// Lives on the main thread; state() answers from any thread.
class NetworkReachability final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkReachability)

public:
    // Unknown until the system said, or where no backend loads; offline without a network beyond
    // this computer's own link.
    enum class State { unknown, offline, online };

    // Fed only through note() and followRoutes(): a test drives it, the system's is fed by its
    // backend and the routes of its network namespace.
    explicit NetworkReachability(QObject *parent = nullptr);
    ~NetworkReachability() override;

    // The process's, fed by the system's backend, loaded at the first call (on the main thread),
    // and by the routes of the process's network namespace; never destroyed. Stays unknown where
    // neither answers.
    static NetworkReachability &system();

    State state() const { return m_state.load(); }

    // What Qt's backend says now; announces a change only.
    void note(State state);

    // Follows `routes` too (a watch of this object's thread): a default route appearing may be the
    // network's return; the last one going is offline only where Qt's backend says so too or says
    // nothing, as a false offline would hold back downloads.
    void followRoutes(const RouteWatch &routes);

Q_SIGNALS:
    void changed(velmora::NetworkReachability::State state);
    // Online after being offline or unknown (not the first reading of the system), or a default
    // route appearing after the last one went while Qt's backend kept saying online.
    void cameBack();

private:
    void noteRoutes(State routes);
    void apply(State state);

    std::atomic<State> m_state = State::unknown;
    bool m_noted = false;
    State m_backend = State::unknown;
    State m_routes = State::unknown;
};

} // namespace velmora
