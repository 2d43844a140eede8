#pragma once

#include "DudodidIDE/GraniteAudio.h"
#include "DudodidIDE/GraniteModel.h"

#include <QString>

#include <functional>

namespace velmora {

class GraniteCancellationToken;

// A loaded Granite speech model (GraniteModelRuntime::loadRecognizer builds one). Calls block on
// the calling thread; an owner runs them one at a time.
class GraniteRecognizer
{
public:
    using ProgressHandler = std::function<void(double fractionCompleted)>;

    virtual ~GraniteRecognizer();
    // Tile sizes of 0 leave the vocabulary untiled; a chunk duration of 0 decodes in one pass
    // with `audioChunkContext` seconds of context. Throws GraniteEngineError.
    virtual GraniteTranscription transcribe(const GraniteAudio &audio, GraniteActivationPrecision activationPrecision,
        int ctcVocabularyTileSize, int middleCTCVocabularyTileSize, double audioChunkDuration, double audioChunkContext,
        const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
        = 0;
};

} // namespace velmora
