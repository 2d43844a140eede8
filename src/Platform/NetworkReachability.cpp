/*
 * Merges two sources, Qt's reachability backend and the kernel's default routes, into one state
 * and two signals. Backend readings enter through note() and always take effect; route readings
 * enter through noteRoutes(), which weighs them against the last backend reading first. Both end
 * in apply(), which stores the state and emits a signal only when it changed. system() wires up
 * the shared instance, backend before routes.
 */
#include "Platform/NetworkReachability.h"

#include "Platform/RouteWatch.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkInformation>

#include <utility>

Q_LOGGING_CATEGORY(lcReachability, "velmora.network", QtInfoMsg)

namespace velmora {

namespace {

NetworkReachability::State stateOf(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return NetworkReachability::State::unknown;
    // A link to this computer's own network only reaches no model hub.
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return NetworkReachability::State::offline;
    // A site's network (a captive portal, an intranet) may reach a mirror: worth a try.
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return NetworkReachability::State::online;
    }
    // Reached only by a value outside the enumerators above, which then counts as unknown.
    return NetworkReachability::State::unknown;
}

} // namespace

NetworkReachability::NetworkReachability(QObject *parent)
    : QObject(parent)
{ }

NetworkReachability::~NetworkReachability() = default;

NetworkReachability &NetworkReachability::system()
{
    static NetworkReachability *const made = [] {
        auto *reachability = new NetworkReachability;
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            QNetworkInformation *information = QNetworkInformation::instance();
            // Connected before the first reading below, so a change between the two is not lost; a
            // repeated value ends quietly in apply().
            QObject::connect(information, &QNetworkInformation::reachabilityChanged, reachability,
                [reachability](QNetworkInformation::Reachability now) { reachability->note(stateOf(now)); });
            reachability->note(stateOf(information->reachability()));
            qCInfo(lcReachability, "network reachability from the %s backend: %s",
                qUtf8Printable(information->backendName()),
                QMetaEnum::fromType<QNetworkInformation::Reachability>().valueToKey(int(information->reachability())));
        } else {
            qCWarning(lcReachability,
                "no network information backend loads (of %s): the network is followed through the kernel's "
                "routes only",
                qUtf8Printable(QNetworkInformation::availableBackends().join(u", ")));
        }
        // Comes after the backend's first reading: with m_backend still unknown, a missing default
        // route would be applied as offline even where the backend says online.
        reachability->followRoutes(*new RouteWatch(reachability));
        return reachability;
    }();
    return *made;
}

void NetworkReachability::note(State state)
{
    // Kept apart from m_state, which a route may since have turned online while the backend still
    // says offline.
    m_backend = state;
    apply(state);
}

void NetworkReachability::followRoutes(const RouteWatch &routes)
{
    connect(&routes, &RouteWatch::changed, this, &NetworkReachability::noteRoutes);
    noteRoutes(routes.state());
}

void NetworkReachability::noteRoutes(State routes)
{
    const State before = std::exchange(m_routes, routes);
    if (routes == before)
        return;
    switch (routes) {
    case State::online:
        // Example: backend offline, then a route appears: the state turns online and m_backend
        // stays offline, so losing that route later turns it offline again.
        if (state() != State::online) {
            apply(State::online);
        } else if (before == State::offline) {
            // Whatever failed while no route led out is worth a new try, though Qt's backend never
            // said the network went.
            qCInfo(lcReachability, "a default route is back: so may be the network");
            Q_EMIT cameBack();
        }
        return;
    case State::offline:
        if (m_backend != State::online)
            apply(State::offline);
        return;
    case State::unknown:
        return;
    }
}

void NetworkReachability::apply(State state)
{
    // Stored before any signal, so a slot that calls state() reads the new value.
    const State before = m_state.exchange(state);
    // Set even when the state stays the same: a first reading of unknown uses it up, and a later
    // online then emits cameBack().
    const bool first = !std::exchange(m_noted, true);
    if (before == state)
        return;
    if (!first)
        qCInfo(lcReachability, "the network is %s",
            state == State::online        ? "back"
                : state == State::offline ? "gone"
                                          : "of unknown state");
    Q_EMIT changed(state);
    if (state == State::online && !first)
        Q_EMIT cameBack();
}

} // namespace velmora
