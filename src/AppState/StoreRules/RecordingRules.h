#pragma once

// Recording rules that read no store state: whose a call is, the capture's buffer handler, the
// far-side audio a speaker-labelling engine gets, a route's name in transition records, and how
// long a stop waits.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AudioChunkBuffer;
class AudioTrackDiagnostics;
struct AudioBuffer;
struct RecordingSettingsSnapshot;
struct TranscriptionEngine;
class TranscriptionService;

namespace appstate {

// "account:" + the trimmed account scope id, or "local-device" without one.
QString recordingOwnerID(const std::optional<QString> &accountScopeID);
// The system capture's buffer handler: diagnostics, then the chunker as it was when capture
// started.
std::function<void(const AudioBuffer &)> systemBufferCallback(
    std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker);
// Feeds the system audio of `buffer` to `transcriber` when it labels speakers on the device
// (held weakly); any other transcriber clears the buffer's handler. No buffer: nothing.
void attachLocalSpeakerAudio(AudioChunkBuffer *buffer, const std::shared_ptr<TranscriptionService> &transcriber);
// A route as transition records name it: "local:<model>", "server:large-v3", "deepgram".
QString transitionRouteName(TranscriptionEngine engine, const RecordingSettingsSnapshot &settings);
// The stop waits at most this long for the chunks in flight, and as long again for a
// buffered-audio replay, so a stuck engine cannot hold the call in "stopping".
inline constexpr std::chrono::milliseconds stopDrainLimit { 30'000 };

} // namespace appstate

} // namespace velmora
