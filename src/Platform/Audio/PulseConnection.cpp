/*
 * One libpulse context on its own mainloop thread feeds a snapshot of the default devices, sinks,
 * sources and sink inputs. shared() hands out the process's connection, and connect() suspends its
 * callers until the first four replies are in or the connection fails. After that a server event
 * repeats the matching request, whose reply updates that part of m_state under m_mutex before
 * listeners are told. Context callbacks run with the mainloop lock held, while m_mutex guards what
 * other threads read. A failed connection is not revived: the next shared() builds a new one.
 */
#include "PulseConnection.h"

#include <QCoreApplication>

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
// The audio category of the app's log (the platform layer sits below Log.h).
Q_LOGGING_CATEGORY(lcSoundServer, "ai.kestrom.velmora.audio", QtInfoMsg)
} // namespace

SoundServerError::SoundServerError(QString message)
    : Error(std::move(message))
{ }

namespace {

// Guards the two pointers below. It is taken before a connection's own m_mutex, as in current()
// and shared(); taking it while holding m_mutex would invert that order and could deadlock.
std::mutex sharedMutex;
std::weak_ptr<PulseConnection> sharedConnection;
std::shared_ptr<PulseConnection> sharedStrong; // kept for the process once connected

QString pulseProperty(pa_proplist *list, const char *key)
{
    const char *value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// 1.0 stands for PA_VOLUME_NORM, so an average of half of it gives 0.5 and an amplified device can
// exceed 1. An invalid volume gives no value, which differs from a silent 0.
std::optional<double> averageVolume(const pa_cvolume &volume)
{
    if (!pa_cvolume_valid(&volume))
        return std::nullopt;
    return double(pa_cvolume_avg(&volume)) / double(PA_VOLUME_NORM);
}

} // namespace

// Needed around libpulse calls made from other threads while the mainloop runs. Callbacks already
// hold this lock, and libpulse forbids taking it on the mainloop thread. The connection must
// outlive the Locker, which keeps only the raw mainloop pointer.
PulseConnection::Locker::Locker(const PulseConnection &connection)
    : m_mainloop(connection.m_mainloop)
{
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Locker::~Locker()
{
    pa_threaded_mainloop_unlock(m_mainloop);
}

PulseConnection::PulseConnection()
{
    m_mainloop = pa_threaded_mainloop_new();
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Brindove");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.brindove.Brindove");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Brindove", properties);
    pa_proplist_free(properties);
    pa_threaded_mainloop_set_name(m_mainloop, "velmora.pulse");
}

PulseConnection::~PulseConnection()
{
    if (m_mainloop) {
        pa_threaded_mainloop_lock(m_mainloop);
        // The callbacks go first, so that the disconnect does not call onContextState() on an
        // object being destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
        // Stopping joins the mainloop thread, which may need the lock to finish, so the lock is
        // released before it. Afterwards no callback can run, and the context is let go before the
        // loop it uses.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_mainloop);
        // A query still running when the context went never hears its last reply.
        for (const auto &[query, free] : m_pendingQueries)
            free(query);
    }
    finishWaiters(QStringLiteral("the sound-server connection closed"));
}

std::shared_ptr<PulseConnection> PulseConnection::current()
{
    std::lock_guard lock(sharedMutex);
    auto connection = sharedConnection.lock();
    return connection && connection->isConnected() ? connection : nullptr;
}

QCoro::Task<std::shared_ptr<PulseConnection>> PulseConnection::shared(TaskContext context)
{
    std::shared_ptr<PulseConnection> connection;
    {
        std::lock_guard lock(sharedMutex);
        connection = sharedConnection.lock();
        bool failed = false;
        if (connection) {
            std::lock_guard stateLock(connection->m_mutex);
            failed = connection->m_failed;
        }
        // A failed connection is replaced like one that is gone. Doing so under sharedMutex makes
        // concurrent callers share the new one.
        if (!connection || failed) {
            connection.reset(new PulseConnection());
            connection->m_initialPending = -1; // not started yet
            sharedConnection = connection;
        }
    }
    // Awaited without sharedMutex: the coroutine may resume on another thread, and a mutex must be
    // unlocked by the thread that locked it. A failure throws from here, so sharedStrong is not
    // set to a connection that did not load.
    co_await connection->connect(context);
    {
        std::lock_guard lock(sharedMutex);
        // Another caller may have replaced this connection while it was awaited; only the one
        // still shared is kept.
        if (sharedConnection.lock() == connection)
            sharedStrong = connection;
    }
    co_return connection;
}

QCoro::Task<void> PulseConnection::connect(TaskContext context)
{
    co_await withCheckedContinuation<void>(
        [this](CheckedContinuation<void> continuation) {
            bool start = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_loaded) {
                    continuation.resume();
                    return;
                }
                if (m_failed) {
                    continuation.resumeThrowing(SoundServerError(QStringLiteral("the sound server is not reachable")));
                    return;
                }
                m_waiters.push_back(continuation);
                // m_initialPending goes from -1 (not started) to 0 (connecting), then to 4 at
                // PA_CONTEXT_READY and back to 0 as the replies arrive. The first caller to find
                // -1 starts the connection; later ones only wait in m_waiters.
                if (m_initialPending == -1) {
                    m_initialPending = 0;
                    start = true;
                }
            }
            if (!start)
                return;
            pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
            // Connected before the mainloop thread starts, so nothing else uses the context yet
            // and no mainloop lock is needed. m_mutex is already released here, since
            // finishWaiters() and onContextState() take it. PA_CONTEXT_NOAUTOSPAWN keeps libpulse
            // from launching a server.
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
                || pa_threaded_mainloop_start(m_mainloop) < 0) {
                finishWaiters(QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
            }
        },
        { .name = "pulse.connect", .context = context });
}

