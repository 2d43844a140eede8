#pragma once

#include "Platform/Async/Errors.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// The on-device audio machine-learning toolkit as the Parakeet engine uses it: fetch and load
// the Parakeet model files, build a recognizer over them, make per-stream decoder states and
// decode 16 kHz mono float samples. A real toolkit implements these classes.
//
// Every call blocks and is made from the Parakeet runtime's own thread, one call at a time.
// Failures are thrown as ParakeetToolkitError (or the toolkit's own Error subclasses).

struct ParakeetModelOptions
{
    int version = 3;
    int encoderBits = 8; // the encoder's weight precision
    friend bool operator==(const ParakeetModelOptions &, const ParakeetModelOptions &) = default;
};

// The decoding context carried from one chunk of a stream to its next. Treated as a value: a
// decode hands back the updated context and leaves the one it was given untouched, so a failed
// decode never disturbs what a stream had.
class ParakeetDecoderState
{
public:
    virtual ~ParakeetDecoderState();
};

// A loaded model set, ready to go into a recognizer.
class ParakeetModels
{
public:
    virtual ~ParakeetModels();
};

struct ParakeetDecodeResult
{
    QString text;
    std::shared_ptr<const ParakeetDecoderState> state; // the context after this chunk
};

class ParakeetRecognizer
{
public:
    virtual ~ParakeetRecognizer();
    virtual void loadModels(std::shared_ptr<ParakeetModels> models) = 0;
    virtual std::shared_ptr<const ParakeetDecoderState> makeDecoderState(int decoderLayers) = 0;
    virtual ParakeetDecodeResult transcribe(
        const QList<float> &samples, const ParakeetDecoderState &state, const std::optional<QString> &languageHint)
        = 0;
};

class ParakeetToolkit
{
public:
    virtual ~ParakeetToolkit();
    // Fetches only the files that are missing, into the toolkit's own location, and returns
    // the folder that holds them.
    virtual QString downloadModels(const ParakeetModelOptions &options) = 0;
    virtual std::shared_ptr<ParakeetModels> loadModels(const QString &directory, const ParakeetModelOptions &options)
        = 0;
    // A recognizer with the toolkit's default configuration and no models yet.
    virtual std::unique_ptr<ParakeetRecognizer> makeRecognizer() = 0;

    // This platform's toolkit: LocalParakeetToolkit over the user's data folder and the public
    // model hub (defined with it, in the Parakeet library).
    static std::shared_ptr<ParakeetToolkit> platformDefault();
};

class ParakeetToolkitError final : public Error
{
public:
    using Error::Error;
    // "Parakeet speech recognition isn't available on this system."
    static ParakeetToolkitError unavailable();
};

} // namespace velmora
