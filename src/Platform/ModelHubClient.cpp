#include "Platform/ModelHubClient.h"

#include "Platform/Async/NetworkAwait.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int maximumRedirects = 5;
// Listings of model repositories are a few KiB; anything far larger is not one.
constexpr qint64 maximumJsonBytes = 16 * 1024 * 1024;

bool isRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Where a redirect leads, never from an encrypted address to a plain one; throws otherwise.
QUrl redirectTarget(const QUrl &from, const QNetworkReply &reply, int code, const QString &what)
{
    const QUrl target = from.resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    const bool safe = target.scheme() == u"https"_s || (target.scheme() == u"http"_s && from.scheme() == u"http"_s);
    if (!target.isValid() || !safe)
        throw ModelHubError(code, u"The model hub redirected %1 to an unsafe address."_s.arg(what));
    return target;
}

// What a refusal means for the user; the URL's query and every header stay out of it. A hub that
// answers 401, 403 or 404 to a request without a token does not offer that file to this computer,
// whatever the reason it keeps to itself; only a token sent can be the cause.
ModelHubError statusError(int code, const QString &what, bool tokenSent)
{
    if (tokenSent && (code == 401 || code == 403))
        return ModelHubError(code,
            u"The model hub refused access to %1 (HTTP %2): the access token sent is wrong or has no access to it."_s
                .arg(what)
                .arg(code));
    if (code == 401 || code == 403 || code == 404)
        return ModelHubError(
            code, u"The model hub this computer reaches doesn't offer %1 (HTTP %2)."_s.arg(what).arg(code));
    return ModelHubError(code, u"The model hub answered %1 for %2."_s.arg(code).arg(what));
}

// Qt ends a request past its transfer timeout as it ends a cancelled one; a cancellation of the
// caller's own shows in its task context.
bool stalled(const QNetworkReply &reply, const TaskContext &context)
{
    return reply.error() == QNetworkReply::OperationCanceledError && !context.isCancelled();
}

// The request never reached the hub: the failures of the network itself, not of the hub's answer.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

QString seconds(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000.0, 'g', 3);
}

bool isHex(const QString &text, qsizetype length)
{
    static const QRegularExpression hex(u"\\A[0-9a-f]*\\z"_s);
    return text.size() == length && hex.match(text).hasMatch();
}

// The repository's API address: <endpoint>/api/models/<owner>/<name>/<kind>/<revision>, each
// segment percent-encoded on its own.
QString apiPath(const QUrl &endpoint, const QString &repository, const QString &kind, const QString &revision)
{
    QString encoded = endpoint.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash) + u"/api/models"_s;
    for (const QString &segment : repository.split(u'/') + QStringList { kind, revision })
        encoded += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return encoded;
}

} // namespace

ModelHubError::ModelHubError(int status, QString message, bool interrupted, bool unreachable)
    : Error(std::move(message))
    , m_status(status)
    , m_interrupted(interrupted)
    , m_unreachable(unreachable)
{ }

bool ModelHubError::isRefusal() const
{
    return m_status == 401 || m_status == 403 || m_status == 404;
}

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

bool ModelHubClient::sendsToken(const QUrl &url) const
{
    return !m_accessToken.isEmpty() && isHubOrigin(url);
}

bool ModelHubClient::isHubOrigin(const QUrl &url) const
{
    return url.scheme() == m_endpoint.scheme() && url.host().compare(m_endpoint.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == u"https"_s ? 443 : 80)
        == m_endpoint.port(m_endpoint.scheme() == u"https"_s ? 443 : 80);
}

QNetworkRequest ModelHubClient::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Redirects are followed here, not by the network layer: it would carry the token along to
    // wherever one leads, and its redirected replies can keep the redirect's headers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Lengths and ranges then count the file's own bytes, not a compressed form of them.
    request.setRawHeader("Accept-Encoding", "identity");
    if (sendsToken(url))
        request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    // Measured between bytes, so a slow but moving download is never cut.
    request.setTransferTimeout(int(std::min<qint64>(m_stallTimeout.count(), std::numeric_limits<int>::max())));
    return request;
}

