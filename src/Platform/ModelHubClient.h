#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QList>

#include <chrono>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmora {

// A model-hub request that failed: the HTTP status (0 when there was no HTTP answer) and a
// description without the URL's query or any header. An interruption is a connection that
// ended before the whole body arrived: what was written is sound and can be resumed.
class ModelHubError final : public Error
{
public:
    ModelHubError(int status, QString message, bool interrupted = false, bool unreachable = false);
    int status() const { return m_status; }
    bool isInterruption() const { return m_interrupted; }
    // The hub answered 401, 403 or 404: it does not offer what was asked for, as things stand.
    bool isRefusal() const;
    // No connection to the hub could be made at all (its name did not resolve, nothing answered at
    // its address, the system has no network): nothing arrived, and asking again only helps once
    // the network changes.
    bool isUnreachable() const { return m_unreachable; }

private:
    int m_status;
    bool m_interrupted;
    bool m_unreachable;
};

// A Hugging Face-style model hub: a branch resolved to its commit, a repository's file listing
// at a commit, and one file of a repository at a revision (a commit or a branch),
// GET <endpoint>/<owner>/<name>/resolve/<revision>/<path>, streamed to disk.
// Use it on the thread of the network manager it was given (as QNetworkAccessManager wants).
class ModelHubClient final
{
public:
    explicit ModelHubClient(QNetworkAccessManager &network, QUrl endpoint = defaultEndpoint());

    static QUrl defaultEndpoint(); // https://huggingface.co

    // Sent as a bearer token to the endpoint's own origin (scheme, host and port) only: never
    // with a request a redirect sends elsewhere, and never part of an error's text.
    void setAccessToken(QString token) { m_accessToken = std::move(token); }
    // A request that receives nothing for this long ends with a ModelHubError that says so
    // (an interruption for a file: what arrived stays resumable) instead of waiting forever.
    static constexpr std::chrono::milliseconds defaultStallTimeout { 60'000 };
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }

    // The commit a branch (or tag) points at now, from GET <endpoint>/api/models/<owner>/<name>/
    // revision/<revision>: 40 lower-case hex digits. Throws ModelHubError.
    QCoro::Task<QString> resolveCommit(TaskContext context, QString repository, QString revision);

    // One file of a listing, with what the hub publishes to check it: the SHA-256 of a file kept
    // in large-file storage, the git blob SHA-1 of any other (lower-case hex).
    struct RepositoryFile
    {
        QString path;
        qint64 size = 0;
        QByteArray sha256; // empty unless in large-file storage
        QByteArray blobSha1;
        friend bool operator==(const RepositoryFile &, const RepositoryFile &) = default;
    };
    // Every file of the repository at `commit`, from GET <endpoint>/api/models/<owner>/<name>/
    // tree/<commit>?recursive=true and the further pages its Link headers name (on the hub's
    // origin only), folders left out, in the hub's order. An entry without a path, a size or a
    // well-formed digest is refused. Throws ModelHubError.
    QCoro::Task<QList<RepositoryFile>> listFiles(TaskContext context, QString repository, QString commit);

    // Each path segment percent-encoded on its own. Callers check the parts first
    // (ModelFileInstaller refuses anything but plain relative names).
    QUrl fileURL(const QString &repository, const QString &revision, const QString &path) const;

    // A Content-Range header, "bytes <first>-<last>/<total>" or "bytes */<total>"; a number too
    // long for 64 bits reads as 0.
    struct ContentRange
    {
        std::optional<qint64> first; // absent for "*"
        qint64 total = 0;
    };
    static std::optional<ContentRange> contentRange(const QByteArray &header);

    struct Download
    {
        qint64 bytes = 0; // the file's length once the transfer ended, resumed bytes included
        // The whole file's length as the server announced it (Content-Length of a full answer,
        // the total of a Content-Range); absent when it announced none.
        std::optional<qint64> announcedLength;
        bool resumed = false; // the server continued after the bytes already on disk
    };
    // Writes the body to `destinationPath`. Without `resume` the file is created or truncated;
    // with it, an existing file is continued with a Range request, and a server that answers
    // with the whole file instead starts it over. Nothing here checks the bytes: the caller
    // verifies the whole file. Stops with a ModelHubError as soon as the file grows past
    // `maximumBytes` or on a non-2xx status. `progress` gets the file's length so far.
    // Redirects are followed unless they go from https to http.
    QCoro::Task<Download> downloadFile(TaskContext context, QString repository, QString revision, QString path,
        QString destinationPath, qint64 maximumBytes, std::function<void(qint64 received)> progress,
        bool resume = false);

private:
    // Manual redirects, the file's own bytes, and the token only for the hub's origin.
    QNetworkRequest request(const QUrl &url) const;
    bool isHubOrigin(const QUrl &url) const;
    bool sendsToken(const QUrl &url) const; // with a request to `url`
    // A JSON answer of at most a few MiB, redirects followed as for files, with the address of
    // the next page when a Link header names one (rel="next").
    struct JsonPage
    {
        QByteArray body;
        std::optional<QUrl> next;
    };
    QCoro::Task<JsonPage> fetchJson(TaskContext context, QUrl url, QString what);
    QCoro::Task<Download> fetch(TaskContext context, QString repository, QString revision, QString path,
        QString destinationPath, qint64 maximumBytes, std::function<void(qint64 received)> progress, bool resume);

    QNetworkAccessManager &m_network;
    QUrl m_endpoint;
    QString m_accessToken;
    std::chrono::milliseconds m_stallTimeout = defaultStallTimeout;
};

} // namespace velmora