// An empty `failure` means success. The list is swapped out under the lock, so each waiter is
// resumed once, and the resuming happens outside it, so a resumed caller can use this connection
// without deadlock.
void PulseConnection::finishWaiters(const QString &failure)
{
    std::vector<CheckedContinuation<void>> waiters;
    {
        std::lock_guard lock(m_mutex);
        waiters.swap(m_waiters);
        if (!failure.isEmpty())
            m_failed = true;
    }
    for (auto &waiter : waiters) {
        if (failure.isEmpty())
            waiter.resume();
        else
            waiter.resumeThrowing(SoundServerError(u"Couldn't reach the sound server: "_s + failure));
    }
}

void PulseConnection::onContextState(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(
            context,
            [](pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *userdata) {
                onSubscription(c, int(type), index, userdata);
            },
            self);
        // Subscribed before the first requests, so a change made while they are under way still
        // causes a new one.
        pa_operation_unref(pa_context_subscribe(context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                | PA_SUBSCRIPTION_MASK_SINK_INPUT),
            nullptr, nullptr));
        {
            std::lock_guard lock(connection->m_mutex);
            // Must match the number of requests in requestAll(): a higher count would leave
            // connect() waiting, a lower one would report a load with parts missing.
            connection->m_initialPending = 4;
            connection->m_state.connected = true;
        }
        connection->requestAll();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        bool wasConnected = false;
        {
            std::lock_guard lock(connection->m_mutex);
            wasConnected = connection->m_state.connected;
            connection->m_state.connected = false;
            connection->m_failed = true;
        }
        qCWarning(lcSoundServer, "sound server connection ended: %s", qUtf8Printable(error));
        // finishWaiters() reads an empty text as success, so a failure needs some words.
        connection->finishWaiters(error.isEmpty() ? QStringLiteral("connection failed") : error);
        if (wasConnected)
            connection->notify(Change::disconnected);
        break;
    }
    default:
        break;
    }
}

void PulseConnection::onSubscription(pa_context *, int type, quint32, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    // The low bits name the kind of object, the others whether it is new, changed or removed. A
    // changed source arrives as 0x11 and masks to 0x01, PA_SUBSCRIPTION_EVENT_SOURCE. Only the
    // kind is used: the whole list is requested again in each case.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SERVER:
        connection->requestServerInfo();
        break;
    case PA_SUBSCRIPTION_EVENT_SINK:
        connection->requestSinks();
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        connection->requestSources();
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        connection->requestSinkInputs();
        break;
    default:
        break;
    }
}

