#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

// One JSON-RPC message posted by hand to a streamable HTTP MCP endpoint, waited for in a local
// event loop: the bare side the connector client is measured against. The answer's body; the
// session the server named when `sessionOut` is given.
inline QByteArray postBareMCP(QNetworkAccessManager &network, const QUrl &url, const QByteArray &body,
    const QByteArray &session, QByteArray *sessionOut = nullptr)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json, text/event-stream");
    request.setRawHeader("MCP-Protocol-Version", "2025-06-18");
    if (!session.isEmpty())
        request.setRawHeader("Mcp-Session-Id", session);
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (sessionOut)
        *sessionOut = reply->rawHeader("Mcp-Session-Id");
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

// A session opened by hand: initialize, then the initialized notice. Its id.
inline QByteArray openBareMCPSession(QNetworkAccessManager &network, const QUrl &url)
{
    QByteArray session;
    postBareMCP(network, url,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        {}, &session);
    postBareMCP(network, url, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
    return session;
}
