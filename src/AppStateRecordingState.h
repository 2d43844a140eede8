#pragma once

// The store's recording, capture, transcription and post-call fields. Published fields are
// QProperty members (views bind to them or subscribe to changes); the rest are plain members.

#include "AppStateHelpers.h"
#include "AppStateRecords.h"

#include <QProperty>

namespace velmora {

struct AppStateRecordingState
{
    // Recording state of the current call; its observer counts changes (see AppState).
    QProperty<appstate::RecordingStatus> status;
    // Changes of `status`; a synthetic replay lease is current only while this is unchanged.
    quint64 syntheticReplayStatusRevision = 0;

    QProperty<appstate::TranscriptionState> transcriptionState;
    QProperty<std::optional<TranscriptionPerformanceNotice>> transcriptionPerformanceNotice;
};

} // namespace velmora
