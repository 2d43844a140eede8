#include "AppStateRecords.h"

namespace velmora::appstate {

RecordingStatus RecordingStatus::makeError(QString message)
{
    RecordingStatus status(error);
    status.message = std::move(message);
    return status;
}

TranscriptionState TranscriptionState::makeFailed(QString reason)
{
    TranscriptionState state(failed);
    state.reason = std::move(reason);
    return state;
}

} // namespace velmora::appstate
