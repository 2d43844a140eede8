#pragma once

#include <QString>

#include <functional>

namespace velmora {

// The compiled Core ML models kept for packages: a flat folder of "<key>.mlmodelc" entries, the
// key a SHA-256 over the package's file sizes and modification times and the system's version,
// so a changed package or an updated system is compiled again. Only the key and the entries'
// space are handled here; compiling is the runtime's (Core ML has no Linux form).
namespace GraniteCoreMLCompiledCache {

// The storage's compiled-model folder, else "DudodidIDE/CoreML" in the temporary folder.
QString defaultDirectory();
// 64 lower-case hexadecimal digits. Throws GraniteRecognizerError::invalidModel
// ("unable_to_enumerate_model_package") for a package that cannot be listed, Error when a file's
// attributes cannot be read. Hidden entries, and everything below a hidden folder, are skipped.
QString key(const QString &packagePath);
// The bytes of the package's entry; 0 without one or when the key cannot be made. Never throws.
qint64 compiledModelCacheSize(const QString &packagePath, const QString &cacheDirectory);
// Deletes the package's entry and returns the bytes it held, 0 without one. Throws when the key
// cannot be made or the entry cannot be deleted.
qint64 removeCompiledModelCache(const QString &packagePath, const QString &cacheDirectory);
// The package's entry, compiled by `compileFresh` (which returns a new compiled folder) only when
// none stands there yet. The cache folder is created when missing and must be a real folder of
// this user (it is then kept at mode 0700); an entry is placed without replacing one that
// another compile placed meanwhile, whose entry then serves. Throws Error, or what
// `compileFresh` throws.
QString compiledModel(const QString &packagePath, const QString &cacheDirectory,
    const std::function<QString(const QString &packagePath)> &compileFresh);

} // namespace GraniteCoreMLCompiledCache

} // namespace velmora
