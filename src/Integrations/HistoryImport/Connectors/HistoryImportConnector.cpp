/*
 * Sends the requests of the meeting importers, reads their loosely typed answers and lists the
 * connectors that exist. An address from below() goes through request() to a Sender, and the
 * answer comes back with its HTTP status not yet judged. The caller passes that status to check()
 * and the body to object(), then takes single values out with seconds() and date(). Failures
 * travel as exceptions that carry their own user text. The connector list is built once and
 * shared, so the connectors in it are const.
 */
#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"

#include "Integrations/HistoryImport/Connectors/FathomAPIImporter.h"
#include "Integrations/HistoryImport/Connectors/FirefliesAPIImporter.h"
#include "Integrations/HistoryImport/Connectors/GranolaAPIImporter.h"
#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async/Task.h"
#include "Platform/SharedURLSession.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

using namespace Qt::StringLiterals;

namespace velmora {

// The base gets no text: errorDescription() builds it from these three fields whenever it is asked
// for. The constructor is private, so the factories below decide which fields a kind fills; the
// rest stay 0 or empty, which lets two errors of one kind compare equal.
HistoryImportConnectorError::HistoryImportConnectorError(Kind kind, int status, QString detail)
    : Error(QString())
    , m_kind(kind)
    , m_status(status)
    , m_detail(std::move(detail))
{ }

HistoryImportConnectorError HistoryImportConnectorError::forbidden(QString refusal)
{
    return { Kind::forbidden, 0, std::move(refusal) };
}

HistoryImportConnectorError HistoryImportConnectorError::unexpectedStatus(int status)
{
    return { Kind::unexpectedStatus, status, {} };
}

HistoryImportConnectorError HistoryImportConnectorError::malformed(QString detail)
{
    return { Kind::malformed, 0, std::move(detail) };
}

HistoryImportConnectorError HistoryImportConnectorError::unauthorized()
{
    return { Kind::unauthorized, 0, {} };
}

HistoryImportConnectorError HistoryImportConnectorError::rateLimited()
{
    return { Kind::rateLimited, 0, {} };
}

QString HistoryImportConnectorError::errorDescription() const
{
    switch (m_kind) {
    case Kind::forbidden:
        // Shown to the user as it is, so the refusal handed to check() has to be a full sentence.
        return m_detail;
    case Kind::unexpectedStatus:
        return u"The tool answered with HTTP "_s + QString::number(m_status) + u"."_s;
    case Kind::malformed:
        return u"Unexpected answer from the tool: "_s + m_detail;
    case Kind::unauthorized:
        return u"The key was refused. Check it was copied whole and has not been revoked."_s;
    case Kind::rateLimited:
        return u"The tool's rate limit was reached. What was fetched so far is kept; run the import again later for "
               u"the "
               u"rest."_s;
    }
    return {};
}

namespace HistoryImportHTTP {

namespace {

// A reply may still be delivering signals when its owner lets go, so it is deleted from the event
// loop and not on the spot.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// The arguments are taken by value because the coroutine outlives the call that started it. Off
// the main thread it calls itself again over there, where the thread test fails and the request is
// sent.
QCoro::Task<HistoryImportResponse> exchange(
    TaskContext context, QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb, QByteArray body)
{
    context.checkCancellation();
    const QCoreApplication *application = QCoreApplication::instance();
    if (network->thread() != QThread::currentThread() && application && network->thread() == application->thread()) {
        // The network object serves requests on its own thread only.
        co_return co_await async::runOn(mainExecutor(), context, [network, request, verb, body](TaskContext inner) {
            return exchange(inner, network, request, verb, body);
        });
    }
    // The body is left out of a GET; any other verb sends it.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        verb == "GET" ? network->get(request) : network->sendCustomRequest(request, verb, body));
    // Shared with the handler, which stays connected until the deferred delete and can outlive
    // this coroutine's frame.
    auto oversized = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [raw = reply.get(), oversized](qint64 received, qint64) {
            // Exactly 67108864 bytes still pass, one more aborts. The flag keeps later progress
            // signals from aborting again.
            if (received > maximumAnswerBytes && !*oversized) {
                *oversized = true;
                raw->abort();
            }
        });
    co_await async::awaitReply(context, reply.get());
    context.checkCancellation();
    // Tested before the status: an aborted reply may already have one, and its cut-off body would
    // pass as a whole answer.
    if (*oversized)
        throw HistoryImportConnectorError::malformed(u"answer too large"_s);
    // Qt also reports a 401 or a 500 as a reply error, so the status is read first; otherwise
    // check() would not get to see it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return HistoryImportResponse { status.toInt(), reply->readAll() };
    if (reply->error() != QNetworkReply::NoError)
        throw URLTransportError(int(reply->error()), Http::sanitizedErrorString(*reply));
    throw HistoryImportConnectorError::malformed(u"no HTTP response"_s);
}

} // namespace

// The sender holds a plain pointer, so a network passed in must outlive every copy of it.
Sender live(QNetworkAccessManager *network)
{
    QNetworkAccessManager *session = network ? network : &sharedURLSession();
    return [session](TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) {
        return exchange(context, session, std::move(request), std::move(verb), std::move(body));
    };
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    // Counts time without any bytes moving, not the whole transfer.
    request.setTransferTimeout(60'000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

void check(int status, const QString &refusal)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 429)
        throw HistoryImportConnectorError::rateLimited();
    if (status == 403)
        throw HistoryImportConnectorError::forbidden(refusal);
    if (status == 401)
        throw HistoryImportConnectorError::unauthorized();
    // A 302 that was not followed ends here too, with its number.
    throw HistoryImportConnectorError::unexpectedStatus(status);
}

std::optional<double> seconds(const QJsonValue &value)
{
    if (value.isString())
        return TranscriptFileParsers::timecodeSeconds(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 36000 is ten hours and stays as seconds, while 90000 becomes 90.
    return number > 36000 ? number / 1000 : number;
}

std::optional<QDateTime> date(const QJsonValue &value)
{
    return FirefliesPastCalls::pointInTime(value);
}

std::optional<QJsonObject> object(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        // A lone string, number or literal is JSON too, only not an object.
        if (QJsonDocument::fromJson("[" + body + "]", &error).array().size() == 1
            && error.error == QJsonParseError::NoError)
            return std::nullopt;
        throw HistoryImportConnectorError::malformed(u"not JSON"_s);
    }
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QUrl below(const QUrl &base, const QString &path, const QList<std::pair<QString, QString>> &query)
{
    QUrl url = base;
    // Worked on in encoded form, so an escaped slash in the base stays escaped. A base path of
    // /v1/ and a path of notes/7 give /v1/notes/7.
    QString joined = base.path(QUrl::FullyEncoded);
    while (joined.endsWith(u'/'))
        joined.chop(1);
    if (!path.isEmpty())
        joined += u'/' + path;
    url.setPath(joined, QUrl::StrictMode);
    QStringList items;
    for (const auto &[name, value] : query)
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    // Replaces any query of the base; the null string removes it along with its question mark.
    url.setQuery(items.isEmpty() ? QString() : items.join(u'&'), QUrl::StrictMode);
    return url;
}

} // namespace HistoryImportHTTP

HistoryImportConnector::~HistoryImportConnector() = default;

HistoryImportSource HistoryImportConnector::catalogueEntry(const QString &id)
{
    for (const HistoryImportSource &source : HistoryImportSource::all())
        if (source.id == id)
            return source;
    // An id outside the catalogue still gets an entry, so callers need not handle a miss.
    return { id, HistoryImportSource::displayName(id) };
}

namespace HistoryImportConnectors {

const QList<std::shared_ptr<const HistoryImportConnector>> &all()
{
    // Built on the first call and kept until the process ends, which keeps the plain pointers from
    // forSource() valid.
    static const QList<std::shared_ptr<const HistoryImportConnector>> connectors {
        std::make_shared<GranolaAPIImporter>(),
        std::make_shared<FirefliesAPIImporter>(),
        std::make_shared<FathomAPIImporter>(),
    };
    return connectors;
}

const HistoryImportConnector *forSource(const QString &id)
{
    for (const auto &connector : all())
        if (connector->source().id == id)
            return connector.get();
    return nullptr;
}

} // namespace HistoryImportConnectors

} // namespace velmora