void PulseConnection::requestAll()
{
    requestServerInfo();
    requestSinks();
    requestSources();
    requestSinkInputs();
}

void PulseConnection::initialPartLoaded()
{
    bool done = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the reply that takes the count from 1 to 0 marks the load done; later replies find
        // m_loaded set and change nothing here.
        if (!m_loaded && m_initialPending > 0 && --m_initialPending == 0) {
            m_loaded = true;
            done = true;
        }
    }
    if (done)
        finishWaiters({});
}

void PulseConnection::requestServerInfo()
{
    pa_operation *operation = pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *self) {
            auto *connection = static_cast<PulseConnection *>(self);
            bool changed = false;
            // Without info the old names stay, but the reply still counts below, so connect() is
            // not left waiting for it.
            if (info) {
                const QString sink = QString::fromUtf8(info->default_sink_name);
                const QString source = QString::fromUtf8(info->default_source_name);
                std::lock_guard lock(connection->m_mutex);
                changed
                    = sink != connection->m_state.defaultSinkName || source != connection->m_state.defaultSourceName;
                connection->m_state.defaultSinkName = sink;
                connection->m_state.defaultSourceName = source;
            }
            // Comes before initialPartLoaded(), here and in finishQuery(): notify() drops device
            // changes until m_loaded is set, so the first load is announced by connect() returning
            // and not by change events.
            if (changed)
                connection->notify(Change::devices);
            connection->initialPartLoaded();
        },
        this);
    if (operation)
        pa_operation_unref(operation);
}

// One reply list per query: two queries of the same kind may overlap after a burst of events.
template<typename T> struct ListQuery
{
    PulseConnection *connection;
    QList<T> items;
};

template<typename T> void deleteQuery(void *query)
{
    delete static_cast<ListQuery<T> *>(query);
}

void PulseConnection::trackQuery(void *query, pa_operation *operation, void (*free)(void *))
{
    // No operation means no reply will come, so nothing else would free the query.
    if (!operation) {
        free(query);
        return;
    }
    // Drops only this side's reference; the request goes on. m_pendingQueries is used without
    // m_mutex: requests and replies both run in context callbacks, and the destructor reads it
    // after the thread has stopped.
    pa_operation_unref(operation);
    m_pendingQueries.emplace(query, free);
}

void PulseConnection::finishQuery(void *query, std::optional<Change> change, int eol)
{
    // Frees the query, so a reply callback must take what it needs out of it first and not touch
    // it afterwards.
    if (const auto pending = m_pendingQueries.find(query); pending != m_pendingQueries.end()) {
        pending->second(query);
        m_pendingQueries.erase(pending);
    }
    if (change)
        notify(*change);
    if (eol > 0)
        initialPartLoaded();
}

void PulseConnection::requestSinks()
{
    auto *query = new ListQuery<SoundServerSink> { this, {} };
    pa_operation *operation = pa_context_get_sink_info_list(
        m_context,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *query = static_cast<ListQuery<SoundServerSink> *>(userdata);
            auto *connection = query->connection;
            // libpulse calls once per sink with eol 0, then a last time with eol nonzero, when
            // info must not be read.
            if (eol) {
                bool changed = false;
                {
                    std::lock_guard lock(connection->m_mutex);
                    changed = connection->m_state.sinks != query->items;
                    connection->m_state.sinks = std::move(query->items);
                }
                connection->finishQuery(query, changed ? std::optional(Change::devices) : std::nullopt, eol);
                return;
            }
            SoundServerSink sink;
            sink.index = info->index;
            sink.name = QString::fromUtf8(info->name);
            sink.monitorSourceName = QString::fromUtf8(info->monitor_source_name);
            sink.bus = pulseProperty(info->proplist, PA_PROP_DEVICE_BUS);
            sink.api = pulseProperty(info->proplist, PA_PROP_DEVICE_API);
            sink.formFactor = pulseProperty(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
            if (info->active_port) {
                sink.activePortName = QString::fromUtf8(info->active_port->name);
                sink.activePortDescription = QString::fromUtf8(info->active_port->description);
                sink.activePortType = int(info->active_port->type);
            }
            sink.muted = info->mute != 0;
            sink.volume = averageVolume(info->volume);
            sink.driver = QString::fromUtf8(info->driver);
            query->items.append(sink);
        },
        query);
    trackQuery(query, operation, deleteQuery<SoundServerSink>);
}

