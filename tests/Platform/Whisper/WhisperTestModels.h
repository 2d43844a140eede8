#pragma once

#include "Platform/Whisper/WhisperModelGenerator.h"
#include "support/NumpyReference.h"

#include <QString>

namespace velmora::test {

// Generated models shared by every test, written once into the build's test cache.
// Fixed seeds keep every run on the same weights.
QString microModelPath();
QString microModelF32Path();
QString microModelQ8Path();
// Largest difference relative to the reference's largest magnitude.
double relativeError(const float *actual, const float *expected, size_t n);
// A fresh path inside the binary's temporary folder.
QString whisperScratchPath(const QString &name);
// Runs a reference script of tests/Platform/Whisper/reference with arguments; fails the test
// (and returns false) when it does not exit 0.
bool runReference(const QString &script, const QStringList &arguments, QString *output = nullptr);

} // namespace velmora::test
