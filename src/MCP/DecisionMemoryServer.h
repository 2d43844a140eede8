#pragma once

#include "Persistence/SessionStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class SerialExecutor;
class Sleeper;

// The listener could not bind its loopback port (taken, or refused).
class MemoryServerListenError final : public Error
{
public:
    explicit MemoryServerListenError(const QString &reason);
};

// How one decision-memory server instance is made.
struct DecisionMemoryServerOptions
{
    // Run on the server's executor after each request is dispatched, before its response.
    std::function<void()> afterDispatchForTesting {};
    // Called on the server's executor with the token once a listener that had become ready
    // ends (stopped, or failed).
    std::function<void(const QString &token)> onTermination {};
    // Where the deletion ledger is kept; the standard store when unset.
    std::optional<UserDefaults> deletionDefaults {};
    // The start's time limit runs on it; the system sleeper when unset.
    Sleeper *sleeper = nullptr;
    // A connection whose head has not shown the token by then is closed without an answer: any
    // local process may connect, and only the token's holders may keep a place for long.
    std::chrono::milliseconds headDeadline { 500 };
    // A connection that showed the token and has not sent the whole request by then is closed
    // without an answer.
    std::chrono::milliseconds requestDeadline { 10000 };
    // A connection whose answer has not all been taken by then is dropped: a peer that stops
    // reading gives its place back. A request waiting for room for its answer waits as long.
    std::chrono::milliseconds responseDeadline { 30000 };
    // Connections that showed the token beyond these are closed as they arrive.
    int maximumConnections = 64;
    // Connections that have not shown the token yet have places of their own: a newcomer beyond
    // these takes the place of the oldest, so that none of them keeps a holder of the token out.
    int maximumUnauthenticatedConnections = 16;
    // How long a connection that has not shown the token keeps its place whatever comes after it:
    // a holder whose head follows its connect a moment later is not taken for one that never
    // shows it. While every such place is younger, newcomers wait in the system's queue.
    std::chrono::milliseconds strangerGrace { 200 };
    // The answer bytes that all connections together may leave unread in the server. While they
    // are over it, no answer that holds the document is built: those requests wait, in order, for
    // room. Every other answer is a few KiB at most and goes at once.
    qint64 maximumUnsentBytes = 32 * 1024 * 1024;
};

// One instance of the local, read-only decision-memory MCP server: one account owner, one TCP
// port on 127.0.0.1, one bearer token made at creation and kept only in memory. It answers one
// HTTP POST per connection with the decision-memory document's JSON-RPC pipeline and closes the
// connection after the response. The listener and every connection live on the instance's own
// serial executor; a generation raised by every start and stop disowns every older callback, so
// a stopped instance answers nothing more. An instance is started once; the controller makes a
// new one (with a new token) for every enable.
class DecisionMemoryServer final : public std::enable_shared_from_this<DecisionMemoryServer>
{
public:
    using Options = DecisionMemoryServerOptions;

    // None when the owner, trimmed of white space and line breaks, is not "account:" and at
    // least one more character.
    static std::shared_ptr<DecisionMemoryServer> make(
        quint16 port, SessionStore store, const QString &ownerID, Options options = {});
    ~DecisionMemoryServer();
    Q_DISABLE_COPY_MOVE(DecisionMemoryServer)

    quint16 port() const { return m_port; }
    // Upper-case UUID text from the system's random source. Never logged.
    const QString &token() const { return m_token; }
    const QString &ownerID() const { return m_ownerID; }
    // Between a start and the next stop.
    bool isActive() const;

    // Returns once the listener accepts connections. Throws MemoryServerListenError when the
    // port cannot be bound, TimeoutError when the listener is not up within `timeoutSeconds`
    // (0.05 to 30), CancellationError when the caller is cancelled or the server is stopped
    // meanwhile. After a failure the server is stopped.
    QCoro::Task<void> start(TaskContext context, double timeoutSeconds);
    // Ends the server: refuses new connections and closes open ones without answering them.
    // Safe from any thread, any number of times.
    void stop();

    // The decision-memory document of the owner's saved calls, built afresh.
    static QByteArray decisionsJSON(
        const SessionStore &store, const std::optional<QString> &ownerID, const UserDefaults &deletionDefaults);

private:
    class Listener;
    struct Lifecycle
    {
        std::mutex lock;
        quint64 generation = 0;
        bool active = false;
        bool isCurrent(quint64 carried)
        {
            const std::scoped_lock guard(lock);
            return active && generation == carried;
        }
    };

    DecisionMemoryServer(quint16 port, SessionStore store, QString ownerID, Options options);
    void listenOnQueue(quint64 generation);

    const quint16 m_port;
    const QString m_token;
    const SessionStore m_store;
    const QString m_ownerID;
    Options m_options;
    std::shared_ptr<Lifecycle> m_lifecycle = std::make_shared<Lifecycle>();
    std::shared_ptr<SerialExecutor> m_queue;
    // Made, used and deleted on m_queue only.
    Listener *m_listener = nullptr;
};

} // namespace velmora
