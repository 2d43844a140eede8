#pragma once

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace velmora {

// One-shot HTTP receiver of a browser redirect on 127.0.0.1: it listens at one port, opens the
// sign-in page in the browser, answers the first accepted "/callback" or "/picked" request with the
// backend's done page and returns that request's URL. It completes exactly once (callback, timeout,
// failed listener or cancellation) and then stops listening. Main thread.
class LoopbackRedirectServer final : public QObject
{
    Q_DISABLE_COPY_MOVE(LoopbackRedirectServer)

public:
    enum class Flow { signIn, connect };

    class LoopbackError final : public Error
    {
    public:
        enum class Kind { portBusy, timeout, cancelled, browserUnavailable };

        static LoopbackError portBusy();
        static LoopbackError timeout();
        static LoopbackError cancelled();
        // The sign-in page could not be shown: the attempt ends at once instead of waiting out
        // its timeout.
        static LoopbackError browserUnavailable();

        Kind kind() const { return m_kind; }

    private:
        LoopbackError(Kind kind, QString message);
        Kind m_kind;
    };

    struct Options
    {
        // Shows a URL in the default browser; QDesktopServices::openUrl when empty. Tests put a
        // client in its place that plays the browser. An opener that throws (the default one
        // throws browserUnavailable) ends the run with its error.
        std::function<void(const QUrl &)> opener;
        // Brings the app to the front once the callback arrived; raises the app's windows when empty.
        std::function<void()> activate;
        // The backend base URL the done page is worked out from; the build's when absent.
        std::optional<QString> backendBaseURL;
        // Whether an accepted callback is the one the attempt waits for. A refused one (a wrong
        // state) is answered "Not found." and the wait goes on.
        std::function<bool(const QUrl &callback)> acceptsCallback;
    };

    // Nothing listens until run().
    LoopbackRedirectServer(quint16 port, Flow flow, Options options = {});
    ~LoopbackRedirectServer() override;

    quint16 port() const { return m_port; }
    Flow flow() const { return m_flow; }
    const std::optional<QUrl> &doneURL() const { return m_doneURL; }

    // Listens, opens `opening` in the browser and returns the callback URL ("http://127.0.0.1:"
    // + port + the request target). Throws LoopbackError: portBusy when the port can't be
    // listened at, timeout after `timeoutSeconds`, cancelled when the context is cancelled or
    // finish() ends it from outside.
    QCoro::Task<QUrl> run(TaskContext context, QUrl opening, double timeoutSeconds);

    // Completes the receiver once; later completions are ignored. A waiting run() fails with the
    // error; a run() not yet started fails with it at once.
    void finish(const LoopbackError &error);
    bool isFinished() const { return m_finished; }

    // The backend's done page for `flow`: http(s) with a host, user and password dropped, path
    // "/connect/done", query "flow=signin" or "flow=connect", no fragment; none otherwise.
    static std::optional<QUrl> doneURL(const QString &backendBaseURL, Flow flow);
    // A port from 49500 to 64500 nothing listens on, from the system's secure random generator.
    static quint16 randomPort();
    // A port from `lowest` to `highest` nothing listens on now; a drawn one when all are taken.
    static quint16 randomFreePort(quint16 lowest, quint16 highest);
    // `bytes` bytes of the system's secure random source as unpadded base64url.
    static QString randomToken(int bytes);

    // The browser wait of one sign-in attempt: a receiver at `port` that takes only callbacks
    // whose "state" is `state` (anything else is answered "Not found."), kept in `active` while it
    // waits and taken out again once it ended, unless a newer attempt's receiver replaced it.
    // `flow` picks the done page the browser is sent on to.
    static QCoro::Task<QUrl> awaitSignInCallback(TaskContext context, std::shared_ptr<LoopbackRedirectServer> &active,
        quint16 port, Options options, QString state, QUrl opening, double timeoutSeconds, Flow flow = Flow::signIn);
    // The callback URL of a request line: "GET" and a target of "/callback" or "/picked", alone or
    // followed by "?" and a query, appended unchanged to "http://127.0.0.1:" and the port; none
    // for anything else.
    static std::optional<QUrl> callbackURL(const QString &requestLine, quint16 port);
    // The answer to an accepted request: a 302 to the done page, or 200 without one.
    static QByteArray callbackResponse(const std::optional<QUrl> &doneURL);
    static QByteArray notFoundAnswer();

    // A callback's query items in order, percent-decoded ("+" stays "+"); an item without "="
    // has no value, which is not the same as an empty one. No query gives none.
    struct QueryItem
    {
        QString name;
        std::optional<QString> value;
    };
    static QList<QueryItem> queryItems(const QUrl &callback);
    // The value of the first item named exactly `name`; none when missing or valueless.
    static std::optional<QString> firstValue(const QList<QueryItem> &items, const QString &name);

private:
    using Outcome = std::variant<QUrl, std::exception_ptr>;

    void complete(Outcome outcome);
    void acceptConnections();
    void readFirstLine(QTcpSocket *socket);
    void handleRequestLine(QTcpSocket *socket, const QString &line);
    void stopListening();

    quint16 m_port;
    Flow m_flow;
    std::optional<QUrl> m_doneURL;
    Options m_options;
    QTcpServer *m_listener = nullptr;
    QTimer *m_timeout = nullptr;
    std::optional<CheckedContinuation<QUrl>> m_continuation;
    std::optional<Outcome> m_pendingResult;
    bool m_finished = false;
};

} // namespace velmora
