// Least bodies of the neighbouring members the chunk road calls, until their owners land.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"

#include "Transcription/TranscriptionService.h"

namespace velmora {

// Blind-spot cards: none are held yet.
void AppState::flushBlindSpotPen()
{ }

// A replay owns the call while the call, generation, status and account it began with hold.
bool AppState::syntheticCallReplayLeaseIsCurrent(const appstate::SyntheticCallReplayLease &lease, bool) const
{
    return lease.callID == currentSessionID && lease.generation == m_recording->chunkGeneration()
        && lease.statusRevision == m_recording->statusRevision()
        && accountOperationContextIsCurrent(lease.account, false);
}

} // namespace velmora
