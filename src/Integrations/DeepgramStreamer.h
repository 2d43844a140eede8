#pragma once

#include "Integrations/DeepgramAuth.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkRequest;
class QWebSocket;

namespace velmora {

class Executor;

// What one received stream message means for the line still being spoken.
struct DeepgramEvent
{
    enum class Kind {
        interim, // provisional text of the utterance in progress
        result, // one finished line
        clearInterim, // the provisional text is to be cleared
    };
    Kind kind = Kind::clearInterim;
    QString text;
    std::optional<int> speaker; // result only; absent when unknown or labelling is off

    static DeepgramEvent interim(QString text) { return { Kind::interim, std::move(text), std::nullopt }; }
    static DeepgramEvent result(QString text, std::optional<int> speaker)
    {
        return { Kind::result, std::move(text), speaker };
    }
    static DeepgramEvent clearInterim() { return {}; }
    friend bool operator==(const DeepgramEvent &, const DeepgramEvent &) = default;
};

// Words of one speaker in spoken order, for the speaker grouping of a final result.
struct DeepgramWordGroup
{
    std::optional<int> speaker;
    QStringList tokens;
    friend bool operator==(const DeepgramWordGroup &, const DeepgramWordGroup &) = default;
};

// The stream's outbox: audio frames not yet sent, oldest first, kept to a byte cap by dropping
// the oldest whole frames.
struct ReplayBuffer
{
    static constexpr qsizetype defaultByteCap = 960000; // 30 s of 16 kHz 16-bit mono

    std::deque<QList<qint16>> frames;
    qsizetype byteCount = 0;
    qsizetype byteCap = defaultByteCap;

    void append(QList<qint16> frame);
    // A frame whose send failed goes back first; the cap may then force it out as the oldest.
    void putBack(QList<qint16> frame);
    QList<qint16> takeFirst();
    bool isEmpty() const { return frames.empty(); }
    void clear();
    void trim();
};

// Replaceable transport steps, all absent in normal use; a replaced step is skipped entirely.
struct DeepgramTransportOverrides
{
    // Creates the socket for the opening request.
    std::function<std::shared_ptr<QWebSocket>(const QNetworkRequest &)> makeSocket;
    // Starts the opening handshake.
    std::function<void(QWebSocket &, const QNetworkRequest &)> startSocket;
    // Arms the receive side and the health ping.
    std::function<void(QWebSocket &)> beginReceiving;
    // Sends one audio frame (little-endian 16-bit samples); throws an Error on failure.
    std::function<QCoro::Task<void>(TaskContext, std::shared_ptr<QWebSocket>, QByteArray)> sendMessage;
};

// What a streamer needs from its surroundings; tests pass a manual clock, a fixed random draw and
// a loopback endpoint.
struct DeepgramStreamerOptions
{
    Sleeper *sleeper = nullptr; // the system sleeper when null; must outlive the streamer
    std::function<double()> random; // uniform in 0 ... 1; the system generator when empty
    QString endpoint; // the live-listen endpoint; DeepgramStreamer::defaultEndpoint() when empty
};

// The client of one live cloud speech stream: one audio track of one call sent to Deepgram's
// live-transcription socket, recognised text coming back through the handlers. It keeps the
// socket up on its own: a bounded outbox while no socket is ready, keep-alives every 5 s, health
// marks on the first pong or message, reconnects with backoff that replay the outbox, a fresh
// grant per attempt and a check every 60 s that a grant's authorization is still current.
//
// Held by shared_ptr (create()); its background tasks hold it weakly, so an abandoned streamer
// ends its loops. Sockets live on the thread that created the streamer, which must run an event
// loop; handlers run there too (the owner hops to its own executor). send() and finish() may be
// called from any thread. It logs nothing: the stream carries speech and keys.
class DeepgramStreamer final : public std::enable_shared_from_this<DeepgramStreamer>
{
public:
    enum class State {
        idle, // constructed, not started
        connecting, // obtaining a grant or building the socket
        open, // a socket exists and was started; the connection may still be on its way
        reconnecting, // the socket dropped; a reconnect is scheduled
        closed, // finished; final
    };

    using Options = DeepgramStreamerOptions;

    static std::shared_ptr<DeepgramStreamer> create(DeepgramAuth auth, bool diarize, const QString &language,
        QStringList keyterms, DeepgramTransportOverrides overrides = {}, Options options = {});
    ~DeepgramStreamer();
    Q_DISABLE_COPY_MOVE(DeepgramStreamer)

