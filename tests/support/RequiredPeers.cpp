#include "support/RequiredPeers.h"

#include <QByteArray>
#include <QProcess>
#include <QtGlobal>

namespace velmora::test {

bool peersRequired()
{
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

bool hasNumpy()
{
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import numpy") });
    return probe.waitForFinished(30000) && probe.exitCode() == 0;
}

} // namespace velmora::test
