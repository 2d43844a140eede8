#pragma once

namespace velmora {

namespace PermissionPrompt {
// The two capture permissions recording asks for: the microphone, and the other participants'
// audio, captured from the monitor of the default output. The second is named after the check
// that gates it, Permissions::screenRecordingAuthorized.
enum class Kind { microphone, screenRecording };
} // namespace PermissionPrompt

} // namespace velmora