    // Set before start() and not changed afterwards.
    std::function<void(const QString &text, std::optional<int> speaker)> onResult;
    std::function<void(const QString &text)> onInterim; // the empty text clears it
    std::function<void(const QString &notice)> onError;
    std::function<void()> onReady; // once per healthy connection
    std::function<void(const QString &notice)> onTerminalFailure;
    std::function<void(const QString &notice)> onFallback; // continue on-device

    // Opens the first connection and starts the loops; only the first call on an idle streamer.
    void start();
    // Queues one frame of 16 kHz mono samples; never waits on the network. Dropped while idle or
    // closed; an empty frame is ignored.
    void send(QList<qint16> samples);
    // Closes the stream for good: the outbox still queued goes out on an open socket, then the
    // close-stream message; the socket is closed 3 s later. Idempotent.
    void finish();

    State state() const;
    const QString &language() const { return m_language; }
    bool diarize() const { return m_diarize; }
    const QStringList &keyterms() const { return m_keyterms; }

    // Wire format.
    static QString defaultEndpoint(); // "wss://api.deepgram.com/v1/listen"
    // Key terms beyond these are left out so the opening request stays one a server accepts.
    static constexpr int maximumKeyterms = 100;
    static constexpr int maximumURLBytes = 8000;
    static std::optional<QUrl> buildURL(const QString &language, bool diarize, const QStringList &keyterms,
        const QString &endpoint = defaultEndpoint());
    static QList<DeepgramEvent> parseMessage(const QString &text, bool diarize);
    static QList<DeepgramEvent> parseMessage(const QByteArray &utf8, bool diarize);
    static QList<DeepgramWordGroup> mergeSpeakerIslands(const QList<DeepgramWordGroup> &groups);
    static QByteArray keepAliveMessage(); // {"type":"KeepAlive"}
    static QByteArray closeStreamMessage(); // {"type":"CloseStream"}
    static QByteArray audioFrame(const QList<qint16> &samples); // little-endian, no header

    // Reconnect: base min(0.5 × 2^n, 15) s plus `unit` × 30 % of it.
    static double backoffDelay(int attempt, double unit);
    static double backoffDelay(int attempt);

    // The failure of one socket as the receive side saw it.
    struct ReceiveFailure
    {
        std::optional<int> handshakeStatus; // the opening response's HTTP status, when refused
        bool cancelled = false; // the socket was cancelled on purpose
    };
    // The current connection is lost or could not be made.
    void handleDrop();
    void handleReceiveFailure(const ReceiveFailure &failure, QWebSocket *socket);

private:
    using SocketPtr = std::shared_ptr<QWebSocket>;

    DeepgramStreamer(DeepgramAuth auth, bool diarize, const QString &language, QStringList keyterms,
        DeepgramTransportOverrides overrides, Options options);

    void onExecutor(std::function<void()> job);
    AnyTaskHandle spawnTask(std::function<QCoro::Task<void>(TaskContext)> body);
    Sleeper &sleeper() const;

    void openSocket(bool reconnect);
    void finishOpen(const QString &authorization, bool reconnect);
    void beginReceivingDefault(const SocketPtr &socket);
    void markHealthy(QWebSocket *socket);
    void deliver(const QList<DeepgramEvent> &events);
    void flush();
    void scheduleReconnect(double delaySeconds);

    static QCoro::Task<void> drainLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak);
    static QCoro::Task<void> keepAliveLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak);
    static QCoro::Task<void> authorizationLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak);
    static void cancelSocket(const SocketPtr &socket, int closeCode);

    const DeepgramAuth m_auth;
    const bool m_diarize;
    const QString m_language;
    const QStringList m_keyterms;
    const DeepgramTransportOverrides m_overrides;
    const Options m_options;
    Executor &m_executor;

    mutable std::mutex m_mutex; // guards everything below; never held while calling out
    State m_state = State::idle;
    SocketPtr m_task;
    AnyTaskHandle m_keepAlive;
    AnyTaskHandle m_reconnectTask;
    bool m_draining = false;
    ReplayBuffer m_outbox;
    int m_reconnectAttempts = 0;
    bool m_healthySinceConnect = false;
    AnyTaskHandle m_authorizationCheck;
    SocketPtr m_closingSocket; // the socket finish() took; its outbox is drained before the close
    bool m_closeSent = false;

    OwnedTasks m_tasks; // cancelled when the streamer goes away
};

} // namespace velmora
