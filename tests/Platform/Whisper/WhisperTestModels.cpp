#include "WhisperTestModels.h"

#include "support/NumpyReference.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Largest difference relative to the reference's largest magnitude.
double relativeError(const float *actual, const float *expected, size_t n)
{
    double worst = 0.0, scale = 1e-6;
    for (size_t i = 0; i < n; ++i) {
        worst = std::max(worst, double(std::abs(actual[i] - expected[i])));
        scale = std::max(scale, double(std::abs(expected[i])));
    }
    return worst / scale;
}

QString whisperScratchPath(const QString &name)
{
    return folder().filePath(name);
}

bool runReference(const QString &script, const QStringList &arguments, QString *output)
{
    return runNumpyScript(u"Platform/Whisper/reference/"_s + script, arguments, output);
}

} // namespace velmora::test
