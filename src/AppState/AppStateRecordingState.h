#pragma once

// The store's capture, live transcript and dictation fields, which the recording's start, stop and
// chunk road share. Outside code reads them through AppState::recordingState(); only the store, its
// areas (handed them by reference) and the test seam write them. Published fields are
// StoreProperty members; the rest are plain members.
// Objects of other subsystems are held by shared pointer, so this header needs only their names.

#include "AppStateHelpers.h"
#include "AppStateRecords.h"
#include "Models/EngineTransitionRecord.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"
#include "StoreProperty.h"
#include "TranscriptLines.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioTrackDiagnostics;
class DeepgramHandoffState;
class DeepgramPreReadyBuffer;
class CallDetector;
class CallNotifier;
class DevCallDiagnostics;
class LiveAudioCaptureGate;
class MicrophoneCapture;
class PromptDictation;
class RecordingGenerationToken;
class SystemAudioCapture;
class TranscriptionRouteLease;

struct AppStateRecordingState
{
    // Per-call diagnostics (the CPU sampler is the recording area's).
    std::shared_ptr<DevCallDiagnostics> devCallDiagnostics;

    // Capture.
    std::shared_ptr<SystemAudioCapture> systemCapture;
    std::shared_ptr<MicrophoneCapture> micCapture;
    std::shared_ptr<AudioTrackDiagnostics> systemCaptureDiagnostics;
    std::shared_ptr<AudioTrackDiagnostics> micCaptureDiagnostics;
    std::unique_ptr<AudioMeterState> audioMeter;
    std::shared_ptr<AudioLevelUpdateGate> micLevelUpdateGate;
    std::shared_ptr<LiveAudioCaptureGate> liveAudioCaptureGate;
    std::shared_ptr<CallDetector> callDetector;
    std::shared_ptr<CallNotifier> callNotifier;

    // Live transcript.
    TranscriptLines transcript;
    // Interim text by source; read through recording().provisionalLines().
    appstate::StoreProperty<QMap<TranscriptSource::Value, QString>> provisional;
    QMap<TranscriptSource::Value, QString> lastChunkText;

    // Prompt dictation, over the live transcriber.
    std::shared_ptr<PromptDictation> dictation;

    // The retained call audio: its own area (RetainedAudio/); the final pass and speaker labelling
    // over it: the final-pass area (FinalPass/), and its
    // enhancement with the note-taking service: the enhancement area (TranscriptEnhancement/).
};

} // namespace velmora
