#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

#include <memory>

namespace velmora {

class GraniteRecognizer;
class GraniteTranscriptFormatter;

// A failure of the Granite engine: a model that can't be fetched, loaded or run.
class GraniteEngineError final : public Error
{
public:
    using Error::Error;
};

// What runs the Granite models on this platform: it builds a recognizer or a formatter from a
// model folder that the model cache has found complete. Loads block and are heavy: callers run
// them off the main thread. A loaded model is never unloaded by the engine.
class GraniteModelRuntime
{
public:
    virtual ~GraniteModelRuntime();
    // Throw GraniteEngineError or the engine's own errors (GraniteDiagnosticError).
    virtual std::unique_ptr<GraniteRecognizer> loadRecognizer(const QString &modelFolder) = 0;
    // None when this runtime has no punctuation network: the text then stays as recognised.
    virtual std::unique_ptr<GraniteTranscriptFormatter> loadFormatter(const QString &modelFolder) = 0;

    // The CPU runtime: the CTC recognizer over a speech checkpoint, the punctuation formatter over
    // a punctuation model.
    static std::shared_ptr<GraniteModelRuntime> platformDefault();
};

} // namespace velmora
