#include "Platform/ModelHubClient.h"

#include "Platform/Async/NetworkAwait.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int maximumRedirects = 5;

bool isRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

} // namespace

ModelHubError::ModelHubError(int status, QString message, bool interrupted)
    : Error(std::move(message))
    , m_status(status)
    , m_interrupted(interrupted)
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

std::optional<ModelHubClient::ContentRange> ModelHubClient::contentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(u"^bytes (?:(\\d+)-\\d+|\\*)/(\\d+)$"_s);
    const QRegularExpressionMatch range = pattern.match(QString::fromLatin1(header));
    if (!range.hasMatch())
        return std::nullopt;
    const QString first = range.captured(1);
    return ContentRange { first.isEmpty() ? std::nullopt : std::optional<qint64>(first.toLongLong()),
        range.captured(2).toLongLong() };
}

QCoro::Task<ModelHubClient::Download> ModelHubClient::downloadFile(TaskContext context, QString repository,
    QString revision, QString path, QString destinationPath, qint64 maximumBytes, std::function<void(qint64)> progress,
    bool resume)
{
    try {
        co_return co_await fetch(context, repository, revision, path, destinationPath, maximumBytes, progress, resume);
    } catch (const Error &) {
        // Aborting the reply on cancellation can surface as a discarded-request error.
        if (context.isCancelled())
            throw CancellationError();
        throw;
    }
}

QCoro::Task<ModelHubClient::Download> ModelHubClient::fetch(TaskContext context, QString repository, QString revision,
    QString path, QString destinationPath, qint64 maximumBytes, std::function<void(qint64)> progress, bool resume)
{
    context.checkCancellation();
    QFile file(destinationPath);
    const qint64 offset = resume ? std::max<qint64>(QFileInfo(destinationPath).size(), 0) : 0;
    // Unbuffered: what arrived is on disk for a later resume, however the transfer ends.
    const QIODevice::OpenMode mode = offset > 0 ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode | QIODevice::Unbuffered) || !file.seek(offset))
        throw ModelHubError(0, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));

    // Redirects are followed here, not by the network layer: its redirected replies can keep the
    // redirect's headers, and the length read below must be the body's own.
    const auto get = [&](const QUrl &url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Lengths and ranges then count the file's own bytes, not a compressed form of them.
        request.setRawHeader("Accept-Encoding", "identity");
        if (offset > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        return m_network.get(request);
    };
    QUrl url = fileURL(repository, revision, path);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        get(url), [](QNetworkReply *r) { r->deleteLater(); });
    const auto status = [&reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

    Download download;
    bool started = false;
    // Decides, once the head is in, whether the body continues the file or replaces it.
    const auto start = [&](int code) {
        started = true;
        if (code == 206 && offset > 0) {
            const std::optional<ContentRange> range = contentRange(reply->rawHeader("Content-Range"));
            if (!range || range->first != offset) {
                reply->abort();
                throw ModelHubError(code, u"The model hub answered another part of %1 than was asked for."_s.arg(path));
            }
            download.resumed = true;
            download.bytes = offset;
            return;
        }
        if (offset > 0 && (!file.resize(0) || !file.seek(0)))
            throw ModelHubError(code, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));
    };
    // Read once the reply is over: after a redirect, the head seen with the first bytes can still
    // be the redirect's.
    const auto announcedLength = [&]() -> std::optional<qint64> {
        if (download.resumed || status() == 416) {
            const std::optional<ContentRange> range = contentRange(reply->rawHeader("Content-Range"));
            return range ? std::optional<qint64>(range->total) : std::nullopt;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt;
    };

    int code = 0;
    for (int redirects = 0;; ++redirects) {
        while (co_await async::awaitReadable(context, reply.get())) {
            const int current = status();
            if (current != 0 && (current < 200 || current > 299))
                break; // the error body is not the file; the status is reported below
            if (!started)
                start(current);
            const QByteArray chunk = reply->readAll();
            download.bytes += chunk.size();
            if (download.bytes > maximumBytes) {
                reply->abort();
                throw ModelHubError(current, u"The model file %1 is larger than expected."_s.arg(path));
            }
            if (file.write(chunk) != chunk.size())
                throw ModelHubError(current, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));
            if (progress)
                progress(download.bytes);
        }
        co_await async::awaitReply(context, reply.get());
        code = status();
        if (!isRedirect(code))
            break;
        if (redirects == maximumRedirects)
            throw ModelHubError(code, u"The model hub redirected %1 too many times."_s.arg(path));
        const QUrl target = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // Never from an encrypted address to a plain one.
        const bool safe = target.scheme() == u"https"_s || (target.scheme() == u"http"_s && url.scheme() == u"http"_s);
        if (!target.isValid() || !safe)
            throw ModelHubError(code, u"The model hub redirected %1 to an unsafe address."_s.arg(path));
        url = target;
        reply.reset(get(url));
    }
    if (code == 416 && offset > 0) {
        // Nothing left after the bytes on disk, as far as the server knows: the caller's check of
        // the whole file decides whether they are the file.
        co_return Download { offset, announcedLength(), true };
    }
    if (code < 200 || code > 299) {
        if (code == 0)
            throw ModelHubError(
                0, u"The model file %1 couldn't be downloaded: %2"_s.arg(path, reply->errorString()), true);
        throw ModelHubError(code, u"The model hub answered %1 for %2."_s.arg(code).arg(path));
    }
    if (reply->error() != QNetworkReply::NoError)
        throw ModelHubError(
            code, u"The model file %1 couldn't be downloaded: %2"_s.arg(path, reply->errorString()), true);
    if (!started)
        start(code);
    download.announcedLength = announcedLength();
    // A connection closed early can also end a reply without an error.
    if (download.announcedLength && download.bytes < *download.announcedLength)
        throw ModelHubError(code,
            u"The model file %1 arrived incomplete (%2 of %3 bytes)."_s.arg(path)
                .arg(download.bytes)
                .arg(*download.announcedLength),
            true);
    if (!file.flush())
        throw ModelHubError(code, u"Couldn't write the model file %1: %2"_s.arg(path, file.errorString()));
    co_return download;
}

} // namespace velmora
