#pragma once

#include "Platform/Async/TaskContext.h"

#include <qcoro/qcorotask.h>

namespace velmora {

// The answer of the microphone check.
enum class Permission {
    granted,
    denied,
    undetermined,
};

// The two capture checks of a recording. Linux asks no permission for audio: a source that opens
// is a granted one. The microphone is granted when the sound server answers and its default source
// opens, denied when there is none or it refuses to open, undetermined when no sound server
// answers; system audio ("Screen Recording" in the app's other texts) is granted when the server
// answers and the default output has a monitor to record from. Neither check throws or prompts.
namespace Permissions {

QCoro::Task<Permission> requestMicrophone(TaskContext context);
QCoro::Task<bool> screenRecordingAuthorized(TaskContext context);

} // namespace Permissions

} // namespace velmora
