#include "Platform/ModelHubClient.h"

#include "Platform/Async/NetworkAwait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

ModelHubError::ModelHubError(int status, QString message)
    : Error(std::move(message))
    , m_status(status)
{ }

ModelHubClient::ModelHubClient(QNetworkAccessManager &network, QUrl endpoint)
    : m_network(network)
    , m_endpoint(std::move(endpoint))
{ }

QUrl ModelHubClient::defaultEndpoint()
{
    return QUrl(u"https://huggingface.co"_s);
}

QUrl ModelHubClient::fileURL(const QString &repository, const QString &revision, const QString &path) const
{
    QString encoded = m_endpoint.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash);
    const auto append = [&encoded](const QString &segments) {
        for (const QString &segment : segments.split(u'/'))
            encoded += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    };
    append(repository);
    encoded += u"/resolve"_s;
    append(revision);
    append(path);
    return QUrl(encoded, QUrl::StrictMode);
}

QCoro::Task<ModelHubClient::Download> ModelHubClient::downloadFile(TaskContext context, QString repository,
    QString revision, QString path, QString destinationPath, qint64 maximumBytes, std::function<void(qint64)> progress)
{
    try {
        co_return co_await fetch(context, repository, revision, path, destinationPath, maximumBytes, progress);
    } catch (const Error &) {
        // Aborting the reply on cancellation can surface as a discarded-request error.
        if (context.isCancelled())
            throw CancellationError();
        throw;
    }
}

QCoro::Task<ModelHubClient::Download> ModelHubClient::fetch(TaskContext context, QString repository, QString revision,
    QString path, QString destinationPath, qint64 maximumBytes, std::function<void(qint64)> progress)
{
    context.checkCancellation();
    QFile file(destinationPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ModelHubError(0, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));

    QNetworkRequest request(fileURL(repository, revision, path));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_network.get(request), [](QNetworkReply *r) { r->deleteLater(); });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    const auto status = [&reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

    while (co_await async::awaitReadable(context, reply.get())) {
        const int code = status();
        if (code != 0 && (code < 200 || code > 299))
            break; // the error body is not the file; the status is reported below
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > maximumBytes) {
            reply->abort();
            throw ModelHubError(code, u"The model file %1 is larger than expected."_s.arg(path));
        }
        hash.addData(chunk);
        if (file.write(chunk) != chunk.size())
            throw ModelHubError(code, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));
        if (progress)
            progress(received);
    }
    co_await async::awaitReply(context, reply.get());
    const int code = status();
    if (code < 200 || code > 299) {
        if (code == 0)
            throw ModelHubError(0, u"The model file %1 couldn't be downloaded: %2"_s.arg(path, reply->errorString()));
        throw ModelHubError(code, u"The model hub answered %1 for %2."_s.arg(code).arg(path));
    }
    if (reply->error() != QNetworkReply::NoError)
        throw ModelHubError(code, u"The model file %1 couldn't be downloaded: %2"_s.arg(path, reply->errorString()));
    if (!file.flush())
        throw ModelHubError(code, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));
    co_return Download { received, hash.result().toHex() };
}

} // namespace velmora
