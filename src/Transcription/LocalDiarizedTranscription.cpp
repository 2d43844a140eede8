#include "Transcription/LocalDiarizedTranscription.h"

namespace velmora {

LocalDiarizedTranscription::~LocalDiarizedTranscription() = default;

} // namespace velmora
