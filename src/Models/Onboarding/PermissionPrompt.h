#pragma once

namespace velmora {

namespace PermissionPrompt {
// The two capture permissions recording asks for: the microphone, and the other participants'
// audio (on Linux the monitor of the default output; "Screen Recording" in the original wording).
enum class Kind { microphone, screenRecording };
} // namespace PermissionPrompt

} // namespace velmora
