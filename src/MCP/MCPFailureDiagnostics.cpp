/*
 * Turns a bare transport error into the server's own words by repeating the session start with the
 * stored token and reading the refusal. The text is matched first, then the token is read on a
 * worker, then the replay is sent and its body searched for a message. Each step that yields
 * nothing ends the diagnosis with an empty result, leaving the caller with the original error. No
 * state is kept between calls.
 */
#include "MCP/MCPFailureDiagnostics.h"

#include "Config/Log.h"
#include "MCP/Client/MCPClient.h"
#include "MCP/MCPKeychainTokenStorage.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/MCP/MCPValue.h"
#include "Net/Credentials.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Task.h"
#include "Platform/Keychain/KeychainStore.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora::MCPFailureDiagnostics {

namespace {

constexpr int replayTimeoutMs = 15000;
constexpr qsizetype plainTextBytes = 400;
constexpr qsizetype plainTextCharacters = 200;

// Treats a missing member, one that gives no string and an empty string alike, so callers can
// simply try the next key.
std::optional<QString> nonEmptyString(const MCPValue &object, const QString &key)
{
    const std::optional<MCPValue> member = object.member(key);
    if (!member)
        return std::nullopt;
    const std::optional<QString> text = member->toString();
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// A JSON-RPC error's message and data; its code alone when it has neither.
std::optional<QString> jsonRPCErrorText(const MCPValue &error)
{
    QStringList parts;
    if (const std::optional<QString> text = nonEmptyString(error, u"message"_s))
        parts.append(*text);
    if (const std::optional<QString> data = nonEmptyString(error, u"data"_s))
        parts.append(*data);
    // Used only when neither text was found: a string code is taken as it is, and one that gives
    // no string is written as its JSON, so {"code":-32601} still yields a readable line.
    if (parts.isEmpty()) {
        if (const std::optional<MCPValue> code = error.member(u"code"_s))
            parts.append(u"error code "_s + code->toString().value_or(QString::fromUtf8(code->toJson())));
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u" — "_s);
}

} // namespace

const QSet<QString> &genericTransportTexts()
{
    // Built once on first use and kept for the program's life, which is what makes returning a
    // reference valid.
    static const QSet<QString> texts { u"Internal error: Bad request"_s, u"Internal error: Method not allowed"_s,
        u"Internal error: Request timeout"_s, u"Internal error: Too many requests"_s,
        u"Internal error: Endpoint not found"_s };
    return texts;
}

bool isGenericTransportText(const QString &shortMessage)
{
    // Surrounding white space is ignored, but letter case and extra words are not: "Internal
    // error: Bad request (400)" does not match.
    return genericTransportTexts().contains(text::trimmed(shortMessage));
}

QNetworkRequest replayRequest(const QUrl &endpoint, const QString &bearer)
{
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(replayTimeoutMs);
    // A redirect could carry the bearer token to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    // The header and the body's protocolVersion come from the same constant, so the two cannot
    // disagree.
    request.setRawHeader("MCP-Protocol-Version", MCPClient::protocolVersion.toLatin1());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    return request;
}

QByteArray replayBody()
{
    MCPValue clientInfo = MCPValue::object();
    clientInfo.insert(u"name"_s, u"Brindove"_s);
    clientInfo.insert(u"version"_s, u"diagnostics"_s);
    MCPValue params = MCPValue::object();
    params.insert(u"protocolVersion"_s, MCPClient::protocolVersion);
    params.insert(u"capabilities"_s, MCPValue::object());
    params.insert(u"clientInfo"_s, clientInfo);
    MCPValue body = MCPValue::object();
    body.insert(u"jsonrpc"_s, u"2.0"_s);
    // A JSON-RPC request needs an id, or it would be a notification that the server does not
    // answer. One request is sent, so a fixed number is enough.
    body.insert(u"id"_s, qint64(1));
    body.insert(u"method"_s, u"initialize"_s);
    body.insert(u"params"_s, params);
    return body.toJson();
}

QCoro::Task<std::optional<Answer>> replayInitialize(TaskContext context, QUrl endpoint, QString bearer)
{
    // Checked before the request is built, so the token does not leave the process for an endpoint
    // that may not receive it.
    if (!Net::mayCarryCredentials(endpoint))
        co_return std::nullopt;
    // One network object per replay: nothing of the app's connections (interceptors, cookies,
    // caches) takes part, and nothing of the replay stays behind.
    QNetworkAccessManager network;
    network.setCookieJar(nullptr);
    HttpReply reply;
    try {
        reply = co_await Http::send(context, network, replayRequest(endpoint, bearer), "POST", replayBody());
    } catch (const Error &) {
        co_return std::nullopt;
    }
    if (!reply.status)
        co_return std::nullopt;
    const int status = *reply.status;
    // A 404 or 422 goes on to have its body read; a 200 or 503 says nothing about why the request
    // was refused, and 401 and 403 concern the sign-in rather than the request.
    if (status < 400 || status > 499 || status == 401 || status == 403)
        co_return std::nullopt;
    co_return Answer { status, message(reply.body, status) };
}

// Goes from the most specific source to the least, and returns a non-empty text in every case.
QString message(const QByteArray &body, qint64 status)
{
    if (const std::optional<MCPValue> parsed = MCPValue::parse(body); parsed && parsed->isObject()) {
        const std::optional<MCPValue> error = parsed->member(u"error"_s);
        // An error object without message, data or code goes straight to the raw body text; the
        // key search is for bodies where "error" is a string or absent. There
        // {"error":"invalid","detail":"no session"} gives "invalid", as the first key wins.
        if (error && error->isObject()) {
            if (const std::optional<QString> text = jsonRPCErrorText(*error))
                return *text;
        } else {
            for (const QString &key : { u"error"_s, u"error_description"_s, u"message"_s, u"detail"_s }) {
                if (const std::optional<QString> text = nonEmptyString(*parsed, key))
                    return *text;
            }
        }
    }
    // The byte limit bounds the decoding and the character limit the result: of 1000 ASCII
    // letters, 400 are decoded and 200 returned.
    const QString text = text::trimmed(QString::fromUtf8(body.left(plainTextBytes)));
    if (!text.isEmpty())
        return text::prefixCharacters(text, plainTextCharacters);
    return u"HTTP %1 with an empty body"_s.arg(status);
}

QCoro::Task<std::optional<Answer>> diagnoseGenericTransportFailure(TaskContext context, QString shortMessage,
    MCPServerDescriptor server, QString storageID, MCPTokenAccountScope accountScope, quint64 generation,
    quint64 providerGeneration, std::shared_ptr<KeychainStore> store, Executor &worker)
{
    // The cheap text test comes first, so ordinary failures cost neither a keychain read nor a
    // request.
    if (!isGenericTransportText(shortMessage) || !store)
        co_return std::nullopt;
    // The read runs on the worker, so a slow keychain does not hold up the calling thread. The
    // lambda copies its values and shares the store, which therefore stays alive until the read is
    // done.
    const MCPStoredTokenReadResult stored = co_await async::runOn(worker, context,
        [storageID, accountScope, generation, providerGeneration, store](
            TaskContext) -> QCoro::Task<MCPStoredTokenReadResult> {
            co_return MCPKeychainTokenStorage::readToken(
                storageID, accountScope, generation, providerGeneration, *store);
        });
    if (stored.kind != MCPStoredTokenReadResult::Kind::token)
        co_return std::nullopt;
    // Stored bytes that do not decode count as no token.
    const std::optional<MCPOAuthToken> token = MCPOAuthToken::decode(stored.data);
    if (!token)
        co_return std::nullopt;
    const std::optional<Answer> answer = co_await replayInitialize(context, server.endpoint, token->value);
    if (answer) {
        // The message comes from the server and can be long, so it is bounded for the log; the
        // caller gets it uncut.
        qCInfo(Log::general, "mcp endpoint refused provider=%s status=%lld message=%s", qUtf8Printable(server.id),
            answer->status, qUtf8Printable(Http::boundedMessage(answer->message)));
    }
    co_return answer;
}

} // namespace velmora::MCPFailureDiagnostics
