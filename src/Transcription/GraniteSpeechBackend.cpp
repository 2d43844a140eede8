#include "Transcription/GraniteSpeechBackend.h"

namespace velmora {

GraniteSpeechBackend::~GraniteSpeechBackend() = default;

QString GraniteModelRefusedError::userMessage() const
{
    return QStringLiteral("The Granite English speech model on this computer can't be used: ") + message();
}

} // namespace velmora
