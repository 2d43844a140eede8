#include "support/NumpyReference.h"

#include "support/TestPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora::test {

QString numpyPython()
{
    static const QString found = [] {
        // Debian's interpreter first: a python3 earlier on the PATH may lack python3-numpy.
        QStringList candidates { u"/usr/bin/python3"_s };
        const QString onPath = QStandardPaths::findExecutable(u"python3"_s);
        if (!onPath.isEmpty())
            candidates.append(onPath);
        for (const QString &candidate : candidates) {
            if (!QFileInfo(candidate).isExecutable())
                continue;
            QProcess probe;
            probe.start(candidate, { u"-c"_s, u"import numpy"_s });
            if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return candidate;
        }
        return QString();
    }();
    return found;
}

bool runNumpyScript(const QString &script, const QStringList &arguments, QString *output)
{
    const QString python = numpyPython();
    if (python.isEmpty()) {
        ADD_FAILURE() << "python3 with numpy is missing (scripts/install-deps installs python3-numpy)";
        return false;
    }
    QProcess process;
    // One BLAS thread: the suites run several at a time, and idle BLAS workers spin on the cores.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(u"OPENBLAS_NUM_THREADS"_s))
        environment.insert(u"OPENBLAS_NUM_THREADS"_s, u"1"_s);
    process.setProcessEnvironment(environment);
    // From the source tree wherever the test runs: __FILE__ is relative to the build folder.
    process.start(python, QStringList { testsSourceDir() + u"/"_s + script } + arguments);
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "reference " << script.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

} // namespace velmora::test