void PulseConnection::requestSources()
{
    auto *query = new ListQuery<SoundServerSource> { this, {} };
    pa_operation *operation = pa_context_get_source_info_list(
        m_context,
        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *query = static_cast<ListQuery<SoundServerSource> *>(userdata);
            auto *connection = query->connection;
            if (eol) {
                bool changed = false;
                {
                    std::lock_guard lock(connection->m_mutex);
                    changed = connection->m_state.sources != query->items;
                    connection->m_state.sources = std::move(query->items);
                }
                // A stream opening or closing changes a device's state, which the snapshot does
                // not hold: listeners hear only of what they can read.
                connection->finishQuery(query, changed ? std::optional(Change::devices) : std::nullopt, eol);
                return;
            }
            SoundServerSource source;
            source.index = info->index;
            source.name = QString::fromUtf8(info->name);
            source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            source.isHardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
            source.bus = pulseProperty(info->proplist, PA_PROP_DEVICE_BUS);
            source.api = pulseProperty(info->proplist, PA_PROP_DEVICE_API);
            query->items.append(source);
        },
        query);
    trackQuery(query, operation, deleteQuery<SoundServerSource>);
}

void PulseConnection::requestSinkInputs()
{
    auto *query = new ListQuery<SoundServerSinkInput> { this, {} };
    pa_operation *operation = pa_context_get_sink_input_info_list(
        m_context,
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *query = static_cast<ListQuery<SoundServerSinkInput> *>(userdata);
            auto *connection = query->connection;
            if (eol) {
                {
                    std::lock_guard lock(connection->m_mutex);
                    connection->m_state.sinkInputs = std::move(query->items);
                }
                // Reported at every reply, without the comparison made for sinks and sources, so a
                // listener may find the list unchanged.
                connection->finishQuery(query, Change::sinkInputs, eol);
                return;
            }
            SoundServerSinkInput input;
            input.index = info->index;
            input.sinkIndex = info->sink;
            // A stream without the property gives an empty string, which converts to 0, so 0 means
            // no known process.
            input.processID = pulseProperty(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
            input.processBinary = pulseProperty(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            input.applicationName = pulseProperty(info->proplist, PA_PROP_APPLICATION_NAME);
            // The portal's id is tried first; a stream without one falls back to the id set as its
            // application property.
            input.applicationID = pulseProperty(info->proplist, "pipewire.access.portal.app_id");
            if (input.applicationID.isEmpty())
                input.applicationID = pulseProperty(info->proplist, PA_PROP_APPLICATION_ID);
            input.corked = info->corked != 0;
            query->items.append(input);
        },
        query);
    trackQuery(query, operation, deleteQuery<SoundServerSinkInput>);
}

void PulseConnection::notify(Change change)
{
    // Copied and called outside the lock, so a listener can itself call state(), addListener() or
    // removeListener(). A listener removed after the copy can still get this one call.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        if (!m_loaded && change != Change::disconnected)
            return;
        for (const auto &[id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto &listener : listeners)
        listener(change);
}

SoundServerState PulseConnection::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool PulseConnection::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_state.connected && !m_failed;
}

int PulseConnection::addListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    // Ids only go up, so an old id does not remove a later listener.
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void PulseConnection::removeListener(int id)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

QString PulseConnection::lastError() const
{
    // The text is for the context's last failed call; a later failure replaces it.
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

} // namespace velmora
