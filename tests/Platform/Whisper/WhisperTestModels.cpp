#include "WhisperTestModels.h"

#include "support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::test {

using namespace velmora::whisper;

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Kept in the build's test cache: CTest runs every test in its own process, and each would
// generate the same file again. The generator's output changes only with its code, so the
// name carries a version to bump with it; files are written atomically.
QString generated(const QString &name, const WhisperModelShape &shape, uint64_t seed, WhisperTensorType type)
{
    const QString cache = testCacheDir() + u"/whisper"_s;
    QDir().mkpath(cache);
    const QString path = cache + u"/v1-"_s + name;
    if (!QFileInfo::exists(path))
        WhisperModelGenerator::write(path, shape, seed, type);
    return path;
}

} // namespace

QString microModelPath()
{
    return generated(u"micro-f16.bin"_s, WhisperModelShape::micro(), 7, WhisperTensorType::F16);
}

QString microModelF32Path()
{
    return generated(u"micro-f32.bin"_s, WhisperModelShape::micro(), 7, WhisperTensorType::F32);
}

QString microModelQ8Path()
{
    return generated(u"micro-q8.bin"_s, WhisperModelShape::micro(), 7, WhisperTensorType::Q8_0);
}

QString whisperScratchPath(const QString &name)
{
    return folder().filePath(name);
}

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

bool runReference(const QString &script, const QStringList &arguments, QString *output)
{
    const QString python = numpyPython();
    if (python.isEmpty()) {
        ADD_FAILURE() << "python3 with numpy is missing (scripts/install-deps installs python3-numpy)";
        return false;
    }
    QProcess process;
    // From the source tree wherever the test runs: __FILE__ is relative to the build folder.
    process.start(python, QStringList { testsSourceDir() + u"/Platform/Whisper/reference/"_s + script } + arguments);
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
