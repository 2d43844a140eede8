/*
 * Gives connector tests a loopback TLS server and a sender that reaches it through the live
 * network path. SetUp() starts the server and builds the sender; a test then sets a handler with
 * answer() and runs a connector with fetch(), or with failure() when it expects a connector error.
 */
#pragma once

#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

// A service of the history import served from this machine over TLS, reached through the live
// sender exactly as the app reaches the real one.
class ImporterPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test uses a server
        // that did not start.
        ASSERT_TRUE(tls.start()) << tls.error.toStdString();
        network = std::make_unique<QNetworkAccessManager>();
        // The live sender is built on a raw pointer to network, which therefore has to outlive it:
        // sender is declared after network and so is destroyed first.
        sender = [live = HistoryImportHTTP::live(network.get()), trusting = tls.trusting()](
                     TaskContext context, QNetworkRequest request, QByteArray verb, QByteArray body) {
            request.setSslConfiguration(trusting);
            return live(context, std::move(request), std::move(verb), std::move(body));
        };
    }

    LoopbackTlsServer &server() { return *tls.server; }
    QUrl at(QByteArrayView path) { return tls.server->url(path); }
    void answer(LoopbackTlsServer::Handler handler) { tls.server->setHandler(std::move(handler)); }

    static TlsResponse json(const QJsonObject &object, int status = 200)
    {
        return { status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json" };
    }

    QList<HistoryImportCandidate> fetch(const HistoryImportConnector &connector, TaskContext context = TaskContext())
    {
        return runAsync(
            connector.fetchAll(context, QStringLiteral("key-1"), sender, [this](int fetched, std::optional<int> total) {
                // Never cleared here, so a second fetch() in the same test appends to the counts
                // of the first.
                progress.append(fetched);
                EXPECT_FALSE(total);
            }));
    }

    // The error a run ends with; fails the test when it returns instead.
    std::optional<HistoryImportConnectorError> failure(const HistoryImportConnector &connector)
    {
        // Only connector errors become a return value; other exceptions pass on to the test.
        try {
            fetch(connector);
        } catch (const HistoryImportConnectorError &error) {
            return error;
        }
        ADD_FAILURE() << "the run returned";
        return std::nullopt;
    }

    OwnTlsPeer tls;
    std::unique_ptr<QNetworkAccessManager> network;
    HistoryImportHTTP::Sender sender;
    QList<int> progress;
};

} // namespace velmora::test