QCoro::Task<ModelHubClient::JsonPage> ModelHubClient::fetchJson(TaskContext context, QUrl url, QString what)
{
    try {
        for (int redirects = 0;; ++redirects) {
            context.checkCancellation();
            std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
                m_network.get(request(url)), [](QNetworkReply *r) { r->deleteLater(); });
            QByteArray body;
            while (co_await async::awaitReadable(context, reply.get())) {
                body += reply->readAll();
                if (body.size() > maximumJsonBytes) {
                    reply->abort();
                    throw ModelHubError(0, u"The model hub's answer for %1 is too large."_s.arg(what));
                }
            }
            co_await async::awaitReply(context, reply.get());
            if (stalled(*reply, context))
                throw ModelHubError(0,
                    u"The model hub stopped answering for %1: nothing arrived for %2 s."_s.arg(
                        what, seconds(m_stallTimeout)));
            body += reply->readAll();
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (isRedirect(code)) {
                if (redirects == maximumRedirects)
                    throw ModelHubError(code, u"The model hub redirected %1 too many times."_s.arg(what));
                url = redirectTarget(url, *reply, code, what);
                continue;
            }
            if (code == 0)
                throw ModelHubError(0,
                    u"The model hub couldn't be reached for %1: %2"_s.arg(what, reply->errorString()), false,
                    isConnectionFailure(reply->error()));
            if (code < 200 || code > 299)
                throw statusError(code, what, sendsToken(url));
            JsonPage page { body, std::nullopt };
            static const QRegularExpression next(u"<([^>]*)>\\s*;[^,]*rel=\"?next\"?"_s);
            const QRegularExpressionMatch link = next.match(QString::fromLatin1(reply->rawHeader("Link")));
            if (link.hasMatch())
                page.next = url.resolved(QUrl(link.captured(1)));
            co_return page;
        }
    } catch (const Error &) {
        if (context.isCancelled())
            throw CancellationError();
        throw;
    }
}

QCoro::Task<QString> ModelHubClient::resolveCommit(TaskContext context, QString repository, QString revision)
{
    const QString what = u"revision %1 of %2"_s.arg(revision, repository);
    const QByteArray body
        = (co_await fetchJson(
               context, QUrl(apiPath(m_endpoint, repository, u"revision"_s, revision), QUrl::StrictMode), what))
              .body;
    const QString commit = QJsonDocument::fromJson(body).object().value(u"sha"_s).toString();
    if (!isHex(commit, 40))
        throw ModelHubError(200, u"The model hub named no commit for %1."_s.arg(what));
    co_return commit;
}

QCoro::Task<QList<ModelHubClient::RepositoryFile>> ModelHubClient::listFiles(
    TaskContext context, QString repository, QString commit)
{
    const QString what = u"file listing of %1 at %2"_s.arg(repository, commit);
    std::optional<QUrl> url
        = QUrl(apiPath(m_endpoint, repository, u"tree"_s, commit) + u"?recursive=true"_s, QUrl::StrictMode);
    QJsonArray entries;
    for (int pages = 0; url; ++pages) {
        // A listing that never ends, or leads off the hub, is not one.
        if (pages == 1000 || !isHubOrigin(*url))
            throw ModelHubError(200, u"The model hub's %1 does not end on the hub."_s.arg(what));
        const JsonPage page = co_await fetchJson(context, *url, what);
        const QJsonDocument document = QJsonDocument::fromJson(page.body);
        if (!document.isArray())
            throw ModelHubError(200, u"The model hub's %1 is not a list."_s.arg(what));
        for (const QJsonValue &value : document.array())
            entries.append(value);
        url = page.next;
    }
    QList<RepositoryFile> files;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value(u"type"_s).toString() != u"file"_s)
            continue;
        RepositoryFile file;
        file.path = entry.value(u"path"_s).toString();
        const QJsonValue size = entry.value(u"size"_s);
        file.size = size.toInteger(-1);
        file.blobSha1 = entry.value(u"oid"_s).toString().toLatin1();
        const QJsonObject lfs = entry.value(u"lfs"_s).toObject();
        if (!lfs.isEmpty()) {
            file.sha256 = lfs.value(u"oid"_s).toString().toLatin1();
            file.size = lfs.value(u"size"_s).toInteger(file.size);
        }
        const bool digest = lfs.isEmpty() ? isHex(QString::fromLatin1(file.blobSha1), 40)
                                          : isHex(QString::fromLatin1(file.sha256), 64);
        if (file.path.isEmpty() || !size.isDouble() || file.size < 0 || !digest)
            throw ModelHubError(200, u"The model hub's %1 has an entry without a path, size or digest."_s.arg(what));
        files.append(file);
    }
    co_return files;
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

    // The length read below must be the body's own, not a redirect's.
    const auto get = [&](const QUrl &url) {
        QNetworkRequest request = this->request(url);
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
        url = redirectTarget(url, *reply, code, path);
        reply.reset(get(url));
    }
    if (code == 416 && offset > 0) {
        // Nothing left after the bytes on disk, as far as the server knows: the caller's check of
        // the whole file decides whether they are the file.
        co_return Download { offset, announcedLength(), true };
    }
    if (stalled(*reply, context))
        throw ModelHubError(code,
            u"The model file %1 stopped downloading: nothing arrived from the model hub for %2 s."_s.arg(
                path, seconds(m_stallTimeout)),
            true);
    if (code < 200 || code > 299) {
        if (code == 0)
            throw ModelHubError(0, u"The model file %1 couldn't be downloaded: %2"_s.arg(path, reply->errorString()),
                true, !started && isConnectionFailure(reply->error()));
        throw statusError(code, path, sendsToken(url));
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
