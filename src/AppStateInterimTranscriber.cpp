// Interim bodies of the neighbours' operations that the transcriber area calls, until their
// owners' code lands: the least that keeps a route working, nothing more.

#include "AppState.h"

#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/SessionAudioRecorder.h"
#include "Config.h"
#include "ConfigCredentials.h"
#include "Integrations/CredentialMemoryCache.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::invalidateBlindSpotWork()
{
    invalidateOpportunitySelection();
}

} // namespace velmora
