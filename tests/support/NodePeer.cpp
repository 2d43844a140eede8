/*
 * Runs Node.js scripts as child processes that act as protocol peers for tests. start() checks the
 * installation, refreshes the script copies, launches node and reads its output until a line
 * matches the ready pattern; the match is kept for callers that need a value from it, such as the
 * port. Output gathers in one buffer that outlives the process, so it can still be reported after
 * stop(). The shared peer wraps this to start a node once and build URLs from the port it printed.
 */
#include "support/NodePeer.h"

#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora::test {

namespace {

// Returns 0 when node cannot be run, takes over ten seconds or exits with an error, which fails
// the minimum version check like an old release does.
int nodeMajorVersion(const QString &node)
{
    QProcess probe;
    probe.start(node, { QStringLiteral("--version") });
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return 0;
    // "v20.20.2"
    const QString version = QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
    // Dropping the "v" leaves "20.20.2", whose first section is 20.
    return version.mid(1).section(QLatin1Char('.'), 0, 0).toInt();
}

} // namespace

NodePeer::NodePeer() = default;

NodePeer::~NodePeer()
{
    stop();
}

QString NodePeer::nodeProgram()
{
    // Looked up once per program, so the version probe is not repeated and later changes to PATH
    // have no effect.
    static const QString found = [] {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        return !node.isEmpty() && nodeMajorVersion(node) >= 18 ? node : QString();
    }();
    return found;
}

// An empty result means the peers cannot be used; `why` may be null when the reason is not wanted.
QString NodePeer::peersDirectory(QString *why)
{
    if (nodeProgram().isEmpty()) {
        if (why)
            *why = QStringLiteral("node 18 or newer is needed for the real protocol peers: run scripts/install-deps");
        return {};
    }
    const QString directory = testPeersDir();
    // npm writes this hidden lockfile into node_modules when it installs, so it serves as the sign
    // of an installation.
    if (!QFileInfo(directory + QStringLiteral("/node_modules/.package-lock.json")).isFile()) {
        if (why)
            *why = QStringLiteral("the test peers are not installed in %1: run scripts/install-deps").arg(directory);
        return {};
    }
    return directory;
}

bool NodePeer::start(const QString &script, const QStringList &arguments, const QString &readyPattern,
    const QMap<QString, QString> &environment, int timeoutMs)
{
    // Stopping comes before clearing, because stop() appends the old process's last output to the
    // buffer.
    stop();
    m_error.clear();
    m_output.clear();
    const QString directory = peersDirectory(&m_error);
    if (directory.isEmpty())
        return false;

    // The scripts are copied next to the installed packages, where an ES module finds them and
    // the scripts they import. Suites run in parallel and start peers from the same folder: a copy
    // is left alone when it is current, and replaced in one rename, so that no peer starting
    // meanwhile finds a script missing.
    const QDir sources(testsSourceDir() + QStringLiteral("/peers"));
    for (const QString &name : sources.entryList({ QStringLiteral("*.mjs") }, QDir::Files)) {
        const QString copy = directory + QLatin1Char('/') + name;
        QFile source(sources.filePath(name));
        QFile current(copy);
        // A copy that does not exist yet fails to open and so falls through to the copying below.
        if (source.open(QIODevice::ReadOnly) && current.open(QIODevice::ReadOnly)
            && source.readAll() == current.readAll())
            continue;
        // The process id keeps parallel suites from staging into the same file. A leftover of that
        // name is removed first, since QFile::copy() does not overwrite.
        const QString staged = copy + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
        QFile::remove(staged);
        if (!QFile::copy(sources.filePath(name), staged)
            || std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(copy).constData()) != 0) {
            QFile::remove(staged);
            m_error = QStringLiteral("could not copy %1 into %2").arg(sources.filePath(name), directory);
            return false;
        }
    }

    // The child sees PATH and the given variables, not the rest of the test's environment; a PATH
    // among the given ones wins.
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        bare.insert(it.key(), it.value());

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(bare);
    m_process->setWorkingDirectory(directory);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(nodeProgram(), QStringList { script } + arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("node did not start: %1").arg(m_process->errorString());
        m_process.reset();
        return false;
    }

    const QRegularExpression ready(readyPattern);
    QDeadlineTimer deadline(timeoutMs);
    // Start of the first line not yet examined. If "peer lis" arrives without its newline, this
    // stays put and the line is matched whole once the rest is there.
    qsizetype scanned = 0;
    while (!deadline.hasExpired()) {
        // A peer that prints its line and exits at once is still read to the end.
        const bool running = m_process->state() != QProcess::NotRunning;
        if (running)
            m_process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        m_output += m_process->readAll();
        qsizetype end = 0;
        while ((end = m_output.indexOf('\n', scanned)) >= 0) {
            const QString line = QString::fromUtf8(m_output.mid(scanned, end - scanned)).trimmed();
            scanned = end + 1;
            const QRegularExpressionMatch match = ready.match(line);
            if (match.hasMatch()) {
                m_ready = match;
                return true;
            }
        }
        if (!running)
            break;
    }
    m_output += m_process->readAll();
    // The three values go into one arg() call so that a "%1" or "%2" within the printed output is
    // not taken for a placeholder.
    m_error = QStringLiteral("%1 never printed a line matching \"%2\"; it printed:\n%3")
                  .arg(script, readyPattern, QString::fromUtf8(m_output));
    stop();
    return false;
}

// Adds what has arrived since the last read and returns the whole text since start(), not just the
// new part.
QString NodePeer::output() const
{
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromUtf8(m_output);
}

// Does nothing without a process, so it can be called repeatedly. Otherwise it may block for about
// ten seconds: five after the polite request, five after the kill.
void NodePeer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The remaining output has to be taken before the process object goes, or output() would lose
    // it.
    m_output += m_process->readAll();
    m_process.reset();
}

// Once a peer is held, later calls succeed at once and ignore their arguments. A failed start
// clears `node`, so the next call tries again.
bool SharedLoopbackPeer::start(const QString &script, const QStringList &arguments)
{
    if (node)
        return true;
    node = std::make_unique<NodePeer>();
    if (!node->start(script, arguments, QStringLiteral(R"(^peer listening on 127\.0\.0\.1:(\d+)$)"))) {
        ADD_FAILURE() << qPrintable(node->error());
        node.reset();
        return false;
    }
    port = node->readyMatch().captured(1).toInt();
    return true;
}

QUrl SharedLoopbackPeer::url(const QString &pathAndQuery) const
{
    // The path is inserted last so that escapes in it, such as the "%20" of "/a%20b", are not read
    // as placeholders by a further arg().
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
}

} // namespace velmora::test
