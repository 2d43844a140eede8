#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/WhisperRuntime.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class GraniteRecognizer;
class GraniteTranscriptFormatter;

// A failure of the Granite engine: a model that can't be fetched, loaded or run.
class GraniteEngineError final : public Error
{
public:
    using Error::Error;
    // "Granite speech recognition isn't available on this system."
    static GraniteEngineError unavailable();
};

// What runs the Granite models on this platform (the array library under the speech and
// punctuation networks). It names the pinned files each model consists of and builds a
// recognizer or formatter from a folder that holds them, verified. Loads block and are heavy:
// callers run them off the main thread. A loaded model is never unloaded by the engine.
class GraniteModelRuntime
{
public:
    virtual ~GraniteModelRuntime();
    // The files of a model at a pinned revision, with sizes and SHA-256 (the installer's
    // manifest form); none for a model this runtime cannot run. Throws GraniteEngineError when
    // the runtime cannot run any model, before anything is fetched.
    virtual std::optional<WhisperModelManifest> modelManifest(const QString &modelID) const = 0;
    // Throw GraniteEngineError.
    virtual std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &modelFolder) = 0;
    virtual std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &modelFolder) = 0;

    // This platform's runtime. Linux has none yet: every call fails with
    // GraniteEngineError::unavailable(), so no model is ever downloaded for nothing.
    static std::shared_ptr<GraniteModelRuntime> platformDefault();
};

} // namespace velmora
