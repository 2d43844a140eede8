#pragma once

#include "Models/HistoryImport/HistoryImportCandidate.h"
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// Why a web-API importer stopped, with the text the import sheet shows.
class HistoryImportConnectorError final : public Error
{
public:
    enum class Kind { forbidden, unexpectedStatus, malformed, unauthorized, rateLimited };

    static HistoryImportConnectorError forbidden(QString refusal);
    static HistoryImportConnectorError unexpectedStatus(int status);
    static HistoryImportConnectorError malformed(QString detail);
    static HistoryImportConnectorError unauthorized();
    static HistoryImportConnectorError rateLimited();

    Kind kind() const noexcept { return m_kind; }
    int status() const noexcept { return m_status; }
    // The refusal text or the malformed detail; empty for the other kinds.
    const QString &detail() const noexcept { return m_detail; }
    QString errorDescription() const;
    QString userMessage() const override { return errorDescription(); }

    bool operator==(const HistoryImportConnectorError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_detail == other.m_detail;
    }

private:
    HistoryImportConnectorError(Kind kind, int status, QString detail);

    Kind m_kind;
    int m_status;
    QString m_detail;
};

// One answered request: an HTTP status of any value and the body.
struct HistoryImportResponse
{
    int status = 0;
    QByteArray body;
};

namespace HistoryImportHTTP {

// Every request of an importer goes through one of these; it may be called from any thread.
using Sender = std::function<QCoro::Task<HistoryImportResponse>(
    TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body)>;

// No answer of a service is read past this; a longer one is `malformed` "answer too large".
inline constexpr qint64 maximumAnswerBytes = 64 * 1024 * 1024;

// Sends over `network` (the process's shared session by default). Redirects are never followed,
// so the key reaches no host but the one asked: a 3xx comes back as its status. Transport failures
// pass through as URLTransportError; an answer that is no HTTP response is `malformed`.
Sender live(QNetworkAccessManager *network = nullptr);

// A GET or POST of an importer: 60 s time-out, the default cache policy, redirects off.
QNetworkRequest request(const QUrl &url);

// Passes 200 to 299; throws rateLimited (429), forbidden with `refusal` (403), unauthorized (401)
// or unexpectedStatus.
void check(int status, const QString &refusal);

// A duration or an offset from a loosely typed value: a timecode text, or a number of seconds
// (above 36000 read as milliseconds). None for anything else.
std::optional<double> seconds(const QJsonValue &value);
// A point in time from an internet date-time text (with or without fractions), a number of
// seconds since 1970 (above 10^10 read as milliseconds), or such a number written as text.
std::optional<QDateTime> date(const QJsonValue &value);

// The JSON object of a body: not JSON throws `malformed` "not JSON"; none when it is no object.
std::optional<QJsonObject> object(const QByteArray &body);

// `base` followed by the path segments (already safe) and the query items in order.
QUrl below(const QUrl &base, const QString &path, const QList<std::pair<QString, QString>> &query = {});

} // namespace HistoryImportHTTP

// Called with the number of candidates built so far and the expected total (never known).
using HistoryImportProgress = std::function<void(int fetched, std::optional<int> total)>;

// One importer of past meetings from a note-taking service's web API.
class HistoryImportConnector
{
public:
    virtual ~HistoryImportConnector();

    // The catalogue entry this importer serves.
    virtual HistoryImportSource source() const = 0;
    // The candidates of the meetings found, in the service's order. Runs inside `context`; a
    // cancelled run returns what it holds.
    virtual QCoro::Task<QList<HistoryImportCandidate>> fetchAll(
        TaskContext context, QString apiKey, HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const
        = 0;

protected:
    // The catalogue entry with `id`.
    static HistoryImportSource catalogueEntry(const QString &id);
};

namespace HistoryImportConnectors {

// Granola, Fireflies and Fathom, at their configured hosts.
const QList<std::shared_ptr<const HistoryImportConnector>> &all();
// The first connector serving the source `id`; none when no connector does.
const HistoryImportConnector *forSource(const QString &id);

} // namespace HistoryImportConnectors

} // namespace velmora
