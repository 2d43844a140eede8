/*
 * Asks git for the commit count and HEAD's hash of the tree above the tests folder. A missing git
 * gives no answer at all, while a tree that is not the top of a checkout gives an empty identity.
 */
#include "support/CheckoutRevision.h"

#include "support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace velmora::test {

namespace {

std::optional<QString> git(const QString &program, const QString &tree, const QStringList &arguments)
{
    QProcess process;
    process.start(program, QStringList { QStringLiteral("-C"), tree } + arguments);
    // waitForFinished also fails when git could not start or still runs after 30 s.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

std::optional<BuildInfo::Identity> checkoutIdentity()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (program.isEmpty())
        return std::nullopt;
    const QString tree = QDir::cleanPath(testsSourceDir() + QStringLiteral("/.."));
    const std::optional<QString> top
        = git(program, tree, { QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") });
    // Inside a larger checkout git answers for the outer one: a tree at /a/b in a checkout at /a
    // reports /a and gets the empty identity. Canonical paths keep a symlinked route from looking
    // like such a mismatch.
    if (!top || QFileInfo(*top).canonicalFilePath() != QFileInfo(tree).canonicalFilePath())
        return BuildInfo::Identity {};
    return BuildInfo::Identity {
        .build = git(program, tree, { QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD") })
                     .value_or(QString()),
        .commit = git(program, tree, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }).value_or(QString()),
    };
}

} // namespace velmora::test
