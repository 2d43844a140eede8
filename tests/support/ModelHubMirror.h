#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>

class QTcpServer;

namespace velmora::test {

// A mirror of a model hub's file endpoint on 127.0.0.1, serving files kept on disk at the hub's
// layout: GET /<owner>/<name>/resolve/<commit>/<path>, answered with Content-Length and the
// hub's X-Repo-Commit, and "Range: bytes=<first>-" answered 206 with Content-Range (416 past the
// end). Anything else gets a 404. The bytes are read from disk as the client takes them, so a
// checkpoint of a gigabyte costs no memory, at most `bytesPerSecond` (0: as fast as the client
// reads), so that a download lasts long enough to be watched. A paced body goes out once a
// `tick`: a short tick hands the client the small pieces a real network does. Lives on the
// thread that creates it; it serves while that thread's event loop runs.
class ModelHubMirror final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelHubMirror)

public:
    explicit ModelHubMirror(qint64 bytesPerSecond = 0, std::chrono::milliseconds tick = std::chrono::milliseconds(10),
        QObject *parent = nullptr);
    ~ModelHubMirror() override;

    // Serves `folder`/<path> for each of `paths` of the repository at `commit`.
    void serve(const QString &repository, const QString &commit, const QString &folder, const QStringList &paths);

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>: the endpoint a client is given.
    QUrl url() const;
    // Stops listening and drops every connection: the port then refuses.
    void stop();
    // Listens again on the same port after a stop: the hub is back where a client was told it is.
    bool listenAgain();

    // The requests by path as received (percent-encoded), answered or not, and their number.
    QHash<QByteArray, int> requestsByPath() const { return m_requestsByPath; }
    int requestCount() const { return m_requestCount; }
    // The URL path of a served file.
    static QByteArray filePath(const QString &repository, const QString &commit, const QString &path);

private:
    class Connection;
    struct Served
    {
        QString file; // on disk
        QByteArray commit;
    };

    QTcpServer *m_server;
    quint16 m_port = 0;
    qint64 m_bytesPerSecond;
    std::chrono::milliseconds m_tick;
    QHash<QByteArray, Served> m_files;
    QList<Connection *> m_connections;
    QHash<QByteArray, int> m_requestsByPath;
    int m_requestCount = 0;
};

// A mirror on a thread of its own, so that serving a large download at full speed takes nothing
// of the thread that watches it. Used from the thread that made it.
class ModelHubMirrorThread final
{
public:
    explicit ModelHubMirrorThread(
        qint64 bytesPerSecond = 0, std::chrono::milliseconds tick = std::chrono::milliseconds(10));
    Q_DISABLE_COPY_MOVE(ModelHubMirrorThread)
    ~ModelHubMirrorThread();

    // As ModelHubMirror::serve, before the first request.
    void serve(const QString &repository, const QString &commit, const QString &folder, const QStringList &paths);
    QUrl url() const { return m_url; }
    int requestCount() const;

private:
    template<typename F> void onThread(F job) const;

    QThread m_thread;
    QObject *m_anchor; // lives on m_thread
    ModelHubMirror *m_mirror = nullptr;
    QUrl m_url;
};

} // namespace velmora::test
