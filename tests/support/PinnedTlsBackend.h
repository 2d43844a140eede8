#pragma once

#include "Net/BackendPinning.h"
#include "support/LoopbackTlsServer.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velmora::test {

// The backend over TLS with a certificate the client pins, as the app's pinned session has it.
// The test certificate stands in for one the system trusts while the test runs.
class PinnedTlsBackend : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QSslSocket::supportsSsl());
        QString error;
        identity = makeSelfSignedIdentity(folder.path(), QStringLiteral("localhost"), &error);
        ASSERT_TRUE(identity) << error.toStdString();
        server = std::make_unique<LoopbackTlsServer>(*identity);
        previous = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previous;
        trusting.addCaCertificate(identity->certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        base = QStringLiteral("https://localhost:") + QString::number(server->port());
        pinned = std::make_unique<BackendPinning>(CertPinningPolicy::pinOf(identity->certificate), base);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous); }

    QTemporaryDir folder;
    std::optional<TlsIdentity> identity;
    std::unique_ptr<LoopbackTlsServer> server;
    QSslConfiguration previous;
    QString base;
    std::unique_ptr<BackendPinning> pinned;
};

} // namespace velmora::test
