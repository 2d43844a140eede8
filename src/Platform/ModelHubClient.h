#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

class QNetworkAccessManager;

namespace velmora {

// A model-hub request that failed: the HTTP status (0 when there was no HTTP answer) and a
// description without the URL's query or any header.
class ModelHubError final : public Error
{
public:
    ModelHubError(int status, QString message);
    int status() const { return m_status; }

private:
    int m_status;
};

// The file side of a Hugging Face-style model hub: one file of a repository at a pinned
// revision, GET <endpoint>/<owner>/<name>/resolve/<revision>/<path>, streamed to disk.
// Use it on the thread of the network manager it was given (as QNetworkAccessManager wants).
class ModelHubClient final
{
public:
    explicit ModelHubClient(QNetworkAccessManager &network, QUrl endpoint = defaultEndpoint());

    static QUrl defaultEndpoint(); // https://huggingface.co

    // Each path segment percent-encoded on its own. Callers check the parts first
    // (ModelFileInstaller refuses anything but plain relative names).
    QUrl fileURL(const QString &repository, const QString &revision, const QString &path) const;

    struct Download
    {
        qint64 bytes = 0;
        QByteArray sha256; // lower-case hex of what was written
    };
    // Writes the body to `destinationPath` (created or truncated) while hashing it. Stops with a
    // ModelHubError as soon as the body grows past `maximumBytes` or on a non-2xx status.
    // `progress` gets the bytes received so far. Redirects are followed unless they go from
    // https to http.
    QCoro::Task<Download> downloadFile(TaskContext context, QString repository, QString revision, QString path,
        QString destinationPath, qint64 maximumBytes, std::function<void(qint64 received)> progress);

private:
    QCoro::Task<Download> fetch(TaskContext context, QString repository, QString revision, QString path,
        QString destinationPath, qint64 maximumBytes, std::function<void(qint64 received)> progress);

    QNetworkAccessManager &m_network;
    QUrl m_endpoint;
};

} // namespace velmora
