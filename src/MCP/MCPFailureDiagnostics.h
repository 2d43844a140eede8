#pragma once

#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkRequest;

namespace velmora {

class Executor;
class KeychainStore;

// Finds the cause behind the transport's bare texts ("Internal error: Bad request"): a minimal
// "initialize" request is replayed straight to the endpoint with the stored access token, and a
// client-error answer other than 401 and 403 is read for a message the user can act on.
namespace MCPFailureDiagnostics {

// What a replayed request drew from the server.
struct Answer
{
    qint64 status = 0;
    QString message;
    bool operator==(const Answer &) const = default;
};

// The five texts that ask for a replay, compared exactly after trimming.
const QSet<QString> &genericTransportTexts();
bool isGenericTransportText(const QString &shortMessage);

// The replay: POST, 15 s, the four protocol headers and no session id, so the server sees a
// fresh session start; no redirect is followed. The body is compact JSON.
QNetworkRequest replayRequest(const QUrl &endpoint, const QString &bearer);
QByteArray replayBody();

// Sends the replay on a network object of its own (no interceptor, cookie or cache of the app),
// refreshing and checking nothing. None for a transport failure, a non-HTTP answer, a status
// outside 400 to 499, 401, 403, or an endpoint a bearer token may not go to (neither https nor
// loopback http). Never throws but CancellationError.
QCoro::Task<std::optional<Answer>> replayInitialize(TaskContext context, QUrl endpoint, QString bearer);

// The readable cause in an answer body: a JSON-RPC error's message and data (its code alone
// when it has neither), else the first non-empty string of "error", "error_description",
// "message", "detail"; else the body's first 400 bytes as text, trimmed, cut to 200 characters;
// else "HTTP <status> with an empty body".
QString message(const QByteArray &body, qint64 status);

// The connect path's diagnosis of a failure whose short text is `shortMessage`: reads the
// server's stored credential on `worker`, replays with its access token and logs what the
// server said. None when the text is not one of the five, no usable token is stored, or the
// replay explains nothing. Never throws but CancellationError.
QCoro::Task<std::optional<Answer>> diagnoseGenericTransportFailure(TaskContext context, QString shortMessage,
    MCPServerDescriptor server, QString storageID, MCPTokenAccountScope accountScope, quint64 generation,
    quint64 providerGeneration, std::shared_ptr<KeychainStore> store, Executor &worker);

} // namespace MCPFailureDiagnostics

} // namespace velmora
