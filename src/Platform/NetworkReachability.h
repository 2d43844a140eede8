#pragma once

#include <QObject>

#include <atomic>

namespace velmora {

// Whether this computer has a network, as the system says: Qt's network information, which on
// Linux asks NetworkManager over D-Bus where it runs and GLib's network monitor (the kernel's
// routes) elsewhere. Lives on the main thread; state() answers from any thread.
class NetworkReachability final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkReachability)

public:
    // Unknown until the system said, or where no backend loads; offline without a network beyond
    // this computer's own link.
    enum class State { unknown, offline, online };

    // Fed only through note(): a test drives it, the system's is fed by its backend.
    explicit NetworkReachability(QObject *parent = nullptr);
    ~NetworkReachability() override;

    // The process's, fed by the system's backend, loaded at the first call (on the main thread);
    // never destroyed. Stays unknown where no backend loads.
    static NetworkReachability &system();

    State state() const { return m_state.load(); }

    // What the system says now; announces a change only.
    void note(State state);

Q_SIGNALS:
    void changed(velmora::NetworkReachability::State state);
    // Online after being offline or unknown (not the first reading of the system).
    void cameBack();

private:
    std::atomic<State> m_state = State::unknown;
    bool m_noted = false;
};

} // namespace velmora
