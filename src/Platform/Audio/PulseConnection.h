#pragma once

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "SoundServerState.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace velmora {

// The sound server could not be reached, or refused a stream.
class SoundServerError : public Error
{
public:
    explicit SoundServerError(QString message);
};

// One client connection to the sound server (PulseAudio, or PipeWire through pipewire-pulse) on
// libpulse's threaded main loop. It keeps a snapshot of the devices and playback streams current
// through the server's change events, so readers on any thread get it without a round trip.
//
// Listeners are called on the sound server's thread with its loop locked: they must only record or
// post, never call into libpulse or wait.
class PulseConnection final : public std::enable_shared_from_this<PulseConnection>
{
public:
    enum class Change { devices, sinkInputs, disconnected };
    using Listener = std::function<void(Change)>;

    // The process's connection, connected (and its first snapshot loaded) when this resumes. A
    // connection that failed is replaced by a new attempt. Throws SoundServerError.
    static QCoro::Task<std::shared_ptr<PulseConnection>> shared(TaskContext context);
    // The process's connection if one is up; null otherwise. Never connects.
    static std::shared_ptr<PulseConnection> current();

    ~PulseConnection();
    Q_DISABLE_COPY_MOVE(PulseConnection)

    SoundServerState state() const;
    bool isConnected() const;

    int addListener(Listener listener);
    void removeListener(int id);

    // For the stream layer: the loop, its lock and the context.
    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *context() const { return m_context; }
    class Locker
    {
    public:
        explicit Locker(const PulseConnection &connection);
        ~Locker();
        Q_DISABLE_COPY_MOVE(Locker)

    private:
        pa_threaded_mainloop *m_mainloop;
    };
    // Text of the context's last error.
    QString lastError() const;

private:
    PulseConnection();
    QCoro::Task<void> connect(TaskContext context);

    static void onContextState(pa_context *context, void *self);
    static void onSubscription(pa_context *context, int type, quint32 index, void *self);
    void requestAll();
    void requestServerInfo();
    void requestSinks();
    void requestSources();
    void requestSinkInputs();
    // A list query is kept, with its deleter, from its start until its last reply; one that did
    // not start is freed at once.
    void trackQuery(void *query, pa_operation *operation, void (*free)(void *));
    // A list query's last reply: frees it and tells the listeners.
    void finishQuery(void *query, std::optional<Change> change, int eol);
    void initialPartLoaded();
    void notify(Change change);
    void finishWaiters(const QString &failure);
    template<typename T> friend struct ListQuery;

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;

    mutable std::mutex m_mutex;
    SoundServerState m_state;
    bool m_failed = false;
    bool m_loaded = false;
    int m_initialPending = 0;
    std::vector<CheckedContinuation<void>> m_waiters;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
    // The list queries whose last reply has not come, each with its deleter; mainloop thread.
    std::map<void *, void (*)(void *)> m_pendingQueries;
};

} // namespace velmora
