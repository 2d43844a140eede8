#pragma once

#include "support/RequiredPeers.h"

#include <QMap>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QProcess;

namespace velmora::test {

// A real protocol peer written for node (an OAuth authorization server, an MCP server), started
// from the pinned packages that scripts/install-deps puts in the build tree. It runs on this
// machine only, in a bare environment (PATH and the variables given), and is stopped with its
// object.
class NodePeer final
{
public:
    NodePeer();
    ~NodePeer();
    NodePeer(const NodePeer &) = delete;
    NodePeer &operator=(const NodePeer &) = delete;

    // The node program on the PATH when it is version 18 or newer, else empty.
    static QString nodeProgram();
    // The folder holding the installed packages (its node_modules), or empty with `why` set when
    // node or the packages are missing.
    static QString peersDirectory(QString *why = nullptr);

    // Starts `node <script> <arguments>`, `script` being one of tests/peers/ or a path under
    // node_modules. Scripts that import loopback-only.mjs print "peer listening on ADDRESS:PORT".
    // Waits until a line of its output matches `readyPattern`, at most `timeoutMs`. False, with
    // `error()` saying why (and what the peer printed), when it could not start or never got ready.
    bool start(const QString &script, const QStringList &arguments, const QString &readyPattern,
        const QMap<QString, QString> &environment = {}, int timeoutMs = 30000);
    // The match of the ready line (its captures: a port, an address).
    QRegularExpressionMatch readyMatch() const { return m_ready; }
    // Everything the peer printed so far, standard output and errors together.
    QString output() const;
    QString error() const { return m_error; }
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    QRegularExpressionMatch m_ready;
    QString m_error;
    mutable QByteArray m_output;
};

// A peer a whole suite shares (starting node is the slow part), for scripts that print
// "peer listening on 127.0.0.1:PORT": started on first use, a test failure when it cannot start.
struct SharedLoopbackPeer
{
    std::unique_ptr<NodePeer> node;
    int port = 0;

    bool start(const QString &script, const QStringList &arguments = {});
    // http://127.0.0.1:PORT followed by `pathAndQuery`.
    QUrl url(const QString &pathAndQuery) const;
};

} // namespace velmora::test

// Skips the calling test when node or the pinned peers are missing (fails it under CI).
#define VELMORA_REQUIRE_NODE_PEERS()                                                                                   \
    do {                                                                                                               \
        QString nodePeersMissing;                                                                                      \
        if (::velmora::test::NodePeer::peersDirectory(&nodePeersMissing).isEmpty())                                    \
            VELMORA_SKIP_OR_FAIL(qPrintable(nodePeersMissing));                                                        \
    } while (false)
